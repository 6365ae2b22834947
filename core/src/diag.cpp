#include "diag.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "shown_text.h"
#include "utf8.h"

namespace quillon::diag {

namespace {

// The texts of the captures alive, newest last. Never destroyed: detached adapter threads may
// still write a line while the process exits.
struct Captures {
    std::mutex mutex;
    std::vector<std::string*> texts;
    ProgressSink progress_sink = nullptr;  // under the same lock: lines and progress never interleave
    bool progress_shown = false;
};

Captures& captures() {
    static Captures* const all = new Captures;
    return *all;
}

constexpr int kNotForced = -1;

// kNotForced, or 0 / 1 while a capture forces debug lines off / on.
std::atomic<int> forced_debug{kNotForced};

bool debug_from_environment() {
    static const bool on = debug_switch(std::getenv("QUILLON_DEBUG"));
    return on;
}

// Hands a finished line to the newest capture, or else to standard error (taking a progress line
// away first, so that the line starts at the left margin).
void write(const std::string& line) {
    Captures& all = captures();
    std::lock_guard lock(all.mutex);
    if (!all.texts.empty()) {
        *all.texts.back() += line;
        return;
    }
    if (all.progress_shown) {
        all.progress_sink("");
        all.progress_shown = false;
    }
    // One call keeps the line whole among other threads' lines (the stream holds its lock).
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

bool debug_switch(const char* value) { return value != nullptr && is_utf8(value); }

bool debug_on() {
    const int forced = forced_debug.load();
    return forced == kNotForced ? debug_from_environment() : forced == 1;
}

// The lines carry what brokers said (a TWS error text, an HTTP body, a push frame): each is shown
// through shown_text, so that a line stays one line and nothing in it acts on the terminal.
void line(std::string_view tag, std::string_view text) {
    std::string whole;
    whole.reserve(tag.size() + text.size() + 4);
    whole += '[';
    whole += tag;
    whole += "] ";
    whole += shown_text(text, kShownUncapped);
    whole += '\n';
    write(whole);
}

void debug(std::string_view tag, std::string_view text) {
    if (debug_on()) line(tag, text);
}

void set_progress_sink(ProgressSink sink) {
    Captures& all = captures();
    std::lock_guard lock(all.mutex);
    if (all.progress_shown) all.progress_sink("");
    all.progress_sink = sink;
    all.progress_shown = false;
}

void progress(std::string_view text) {
    Captures& all = captures();
    std::lock_guard lock(all.mutex);
    if (all.progress_sink == nullptr || (text.empty() && !all.progress_shown)) return;
    all.progress_sink(text);
    all.progress_shown = !text.empty();
}

void notice(std::string_view text) {
    std::string whole = shown_text(text, kShownUncapped);
    whole += '\n';
    write(whole);
}

Capture::Capture(Debug debug) : outer_debug_(forced_debug.load()) {
    {
        Captures& all = captures();
        std::lock_guard lock(all.mutex);
        all.texts.push_back(&text_);
    }
    if (debug != Debug::AsSet) forced_debug.store(debug == Debug::On ? 1 : 0);
}

Capture::~Capture() {
    forced_debug.store(outer_debug_);
    Captures& all = captures();
    std::lock_guard lock(all.mutex);
    std::erase(all.texts, &text_);
}

std::string Capture::text() const {
    std::lock_guard lock(captures().mutex);
    return text_;
}

}  // namespace quillon::diag
