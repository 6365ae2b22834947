/*
 * Connects through a function found in a module at run time, which fills a result slot owned by
 * the caller.
 */
#include "dxtrade_module.h"

#include <fmt/format.h>

#include "module_loader.h"

namespace quillon::front {

Result<BrokerSession> connect_dxtrade_module(const Config& config) {
    // The static keeps a failure too: later calls return the same error without trying to load
    // again.
    static const Result<void*> found = load_module_entry(kDxTradeModuleFile, kDxTradeModuleEntry, "DXtrade module");
    if (!found) return found.error();
    const auto entry = reinterpret_cast<DxTradeModuleEntry>(found.value());
    std::optional<Result<BrokerSession>> session;
    if (!entry(&config, &session, sizeof(Config), sizeof(BrokerSession)) || !session)
        return Error::config(
            fmt::format("the DXtrade module {} was built from other sources than quillon-cli", kDxTradeModuleFile));
    return std::move(*session);
}

}  // namespace quillon::front
