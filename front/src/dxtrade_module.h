// The DXtrade adapter as a module of its own: quillon-cli loads quillon-dxtrade.so (the adapter with
// libcurl, OpenSSL and Boost.Beast) from its own folder the first time a configuration names
// dxtrade, so that a TWS run or --version never loads those libraries. It uses the program's core
// library (libquillon-core.so), so its progress and diagnostic lines go where quillon-cli sends them.
// The module exports one C function, declared here for both sides.
#pragma once

#include <cstddef>
#include <optional>

#include "broker.h"
#include "config.h"
#include "result.h"

namespace quillon::front {

// The module's file, looked for beside the running executable.
inline constexpr const char* kDxTradeModuleFile = "quillon-dxtrade.so";
// The exported entry point: dxtrade::connect(*config) emplaced into *out. Both sides are built from
// the same headers; the sizes passed in let the module refuse a caller built from other ones
// (returns false and leaves *out empty).
inline constexpr const char* kDxTradeModuleEntry = "quillon_dxtrade_connect_v1";
using DxTradeModuleEntry = bool (*)(const Config* config, std::optional<Result<BrokerSession>>* out,
                                    std::size_t config_size, std::size_t session_size);

// Loads the module (once per process) and connects with it. Error::Config when the module is
// missing or unusable, naming its path; otherwise what dxtrade::connect returns.
Result<BrokerSession> connect_dxtrade_module(const Config& config);

}  // namespace quillon::front
