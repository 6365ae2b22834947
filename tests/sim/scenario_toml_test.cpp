// The quillon-sim scenario file: the documented examples load as documented, and mistakes in the
// DXtrade short-locate and fault sections are refused with the key and what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool/scenario_toml.h"

namespace quillon::sim::tool {
namespace {

// TOML text becomes a scenario through scenario_from_toml, which gives either a scenario or an
// error text, so the tests check the scenario before they look inside it. The text comes from the
// example files or from literals in the tests, and load_scenario_files does the same for a list of
// paths, joining one file per side. Reading an example reports no failure of its own: a file that
// cannot be opened yields empty text, and a missing example shows up in the checks that follow.
std::string read_example(const char* name) {
    std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/examples/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ScenarioToml, ExamplesLoad) {
    auto tws = scenario_from_toml(read_example("tws.toml"));
    ASSERT_TRUE(tws.scenario) << tws.error;
    ASSERT_TRUE(tws.scenario->tws.has_value());
    // This refers into the loaded result, so tws has to stay alive and unchanged while book is
    // used.
    const auto& book = *tws.scenario->tws;
    // An order entered by hand in TWS, ledger rows per currency with their BASE row, a refused symbol.
    const auto by_hand =
        std::find_if(book.open_orders.begin(), book.open_orders.end(), [](const auto& o) { return o.order_id == 0; });
    // Must stop the test here, since the next line dereferences the iterator.
    ASSERT_NE(by_hand, book.open_orders.end());
    EXPECT_EQ(by_hand->perm_id, 1880001234);
    // A set ignores repeats and file order, so the example may list the rows in any order without
    // breaking this test.
    std::set<std::string> unrealized_currencies;
    for (const auto& row : book.account_summary)
        if (row.tag == "UnrealizedPnL") unrealized_currencies.insert(row.currency);
    EXPECT_EQ(unrealized_currencies, (std::set<std::string>{"BASE", "EUR", "USD"}));
    EXPECT_EQ(book.reject_symbols.at("GME"), "Trading in GME is restricted for this account");

    // Options, a future and a euro stock held with their contracts; orders of three owners on two accounts.
    auto instruments = scenario_from_toml(read_example("tws-instruments.toml"));
    ASSERT_TRUE(instruments.scenario) << instruments.error;
    const auto& held = *instruments.scenario->tws;
    // Type and currency are joined into one string so that the pair is compared, not each part
    // alone: "STK EUR" and "STK USD" have to appear separately.
    std::set<std::string> kinds, owners;
    for (const auto& p : held.positions) kinds.insert(p.contract.sec_type + " " + p.contract.currency);
    EXPECT_EQ(kinds, (std::set<std::string>{"OPT USD", "FUT USD", "STK EUR", "STK USD"}));
    // An option's local symbol pads the underlying to six characters, hence the two spaces, then
    // gives the expiry as yymmdd, C or P, and the strike times 1000 in eight digits: 00200000 is
    // 200.
    EXPECT_EQ(held.positions.at(0).contract.local_symbol, "AAPL  270115C00200000");
    for (const auto& o : held.open_orders) owners.insert(std::to_string(o.client_id) + " " + o.account);
    // Pairs of client id and account. Client 2001 appears on both accounts, which a set of ids
    // alone would hide.
    EXPECT_EQ(owners, (std::set<std::string>{"2001 DU1234567", "2001 DU7654321", "7 DU1234567", "0 DU1234567"}));
    EXPECT_EQ(held.order_notices.at("AAPL").at(0).code, 10349);
    EXPECT_EQ(held.placed_statuses.at("AAPL"), "PreSubmitted");
    // Positional: a contract added to the example ahead of the third one breaks this line.
    EXPECT_EQ(held.contract_details.at(2).min_tick, 0.25);

    auto dx = scenario_from_toml(read_example("dxtrade.toml"));
    ASSERT_TRUE(dx.scenario) << dx.error;
    const auto& web = *dx.scenario->dxtrade;
    ASSERT_EQ(web.quotes.size(), 2u);
    EXPECT_EQ(web.quotes[1].symbol, "MSFT");
    EXPECT_EQ(web.quotes[1].tick, 0.05);
    EXPECT_EQ(web.locate_destinations, std::vector<std::string>{"SIM-LOCATE"});
    const auto& gme = web.locate_offers.at("GME");
    EXPECT_EQ(gme.available, 500);
    EXPECT_EQ(gme.rate_per_share, 0.05);
    EXPECT_EQ(gme.valid_for, std::chrono::seconds(120));
    EXPECT_EQ(gme.destination, "SIM-LOCATE");
    EXPECT_FALSE(dx.scenario->dxtrade_faults.silent);

    // The hedging example: one account, two positions in one symbol with codes of their own.
    auto hedging = scenario_from_toml(read_example("dxtrade-hedging.toml"));
    ASSERT_TRUE(hedging.scenario) << hedging.error;
    const auto& hedged = *hedging.scenario->dxtrade;
    ASSERT_EQ(hedged.accounts.size(), 1u);
    EXPECT_TRUE(hedged.accounts[0].hedging);
    // The earlier example is the counterpart, so the flag is shown to depend on the file.
    EXPECT_FALSE(web.accounts[0].hedging);
    // Positions are held as JSON text, so the test searches for a fragment. It matches compact
    // output, with no space after the colon.
    EXPECT_NE(hedged.accounts[0].positions_json.find(R"("positionCode":"30715624")"), std::string::npos);
    // The JSON writer puts 0.00001 in exponent form, so the search text has to use 1e-05 too.
    EXPECT_NE(hedged.instruments.at("EURUSD").find(R"("priceIncrement":1e-05)"), std::string::npos);
}

TEST(ScenarioToml, TwsAccountAndHealthKeys) {
    // The keys carry their unit in the name (_ms) and are compared as durations below: 180000 ms
    // is three minutes.
    auto loaded = scenario_from_toml(R"(
[tws]
account_summary_interval_ms = 180000
account_summary_slots = 1
base_currencies = { DU1 = "EUR" }
market_prices = { SPY = 12.5 }
connection_notices = [{ after_ms = 500, code = 1100 }, { after_ms = 900, code = 1102, text = "back" }]
[tws.faults]
freeze_after_ms = 1500
freeze_for_ms = 3000
restart_after_ms = 60000
restart_down_ms = 2500
)");
    ASSERT_TRUE(loaded.scenario) << loaded.error;
    const auto& s = *loaded.scenario->tws;
    EXPECT_EQ(s.account_summary_interval, std::chrono::minutes(3));
    EXPECT_EQ(s.account_summary_slots, 1);
    EXPECT_EQ(s.base_currencies.at("DU1"), "EUR");
    EXPECT_EQ(s.market_prices.at("SPY"), 12.5);
    ASSERT_EQ(s.connection_notices.size(), 2u);
    EXPECT_EQ(s.connection_notices[0].after, std::chrono::milliseconds(500));
    EXPECT_EQ(s.connection_notices[0].code, 1100);
    EXPECT_EQ(s.connection_notices[1].text, "back");
    EXPECT_EQ(s.faults.freeze_after, std::chrono::milliseconds(1500));
    EXPECT_EQ(s.faults.freeze_for, std::chrono::milliseconds(3000));
    EXPECT_EQ(s.faults.restart_after, std::chrono::milliseconds(60000));
    EXPECT_EQ(s.faults.restart_down, std::chrono::milliseconds(2500));

    // The right key is after_ms. A near miss has to be refused, because ignoring it would quietly
    // drop the delay from the scenario.
    auto unknown = scenario_from_toml("[tws]\nconnection_notices = [{ after = 5, code = 1100 }]\n");
    ASSERT_FALSE(unknown.scenario);
    // Searches for the part that names the key and leaves the rest of the message open.
    EXPECT_NE(unknown.error.find("unknown key \"after\""), std::string::npos) << unknown.error;
}

TEST(ScenarioToml, DxTradeFaultsSection) {
    auto loaded = scenario_from_toml(R"(
[dxtrade]
[dxtrade.faults]
close_after_accounts = true
malformed = true
slow_ms = 250
slow_snapshot_ms = 4000
hang_paths = ["/api/accounts/switch"]
take_and_hang_paths = ["/api/orders/single"]
take_and_drop_paths = ["/api/positions/close"]
expire_session_after = 9
http_status = { "/api/auth/login" = 503 }
)");
    ASSERT_TRUE(loaded.scenario) << loaded.error;
    const auto& f = loaded.scenario->dxtrade_faults;
    EXPECT_TRUE(f.close_after_accounts);
    EXPECT_TRUE(f.malformed);
    // A key left out of the section stays off even though its neighbours are set.
    EXPECT_FALSE(f.refuse);
    EXPECT_EQ(f.slow, std::chrono::milliseconds(250));
    EXPECT_EQ(f.slow_snapshot, std::chrono::milliseconds(4000));
    EXPECT_EQ(f.hang_paths, std::set<std::string>{"/api/accounts/switch"});
    // Listing a path to hang must not switch on the general hang flag.
    EXPECT_FALSE(f.hang);
    EXPECT_EQ(f.take_and_hang_paths, std::set<std::string>{"/api/orders/single"});
    EXPECT_EQ(f.take_and_drop_paths, std::set<std::string>{"/api/positions/close"});
    EXPECT_EQ(f.expire_session_after, 9u);
    // The status lands in the web scenario's forced answers, keyed by path, and not among the
    // faults, so it is looked up there.
    EXPECT_EQ(loaded.scenario->dxtrade->forced.at("/api/auth/login").status, 503);
}

TEST(ScenarioToml, MistakesNameTheKey) {
    // Each text follows a "[dxtrade]" line: its section header is line 2, its key line 3.
    const std::pair<const char*, const char*> cases[] = {
        {"[dxtrade.faults]\nsilently = true", "unknown key \"dxtrade.faults.silently\" (line 3)"},
        {"[dxtrade.faults]\nslow_ms = -1", "dxtrade.faults.slow_ms: must not be negative (line 3)"},
        {"[dxtrade.faults]\nexpire_session_after = -1",
         "dxtrade.faults.expire_session_after: must not be negative (line 3)"},
        {"[[dxtrade.accounts]]\nid = \"A\"\nhedging = 1",
         "dxtrade.accounts[0].hedging: expected true or false (line 4)"},
        {"[dxtrade.faults]\nhttp_status = { \"api\" = 503 }",
         "dxtrade.faults.http_status.api: expected a path starting with / and a status from 100 to 599 (line 3)"},
        {"[dxtrade.faults]\nhttp_status = { \"/x\" = 99 }",
         "dxtrade.faults.http_status./x: expected a path starting with / and a status from 100 to 599 (line 3)"},
        {"[dxtrade.short_locate]\ndestinations = \"X\"",
         "dxtrade.short_locate.destinations: expected an array (line 3)"},
        {"[dxtrade.short_locate.offers.GME]\nshares = 5",
         "unknown key \"dxtrade.short_locate.offers.GME.shares\" (line 3)"},
        {"[dxtrade.short_locate.offers.GME]\navailable = -5",
         "dxtrade.short_locate.offers.GME: numbers must not be negative (line 2)"},
        {"[[dxtrade.quotes]]\nsymbol = \"A\"\nbid = 0\nask = 1",
         "dxtrade.quotes[0]: bid and tick must be above zero (line 2)"},
    };
    for (const auto& [text, error] : cases) {
        // The added first line is what shifts every expected line number by one; a change here
        // means changing them all.
        auto loaded = scenario_from_toml(std::string("[dxtrade]\n") + text);
        EXPECT_FALSE(loaded.scenario) << text;
        EXPECT_EQ(loaded.error, error) << text;
    }
}

// byte_escapes: a file can serve bytes TOML text cannot hold, in TWS fields and keys and in the web
// terminal's forced answers; what goes into JSON stays UTF-8, and without the switch "\x.." is
// plain text.
TEST(ScenarioToml, ByteEscapesServeAnyByte) {
    const std::string text = R"(byte_escapes = true
[tws]
managed_accounts = ['DU\x9b1']
reject_symbols = { 'BAD\xff' = 'no\xc3(' }
[[tws.positions]]
account = 'DU\x9b1'
contract = { symbol = "\u001b]0;t\u0007\\xfe" }
[dxtrade]
current_account = 'A\x1b'
[[dxtrade.accounts]]
id = 'A\x1b'
[dxtrade.forced."/api/orders/single"]
status = 400
body = 'x\xed\xa0\x80y \x4'
)";
    auto loaded = scenario_from_toml(text);
    ASSERT_TRUE(loaded.scenario) << loaded.error;
    const auto& tws = *loaded.scenario->tws;
    // The literal is split because a C++ hex escape takes every hex digit that follows: unsplit,
    // the 1 would be read as part of the escape.
    EXPECT_EQ(tws.managed_accounts, std::vector<std::string>{"DU\x9b"
                                                             "1"});
    // Keys are decoded as well as values. C3 opens a two-byte character and "(" cannot continue
    // it, so the value is not valid UTF-8 and still gets through.
    EXPECT_EQ(tws.reject_symbols.at("BAD\xff"), "no\xc3(");
    EXPECT_EQ(tws.positions.at(0).contract.symbol, "\x1b]0;t\x07\xfe");
    const auto& web = *loaded.scenario->dxtrade;
    // A control character is valid UTF-8, so an account id may hold it although the id goes into
    // JSON.
    EXPECT_EQ(web.accounts.at(0).id, "A\x1b");
    // ED A0 80 would encode a surrogate, which UTF-8 does not allow. A forced body takes it
    // because its bytes are served as given.
    EXPECT_EQ(web.forced.at("/api/orders/single").body, "x\xed\xa0\x80y \\x4");  // "\x4" is not an escape

    // Without byte_escapes the backslash, the x and both digits stay as typed.
    auto plain = scenario_from_toml("[tws]\nmanaged_accounts = ['DU\\x9b1']\n");
    ASSERT_TRUE(plain.scenario) << plain.error;
    EXPECT_EQ(plain.scenario->tws->managed_accounts, std::vector<std::string>{"DU\\x9b1"});
    // FF cannot occur in UTF-8, and positions become JSON. The array stands on the fifth line of
    // this text, which is the line reported.
    auto body = scenario_from_toml(
        "byte_escapes = true\n[dxtrade]\n[[dxtrade.accounts]]\nid = 'A'\npositions = [ { symbol = '\\xff' } ]\n");
    EXPECT_EQ(
        body.error,
        "dxtrade.accounts[0].positions: a body's texts must be UTF-8 (JSON's \\u escapes carry controls) (line 5)");
    // 85 alone is a continuation byte without a lead byte, so it fails where the 1B above passed.
    // This message carries no line number.
    auto id = scenario_from_toml("byte_escapes = true\n[dxtrade]\n[[dxtrade.accounts]]\nid = 'A\\x85'\n");
    EXPECT_EQ(id.error,
              "dxtrade.accounts[0].id: goes into JSON, so it must be UTF-8 (JSON's \\u escapes carry controls)");
}

// The --scenario files: one per side, named in every failure; none gives the default scenario.
TEST(ScenarioToml, FilesGiveOneSideEach) {
    const std::string examples = std::string(QUILLON_SOURCE_DIR) + "/examples/";
    const auto both = load_scenario_files({examples + "tws.toml", examples + "dxtrade.toml"});
    ASSERT_TRUE(both.scenario) << both.error;
    // Each file fills its own side, and the result holds both.
    EXPECT_TRUE(both.scenario->tws && both.scenario->dxtrade);
    const auto none = load_scenario_files({});
    ASSERT_TRUE(none.scenario);
    EXPECT_TRUE(none.scenario->tws && none.scenario->dxtrade);

    // The second mention of a side is an error, not an override, and the message names the later
    // file.
    EXPECT_EQ(load_scenario_files({examples + "tws.toml", examples + "tws.toml"}).error,
              examples + "tws.toml: a side already given by an earlier --scenario file");
    EXPECT_EQ(load_scenario_files({"/nonexistent.toml"}).error, "cannot read /nonexistent.toml");
    // CMakeLists.txt can be read but is not a scenario, so this reaches the parser, unlike the
    // unreadable path above. One bad file discards the whole result, even after a good first one.
    const auto bad = load_scenario_files({examples + "tws.toml", std::string(QUILLON_SOURCE_DIR) + "/CMakeLists.txt"});
    EXPECT_FALSE(bad.scenario);
    // rfind with position 0 tries a match at the very start and nowhere else, so it tests for a
    // prefix; what follows is the parser's own wording.
    EXPECT_EQ(bad.error.rfind(std::string(QUILLON_SOURCE_DIR) + "/CMakeLists.txt: ", 0), 0u) << bad.error;
}

}  // namespace
}  // namespace quillon::sim::tool
