#include "debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

namespace quillon::tui {

namespace {

std::string expand_home(const std::string& path) {
    const char* home = std::getenv("HOME");
    if (path.rfind("~/", 0) != 0 || home == nullptr || *home == '\0') return path;
    return std::string(home) + path.substr(1);
}

// The folders of `file` that do not exist yet, made from the outermost in, each 0700: the log's
// usual place (~/.local/state/quillon) may not be there on a fresh account.
void make_folders(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto dir = file.parent_path(); !dir.empty() && !std::filesystem::exists(dir, ec); dir = dir.parent_path()) {
        missing.push_back(dir);
        if (dir == dir.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) ::mkdir(it->c_str(), 0700);
}

}  // namespace

Result<int> open_debug_log(const std::string& configured) {
    const std::string path = expand_home(configured);
    auto refused = [&](const std::string& why) {
        return Error::config(fmt::format("[tui] debug_log \"{}\" {}", path, why));
    };
    make_folders(path);
    // O_NOFOLLOW: a symbolic link as the last part is refused rather than followed. O_NONBLOCK: a
    // FIFO without a reader fails at once instead of holding the start-up.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) return refused("is a symbolic link");
        // A folder, or a FIFO nobody reads.
        if (err == EISDIR || err == ENXIO) return refused("is not a regular file");
        return refused(fmt::format("cannot be opened: {}", std::strerror(err)));
    }
    // What was opened, not what the name pointed at a moment before.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refused("is not a regular file");
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return refused(fmt::format("belongs to another user (uid {})", st.st_uid));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace quillon::tui
