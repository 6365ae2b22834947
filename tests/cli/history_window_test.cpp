// The probe's time window: Eastern midnight of the local calendar date, for several zones.
#include <gtest/gtest.h>

#include <date/date.h>

#include "history_window.h"

namespace quillon::cli {
namespace {

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    using namespace std::chrono;
    return date::sys_days{date::year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST(HistoryWindow, Table) {
    struct Case {
        const char* zone;
        std::chrono::system_clock::time_point now;
        const char* from_text;
        const char* to_text;
    };
    const Case cases[] = {
        // New York in winter: midnight EST of the same day.
        {"America/New_York", utc(2026, 12, 15, 14, 30, 0), "2026-12-15 00:00:00 EST", "2026-12-15 09:30:00 -05:00"},
        // Summer: EDT.
        {"America/New_York", utc(2026, 7, 1, 12, 0, 0, 250), "2026-07-01 00:00:00 EDT",
         "2026-07-01 08:00:00.250 -04:00"},
        // UTC late in the evening: the UTC date's Eastern midnight.
        {"UTC", utc(2026, 12, 15, 23, 59, 59), "2026-12-15 00:00:00 EST", "2026-12-15 23:59:59 +00:00"},
        // Tokyo just after local midnight: the Tokyo date is a day ahead, so from lies after now.
        {"Asia/Tokyo", utc(2026, 12, 15, 15, 5, 0), "2026-12-16 00:00:00 EST", "2026-12-16 00:05:00 +09:00"},
        // A zone with a half-hour offset.
        {"Asia/Kolkata", utc(2026, 3, 8, 6, 0, 0), "2026-03-08 00:00:00 EST", "2026-03-08 11:30:00 +05:30"},
    };
    for (const auto& c : cases) {
        auto w = history_window(c.now, c.zone);
        ASSERT_TRUE(w.ok()) << c.zone;
        EXPECT_EQ(w->from_text, c.from_text) << c.zone;
        EXPECT_EQ(w->to_text, c.to_text) << c.zone;
        EXPECT_EQ(w->to_ms, std::chrono::duration_cast<std::chrono::milliseconds>(c.now.time_since_epoch()).count());
    }
}

TEST(HistoryWindow, EastOfUtcAfterMidnightStartsLaterThanNow) {
    auto w = history_window(utc(2026, 12, 15, 15, 5, 0), "Asia/Tokyo");
    ASSERT_TRUE(w.ok());
    EXPECT_GT(w->from_ms, w->to_ms);
    // 2026-12-16 00:00 EST = 05:00 UTC.
    EXPECT_EQ(w->from_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                              utc(2026, 12, 16, 5, 0, 0).time_since_epoch())
                              .count());
}

TEST(HistoryWindow, FractionsUseThreeSixOrNineDigits) {
    using namespace std::chrono;
    const auto base = utc(2026, 1, 2, 3, 4, 5);
    EXPECT_EQ(history_window(base + microseconds(1500), "UTC")->to_text, "2026-01-02 03:04:05.001500 +00:00");
    EXPECT_EQ(history_window(base + nanoseconds(7), "UTC")->to_text, "2026-01-02 03:04:05.000000007 +00:00");
    EXPECT_EQ(history_window(base + nanoseconds(7), "UTC")->to_ms, history_window(base, "UTC")->to_ms);
}

TEST(HistoryWindow, UnknownZoneIsAnError) {
    auto w = history_window(utc(2026, 1, 1, 0, 0, 0), "Nowhere/Special");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message(), "unknown time zone Nowhere/Special");
}

}  // namespace
}  // namespace quillon::cli
