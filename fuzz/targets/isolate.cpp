#include <cstdlib>
#include <filesystem>
#include <string>

#include "targets.h"

namespace quillon::fuzz {

void isolate_process() {
    // A bus address that cannot be reached: libsecret fails at once instead of finding a session
    // bus (or auto-launching one) and a real keyring behind it.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillon-fuzz-no-bus", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("QUILLON_DEBUG");
    static std::string home = "/tmp/quillon-fuzz-home-XXXXXX";
    if (::mkdtemp(home.data()) == nullptr) std::abort();
    ::setenv("HOME", home.c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    });
}

}  // namespace quillon::fuzz
