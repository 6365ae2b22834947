// The field-table machinery behind every record reader: strict plain-field readers and one
// record walker (unknown keys ignored, repeated keys an error, optional array form). Internal to .cpp files.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json_reader.h"

namespace quillon::json {

using Status = Result<void>;

// "integer `5`", "string \"x\"", "array", ... for error texts.
std::string describe(Element e);
Error type_error(std::string_view key, std::string_view expected, Element e);

// Success for null (the field stays absent), else the type error for a field of type `expected`.
Status null_or_type_error(std::string_view key, std::string_view expected, Element e);
// read_i64 for anything but a 64-bit signed integer: null, an integer past its range, another type.
Status read_i64_other(std::string_view key, Element e, std::optional<std::int64_t>& out);

// Plain fields: null leaves the field absent; any other type than the field's is an error. The common
// ones are inline and try the expected type first, so a well-formed field costs one type check.
inline Status read_text(std::string_view key, Element e, std::optional<std::string>& out) {
    std::string_view s;
    if (!e.get_string().get(s)) {
        out.emplace(s);
        return {};
    }
    return null_or_type_error(key, "a string", e);
}
inline Status read_f64(std::string_view key, Element e, std::optional<double>& out) {
    double d;
    if (!e.get_double().get(d)) {  // converts integers too
        out = d;
        return {};
    }
    return null_or_type_error(key, "f64", e);
}
inline Status read_i64(std::string_view key, Element e, std::optional<std::int64_t>& out) {
    if (e.type() == simdjson::dom::element_type::INT64) {
        out = e.get_int64().value_unsafe();
        return {};
    }
    return read_i64_other(key, e, out);
}
Status read_i32(std::string_view key, Element e, std::optional<std::int32_t>& out);
inline Status read_bool(std::string_view key, Element e, std::optional<bool>& out) {
    bool b;
    if (!e.get_bool().get(b)) {
        out = b;
        return {};
    }
    return null_or_type_error(key, "a boolean", e);
}
Status read_raw(std::string_view key, Element e, std::optional<RawJson>& out);
// A number as a double; anything else leaves the field absent (see nan_as_none).
inline Status read_lenient(std::string_view, Element e, std::optional<double>& out) {
    double d;
    if (e.get_double().get(d))
        out.reset();
    else
        out = d;
    return {};
}
Status read_text_or_number(std::string_view key, Element e, std::optional<std::string>& out);
Status read_string_map(std::string_view key, Element e, std::optional<std::map<std::string, std::string>>& out);

// Error texts of the record walker.
std::string fmt_invalid_length(std::size_t got, std::string_view what, std::size_t expected);
std::string not_an_object(Element value, std::string_view what);
std::string duplicate_field(std::string_view key, std::string_view what);
std::string missing_field(std::string_view key, std::string_view what);

template <class R>
struct Field {
    std::string_view key;
    Status (*read)(R&, Element);
    bool required = false;  // a missing key fails the record
};

enum class ArrayForm { Rejected, Accepted };

// Byte equality of two short texts, in place: record keys are a few bytes long, and a library call
// per key costs more than the comparison itself. Texts of 4 bytes or more are compared in words,
// the last word overlapping the one before.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    const auto word8 = [](const char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    };
    const auto word4 = [](const char* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (word8(a + i) != word8(b + i)) return false;
        return word8(a + n - 8) == word8(b + n - 8);
    }
    if (n >= 4) return word4(a) == word4(b) && word4(a + n - 4) == word4(b + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The keys outside a record's table met so far, to reject one given twice. Holds the first eight in
// place; only a record with more unknown keys allocates.
class OtherKeys {
public:
    // True when `key` was met before; otherwise remembers it.
    bool met_before(std::string_view key) {
        for (std::size_t i = 0; i < in_place_count_; ++i)
            if (in_place_[i].size() == key.size() && same_bytes(in_place_[i].data(), key.data(), key.size()))
                return true;
        if (!more_.empty() && std::find(more_.begin(), more_.end(), key) != more_.end()) return true;
        if (in_place_count_ < in_place_.size())
            in_place_[in_place_count_++] = key;
        else
            more_.push_back(key);
        return false;
    }

private:
    std::array<std::string_view, 8> in_place_{};
    std::size_t in_place_count_ = 0;
    std::vector<std::string_view> more_;
};

// Reads a record into `record` (default-constructed by the caller) from an object by key, or (when
// accepted) from an array holding every field in order. On failure `record` holds what was read so far.
template <class R, std::size_t N>
Status read_record_into(Element value, std::string_view what, const std::array<Field<R>, N>& fields, R& record,
                        ArrayForm array_form = ArrayForm::Rejected) {
    if (array_form == ArrayForm::Accepted && value.is_array()) {
        simdjson::dom::array array = value.get_array().value_unsafe();
        if (array.size() != N) {
            return Error::json(fmt_invalid_length(array.size(), what, N));
        }
        std::size_t i = 0;
        for (Element item : array) {
            QUILLON_TRY(fields[i].read(record, item));
            ++i;
        }
        return {};
    }
    simdjson::dom::object obj;
    if (value.get_object().get(obj)) return Error::json(not_an_object(value, what));
    std::bitset<N> seen;
    OtherKeys other_keys;
    // Senders write a record's keys mostly in one order, so the search starts after the last match.
    std::size_t next = 0;
    for (auto field : obj) {
        std::string_view key = field.key;
        std::size_t i = N;
        for (std::size_t k = 0, j = next; k < N; ++k, ++j) {
            if (j == N) j = 0;
            // The first byte rules out most keys of the same length before the full comparison.
            const std::string_view candidate = fields[j].key;
            if (candidate.size() == key.size() && (key.empty() || candidate[0] == key[0]) &&
                same_bytes(candidate.data(), key.data(), key.size())) {
                i = j;
                break;
            }
        }
        if (i == N) {
            if (other_keys.met_before(key)) return Error::json(duplicate_field(key, what));
            continue;
        }
        if (seen.test(i)) return Error::json(duplicate_field(key, what));
        seen.set(i);
        next = i + 1;
        QUILLON_TRY(fields[i].read(record, field.value));
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].required && !seen.test(i)) return Error::json(missing_field(fields[i].key, what));
    }
    return {};
}

// read_record_into for a record of its own.
template <class R, std::size_t N>
Result<R> read_record(Element value, std::string_view what, const std::array<Field<R>, N>& fields,
                      ArrayForm array_form = ArrayForm::Rejected) {
    R record{};
    QUILLON_TRY(read_record_into(value, what, fields, record, array_form));
    return record;
}

// One table entry whose JSON key is the member's name.
#define QUILLON_JSON_FIELD(R, name, reader)                                               \
    ::quillon::json::Field<R> {                                                           \
#name, [](R & r, ::quillon::json::Element e) { return reader(#name, e, r.name); } \
    }

}  // namespace quillon::json
