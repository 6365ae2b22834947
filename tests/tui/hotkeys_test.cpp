// Keys and hotkeys without a screen: the chord texts of the configuration, the checks read_hotkeys
// makes, half-close rounding, and the screen keys' table as the help and the status line show it.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hotkeys.h"
#include "key_chord.h"
#include "screen_keys.h"

namespace quillon::tui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A Key holds the character that results plus an Alt flag, so Shift leaves no trace of its own:
// "Shift+1" and "Shift+!" both give '!' with Alt off. Ctrl+K becomes control code 11, K being the
// 11th letter, and function keys count down from kF1, which puts F5 at kF1 - 4.
TEST(KeyChord, ParsesTheConfigurationTexts) {
    const struct {
        const char* text;
        // nullopt means the text is refused, as with an unknown modifier, Shift on a named key, or
        // nothing after the plus.
        std::optional<Key> key;
    } cases[] = {
        {"Shift+!", Key{'!', false}},
        {"Shift+@", Key{'@', false}},
        {"Shift+1", Key{'!', false}},  // digits shift as on a US keyboard
        {"Alt+1", Key{'1', true}},
        {"Shift+C", Key{'C', false}},
        {"shift+c", Key{'C', false}},
        {"Ctrl+K", Key{11, false}},
        {"Alt+Shift+x", Key{'X', true}},
        {"x", Key{'x', false}},
        {"+", Key{'+', false}},
        {"F5", Key{Key::kF1 - 4, false}},
        {"Up", Key{Key::kUp, false}},
        {"Hyper+1", std::nullopt},
        {"Shift+Up", std::nullopt},
        {"Ctrl+1", std::nullopt},
        {"F0", std::nullopt},
        {"Shift+", std::nullopt},
        {"", std::nullopt},
        {"xy", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_chord(c.text), c.key) << c.text;
}

TEST(Hotkeys, UnknownChordsAndActionsAreNamedAndLeftOut) {
    // One binding for each check, after a first one that passes. The last chord, "Shift+1",
    // differs in text from the first but parses to the same '!', so duplicates are found by key
    // and the earlier binding stays.
    auto setup = read_hotkeys({{"Shift+!", "limit_buy", 1.0, std::nullopt},
                               {"Hyper+1", "limit_buy", 1.0, std::nullopt},
                               {"Alt+2", "buy_everything", 1.0, std::nullopt},
                               {"Alt+3", "limit_sell", std::nullopt, std::nullopt},
                               {"q", "close_position", std::nullopt, std::nullopt},
                               {"Shift+1", "close_half", std::nullopt, std::nullopt}});
    // Stops the test here on a wrong count, since the next line indexes the first element.
    ASSERT_EQ(setup.hotkeys.size(), 1u);
    EXPECT_EQ(setup.hotkeys[0].key, (Key{'!', false}));
    // ElementsAre also fixes the order: problems come in the order of the bindings.
    EXPECT_THAT(setup.problems, ElementsAre("hotkey \"Hyper+1\": unknown key; ignored",
                                            "hotkey \"Alt+2\": unknown action \"buy_everything\"; ignored",
                                            "hotkey \"Alt+3\": limit_sell needs a positive quantity; ignored",
                                            "hotkey \"q\": the key is taken by the screen; ignored",
                                            "hotkey \"Shift+1\": the key is bound twice; ignored"));
    EXPECT_TRUE(read_hotkeys(default_hotkeys()).problems.empty());
}

// The size loses its sign, is halved and then cut to a whole number of steps: 15000 with a lot of
// 1000 gives 7500, then 7000. The step is the quantity increment, else the lot size, else 1.
TEST(CloseHalf, RoundsDownToTheInstrumentsStep) {
    auto with = [](std::optional<double> increment, std::optional<double> lot) {
        Instrument i;
        i.quantityIncrement = increment;
        i.lotSize = lot;
        return std::optional<Instrument>(i);
    };
    const struct {
        double size;
        std::optional<Instrument> instrument;
        double half;
    } cases[] = {
        {100, std::nullopt, 50},
        {7, std::nullopt, 3},   // whole units without an instrument
        {-7, std::nullopt, 3},  // a short position: the size closed is positive
        {1, std::nullopt, 0},   // less than one step
        {0.6, with(0.1, std::nullopt), 0.3},
        {-10000, with(std::nullopt, 1000), 5000},
        {15000, with(std::nullopt, 1000), 7000},
        {15000, with(0, 1000), 7000},  // a zero increment falls back to the lot size
    };
    // Compared with a tolerance because steps such as 0.1 have no exact binary form: 3 * 0.1 is
    // not the same double as 0.3. The 0.6 row also catches a bare floor, as 0.3 / 0.1 comes out
    // just under 3 and would give 0.2.
    for (const auto& c : cases) EXPECT_NEAR(half_close_quantity(c.size, c.instrument), c.half, 1e-9) << c.size;
}

// The offset is added to the quote for a buy and subtracted for a sell, then the price moves to a
// tick on the less eager side: 185.513 becomes 185.51 for the buy, 185.387 becomes 185.39 for the
// sell.
TEST(LimitHotkeys, PricesLandOnTheGridNeverMoreEagerThanAsked) {
    auto ticked = [](double tick) {
        Instrument i;
        i.priceIncrement = tick;
        return std::optional<Instrument>(i);
    };
    const struct {
        double quote, offset;
        bool buy;
        std::optional<Instrument> instrument;
        std::string text;
    } cases[] = {
        {10.03, 0.02, true, ticked(0.01), "10.05"},  // the float sum is 10.049999999999999
        {10.03, 0.02, false, ticked(0.01), "10.01"},
        {185.50, 0.013, true, ticked(0.01), "185.51"},   // a buy rounds down ...
        {185.40, 0.013, false, ticked(0.01), "185.39"},  // ... a sell up
        {4123.10, 0, true, ticked(0.25), "4123"},
        {1.08513, 0.00002, false, ticked(0.00005), "1.08515"},
        {10.03, 0.02, true, std::nullopt, "10.05"},  // no grid known: only the noise goes
    };
    for (const auto& c : cases) {
        const double price = hotkey_limit_price(c.quote, c.offset, c.buy, c.instrument);
        // Formatting with "{}" prints the shortest text that reads back as the same double, so
        // leftover float noise such as 10.049999999999999 fails here, where a tolerance would let
        // it pass.
        EXPECT_EQ(fmt::format("{}", price), c.text) << c.quote << (c.buy ? " + " : " - ") << c.offset;
    }
}

TEST(ScreenKeys, TheHelpAndTheStatusLineComeFromTheTable) {
    EXPECT_THAT(screen_keys_help(),
                ElementsAre("Up/Down, j/k  move (PgUp/PgDn, Home/End)", "Tab           next table",
                            "/             search, add to watchlist", "a             choose account",
                            "c             cancel selected order", "r             reconnect",
                            "l             the log: every answer and error of the session", "?             this help",
                            "q             quit"));
    EXPECT_EQ(status_hints(true), "  q quit  ? keys  Tab table  / search  a account  c cancel  l log");
    // Without a connection the hints put reconnect first and drop those for tables, search,
    // account, cancel and log.
    EXPECT_EQ(status_hints(false), "  r reconnect  q quit  ? keys");
}

TEST(ScreenKeys, NoHotkeyTakesAKeyOfTheTable) {
    // Keys with an action and the ones only the lists read (Enter, Esc) alike; with Alt they are free.
    std::vector<HotkeyBinding> bindings;
    for (const char* chord : {"j", "k", "Up", "Down", "PageUp", "PageDown", "Home", "End", "Tab", "/", "a", "c", "r",
                              "l", "?", "q", "Enter", "Esc"})
        bindings.push_back({chord, "close_position", std::nullopt, std::nullopt});
    // Alt is part of the key, so this is a different key from plain q and the only binding
    // expected to survive.
    bindings.push_back({"Alt+q", "close_position", std::nullopt, std::nullopt});
    const HotkeySetup setup = read_hotkeys(bindings);
    EXPECT_EQ(setup.problems.size(), bindings.size() - 1);
    for (const auto& problem : setup.problems) EXPECT_THAT(problem, HasSubstr("the key is taken by the screen"));
    ASSERT_EQ(setup.hotkeys.size(), 1u);
    EXPECT_EQ(setup.hotkeys[0].chord, "Alt+q");
    // Compares addresses, not contents: find_screen_key must point into the same table that
    // screen_keys() gives, and a key listed in two rows would fail for one of them.
    for (const auto& row : screen_keys())
        for (const Key& key : row.keys) EXPECT_EQ(find_screen_key(key), &row);
}

}  // namespace
}  // namespace quillon::tui
