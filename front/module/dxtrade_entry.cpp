// The one function quillon-dxtrade.so exports (front/src/dxtrade_module.h): the DXtrade adapter's
// connect behind a C name, for quillon-cli to find with dlsym.
#include "dxtrade/dxtrade.h"
#include "dxtrade_module.h"

extern "C" __attribute__((visibility("default"))) bool quillon_dxtrade_connect_v1(
    const quillon::Config* config, std::optional<quillon::Result<quillon::BrokerSession>>* out, std::size_t config_size,
    std::size_t session_size) {
    if (config_size != sizeof(quillon::Config) || session_size != sizeof(quillon::BrokerSession)) return false;
    out->emplace(quillon::dxtrade::connect(*config));
    return true;
}

// quillon-cli finds the entry by the header's name: a rename on one side alone fails to compile here.
static_assert(std::string_view(quillon::front::kDxTradeModuleEntry) == "quillon_dxtrade_connect_v1");
