/*
 * Computes the span from the current Eastern midnight to now, both as epoch milliseconds and as
 * display text. The overload taking a zone name only looks up that zone's offset and hands it to
 * the overload taking an offset, which does the work. local_utc_offset gets such an offset from
 * the C library instead. Zones that can't be found come back as config errors, not exceptions.
 */
#include "history_window.h"

#include <ctime>

#include <date/tz.h>
#include <fmt/format.h>

namespace quillon::cli {

namespace {

// "%Y-%m-%d %H:%M:%S" plus a fraction only when non-zero, in 3, 6 or 9 digits as needed.
template <class Duration>
std::string wall_text(date::local_time<Duration> t) {
    using namespace std::chrono;
    const auto ns = time_point_cast<nanoseconds>(t);
    // Flooring keeps the fraction non-negative even before 1970. 1500000 ns is no whole number of
    // milliseconds but is one of microseconds, so it prints as ".001500".
    const auto secs = date::floor<seconds>(ns);
    const auto frac = (ns - secs).count();
    std::string text = date::format("%Y-%m-%d %H:%M:%S", secs);
    if (frac == 0) return text;
    if (frac % 1000000 == 0) return text + fmt::format(".{:03}", frac / 1000000);
    if (frac % 1000 == 0) return text + fmt::format(".{:06}", frac / 1000);
    return text + fmt::format(".{:09}", frac);
}

const date::time_zone* find_zone(std::string_view name) {
    try {
        // locate_zone throws on an unknown name; callers get a null pointer to test instead.
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string offset_text(std::chrono::seconds offset) {
    const auto total = offset.count();
    // The sign is split off first, as -1800 s has zero whole hours and would lose it: this gives
    // "-00:30".
    const char sign = total < 0 ? '-' : '+';
    const auto abs = total < 0 ? -total : total;
    return fmt::format("{}{:02}:{:02}", sign, abs / 3600, abs / 60 % 60);
}

}  // namespace

Result<HistoryWindow> history_window(std::chrono::system_clock::time_point now, std::string_view local_zone) {
    const date::time_zone* local = find_zone(local_zone);
    if (!local) return Error::config(fmt::format("unknown time zone {}", local_zone));
    return history_window(now, local->get_info(now).offset);
}

Result<HistoryWindow> history_window(std::chrono::system_clock::time_point now, std::chrono::seconds local_offset) {
    using namespace std::chrono;
    const date::time_zone* eastern = find_zone("America/New_York");
    if (!eastern) return Error::config("unknown time zone America/New_York");

    // The trading day is the Eastern one: its midnight, wherever the machine is, never lies after now.
    const auto now_ns = time_point_cast<nanoseconds>(now);
    // At 03:00 UTC on 15 January it is 22:00 on the 14th in New York, so the window starts at
    // midnight of the 14th, 05:00 UTC.
    const date::local_seconds midnight{date::floor<date::days>(eastern->to_local(now_ns)).time_since_epoch()};
    const auto info = eastern->get_info(midnight);
    // A midnight skipped or repeated by a clock change is refused, so choose::earliest below never
    // has to pick.
    if (info.result != date::local_info::unique) return Error::config("failed to compute midnight ET");
    const date::sys_seconds from = eastern->to_sys(midnight, date::choose::earliest);

    HistoryWindow w;
    w.from_ms = duration_cast<milliseconds>(from.time_since_epoch()).count();
    w.to_ms = date::floor<milliseconds>(now_ns).time_since_epoch().count();
    // The abbreviation is the one in force at midnight, which can differ from the one at now on a
    // clock-change day.
    const auto from_info = eastern->get_info(from);
    w.from_text = wall_text(eastern->to_local(from)) + " " + from_info.abbrev;
    w.to_text = wall_text(date::local_time<nanoseconds>{now_ns.time_since_epoch() + local_offset}) + " " +
                offset_text(local_offset);
    return w;
}

std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point now) {
    ::tzset();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r need not read TZ itself, hence the tzset before it. If it fails, the offset
    // falls back to UTC.
    if (!::localtime_r(&t, &local)) return std::chrono::seconds(0);
    return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace quillon::cli
