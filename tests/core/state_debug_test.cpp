// The "[state]" diagnostic lines, captured in-process with debug lines forced on or off.
#include <gtest/gtest.h>

#include "diag.h"
#include "state.h"

namespace quillon {
namespace {

// What AppState writes while folding in one event of each kind.
std::string lines_of_events(diag::Capture::Debug debug) {
    // The capture has to exist before the first event is applied, and its text is taken while it
    // is still alive.
    diag::Capture capture(debug);
    AppState s;
    Account a;
    a.id = "A";
    // These orders arrive before any account is known, so they are held back and write no line
    // yet. They show up as the 2 buffered orders once the next event makes A current.
    s.apply(BrokerEvent::Orders{"A", {Order{}, Order{}}});
    s.apply(BrokerEvent::Accounts{{a}, a});
    AccountMetrics m;
    m.equity = 100.0;
    m.openPl = -1.5;
    s.apply(BrokerEvent::AccountMetrics{"A", m});
    // Z is not in the accounts list, so the switch fails and A stays current. That is why the next
    // switch still logs A as the old account, with same=true.
    s.apply(BrokerEvent::AccountSwitched{"Z"});
    s.apply(BrokerEvent::AccountSwitched{"A"});
    Instrument i;
    i.symbol = "AAPL";
    i.additionalFields = std::map<std::string, std::string>{{"k", "v"}};
    s.apply(BrokerEvent::Instruments{{i}});
    s.apply(BrokerEvent::PriceUpdate{PriceQuote{"AAPL", 1.25, std::nullopt, 2.0, std::nullopt}});
    s.apply(BrokerEvent::ShortLocateDestinations{{"X", "Y"}});
    ShortLocateRequest r;
    r.id = "L1";
    r.symbol = "AAPL";
    r.status = ShortLocateStatus::Quoted;
    s.apply(BrokerEvent::ShortLocateUpdate{r});
    // A tick writes no line, so the expected text goes straight from the short locate to the last
    // accounts event.
    s.apply(BrokerEvent::Tick{});
    // An empty list without a current account counts as a change from A to None, for which no
    // metrics are cached.
    s.apply(BrokerEvent::Accounts{{}, std::nullopt});
    return capture.text();
}

TEST(StateDebugLines, UseTheDebugNotation) {
    // Lines are compared as one string, so their order matters too. Optional values appear as None
    // or Some(...), while plain strings such as the new account id are written bare.
    EXPECT_EQ(lines_of_events(diag::Capture::Debug::On),
              "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=1\n"
              "[state] Account changed \u2014 metrics_cached=false\n"
              "[state] Applying 2 buffered orders for account A\n"
              "[state] ACCOUNT_METRICS accountId=\"A\" current=Some(\"A\") matches=true\n"
              "[state] Metrics values: equity=Some(100.0) bp=None openPl=Some(-1.5) dayRpl=None\n"
              "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=Z\n"
              "[state] ACCOUNT_SWITCHED: account Z not found in accounts list\n"
              "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=A\n"
              "[state] Switched to account A, same=true, metrics_cached=true\n"
              "[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=Some({\"k\": \"v\"})\n"
              "[state] PRICE_UPDATE symbol=AAPL bid=Some(1.25) ask=None last=Some(2.0)\n"
              "[state] SHORT_LOCATE_DESTINATIONS: [\"X\", \"Y\"]\n"
              "[state] SHORT_LOCATE_UPDATE: id=L1 symbol=AAPL status=Quoted\n"
              "[state] ACCOUNTS: old_current=Some(\"A\") new_current=None available=0\n"
              "[state] Account changed \u2014 metrics_cached=false\n");
}

// Which QUILLON_DEBUG values turn the lines on is DiagSwitch's table.
TEST(StateDebugLines, NoneWhileDebugLinesAreOff) { EXPECT_EQ(lines_of_events(diag::Capture::Debug::Off), ""); }

}  // namespace
}  // namespace quillon
