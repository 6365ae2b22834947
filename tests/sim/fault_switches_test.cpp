// The --fault and --http-status texts of quillon-sim: what each sets, the usage errors word for word,
// and what the switches add to each side's scenario.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tool/fault_switches.h"

namespace quillon::sim::tool {
namespace {

using namespace std::chrono_literals;

// Switch texts go through add_fault or add_http_status, which either record the fault in a
// CommandLineFaults or hand back the usage error. The later tests carry a filled CommandLineFaults
// on to each side: add_tws_faults writes it into a TwsScenario, while merged_dxtrade_faults joins
// it with the scenario file's faults before apply_web_faults sets up the web terminal. So parsing
// comes first, then merging, then applying. The framing test stands apart and runs dxtrade::framed
// on a push scenario built by hand.
TEST(SimFaultSwitches, ReadsEachFaultAndNamesWhatIsWrong) {
    struct Case {
        const char* text;
        // No value means the text is accepted; otherwise the whole message must match, quotes
        // included.
        std::optional<std::string> error;
    };
    // A value on a fault that takes none makes the whole text unknown, as with "refuse=1". Number
    // faults differ in their lower bound: slow accepts 0, trickle-positions refuses 0 and
    // split-frames refuses 1. The number must also fill the rest of the text, so "7x" fails.
    const Case cases[] = {
        {"refuse", std::nullopt},
        {"slow=0", std::nullopt},
        {"trickle-positions=5", std::nullopt},
        {"duplicate-client-id", std::nullopt},
        {"hang=/api/x", std::nullopt},
        {"take-and-hang=/api/orders/single", std::nullopt},
        {"take-and-drop=/api/orders/single", std::nullopt},
        {"expire-session", std::nullopt},
        {"expire-session=12", std::nullopt},
        {"refuse=1", "unknown fault \"refuse=1\""},
        {"nope", "unknown fault \"nope\""},
        {"slow", "--fault slow needs a number value"},
        {"slow=", "--fault slow needs a number value"},
        {"slow=-1", "--fault slow needs a number value"},
        {"slow-snapshot=x", "--fault slow-snapshot needs a number value"},
        {"trickle-positions=0", "--fault trickle-positions needs a number value"},
        {"duplicate-client-id=7x", "--fault duplicate-client-id needs a number value"},
        {"hang=api", "--fault hang=PATH needs a path starting with /"},
        {"take-and-hang", "--fault take-and-hang=PATH needs a path starting with /"},
        {"take-and-drop=api", "--fault take-and-drop=PATH needs a path starting with /"},
        {"expire-session=-1", "--fault expire-session needs a number value"},
        {"expire-session=", "--fault expire-session needs a number value"},
        {"cancel=pending_cancel", std::nullopt},
        {"cancel", "--fault cancel needs cancelled, pending_cancel or silent"},
        {"cancel=PendingCancel", "--fault cancel needs cancelled, pending_cancel or silent"},
        {"tws-freeze-after=0", std::nullopt},
        {"tws-freeze-for=x", "--fault tws-freeze-for needs a number value"},
        {"tws-restart-after", "--fault tws-restart-after needs a number value"},
        {"tws-restart-down=-5", "--fault tws-restart-down needs a number value"},
        {"tws-notice=1100@0", std::nullopt},
        {"tws-notice=1100", "--fault tws-notice needs CODE@MS, e.g. 1100@500"},
        {"tws-notice=@500", "--fault tws-notice needs CODE@MS, e.g. 1100@500"},
        {"tws-notice=1100@", "--fault tws-notice needs CODE@MS, e.g. 1100@500"},
        {"tws-notice=11x0@5", "--fault tws-notice needs CODE@MS, e.g. 1100@500"},
        {"tws-notice=1100@5s", "--fault tws-notice needs CODE@MS, e.g. 1100@500"},
        {"tws-refuse-summary", std::nullopt},
        {"tws-refuse-summary=1", "unknown fault \"tws-refuse-summary=1\""},
        {"batch-frames", std::nullopt},
        {"split-frames", std::nullopt},
        {"split-frames=5", std::nullopt},
        {"heartbeats", std::nullopt},
        {"split-frames=1", "--fault split-frames needs a number of at least 2"},
        {"batch-frames=1", "unknown fault \"batch-frames=1\""},
    };
    // Each text gets a fresh CommandLineFaults, so a case cannot pass or fail because of what an
    // earlier one set.
    for (const auto& k : cases) {
        CommandLineFaults faults;
        EXPECT_EQ(add_fault(k.text, faults), k.error) << k.text;
    }
    // Each text breaks one part: no code, no leading slash, a code just below 100 or just above
    // 599, and a code with a trailing letter. All share one message.
    for (const char* bad : {"/a", "a=200", "/a=99", "/a=600", "/a=2x"}) {
        CommandLineFaults faults;
        EXPECT_EQ(add_http_status(bad, faults), "--http-status needs PATH=CODE, e.g. /api/auth/login=503") << bad;
    }
}

// The framing switches cut the same messages differently: joined, they are the same text; each
// piece stays UTF-8 (a text frame must); heartbeats come before each frame; waits stay in place.
TEST(SimFaultSwitches, FramingCutsTheSameMessagesIntoOtherFrames) {
    // The euro sign takes three bytes in UTF-8 (E2 82 AC), which gives the splitter places where a
    // careless cut would land inside a character.
    const std::string euro = dxtrade::atmosphere_message("{\"t\":\"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\"}");
    const std::string plain = dxtrade::atmosphere_message("{\"t\":1}");
    dxtrade::PushScenario s;
    s.frame(euro).frame(plain).wait(5ms).frame(plain);
    // Flattens the steps to strings, with "<wait>" for a step that sends no text, so one vector
    // comparison checks both the frames and the place of the wait.
    auto texts = [](const dxtrade::PushScenario& scenario) {
        std::vector<std::string> out;
        for (const auto& step : scenario.steps)
            out.push_back(std::holds_alternative<dxtrade::push::SendText>(step)
                              ? std::get<dxtrade::push::SendText>(step).text
                              : std::string("<wait>"));
        return out;
    };
    // Joining stops at the wait: the first two messages become one frame, and the third, sent
    // after it, stays on its own.
    EXPECT_EQ(texts(dxtrade::framed(s, {true, 0, false})), (std::vector<std::string>{euro + plain, "<wait>", plain}));
    // The heartbeat "1|X" is itself a length-prefixed message. Three frames give three heartbeats,
    // and the wait gets none.
    EXPECT_EQ(texts(dxtrade::framed(s, {false, 0, true})),
              (std::vector<std::string>{"1|X", euro, "1|X", plain, "<wait>", "1|X", plain}));
    // The loop below looks at the pieces before the wait, which must add up to the first two
    // messages.
    const auto split = texts(dxtrade::framed(s, {false, 4, false}));
    std::string joined;
    std::size_t before_wait = 0;
    for (const auto& t : split) {
        if (t == "<wait>") break;
        ++before_wait;
        joined += t;
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for
        // them. A piece beginning with the 82 or AC of a euro sign would fail here.
        EXPECT_NE(static_cast<unsigned char>(t.front()) & 0xC0, 0x80) << "a piece starts inside a character";
    }
    EXPECT_EQ(joined, euro + plain);
    // A lower bound rather than an exact count: unsplit there would be two frames, so this proves
    // that cutting happened without fixing where the cuts fall.
    EXPECT_GE(before_wait, 6u);
}

TEST(SimFaultSwitches, AddToTheScenarioFaultsOfBothSides) {
    CommandLineFaults f;
    // "hang" and "hang=/api/x" are separate faults: the bare word sets a flag, the path form adds
    // to a set. Both are given to show that neither displaces the other.
    for (const char* text : {"hang", "slow=30", "duplicate-client-id", "duplicate-client-id=9", "trickle-positions=5",
                             "hang=/api/x", "malformed", "cancel=silent"})
        ASSERT_FALSE(add_fault(text, f)) << text;
    ASSERT_FALSE(add_http_status("/api/auth/login=503", f));
    EXPECT_EQ(f.http_status.at("/api/auth/login"), 503);

    tws::TwsScenario s;
    // An id already in the scenario shows that the switches add to the set instead of replacing
    // it.
    s.faults.taken_client_ids = {1};
    add_tws_faults(f, s);
    EXPECT_TRUE(s.faults.no_handshake_reply);  // a hung port never answers the handshake
    EXPECT_EQ(s.faults.reply_delay, 30ms);
    // 1 was in the scenario, 9 came from the switch with a number, and 2001 is what the switch
    // without a number stands for.
    EXPECT_EQ(s.faults.taken_client_ids, (std::set<int>{1, 9, 2001}));
    // One switch sets two fields: trickle-positions=5 selects the fault here and supplies the 5 ms
    // interval checked next.
    EXPECT_EQ(s.faults.positions_fault, tws::PositionsFault::Trickle);
    EXPECT_EQ(s.faults.positions_fault_interval, 5ms);
    EXPECT_EQ(s.faults.garbage, tws::GarbageMode::UndecodableAfterStart);
    EXPECT_EQ(s.cancel_answer, tws::CancelAnswer::Silent);

    DxTradeFaults from_file;
    from_file.hang_paths = {"/api/y"};
    from_file.slow_snapshot = 40ms;
    const auto dx = merged_dxtrade_faults(from_file, f);
    // The file sets neither flag, so both come from the same command line that fed the TWS side
    // above.
    EXPECT_TRUE(dx.hang && dx.malformed);
    EXPECT_EQ(dx.slow, 30ms);
    EXPECT_EQ(dx.slow_snapshot, 40ms);  // the file's, as the command line sets none
    // Path sets are united, unlike single values such as slow, where one side's value is taken.
    EXPECT_EQ(dx.hang_paths, (std::set<std::string>{"/api/x", "/api/y"}));
}

TEST(SimFaultSwitches, TwsHealthSwitchesReachTheScenario) {
    CommandLineFaults f;
    for (const char* text :
         {"tws-freeze-after=1500", "tws-freeze-for=4000", "tws-restart-after=60000", "tws-restart-down=2000",
          "tws-notice=1100@500", "tws-notice=1101@900", "tws-refuse-summary"})
        ASSERT_FALSE(add_fault(text, f)) << text;
    tws::TwsScenario s;
    // A notice from the file has to survive, so that the switches are seen to append.
    s.connection_notices = {{100ms, 2110, "from the file"}};
    add_tws_faults(f, s);
    EXPECT_EQ(s.faults.freeze_after, 1500ms);
    EXPECT_EQ(s.faults.freeze_for, 4000ms);
    EXPECT_EQ(s.faults.restart_after, 60000ms);
    EXPECT_EQ(s.faults.restart_down, 2000ms);
    // Refusing the summary has no flag of its own in the scenario: it is expressed as zero summary
    // slots.
    EXPECT_EQ(s.account_summary_slots, 0);
    ASSERT_EQ(s.connection_notices.size(), 3u);  // the file's, then the command line's
    EXPECT_EQ(s.connection_notices[0].code, 2110);
    EXPECT_EQ(s.connection_notices[1].code, 1100);
    EXPECT_EQ(s.connection_notices[1].after, 500ms);
    EXPECT_EQ(s.connection_notices[2].code, 1101);
    EXPECT_TRUE(s.connection_notices[2].text.empty()) << "TWS's own words are the server's to add";
}

TEST(SimFaultSwitches, SetTheWebTerminalsExpiryAndUnansweredPaths) {
    CommandLineFaults f;
    for (const char* text :
         {"expire-session=7", "take-and-hang=/api/orders/single", "take-and-drop=/api/positions/close"})
        ASSERT_FALSE(add_fault(text, f)) << text;
    DxTradeFaults from_file;
    // The file gives a different expiry and a different path, so the checks can tell overriding
    // from uniting.
    from_file.expire_session_after = 3;
    from_file.take_and_hang_paths = {"/api/orders/cancel"};
    dxtrade::WebScenario web;
    apply_web_faults(merged_dxtrade_faults(from_file, f), web);
    EXPECT_EQ(web.session_expires_after, 7u);  // the command line's over the file's
    EXPECT_EQ(web.take_and_hang_paths, (std::set<std::string>{"/api/orders/cancel", "/api/orders/single"}));
    EXPECT_EQ(web.take_and_drop_paths, (std::set<std::string>{"/api/positions/close"}));

    dxtrade::WebScenario untouched;
    // Default faults must leave the expiry unset. Unset and 0 mean different things, so the field
    // has to stay optional all the way through.
    apply_web_faults(DxTradeFaults{}, untouched);
    EXPECT_FALSE(untouched.session_expires_after);
    // Reuses f, which still holds 7 from above: the later switch replaces the earlier value.
    ASSERT_FALSE(add_fault("expire-session", f));
    EXPECT_EQ(f.expire_session_after, 0u);  // at once
}

}  // namespace
}  // namespace quillon::sim::tool
