// Small text helpers the adapters share: ASCII case-insensitive comparison and trimming for
// protocol text, cutting UTF-8 text after a number of characters for diagnostic lines, and full
// Unicode upper-casing. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon {

// The ASCII white space bytes: space, tab, CR, LF, form feed, vertical tab.
inline constexpr std::string_view kAsciiSpace = " \t\r\n\f\v";

// True when `a` and `b` are equal with ASCII letters compared case-insensitively; every other
// byte must match exactly.
bool iequals(std::string_view a, std::string_view b);

// `text` without the bytes of `chars` at its front, at its back, or at both ends.
std::string_view trim_front(std::string_view text, std::string_view chars = kAsciiSpace);
std::string_view trim_back(std::string_view text, std::string_view chars = kAsciiSpace);
std::string_view trim(std::string_view text, std::string_view chars = kAsciiSpace);

// The first `max_chars` characters (UTF-8 code points) of `text`, never splitting one: a
// continuation byte (10xxxxxx) belongs to the character before it, and continuation bytes at the
// very start are kept without being counted.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// The same cut for text that may not be well-formed UTF-8, judged by lead bytes alone: a lead
// byte takes as many bytes as it announces (2, 3 or 4) whatever they are, and any other byte is
// one character. On well-formed UTF-8 both functions cut at the same place.
std::string_view first_chars_by_lead_bytes(std::string_view text, std::size_t max_chars);

// Full Unicode upper-casing of UTF-8 text (special casings that lengthen the text included, e.g.
// "ß" becomes "SS" and Greek letters with ypogegrammeni take a capital iota). Bytes that are not
// valid UTF-8 are kept as they are.
std::string to_upper_unicode(std::string_view text);

}  // namespace quillon
