// Finding a module of quillon-cli (a shared object beside the executable, loaded on first use so
// that runs which do not need it never load its libraries) and its one exported entry point.
#pragma once

#include <string>

#include "result.h"

namespace quillon::front {

// The folder of the running executable, from /proc/self/exe (so a link to it elsewhere still finds
// the modules beside the real file).
std::string executable_folder();

// Opens <executable folder>/<file> (kept open for the rest of the process) and looks up `entry`.
// Error::Config "cannot load the <what>: <the loader's reason, which names the file> (where it belongs)", or "cannot
// load the <what> <path>: it has no <entry>".
Result<void*> load_module_entry(const char* file, const char* entry, const char* what);

}  // namespace quillon::front
