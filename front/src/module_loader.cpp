/*
 * Builds a path from the real location of the running executable and resolves one symbol in the
 * shared object found there. A failure in loading or lookup comes back as a configuration error
 * worded with `what`.
 */
#include "module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quillon::front {

std::string executable_folder() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path without saying so, so a result that fills the whole buffer counts
    // as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return ".";
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/opt/q/cli" this gives "/opt/q"; for "/cli" the one slash is kept, giving "/".
    return path.substr(0, slash == 0 ? 1 : slash);
}

Result<void*> load_module_entry(const char* file, const char* entry, const char* what) {
    const std::string path = executable_folder() + "/" + file;
    // Never closed: a module's threads may run its code until the process exits.
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        // dlerror's text starts with the path.
        const char* why = ::dlerror();
        return Error::config(
            fmt::format("cannot load the {}: {} (it is built with quillon-cli and belongs in the "
                        "same folder: copy it there or rebuild)",
                        what, why ? why : path + ": unknown reason"));
    }
    void* found = ::dlsym(lib, entry);
    if (!found) return Error::config(fmt::format("cannot load the {} {}: it has no {}", what, path, entry));
    return found;
}

}  // namespace quillon::front
