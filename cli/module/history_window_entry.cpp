// The one function quillon-tz.so exports (cli/src/history_window_module.h): history_window behind a
// C name, for quillon-cli to find with dlsym.
#include "history_window.h"
#include "history_window_module.h"

extern "C" __attribute__((visibility("default"))) bool quillon_history_window_v1(
    std::int64_t now_ns, std::int64_t local_offset_s, std::optional<quillon::Result<quillon::cli::HistoryWindow>>* out,
    std::size_t window_size) {
    if (window_size != sizeof(quillon::cli::HistoryWindow)) return false;
    const std::chrono::system_clock::time_point now{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(now_ns))};
    out->emplace(quillon::cli::history_window(now, std::chrono::seconds(local_offset_s)));
    return true;
}

// quillon-cli finds the entry by the header's name: a rename on one side alone fails to compile here.
static_assert(std::string_view(quillon::cli::kTzModuleEntry) == "quillon_history_window_v1");
