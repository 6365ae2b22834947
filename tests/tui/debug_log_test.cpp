// The debug log's file on a real file system: only a regular file of the user's own is written,
// never one reached through a symbolic link; a new one (and its folders) are the user's alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "debug_log.h"
#include "support/matchers.h"
#include "support/scoped_env.h"
#include "support/temp_files.h"

namespace quillon::tui {
namespace {

namespace fs = std::filesystem;
using test_support::HasError;
using test_support::IsOk;

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Restores the process's umask at the end of a scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

TEST(DebugLog, ARefusedPathIsNamedWithWhyAndNothingIsWrittenThere) {
    test_support::TempDir dir("quillon-debug-log");
    const std::string mine = dir.file("mine.txt");
    std::ofstream(mine) << "keep";
    const struct {
        const char* name;
        std::function<std::string()> make;  // makes the path, returns it
        std::string why;
    } cases[] = {
        // Another user's link in a shared folder would point the lines anywhere, a file of the
        // user's own included, or make one where it does not exist yet.
        {"link to a file",
         [&] {
             fs::create_symlink(mine, dir.file("link"));
             return dir.file("link");
         },
         "is a symbolic link"},
        {"dangling link",
         [&] {
             fs::create_symlink(dir.file("not-yet"), dir.file("dangling"));
             return dir.file("dangling");
         },
         "is a symbolic link"},
        {"device", [] { return std::string("/dev/null"); }, "is not a regular file"},
        {"folder", [&] { return dir.path().string(); }, "is not a regular file"},
        {"FIFO nobody reads",  // fails at once instead of holding the start
         [&] {
             ::mkfifo(dir.file("fifo").c_str(), 0600);
             return dir.file("fifo");
         },
         "is not a regular file"},
    };
    for (const auto& c : cases) {
        const std::string path = c.make();
        EXPECT_THAT(open_debug_log(path), HasError(Error::Kind::Config, "[tui] debug_log \"" + path + "\" " + c.why))
            << c.name;
    }
    EXPECT_EQ(read_all(mine), "keep");
    EXPECT_FALSE(fs::exists(dir.file("not-yet"))) << "nothing created through the dangling link";
}

TEST(DebugLog, AFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    test_support::TempDir dir("quillon-debug-log");
    const std::string theirs = dir.file("theirs.log");
    std::ofstream(theirs) << "";
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(theirs.c_str(), nobody, nobody), 0);
    ::chmod(theirs.c_str(), 0666);  // even writable by all
    EXPECT_THAT(open_debug_log(theirs), HasError(Error::Kind::Config, "[tui] debug_log \"" + theirs +
                                                                          "\" belongs to another user (uid 65534)"));
    EXPECT_EQ(read_all(theirs), "");
}

TEST(DebugLog, MakesTheFileAndItsFoldersForTheUserAloneAndAppends) {
    test_support::TempDir home("quillon-debug-log");
    test_support::ScopedEnv env("HOME", home.path().string());
    // However permissive the umask, the new file and folders are the user's alone.
    ScopedUmask open_umask(0);
    const std::string path = home.file(".local/state/quillon/tui-debug.log");
    auto fd = open_debug_log("~/.local/state/quillon/tui-debug.log");
    ASSERT_THAT(fd, IsOk());
    ASSERT_EQ(::write(fd.value(), "one\n", 4), 4);
    EXPECT_NE(::fcntl(fd.value(), F_GETFD) & FD_CLOEXEC, 0) << "a program the screen starts does not inherit it";
    ::close(fd.value());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const char* folder : {".local", ".local/state", ".local/state/quillon"}) {
        ASSERT_EQ(::stat(home.file(folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    // Opened again: appended to, not emptied.
    fd = open_debug_log(path);
    ASSERT_THAT(fd, IsOk());
    ASSERT_EQ(::write(fd.value(), "two\n", 4), 4);
    ::close(fd.value());
    EXPECT_EQ(read_all(path), "one\ntwo\n");
}

}  // namespace
}  // namespace quillon::tui
