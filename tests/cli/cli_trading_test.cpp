// quillon-cli's scripting and trading commands end to end against quillon-sim started as a process:
// the --json documents of both brokers, orders, cancels and closes changing the simulator's books,
// the safety steps (confirmation, dry run, live accounts) checked in the simulator's request log,
// watch and quote on the stream, short locates, the client id retry, and login/logout with the real
// Secret Service and the environment fallback.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "credential_store.h"
#include "support/json_schema.h"
#include "support/matchers.h"
#include "support/request_log.h"
#include "support/run_cli.h"
#include "support/sim_process.h"
#include "support/temp_files.h"

using quillon::test_support::IsOk;

#ifdef QUILLON_SIM_PATH

namespace quillon {
namespace {

using nlohmann::json;
using testing::BackgroundCli;
using testing::CliRun;
using testing::matches_its_schema;
using testing::requests_with;
using testing::run_cli;
using testing::run_cli_with_stdin;
using testing::SimProcess;
using testing::slurp;

// Both paths are absolute from the source directory, so the tests do not depend on the working
// directory. The figures expected below rest on the books these scenarios start with: buying 10
// AAPL has to show 110, so both brokers must begin with 100.
const std::string kTwsScenario = std::string(QUILLON_SOURCE_DIR) + "/examples/tws.toml";
const std::string kDxScenario = std::string(QUILLON_SOURCE_DIR) + "/examples/dxtrade.toml";

// The one JSON document a run printed (null when it is not one).
json document_of(const CliRun& run) { return json::parse(run.out, nullptr, false); }

// A member of a document; null when the document is not an object or has no such member.
json field(const json& doc, const char* key) {
    // Indexing a const json with a key it lacks is undefined in nlohmann, so membership is checked
    // first. A text that failed to parse is a discarded value, not an object, and gives null here
    // too. A member that is absent and one that is null look the same to callers.
    if (!doc.is_object() || !doc.contains(key)) return nullptr;
    return doc[key];
}
std::string text_field(const json& doc, const char* key) {
    // A member of another type gives an empty string instead of throwing. An id printed as the
    // number 1002 would therefore fail a comparison with "1002" and not end the test with an
    // exception.
    const json value = field(doc, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The JSON Lines a run printed.
std::vector<json> documents_of(const std::string& out) {
    // A line that is not JSON stays in the list as a discarded value, so it still counts in size()
    // and fails the checks on its members. The newline at the end of the output adds no extra
    // entry.
    std::vector<json> docs;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) docs.push_back(json::parse(line, nullptr, false));
    return docs;
}

// The entry of a list document ("positions", "orders") with this symbol, or null.
json entry_for(const json& doc, const char* list, const std::string& symbol) {
    // Null stands for an unparsed document, a missing list and a symbol not found alike. Callers
    // can pass the result straight to field(), which gives null again, so a missing position
    // simply compares unequal to the expected quantity.
    if (!doc.is_object() || !doc.contains(list)) return nullptr;
    // The first match wins. An entry without a symbol yields null, which never equals a string, so
    // it is passed over.
    for (const json& entry : doc[list])
        if (field(entry, "symbol") == symbol) return entry;
    return nullptr;
}

// A simulator serving both example brokers with a request log, and configurations pointing at it.
class SimFixture {
public:
    // The log path comes from a default member initializer, which has run before this body starts.
    // Extra arguments go last, after the scenarios and the log, and are how a test asks for a
    // fault or a fixed HTTP status.
    explicit SimFixture(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--scenario", kTwsScenario, "--scenario", kDxScenario, "--log", log};
        args.insert(args.end(), extra.begin(), extra.end());
        // The process is held in an optional because its argument list has to be put together
        // first.
        sim.emplace(dir, args);
    }
    // Call this after wait_ready(), as the tests do, because the port is read from the running
    // simulator. Each call rewrites the same file, so a second call with another extra replaces
    // the configuration that an earlier path points at.
    std::string ibkr_config(const std::string& extra = "") const {
        const std::string path = dir + "/ibkr.toml";
        // The stream is a temporary, so the file is flushed and closed before the path is returned
        // to a run that reads it. The extra text follows the [broker] keys: a bare "client_id =
        // 2001" still belongs to that table, while a header such as [account] starts a new one.
        std::ofstream(path) << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://terminal.example\"\n"
                            << "gateway_address = \"127.0.0.1:" << sim->value("tws") << "\"\n"
                            << extra;
        return path;
    }
    std::string dxtrade_config(const std::string& extra = "") const {
        // The name differs from the ibkr file, so one test can hold configurations for both
        // brokers at once.
        const std::string path = dir + "/dxtrade.toml";
        // Here the simulator's address is the base_url itself, where the ibkr configuration
        // carries it in gateway_address.
        std::ofstream(path) << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << sim->value("dxtrade_url")
                            << "\"\n"
                            << extra;
        return path;
    }

    // The order of these members matters. Each initializer uses the one before it, and destruction
    // runs backwards, so the simulator object goes before the directory that holds its log and the
    // configurations.
    test_support::TempDir temp{"quillon-cli-trading"};
    std::string dir = temp.path().string();
    std::string log = dir + "/requests.jsonl";
    std::optional<SimProcess> sim;
};

// Every run below that could ask a question has /dev/null on standard input and no terminal.
class CliTradingTwsE2e : public ::testing::Test {};

// DXtrade logs in with the login in the keyring.
class CliTradingKeyring : public ::testing::Test {
protected:
    // This runs before each test, so one that removes or replaces the login does not leave the
    // next without it. A failed assertion here makes googletest skip the test body. The store is
    // shared by the whole session, so these tests must not run beside each other.
    void SetUp() override {
        ASSERT_THAT(system_credential_store()->set_secret("username", "demo-user"), IsOk());
        ASSERT_THAT(system_credential_store()->set_secret("password", "demo-pass"), IsOk());
    }
};

TEST(CliTradingUsageE2e, BadArgumentsAreUsageErrorsAndStopOrdersAreRefusedBeforeConnecting) {
    // A configuration whose TWS port nobody listens on: anything that tried to connect would say so.
    test_support::TempDir temp{"quillon-cli-usage"};
    // This test starts no simulator, so everything it checks has to be decided from the arguments
    // and this file alone.
    const std::string config = temp.path().string() + "/ibkr.toml";
    std::ofstream(config) << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"x\"\ngateway_address = \"127.0.0.1:1\"\n";

    // "nan" and "inf" are words that common number parsers accept, and 1e999 is beyond the largest
    // double, about 1.8e308, so each needs a check of its own after parsing. Lower-case "gtc" is
    // refused although "GTC" is valid in the tests below, and a locate takes whole shares only.
    const std::vector<std::vector<std::string>> usage = {
        {"buy", "AAPL", "0"},
        {"buy", "AAPL", "-1"},
        {"sell", "AAPL", "ten"},
        {"buy", "AAPL", "nan"},
        {"buy", "AAPL", "inf"},
        {"buy", "AAPL", "1e999"},
        {"buy", "AAPL"},
        {"buy", "AAPL", "1", "--limit", "0"},
        {"buy", "AAPL", "1", "--limit", "abc"},
        {"buy", "AAPL", "1", "--tif", "FOK"},
        {"buy", "AAPL", "1", "--tif", "gtc"},
        {"cancel"},
        {"close"},
        {"locate", "GME", "1.5"},
        {"locate", "GME"},
        {"watch", "--for", "0"},
        {"quote", "AAPL", "--for", "-3"},
    };
    for (const auto& args : usage) {
        std::vector<std::string> full{"-c", config};
        full.insert(full.end(), args.begin(), args.end());
        auto run = run_cli(full);
        // Status 2 is kept for bad arguments. The refusals further down are well formed and end
        // with 1, so scripts can tell a mistyped command from one that cannot be carried out.
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args) << run.err;
        EXPECT_EQ(run.err.find("Connecting to"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }

    // The stop orders carry --yes so that a missing confirmation, which would give status 3,
    // cannot be what stops them. The second case shows that adding a limit price does not make a
    // stop acceptable.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"buy", "AAPL", "1", "--stop", "180", "--yes"},
         "stop orders cannot be placed: the order entry sends no stop price (nothing was sent)\n"},
        {{"sell", "AAPL", "1", "--limit", "179", "--stop", "180", "--yes"},
         "stop orders cannot be placed: the order entry sends no stop price (nothing was sent)\n"},
        {{"quote", "AAPL"}, "quote is not supported for ibkr: the TWS adapter has no market data\n"},
    };
    for (const auto& [args, text] : refused) {
        std::vector<std::string> full{"-c", config};
        full.insert(full.end(), args.begin(), args.end());
        auto run = run_cli(full);
        EXPECT_EQ(run.status, 1) << run.err;
        // Standard error is compared as a whole, so a "Connecting to" line before the refusal
        // would fail the test as well.
        EXPECT_EQ(run.err, text);
    }

    // The help text is part of what scripts rely on: the command names and the meaning of the exit
    // codes are checked as printed.
    auto help = run_cli({"--help"});
    for (const char* text :
         {"--json", "--account", "--client-id", "buy", "sell", "cancel", "close", "watch", "search", "info", "quote",
          "locate", "login", "logout", "Exit status: 0 done, 1 failed", "3 not confirmed"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    auto buy_help = run_cli({"buy", "--help"});
    EXPECT_NE(buy_help.out.find("refused: the order entry sends no stop price"), std::string::npos) << buy_help.out;
}

TEST_F(CliTradingTwsE2e, OrdersCancelsClosesAndRefusals) {
    // The steps share one simulator and build on each other. Order ids 1001 and 1002 and the
    // quantities below hold only for this sequence, so a new order put in between shifts them.
    SimFixture f;
    ASSERT_TRUE(f.sim->wait_ready()) << f.sim->err();
    const std::string config = f.ibkr_config();

    // Without a terminal and without --yes nothing goes out; a dry run sends nothing either.
    auto unconfirmed = run_cli({"-c", config, "buy", "AAPL", "10"});
    EXPECT_EQ(unconfirmed.status, 3);
    EXPECT_NE(unconfirmed.err.find("refusing to send without confirmation: no terminal to ask on; add --yes to "
                                   "confirm (nothing was sent)\n"),
              std::string::npos)
        << unconfirmed.err;
    // An answer on standard input is no confirmation when it is not a terminal.
    auto piped = run_cli_with_stdin({"-c", config, "buy", "AAPL", "10"}, "yes\n");
    EXPECT_EQ(piped.status, 3) << piped.err;
    // A dry run is given without --yes and still ends with 0: there is nothing to confirm when
    // nothing is sent.
    auto dry = run_cli({"-c", config, "--json", "buy", "AAPL", "10", "--limit", "185.5", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    const json dry_doc = document_of(dry);
    EXPECT_TRUE(matches_its_schema(dry.out));
    EXPECT_EQ(field(dry_doc, "dry_run"), true) << dry.out;
    EXPECT_TRUE(field(dry_doc, "request").is_string()) << dry.out;
    // field() gives null for an absent member as well as for a null one, so this line says only
    // that no answer is reported. The shape of the document is left to the schema check above.
    EXPECT_EQ(field(dry_doc, "answer"), nullptr) << dry.out;

    auto bought = run_cli({"-c", config, "buy", "AAPL", "10", "--yes"});
    EXPECT_EQ(bought.status, 0) << bought.err;
    EXPECT_EQ(bought.out, "Order 1001 placed: Submitted\n");
    // The position is read by a separate run, so the new quantity must come from the simulator and
    // not from anything the buying process remembered.
    auto positions = run_cli({"-c", config, "--json", "positions"});
    EXPECT_EQ(positions.status, 0) << positions.err;
    EXPECT_TRUE(matches_its_schema(positions.out));
    // 100 held at the start plus the 10 just bought.
    EXPECT_EQ(field(entry_for(document_of(positions), "positions", "AAPL"), "quantity"), 110) << positions.out;

    // A limit order rests; its cancel takes it off the book; an id that is not pending is refused.
    auto limit = run_cli({"-c", config, "--json", "sell", "AAPL", "5", "--limit", "500", "--tif", "GTC", "--yes"});
    EXPECT_EQ(limit.status, 0) << limit.err;
    EXPECT_TRUE(matches_its_schema(limit.out));
    EXPECT_EQ(text_field(document_of(limit), "outcome"), "placed") << limit.out;
    EXPECT_EQ(text_field(document_of(limit), "order_id"), "1002") << limit.out;
    auto orders = run_cli({"-c", config, "--json", "orders"});
    EXPECT_TRUE(matches_its_schema(orders.out));
    // The quotes are part of the search, so it finds the id as a JSON string and not the same
    // digits inside another number.
    EXPECT_NE(orders.out.find("\"1002\""), std::string::npos) << orders.out;
    auto cancelled = run_cli({"-c", config, "cancel", "1002", "--yes"});
    EXPECT_EQ(cancelled.status, 0) << cancelled.err;
    EXPECT_EQ(cancelled.out, "Order 1002 cancelled\n");
    auto after_cancel = run_cli({"-c", config, "--json", "orders"});
    EXPECT_EQ(after_cancel.out.find("\"1002\""), std::string::npos) << after_cancel.out;
    // The id was valid a moment ago, so this also covers a cancel given twice. The command looks
    // at the pending orders first and refuses without sending.
    auto unknown = run_cli({"-c", config, "cancel", "1002", "--yes"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no pending order 1002 on DU1234567 (see `quillon-cli orders`); nothing was sent\n"),
              std::string::npos)
        << unknown.err;

    // TWS closes by an opposite market order for the whole position: -20 MSFT is bought back.
    auto closed = run_cli({"-c", config, "--json", "close", "MSFT", "--yes"});
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_TRUE(matches_its_schema(closed.out));
    const json intent = field(document_of(closed), "intent");
    // The sign of the position moves into the side: -20 becomes BUY with a quantity of 20, never a
    // negative quantity. close_by_order tells a reader of the document that an ordinary order did
    // the closing.
    EXPECT_EQ(field(intent, "close_by_order"), true) << closed.out;
    EXPECT_EQ(text_field(intent, "side"), "BUY") << closed.out;
    EXPECT_EQ(field(intent, "quantity"), 20) << closed.out;
    auto flat = run_cli({"-c", config, "--json", "positions"});
    const json msft = entry_for(document_of(flat), "positions", "MSFT");
    // Either answer counts as flat, an entry that is gone or one that remains with quantity 0.
    EXPECT_TRUE(msft.is_null() || field(msft, "quantity") == 0) << flat.out;
    auto no_position = run_cli({"-c", config, "close", "TSLA", "--yes"});
    EXPECT_EQ(no_position.status, 1);
    EXPECT_NE(no_position.err.find("no open position in TSLA on DU1234567"), std::string::npos) << no_position.err;

    // The broker's refusal, in its own words.
    auto refused = run_cli({"-c", config, "buy", "GME", "1", "--yes"});
    EXPECT_EQ(refused.status, 1);
    // Standard output stays empty on a refusal, so a script reading it cannot take the message for
    // a placed order.
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Order refused: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Trading in GME is restricted for this account"), std::string::npos) << refused.err;

    // TWS has no short locates.
    auto locate = run_cli({"-c", config, "locate", "GME", "100", "--yes"});
    EXPECT_EQ(locate.status, 1);
    EXPECT_NE(locate.err.find("Short locate not supported"), std::string::npos) << locate.err;

    // The log is counted after the process has ended, so no request can still be on its way into
    // it.
    EXPECT_EQ(f.sim->stop(), 0) << f.sim->err();
    // placeOrder (message 3) went out once per confirmed order: buy, limit sell, close, and GME.
    EXPECT_EQ(requests_with(f.log, R"("message_id":3,)"), 4u) << slurp(f.log);
}

TEST_F(CliTradingTwsE2e, ClientIdInUseIsRetriedOnceUnlessGiven) {
    SimFixture f({"--fault", "duplicate-client-id=2001"});
    ASSERT_TRUE(f.sim->wait_ready()) << f.sim->err();
    // The id in the file is the one the fault reports as taken, so the first attempt of a run
    // using it has to fail.
    const std::string config = f.ibkr_config("client_id = 2001\n");

    auto retried = run_cli({"-c", config, "status"});
    EXPECT_EQ(retried.status, 0) << retried.err;
    // The retry takes the next id up, 2001 + 1 = 2002, and says so on standard error, which leaves
    // the status on standard output undisturbed.
    EXPECT_NE(retried.err.find("client id 2001 is in use; retrying once with client id 2002\n"), std::string::npos)
        << retried.err;
    EXPECT_NE(retried.out.find("DU1234567"), std::string::npos) << retried.out;

    // The same id given on the command line is taken as a deliberate choice, so the run fails
    // instead of connecting under another one.
    auto given = run_cli({"-c", config, "--client-id", "2001", "status"});
    EXPECT_EQ(given.status, 1);
    EXPECT_EQ(given.err.find("retrying"), std::string::npos) << given.err;
    EXPECT_NE(given.err.find("Connection failed: "), std::string::npos) << given.err;

    // --client-id wins over the file: another id connects at once.
    auto other = run_cli({"-c", config, "status", "--client-id", "7"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.err.find("retrying"), std::string::npos) << other.err;
}

TEST_F(CliTradingTwsE2e, WatchShowsAFillAndEndsWhenTwsGoesAway) {
    SimFixture f;
    ASSERT_TRUE(f.sim->wait_ready()) << f.sim->err();
    const std::string config = f.ibkr_config();

    // TWS reports positions by polling every ten seconds: the fill shows in the next poll.
    BackgroundCli watch(f.dir, {"-c", config, "--json", "watch", "--for", "13"});
    // Waiting for the first line makes sure the watch is connected before the order goes out.
    // Otherwise the purchase could already be in its first report and no change would be observed.
    ASSERT_TRUE(watch.wait_for_output("\n", std::chrono::seconds(8))) << watch.err();
    // The watch is still connected under its own client id, and TWS does not take two connections
    // with the same one, so the buy uses another.
    auto bought = run_cli({"-c", config, "--client-id", "7", "buy", "AAPL", "10", "--yes"});
    EXPECT_EQ(bought.status, 0) << bought.err;
    EXPECT_EQ(watch.wait(std::chrono::seconds(20)), 0) << watch.err();
    bool fill = false;
    // Reports from before the fill still show 100, so one report with 110 is enough, while every
    // line has to match its schema.
    for (const json& doc : documents_of(watch.out())) {
        EXPECT_TRUE(matches_its_schema(doc.dump()));
        if (text_field(doc, "event") == "positions")
            fill |= field(entry_for(doc, "positions", "AAPL"), "quantity") == 110;
    }
    EXPECT_TRUE(fill) << watch.out();

    // With --no-reconnect, TWS going away ends the watch with exit 1 soon after, not at the next
    // poll or never.
    BackgroundCli lost(f.dir, {"-c", config, "watch", "--no-reconnect"});
    ASSERT_TRUE(lost.wait_for_output("\n", std::chrono::seconds(8))) << lost.err();
    EXPECT_EQ(f.sim->stop(), 0) << f.sim->err();
    // Eight seconds is less than the ten-second polling interval, so a watch that noticed the loss
    // only at its next poll would miss this limit.
    EXPECT_EQ(lost.wait(std::chrono::seconds(8)), 1) << lost.err();
    EXPECT_NE(lost.err().find("[ibkr] connection to TWS lost: "), std::string::npos) << lost.err();
    EXPECT_NE(lost.err().find("Connection lost: the broker closed the event stream\n"), std::string::npos)
        << lost.err();
}

TEST_F(CliTradingKeyring, JsonDocumentsOfBothBrokers) {
    SimFixture f;
    ASSERT_TRUE(f.sim->wait_ready()) << f.sim->err();
    struct Broker {
        std::string config, name, account;
    };
    // Each broker is listed with the account that its runs use when --account is not given.
    const Broker brokers[] = {{f.ibkr_config(), "ibkr", "DU1234567"}, {f.dxtrade_config(), "dxtrade", "ACC-PAPER-1"}};
    for (const auto& b : brokers) {
        // --json follows the command here and precedes it in other runs, so both positions are
        // covered.
        for (const char* command : {"status", "positions", "orders", "accounts"}) {
            SCOPED_TRACE(b.name + " " + command);
            auto run = run_cli({"-c", b.config, command, "--json"});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(matches_its_schema(run.out));
            const json doc = document_of(run);
            ASSERT_TRUE(doc.is_object()) << run.out;
            // The schema name is built from the command, for example "quillon.positions/1".
            EXPECT_EQ(text_field(doc, "schema"), std::string("quillon.") + command + "/1");
            EXPECT_EQ(text_field(doc, "broker"), b.name);
            EXPECT_EQ(text_field(doc, "account"), b.account);
            EXPECT_EQ(run.out.back(), '\n');
            // The first newline must also be the last character, which makes the output exactly
            // one line. The assertion above that a document was parsed rules out empty output, for
            // which back() would be undefined.
            EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line";
        }
        // --account picks another account for the run.
        auto other =
            run_cli({"-c", b.config, "--account", b.name == "ibkr" ? "DU7654321" : "ACC-PAPER-1", "--json", "status"});
        EXPECT_EQ(other.status, 0) << other.err;
        EXPECT_EQ(text_field(document_of(other), "account"), b.name == "ibkr" ? "DU7654321" : "ACC-PAPER-1");

        for (const auto& lookup : {std::vector<std::string>{"search", "AAPL"}, {"info", "AAPL"}}) {
            auto run = run_cli({"-c", b.config, "--json", lookup[0], lookup[1]});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(matches_its_schema(run.out));
            EXPECT_TRUE(document_of(run).is_object()) << run.out;
        }
    }
    auto unknown = run_cli({"-c", f.dxtrade_config(), "info", "NOPE"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("Instrument lookup failed: "), std::string::npos) << unknown.err;

    // probe-history --json: only orders on standard output, one document per line.
    auto history = run_cli({"-c", f.dxtrade_config(), "--json", "probe-history"});
    EXPECT_EQ(history.status, 0) << history.err;
    const auto lines = documents_of(history.out);
    EXPECT_EQ(lines.size(), 2u) << history.out;
    for (const json& line : lines) {
        EXPECT_TRUE(matches_its_schema(line.dump()));
        EXPECT_EQ(text_field(line, "schema"), "quillon.history_order/1");
    }
}

TEST_F(CliTradingKeyring, DxtradeOrdersChangeTheBookOnlyWhenConfirmed) {
    SimFixture f;
    ASSERT_TRUE(f.sim->wait_ready()) << f.sim->err();
    // From here on the test follows one book from 100 AAPL through a buy, a resting order and a
    // close, so the steps cannot be reordered freely.
    const std::string config = f.dxtrade_config();

    auto unconfirmed = run_cli({"-c", config, "buy", "AAPL", "10"});
    EXPECT_EQ(unconfirmed.status, 3);
    EXPECT_EQ(unconfirmed.out, "");
    auto dry = run_cli({"-c", config, "buy", "AAPL", "10", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("\"ACC-PAPER-1\""), std::string::npos) << dry.out;  // the order document itself
    auto dry_close = run_cli({"-c", config, "--json", "close", "AAPL", "--dry-run"});
    EXPECT_EQ(dry_close.status, 0) << dry_close.err;
    EXPECT_TRUE(matches_its_schema(dry_close.out));
    EXPECT_EQ(field(document_of(dry_close), "dry_run"), true) << dry_close.out;
    // Nothing of these reached the terminal's order entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The pattern stops at the directory, so it covers placing and cancelling orders in one count.
    EXPECT_EQ(requests_with(f.log, "/api/orders/"), 0u);
    EXPECT_EQ(requests_with(f.log, "/api/positions/close"), 0u);

    auto bought = run_cli({"-c", config, "--json", "buy", "AAPL", "10", "--yes"});
    EXPECT_EQ(bought.status, 0) << bought.err;
    EXPECT_TRUE(matches_its_schema(bought.out));
    // The two members answer different questions: the outcome is what became of the command, and
    // the status is the broker's own word for the order.
    EXPECT_EQ(field(document_of(bought), "outcome"), "placed") << bought.out;
    EXPECT_EQ(field(document_of(bought), "status"), "COMPLETED") << bought.out;
    auto positions = run_cli({"-c", config, "--json", "positions"});
    EXPECT_EQ(field(entry_for(document_of(positions), "positions", "AAPL"), "quantity"), 110) << positions.out;

    // A sell limit far above the market rests until cancelled.
    auto resting = run_cli({"-c", config, "sell", "MSFT", "1", "--limit", "1000", "--tif", "GTC", "--yes"});
    EXPECT_EQ(resting.status, 0) << resting.err;
    auto orders = run_cli({"-c", config, "--json", "orders"});
    // The id is not known beforehand, so the order is recognised by its limit price of 1000, which
    // no other order in this test uses.
    std::string resting_id;
    // field() returns a copy, so the list being iterated does not depend on the temporary
    // document. Should the member be missing, the null value has no elements and the loop does not
    // run.
    for (const json& order : field(document_of(orders), "orders"))
        if (field(order, "limit_price") == 1000) resting_id = text_field(order, "order_id");
    // This has to stop the test, because the cancel below would otherwise run with an empty id.
    ASSERT_FALSE(resting_id.empty()) << orders.out;
    auto cancelled = run_cli({"-c", config, "cancel", resting_id, "--yes"});
    EXPECT_EQ(cancelled.status, 0) << cancelled.err;
    auto after = run_cli({"-c", config, "--json", "orders"});
    for (const json& order : field(document_of(after), "orders"))
        EXPECT_NE(text_field(order, "order_id"), resting_id) << after.out;

    auto closed = run_cli({"-c", config, "close", "AAPL", "--yes"});
    EXPECT_EQ(closed.status, 0) << closed.err;
    auto flat = run_cli({"-c", config, "--json", "positions"});
    // The closed position has to leave the list altogether, while the TWS test also accepts an
    // entry with quantity 0.
    EXPECT_TRUE(entry_for(document_of(flat), "positions", "AAPL").is_null()) << flat.out;

    // The terminal takes a market order without a quote and then rejects it on the push channel:
    // that is a refusal, not a success.
    auto rejected = run_cli({"-c", config, "buy", "TSLA", "1", "--yes"});
    EXPECT_EQ(rejected.status, 1) << rejected.out;
    EXPECT_EQ(rejected.out, "");
    EXPECT_NE(rejected.err.find("Order refused: the broker reported order "), std::string::npos) << rejected.err;
    EXPECT_NE(rejected.err.find(" as REJECTED: No market for TSLA\n"), std::string::npos) << rejected.err;

    EXPECT_EQ(f.sim->stop(), 0) << f.sim->err();
    // Every confirmed command went out exactly once.
    EXPECT_EQ(requests_with(f.log, "\"target\":\"/api/orders/single\""), 3u);
    // There is no closing quote in this pattern, so a target that continues after "cancel" is
    // counted too.
    EXPECT_EQ(requests_with(f.log, "\"target\":\"/api/orders/cancel"), 1u);
    EXPECT_EQ(requests_with(f.log, "\"target\":\"/api/positions/close\""), 1u);
}

TEST_F(CliTradingKeyring, DxtradeRefusalsAreReportedAndNeverRetried) {
    // The simulator answers these two paths with the given status whatever the request says, so
    // the commands themselves are valid and only the answer differs.
    SimFixture f({"--http-status", "/api/orders/single=422", "--http-status", "/api/positions/close=503"});
    ASSERT_TRUE(f.sim->wait_ready()) << f.sim->err();
    const std::string config = f.dxtrade_config();
    // A 4xx is the terminal refusing; a 5xx leaves open whether it took the close.
    const std::tuple<std::vector<std::string>, int, std::string> cases[] = {
        {{"buy", "AAPL", "1", "--yes"}, 1, "Order refused: HTTP 422: "},
        {{"close", "AAPL", "--yes"}, 4, "Not confirmed: sent POST /api/positions/close: SELL 100 AAPL MARKET GTC"},
    };
    for (const auto& [args, status, text] : cases) {
        std::vector<std::string> full{"-c", config};
        full.insert(full.end(), args.begin(), args.end());
        auto run = run_cli(full);
        EXPECT_EQ(run.status, status) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    }
    EXPECT_EQ(f.sim->stop(), 0) << f.sim->err();
    EXPECT_EQ(requests_with(f.log, "\"target\":\"/api/orders/single\""), 1u);
    // One request each shows that neither answer led to another attempt. Repeating a close whose
    // first copy did go through could act on the position twice.
    EXPECT_EQ(requests_with(f.log, "\"target\":\"/api/positions/close\""), 1u);
}

TEST_F(CliTradingKeyring, LiveAccountNeedsLive) {
    SimFixture f;
    ASSERT_TRUE(f.sim->wait_ready()) << f.sim->err();
    // The file already permits live trading, so what stops the runs below is the missing --live
    // and not the configuration.
    const std::string config = f.dxtrade_config("[account]\nallow_live = true\n");

    // Neither form stands in for --live: confirming with --yes is not enough, and a dry run on a
    // live account is refused as well.
    for (const auto& extra : {std::vector<std::string>{"--yes"}, {"--dry-run"}}) {
        std::vector<std::string> args{"-c", config, "--account", "ACC-LIVE-2", "buy", "AAPL", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto run = run_cli(args);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find("ACC-LIVE-2 is a LIVE account: add --live to trade on it; nothing was sent\n"),
                  std::string::npos)
            << run.err;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The pause before this line gives a stray request time to be logged, as the simulator is
    // still running.
    EXPECT_EQ(requests_with(f.log, "/api/orders/single"), 0u);

    // With both options the same order goes through, and the document marks it as live, so a
    // record of the run shows what kind of account it touched.
    auto sent = run_cli({"-c", config, "--account", "ACC-LIVE-2", "--json", "buy", "AAPL", "1", "--live", "--yes"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(field(field(document_of(sent), "intent"), "live"), true) << sent.out;
    EXPECT_EQ(f.sim->stop(), 0) << f.sim->err();
    EXPECT_EQ(requests_with(f.log, "\"target\":\"/api/orders/single\""), 1u);
}

TEST_F(CliTradingKeyring, WatchPrintsFillsAndQuotesUntilTimeSignalOrLostConnection) {
    SimFixture f;
    ASSERT_TRUE(f.sim->wait_ready()) << f.sim->err();
    const std::string config = f.dxtrade_config();

    // The six seconds have to cover the buy below, which is a complete run with its own login
    // while the watch stays connected.
    BackgroundCli watch(f.dir, {"-c", config, "--json", "watch", "--for", "6"});
    // The quotes tick every second: a first line means the stream is running.
    ASSERT_TRUE(watch.wait_for_output("\n", std::chrono::seconds(8))) << watch.err();
    auto bought = run_cli({"-c", config, "buy", "AAPL", "7", "--yes"});
    EXPECT_EQ(bought.status, 0) << bought.err;
    EXPECT_EQ(watch.wait(std::chrono::seconds(10)), 0) << watch.err();
    // The events may come in any order and number, so each kind is noted when seen and checked
    // after the loop.
    bool quote = false, position = false, fill = false;
    const std::string out = watch.out();
    for (const json& doc : documents_of(out)) {
        EXPECT_TRUE(matches_its_schema(doc.dump()));
        EXPECT_EQ(text_field(doc, "schema"), "quillon.event/1");
        const std::string event = text_field(doc, "event");
        quote |= event == "quote";
        // The terminal pushes the position that changed.
        if (event == "position_updates") position |= field(entry_for(doc, "positions", "AAPL"), "quantity") == 107;
        if (event == "fill") fill |= field(doc["fill"], "quantity") == 7;
    }
    EXPECT_TRUE(quote) << out;
    EXPECT_TRUE(position) << out;
    EXPECT_TRUE(fill) << out;

    // Text lines until Ctrl-C, which ends the run cleanly.
    BackgroundCli text(f.dir, {"-c", config, "watch"});
    // The signal is sent only after a first line, so it meets a watch that is already streaming
    // and not one still starting up.
    ASSERT_TRUE(text.wait_for_output("\n", std::chrono::seconds(8))) << text.err();
    text.signal(SIGINT);
    EXPECT_EQ(text.wait(std::chrono::seconds(5)), 0) << text.err();
    EXPECT_EQ(text.out().back(), '\n');
    // Stopping on request must not be reported like a broker that went away, which is what the
    // next watch checks.
    EXPECT_EQ(text.err().find("Connection lost"), std::string::npos) << text.err();

    // With --no-reconnect, the broker going away ends the watch with exit 1.
    BackgroundCli lost(f.dir, {"-c", config, "watch", "--no-reconnect"});
    ASSERT_TRUE(lost.wait_for_output("\n", std::chrono::seconds(8))) << lost.err();
    // This ends the simulator for the whole test, so the case has to stay last.
    EXPECT_EQ(f.sim->stop(), 0) << f.sim->err();
    EXPECT_EQ(lost.wait(std::chrono::seconds(20)), 1) << lost.err();
    EXPECT_NE(lost.err().find("Connection lost: the broker closed the event stream\n"), std::string::npos)
        << lost.err();
}

TEST_F(CliTradingKeyring, QuoteShowsTheFirstOrEveryUpdate) {
    SimFixture f;
    ASSERT_TRUE(f.sim->wait_ready()) << f.sim->err();
    const std::string config = f.dxtrade_config();

    // Without --for the command ends after its first quote, hence exactly one document.
    auto first = run_cli({"-c", config, "--json", "quote", "AAPL"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(matches_its_schema(first.out));
    EXPECT_EQ(documents_of(first.out).size(), 1u) << first.out;

    // The duration may be a fraction. With a quote about every second, 3.5 seconds should bring
    // around three, so asking for at least two leaves room for a slow start.
    auto every = run_cli({"-c", config, "--json", "quote", "MSFT", "--for", "3.5"});
    EXPECT_EQ(every.status, 0) << every.err;
    const auto docs = documents_of(every.out);
    EXPECT_GE(docs.size(), 2u) << every.out;
    for (const json& doc : docs) {
        EXPECT_TRUE(matches_its_schema(doc.dump()));
        EXPECT_EQ(text_field(field(doc, "quote"), "symbol"), "MSFT") << doc.dump();
    }

    // An unknown symbol is noticed only because no quote arrives, so this run takes the full ten
    // seconds before it fails.
    auto none = run_cli({"-c", config, "quote", "NOPE"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no quote for NOPE within 10 s\n"), std::string::npos) << none.err;
}

TEST_F(CliTradingKeyring, ShortLocateRequestThenAccept) {
    SimFixture f;
    ASSERT_TRUE(f.sim->wait_ready()) << f.sim->err();
    const std::string config = f.dxtrade_config();

    auto unconfirmed = run_cli({"-c", config, "locate", "GME", "100"});
    EXPECT_EQ(unconfirmed.status, 3);
    auto dry = run_cli({"-c", config, "locate", "GME", "100", "--dry-run"});
    // A locate has no dry run, and the command fails instead of ending with 0, so a script cannot
    // mistake it for a successful trial. The exact text also shows that no connection was
    // announced.
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.err, "dry run not available for locate (nothing was sent)\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The pattern covers requests, accepts and declines together.
    EXPECT_EQ(requests_with(f.log, "/api/shortlocate/"), 0u);

    // A request ends at its offer, which names the id to accept.
    auto requested = run_cli({"-c", config, "--json", "locate", "GME", "100", "--yes"});
    EXPECT_EQ(requested.status, 0) << requested.err;
    const auto updates = documents_of(requested.out);
    // The assertion guards the call to back() below, which is undefined on an empty list.
    ASSERT_FALSE(updates.empty()) << requested.err;
    for (const json& doc : updates) EXPECT_TRUE(matches_its_schema(doc.dump()));
    // The updates are printed as they arrive, so the last one holds the state in which the command
    // stopped.
    const json offer = field(updates.back(), "locate");
    EXPECT_EQ(text_field(offer, "status"), "Quoted") << requested.out;
    const std::string id = text_field(offer, "id");
    // The hint with the id goes to standard error, so every line of standard output remains a JSON
    // document.
    EXPECT_NE(requested.err.find("quillon-cli locate accept " + id), std::string::npos) << requested.err;

    auto accepted = run_cli({"-c", config, "locate", "accept", id, "--yes", "--json"});
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    const auto accepted_updates = documents_of(accepted.out);
    ASSERT_FALSE(accepted_updates.empty()) << accepted.err;
    EXPECT_EQ(text_field(field(accepted_updates.back(), "locate"), "status"), "Accepted") << accepted.out;

    // Answering again is the terminal's refusal; a symbol the desk does not lend ends Failed.
    auto again = run_cli({"-c", config, "locate", "decline", id, "--yes"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("Locate refused: "), std::string::npos) << again.err;
    auto unlendable = run_cli({"-c", config, "locate", "AAPL", "10", "--yes"});
    EXPECT_EQ(unlendable.status, 1) << unlendable.out;
    EXPECT_NE(unlendable.err.find(" ended Failed\n"), std::string::npos) << unlendable.err;

    EXPECT_EQ(f.sim->stop(), 0) << f.sim->err();
    // The two are GME and AAPL, the latter counted although it ended Failed. The unconfirmed and
    // dry runs for GME are not among them.
    EXPECT_EQ(requests_with(f.log, "/api/shortlocate/issue"), 2u);
    EXPECT_EQ(requests_with(f.log, "/api/shortlocate/accept"), 1u);
    EXPECT_EQ(requests_with(f.log, "/api/shortlocate/decline"), 1u);
}

TEST_F(CliTradingKeyring, LoginLogoutAndTheEnvironmentFallback) {
    SimFixture f;
    ASSERT_TRUE(f.sim->wait_ready()) << f.sim->err();
    const std::string config = f.dxtrade_config();
    std::vector<CliRun> runs;  // checked at the end for the password

    // SetUp stored a login, so the first logout has something to remove. The second finds nothing
    // and still ends with 0, which lets scripts call it without checking first.
    runs.push_back(run_cli({"logout"}));
    EXPECT_EQ(runs.back().status, 0) << runs.back().err;
    EXPECT_EQ(runs.back().out, "Removed the login from the system keyring (service quillon).\n");
    runs.push_back(run_cli({"logout"}));
    EXPECT_EQ(runs.back().status, 0) << runs.back().err;
    EXPECT_NE(runs.back().out.find("No login was stored"), std::string::npos) << runs.back().out;
    EXPECT_FALSE(system_credential_store()->get_secret("password").has_value());

    // No terminal: the name must come with --username.
    runs.push_back(run_cli_with_stdin({"login", "--password-stdin"}, "demo-pass\n"));
    EXPECT_EQ(runs.back().status, 2) << runs.back().err;
    runs.push_back(run_cli({"login"}));
    EXPECT_EQ(runs.back().status, 2) << runs.back().err;

    runs.push_back(run_cli_with_stdin({"login", "--username", "demo-user", "--password-stdin"}, "demo-pass\n"));
    EXPECT_EQ(runs.back().status, 0) << runs.back().err;
    EXPECT_EQ(runs.back().out, "Stored the login for demo-user in the system keyring (service quillon).\n");
    auto stored = system_credential_store()->get_secret("password");
    ASSERT_TRUE(stored.has_value());
    // The input ended with a newline and the stored value has none. Keeping it would make every
    // later login fail.
    EXPECT_EQ(*stored, "demo-pass");
    // This run is given no login of its own, so it succeeds only by reading the one just stored.
    runs.push_back(run_cli({"-c", config, "status"}));
    EXPECT_EQ(runs.back().status, 0) << runs.back().err;

    // A wrong password stays stored; --check and every later run say how to replace it.
    runs.push_back(run_cli_with_stdin({"-c", config, "login", "--username", "demo-user", "--password-stdin", "--check"},
                                      "not-the-password\n"));
    EXPECT_EQ(runs.back().status, 1) << runs.back().err;
    EXPECT_NE(runs.back().err.find("the login stays stored: run `quillon-cli login` to replace it\n"),
              std::string::npos)
        << runs.back().err;
    runs.push_back(run_cli({"-c", config, "status"}));
    EXPECT_EQ(runs.back().status, 1);
    EXPECT_NE(runs.back().err.find("Connection failed: login failed: "), std::string::npos) << runs.back().err;
    EXPECT_NE(runs.back().err.find("run `quillon-cli login` to replace the stored login\n"), std::string::npos)
        << runs.back().err;

    // Storing the right password again replaces the wrong one, and the check reports the account
    // it reached.
    runs.push_back(run_cli_with_stdin(
        {"-c", config, "--json", "login", "--username", "demo-user", "--password-stdin", "--check"}, "demo-pass\n"));
    EXPECT_EQ(runs.back().status, 0) << runs.back().err;
    EXPECT_TRUE(matches_its_schema(runs.back().out));
    const json checked = document_of(runs.back());
    EXPECT_EQ(field(checked, "checked"), true) << runs.back().out;
    EXPECT_EQ(text_field(checked, "username"), "demo-user") << runs.back().out;
    EXPECT_EQ(text_field(checked, "account"), "ACC-PAPER-1") << runs.back().out;

    // No Secret Service: login says where else the login can come from, and runs take it from there.
    const std::vector<std::string> headless = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillon-bus"};
    runs.push_back(
        run_cli_with_stdin({"login", "--username", "demo-user", "--password-stdin"}, "demo-pass\n", headless));
    EXPECT_EQ(runs.back().status, 1);
    EXPECT_NE(runs.back().err.find("QUILLON_USERNAME and QUILLON_PASSWORD"), std::string::npos) << runs.back().err;
    std::vector<std::string> env = headless;
    env.push_back("QUILLON_USERNAME=demo-user");
    env.push_back("QUILLON_PASSWORD=demo-pass");
    // With the keyring out of reach, a successful run has to have taken both values from the
    // environment.
    runs.push_back(run_cli({"-c", config, "--json", "status"}, env));
    EXPECT_EQ(runs.back().status, 0) << runs.back().err;
    EXPECT_EQ(text_field(document_of(runs.back()), "account"), "ACC-PAPER-1") << runs.back().out;

    // This run uses the real bus again and still finds the login from the last successful check,
    // so the runs without a keyring did not change what was stored.
    runs.push_back(run_cli({"--json", "logout"}));
    EXPECT_EQ(runs.back().status, 0) << runs.back().err;
    EXPECT_TRUE(matches_its_schema(runs.back().out));
    EXPECT_EQ(field(document_of(runs.back()), "removed"), true) << runs.back().out;
    EXPECT_EQ(text_field(document_of(runs.back()), "username"), "demo-user") << runs.back().out;

    // Each run was kept so that its output can be searched here, failures included, since error
    // messages are a likely place for a password to slip out. A run added to this test should go
    // into the list as well.
    for (const CliRun& run : runs) {
        EXPECT_EQ(run.out.find("demo-pass"), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("demo-pass"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("not-the-password"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace quillon

#endif  // QUILLON_SIM_PATH
