// TempDir and TempFile: a fresh directory or file under /tmp for one test, removed with the object.
// Names carry a prefix saying which test made them and are unique across processes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace quillon::test_support {

class TempDir {
public:
    // Creates /tmp/<prefix>-XXXXXX.
    explicit TempDir(const std::string& prefix = "quillon-test") {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of a name inside the directory, as text.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

class TempFile {
public:
    // Writes content to /tmp/<prefix>-XXXXXX<suffix>.
    TempFile(const std::string& content, const std::string& prefix = "quillon-test", const std::string& suffix = "") {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX" + suffix;
        const int fd = ::mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
        if (fd < 0) return;
        ::close(fd);
        path_ = tmpl;
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

}  // namespace quillon::test_support
