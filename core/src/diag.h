// The library's diagnostic lines on standard error: "[tag] text" lines that are always written, and
// debug lines written only while QUILLON_DEBUG is set. Each line goes out whole in one write and is
// flushed; any thread may write. Their text is shown through shown_text (it may be a broker's).
// A Capture collects the lines in-process instead, for tests.
#pragma once

#include <string>
#include <string_view>

namespace quillon::diag {

// Whether a QUILLON_DEBUG value turns the debug lines on: any UTF-8 text, the empty one included.
// Unset (null) and bytes that are not UTF-8 leave them off.
bool debug_switch(const char* value);

// Whether debug lines are written: QUILLON_DEBUG read once at first use and kept for the process,
// unless a Capture forces them on or off. Check it before building a debug line's text, so that
// nothing is formatted while debug lines are off.
bool debug_on();

// Writes "[tag] text\n".
void line(std::string_view tag, std::string_view text);

// Writes "[tag] text\n" when debug_on().
void debug(std::string_view tag, std::string_view text);

// Writes "text\n": a line for the user without a tag (what loading the configuration did on its own).
void notice(std::string_view text);

// Progress of a long step ("logging in", "waiting for the account snapshot"), for a front end that
// shows it while the step runs (quillon-cli: a self-erasing line on a terminal). Goes to the sink
// set by the program; without one (the default) it goes nowhere, not even to a Capture. The sink
// is called on the thread that reports, one call at a time; an empty text asks it to take the
// progress away, which happens before any line of this module reaches standard error and when the
// program calls progress("") once the step is over.
using ProgressSink = void (*)(std::string_view text);
void set_progress_sink(ProgressSink sink);
void progress(std::string_view text);

// While it lives, every line written (from any thread) is collected here instead of reaching
// standard error. Captures nest: the newest one alive collects; end them in reverse order, as
// scopes do, so that each restores the debug forcing it found.
class Capture {
public:
    enum class Debug { AsSet, On, Off };  // debug lines as the process has them, or forced

    explicit Capture(Debug debug = Debug::AsSet);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // The lines collected so far, each with its newline.
    std::string text() const;

private:
    int outer_debug_;   // the forcing in place before it, restored at its end
    std::string text_;  // appended to under the module's lock
};

}  // namespace quillon::diag
