// The DXtrade adapter as a module of its own: quillon-cli loads quillon-dxtrade.so (the adapter with
// libcurl, OpenSSL and Boost.Beast) from its own folder the first time a configuration names
// dxtrade, so that a TWS run or --version never loads those libraries. The module exports one C
// function, declared here for both sides.
#pragma once

#include <cstddef>
#include <optional>

#include "broker.h"
#include "config.h"
#include "diag.h"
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
// The module carries its own copy of the library, diag included: the progress sink quillon-cli
// sets is handed to that copy through this entry before each connect.
inline constexpr const char* kDxTradeModuleProgressEntry = "quillon_dxtrade_set_progress_sink_v1";
using DxTradeModuleProgressEntry = void (*)(diag::ProgressSink sink);

// Loads the module (once per process), gives it the progress sink set by install_progress_line
// (terminal.h), and connects with it. Error::Config when the module is
// missing or unusable, naming its path; otherwise what dxtrade::connect returns.
Result<BrokerSession> connect_dxtrade_module(const Config& config);

}  // namespace quillon::front
