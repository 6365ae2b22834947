// The probe's time window: the last Eastern midnight at or before now, for several zones, and the
// local offset as the C library reads TZ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <date/date.h>

#include "history_window.h"
#include "support/matchers.h"
#include "support/scoped_env.h"

using quillon::test_support::IsOk;

namespace quillon::cli {
namespace {

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    using namespace std::chrono;
    return date::sys_days{date::year{y} / date::month{mo} / date::day{d}} + hours{h} + minutes{mi} + seconds{s} +
           milliseconds{ms};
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
        // Tokyo just after local midnight: the Tokyo date is a day ahead, the Eastern day is not.
        {"Asia/Tokyo", utc(2026, 12, 15, 15, 5, 0), "2026-12-15 00:00:00 EST", "2026-12-16 00:05:00 +09:00"},
        // UTC just after midnight is still the previous day in New York.
        {"UTC", utc(2026, 12, 16, 0, 30, 0), "2026-12-15 00:00:00 EST", "2026-12-16 00:30:00 +00:00"},
        // A zone with a half-hour offset.
        {"Asia/Kolkata", utc(2026, 3, 8, 6, 0, 0), "2026-03-08 00:00:00 EST", "2026-03-08 11:30:00 +05:30"},
    };
    for (const auto& c : cases) {
        auto w = history_window(c.now, c.zone);
        ASSERT_THAT(w, IsOk()) << c.zone;
        EXPECT_EQ(w->from_text, c.from_text) << c.zone;
        EXPECT_EQ(w->to_text, c.to_text) << c.zone;
        EXPECT_EQ(w->to_ms, std::chrono::duration_cast<std::chrono::milliseconds>(c.now.time_since_epoch()).count());
    }
}

TEST(HistoryWindow, FromNeverLiesAfterNowEastOfNewYork) {
    // Tokyo 00:00-14:00 and Berlin 00:00-06:00 used to start the window at an Eastern midnight
    // still to come.
    for (const char* zone : {"Asia/Tokyo", "Europe/Berlin", "Pacific/Kiritimati", "America/Los_Angeles"}) {
        for (int hour = 0; hour < 24; ++hour) {
            const auto now = utc(2026, 12, 15, hour, 7, 0);
            auto w = history_window(now, zone);
            ASSERT_THAT(w, IsOk()) << zone;
            EXPECT_LE(w->from_ms, w->to_ms) << zone << " " << hour;
            EXPECT_GT(w->from_ms + 24 * 3600 * 1000, w->to_ms) << zone << " " << hour;
        }
    }
}

// Sets TZ for one scope and restores it, with tzset, as the C library reads it.
class ScopedTz {
public:
    explicit ScopedTz(const char* value)
        : tz_(std::in_place, "TZ", value ? std::optional<std::string>(value) : std::nullopt) {
        ::tzset();
    }
    ~ScopedTz() {
        tz_.reset();
        ::tzset();
    }

private:
    std::optional<test_support::ScopedEnv> tz_;
};

TEST(HistoryWindow, LocalOffsetReadsTzLikeTheCLibrary) {
    using std::chrono::hours;
    const auto winter = utc(2026, 12, 15, 12, 0, 0);
    const std::pair<const char*, std::chrono::seconds> cases[] = {
        {"Asia/Tokyo", hours(9)},
        {":Europe/Berlin", hours(1)},
        {"/usr/share/zoneinfo/America/New_York", hours(-5)},
        {"JST-9", hours(9)},
        {"EST5EDT,M3.2.0,M11.1.0", hours(-5)},
        {"", hours(0)},
    };
    for (const auto& [tz, offset] : cases) {
        ScopedTz scoped(tz);
        EXPECT_EQ(local_utc_offset(winter), offset) << "TZ=" << tz;
    }
    ScopedTz rule("JST-9");
    auto w = history_window(winter, local_utc_offset(winter));
    ASSERT_THAT(w, IsOk());
    EXPECT_EQ(w->to_text, "2026-12-15 21:00:00 +09:00");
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
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().message(), "unknown time zone Nowhere/Special");
}

}  // namespace
}  // namespace quillon::cli
