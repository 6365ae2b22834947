// The functions quillon-dxtrade.so exports (front/src/dxtrade_module.h): the DXtrade adapter's
// connect behind a C name, for quillon-cli to find with dlsym, and the progress sink of the
// module's own copy of the library.
#include "diag.h"
#include "dxtrade/dxtrade.h"
#include "dxtrade_module.h"

extern "C" __attribute__((visibility("default"))) bool quillon_dxtrade_connect_v1(
    const quillon::Config* config, std::optional<quillon::Result<quillon::BrokerSession>>* out, std::size_t config_size,
    std::size_t session_size) {
    if (config_size != sizeof(quillon::Config) || session_size != sizeof(quillon::BrokerSession)) return false;
    out->emplace(quillon::dxtrade::connect(*config));
    return true;
}

extern "C" __attribute__((visibility("default"))) void quillon_dxtrade_set_progress_sink_v1(
    quillon::diag::ProgressSink sink) {
    quillon::diag::set_progress_sink(sink);
}

// quillon-cli finds the entry by the header's name: a rename on one side alone fails to compile here.
static_assert(std::string_view(quillon::front::kDxTradeModuleEntry) == "quillon_dxtrade_connect_v1");
static_assert(std::string_view(quillon::front::kDxTradeModuleProgressEntry) == "quillon_dxtrade_set_progress_sink_v1");
