// Record readers: strict plain fields, lenient numbers, text-or-number fields, duplicate keys rejected.
#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "json_read.h"

#include "internal/json_reader.h"
#include "internal/json_record.h"
#include "utf8.h"

namespace quillon::json {

using simdjson::dom::element_type;

// Supplies the "what was found" part of the type errors. Scalars carry their value, so 5 gives
// "integer `5`" and the text abc gives "string "abc"", while arrays and objects give only their
// kind. String contents go in as they are, without escaping.
std::string describe(Element e) {
    switch (e.type()) {
        case element_type::ARRAY: return "array";
        case element_type::OBJECT: return "object";
        case element_type::INT64:
        case element_type::UINT64: return fmt::format("integer `{}`", number_text(e));
        case element_type::DOUBLE: return fmt::format("floating point `{}`", number_text(e));
        case element_type::STRING: return fmt::format("string \"{}\"", std::string_view(e.get_string().value_unsafe()));
        case element_type::BOOL: return fmt::format("boolean `{}`", bool(e.get_bool().value_unsafe()));
        case element_type::NULL_VALUE: return "null";
    }
    return "value";
}

// For the key version, the expected text i64 and the value true, this gives "invalid type for
// field `version`: boolean `true`, expected i64".
Error type_error(std::string_view key, std::string_view expected, Element e) {
    return Error::json(fmt::format("invalid type for field `{}`: {}, expected {}", key, describe(e), expected));
}

std::string fmt_invalid_length(std::size_t got, std::string_view what, std::size_t expected) {
    return fmt::format("invalid length {}, expected {} with {} elements", got, what, expected);
}
std::string not_an_object(Element value, std::string_view what) {
    return fmt::format("invalid type: {}, expected {} object", describe(value), what);
}
std::string duplicate_field(std::string_view key, std::string_view what) {
    return fmt::format("duplicate field `{}` in {}", key, what);
}
std::string missing_field(std::string_view key, std::string_view what) {
    return fmt::format("missing field `{}` in {}", key, what);
}

// Null counts as an absent value, so it succeeds here without writing anything and the caller's
// optional keeps what it held. Every other kind becomes a type error.
Status null_or_type_error(std::string_view key, std::string_view expected, Element e) {
    if (e.is_null()) return {};
    return type_error(key, expected, e);
}

namespace {
// Shared by the 32-bit and 64-bit readers. Null succeeds and leaves out untouched. A double is a
// type error even when it is whole, so 5.0 is not accepted as 5, and out is written only after the
// range check has passed.
template <class Int>
Status read_int(std::string_view key, Element e, std::optional<Int>& out) {
    constexpr const char* kName = sizeof(Int) == 8 ? "i64" : "i32";
    const element_type type = e.type();
    if (type == element_type::INT64) {
        const std::int64_t v = e.get_int64().value_unsafe();
        // For a 64-bit Int this can never be true; it matters for i32, where 2147483648 is refused
        // instead of being wrapped by the cast below.
        if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) {
            return Error::json(fmt::format("invalid value for field `{}`: integer `{}`, expected {}", key, v, kName));
        }
        out = static_cast<Int>(v);
        return {};
    }
    if (type == element_type::NULL_VALUE) return {};
    // simdjson reports UINT64 only for integers above the signed 64-bit maximum, such as
    // 9223372036854775808, so no value of this type fits either width. The kind is right and the
    // size is not, hence "invalid value" and not "invalid type".
    if (type == element_type::UINT64) {
        return Error::json(fmt::format("invalid value for field `{}`: integer `{}`, expected {}", key,
                                       e.get_uint64().value_unsafe(), kName));
    }
    return type_error(key, kName, e);
}
}  // namespace

Status read_i64_other(std::string_view key, Element e, std::optional<std::int64_t>& out) {
    return read_int(key, e, out);
}
Status read_i32(std::string_view key, Element e, std::optional<std::int32_t>& out) { return read_int(key, e, out); }

// Accepts a value of any kind and cannot fail, so the key is not needed for a message. The stored
// text is the canonical form from compact_text, with sorted members and no blanks, and not the
// broker's own spelling.
Status read_raw(std::string_view, Element e, std::optional<RawJson>& out) {
    if (!e.is_null()) out = RawJson(compact_text(e));
    return {};
}

// Assigns in every case, so a null resets out to empty, whereas read_int and read_raw leave it
// alone on null. The number 1001 is stored as the text "1001".
Status read_text_or_number(std::string_view, Element e, std::optional<std::string>& out) {
    out = string_or_number(e);
    return {};
}

// A null map is absent, but a null inside the map is a type error, because each member must be a
// string.
Status read_string_map(std::string_view key, Element e, std::optional<std::map<std::string, std::string>>& out) {
    if (e.is_null()) return {};
    simdjson::dom::object obj;
    if (e.get_object().get(obj)) return type_error(key, "a map of strings", e);
    // Filled locally and moved into out only at the end, so a bad member halfway through leaves
    // out as it was.
    std::map<std::string, std::string> map;
    for (auto field : obj) {
        std::string_view s;
        if (field.value.get_string().get(s)) {
            // The message names the member by its path: a number under lot in additionalFields is
            // reported as field `additionalFields.lot`.
            return type_error(fmt::format("{}.{}", key, std::string_view(field.key)), "a string", field.value);
        }
        // A key repeated inside the map is not an error here: the later value replaces the earlier
        // one.
        map.insert_or_assign(std::string(field.key), std::string(s));
    }
    out = std::move(map);
    return {};
}

// Elements point into the parser that produced them, and its next parse overwrites that storage.
// Anything still needed must therefore be copied out before the same thread parses again. One
// parser per thread keeps threads apart and reuses the buffers.
simdjson::dom::parser& thread_parser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

namespace {

// Whether a number token (outside strings) is one the parser cannot hold.
bool unreadable_number(std::string_view token) {
    // A fraction or exponent makes the token a double, which is tested by converting it. Any other
    // token is an integer and is compared as text, since it may be too long for every integer
    // type.
    if (token.find_first_of(".eE") != std::string_view::npos) {
        // strtod needs a terminated string, and the token is a slice from the middle of the
        // document.
        const std::string copy(token);
        // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE
        // would be misread below.
        errno = 0;
        const double v = std::strtod(copy.c_str(), nullptr);
        // ERANGE is also possible for underflow, so the size of the result tells the two apart:
        // 1e400 overflows and is unreadable, while 1e-400 comes back near zero and stays readable.
        return !std::isfinite(v) || (errno == ERANGE && std::fabs(v) > 1.0);
    }
    const bool negative = token.starts_with('-');
    std::string_view digits = negative ? token.substr(1) : token;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // The limits are the lowest signed and the highest unsigned 64-bit values. With leading zeros
    // gone, a longer text is a larger number, and for equal lengths text order is numeric order:
    // 18446744073709551616 has 20 digits like the limit but ends in 6 instead of 5, so it is
    // unreadable.
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

// The text with every unreadable number token replaced by null.
std::string nulls_for_unreadable_numbers(std::string_view text) {
    std::string out;
    // The shortest token that gets replaced, such as 1e309, is longer than "null", so the output
    // never outgrows this reservation.
    out.reserve(text.size());
    // Tracks whether the scan is inside a string, because digits there are text:
    // {"a":1e400,"b":"1e400"} becomes {"a":null,"b":"1e400"}.
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            out += c;
            // The character after a backslash is copied unexamined, so an escaped quote does not
            // end the string, and an escaped backslash does not hide the closing quote behind it.
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                in_string = false;
            ++i;
        } else if (c == '"') {
            in_string = true;
            out += c;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // Takes the longest run of characters that can occur in a number, without checking its
            // grammar. The test then sees the whole token, exponent included.
            std::size_t end = i + 1;
            while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos)
                ++end;
            const std::string_view token = text.substr(i, end - i);
            out += unreadable_number(token) ? std::string_view("null") : token;
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace

// The text is rewritten only after the parser has reported a number error, so ordinary documents
// pay for a single parse. After the rewrite an oversized number reads as null, which the optional
// fields treat as absent, instead of failing the whole document.
simdjson::error_code parse_into(simdjson::dom::parser& parser, std::string_view text, Element& root) {
    auto err = parser.parse(text.data(), text.size()).get(root);
    if (err != simdjson::NUMBER_ERROR) return err;
    const std::string readable = nulls_for_unreadable_numbers(text);
    // The rewritten text may die on return: the parser keeps its own copy of strings and numbers,
    // so root does not refer to it.
    return parser.parse(readable.data(), readable.size()).get(root);
}

// The element returned lives in this thread's parser and is valid only until the next parse on the
// same thread.
Result<Element> parse(std::string_view text) {
    Element root;
    if (auto err = parse_into(thread_parser(), text, root)) {
        return Error::json(simdjson::error_message(err));
    }
    return root;
}

// Integers are converted to double as well, so 5 gives 5.0, and those beyond 2^53 may be rounded.
// Null, booleans and strings, "NaN" among them, give none.
std::optional<double> nan_as_none(Element value) {
    double d;
    if (value.get_double().get(d)) return std::nullopt;  // not a number
    return d;
}

std::optional<double> nan_as_none(const Lookup& value) {
    Element e;
    if (value.get(e)) return std::nullopt;
    return nan_as_none(e);
}

namespace {

// A number as nlohmann writes it: integers as plain digits, doubles in nlohmann's own shortest
// round-trip form (its to_chars, the routine its serializer calls), non-finite ones as null.
void append_number(std::string& out, Element value) {
    // Large enough for every case: the longest integer, -9223372036854775808, takes 20 characters
    // and a shortest-form double only a few more. That is why the error result of to_chars is not
    // examined.
    char buffer[64];
    char* end = buffer;
    // The value must be a number, since the default branch reads it as a double without checking
    // its type.
    switch (value.type()) {
        case element_type::INT64:
            end = std::to_chars(buffer, buffer + sizeof buffer, value.get_int64().value_unsafe()).ptr;
            break;
        case element_type::UINT64:
            end = std::to_chars(buffer, buffer + sizeof buffer, value.get_uint64().value_unsafe()).ptr;
            break;
        default: {
            const double d = value.get_double().value_unsafe();
            // Has to come before the conversion, because nlohmann's to_chars accepts finite values
            // only.
            if (!std::isfinite(d)) {
                out += "null";
                return;
            }
            end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, d);
        }
    }
    out.append(buffer, end);
}

// A string in quotes, escaped as nlohmann escapes it: quote, backslash and the control characters,
// every other byte as is. False (nothing usable written) for bytes that are not UTF-8, which
// nlohmann would replace.
bool append_quoted(std::string& out, std::string_view text) {
    out += '"';
    // Start of the run of bytes that need no escape and are not yet written. Runs are appended in
    // one piece when an escape interrupts them, and the last one after the loop.
    std::size_t plain_from = 0;
    bool high_bytes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Only noted here; the validity check runs once at the end, and pure ASCII text skips
            // it entirely.
            high_bytes = true;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Writes the run before this byte and restarts it after the byte, so the raw character
        // itself never reaches the output.
        out.append(text.data() + plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                constexpr char kHex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(text.data() + plain_from, text.size() - plain_from);
    out += '"';
    // By now the text has been appended even when the answer is false, so the caller must discard
    // what it has collected.
    return !high_bytes || is_utf8(text);
}

// The key is a view into the parser's storage, which makes a member cheap to move while sorting
// but ties it to the parsed document.
struct Member {
    std::string_view key;
    Element value;
};

// Object members waiting to be written, one range per object being written; reused so that
// writing a value allocates only its text.
std::vector<Member>& member_stack() {
    thread_local std::vector<Member> stack;
    return stack;
}

// Sorts [first, last) by key, keeping members with equal keys in their order.
void sort_members(Member* first, Member* last) {
    // Short ranges use the insertion sort below, which needs no extra memory; std::stable_sort may
    // allocate a buffer, which pays off only for larger objects. Both must be stable, since
    // append_canonical finds the last value of a repeated key by its position.
    if (last - first > 16) {
        std::stable_sort(first, last, [](const Member& a, const Member& b) { return a.key < b.key; });
        return;
    }
    for (Member* i = first + 1; i < last; ++i) {
        Member m = *i;
        Member* j = i;
        // The strict comparison stops at an equal key, which keeps repeated keys in document
        // order. Views compare as unsigned bytes, the same order std::string keys have in a
        // nlohmann object.
        for (; j > first && m.key < (j - 1)->key; --j) *j = *(j - 1);
        *j = m;
    }
}

// The text dump_json(to_json(value)) gives, written without building the nlohmann value: object
// members in ascending byte order of their keys, a key given twice written once with its last
// value. False when a text is not UTF-8 (the caller then goes the nlohmann way).
bool append_canonical(std::string& out, Element value, std::vector<Member>& stack) {
    switch (value.type()) {
        case element_type::ARRAY: {
            out += '[';
            bool first = true;
            const simdjson::dom::array array = value.get_array().value_unsafe();
            for (Element item : array) {
                if (!first) out += ',';
                first = false;
                // Stops at the first failure and leaves partial text in out. An array puts nothing
                // on the stack itself, so it has nothing to undo.
                if (!append_canonical(out, item, stack)) return false;
            }
            out += ']';
            return true;
        }
        case element_type::OBJECT: {
            // Ranges are held as indexes, not pointers, because nested objects push onto the same
            // vector and may move its storage.
            const std::size_t base = stack.size();
            const simdjson::dom::object object = value.get_object().value_unsafe();
            for (auto field : object) stack.push_back(Member{field.key, field.value});
            // Taken before any value is written. Nested objects work above this index and shrink
            // the stack back to it when they finish.
            const std::size_t end = stack.size();
            sort_members(stack.data() + base, stack.data() + end);
            out += '{';
            bool ok = true;
            bool first = true;
            for (std::size_t i = base; ok && i < end; ++i) {
                // For {"b":1,"a":2,"b":3} the sorted range is a:2, b:1, b:3. The entry b:1 is
                // skipped because the next key is equal, giving {"a":2,"b":3}.
                if (i + 1 < end && stack[i + 1].key == stack[i].key) continue;  // the last one wins
                if (!first) out += ',';
                first = false;
                // Copied: writing the value may grow the stack.
                const Member member = stack[i];
                ok = append_quoted(out, member.key);
                out += ':';
                ok = ok && append_canonical(out, member.value, stack);
            }
            // Runs on failure too, so the enclosing object finds its own range at the top of the
            // stack again.
            stack.resize(base);
            out += '}';
            return ok;
        }
        case element_type::INT64:
        case element_type::UINT64:
        case element_type::DOUBLE: append_number(out, value); return true;
        case element_type::STRING: return append_quoted(out, value.get_string().value_unsafe());
        case element_type::BOOL: out += value.get_bool().value_unsafe() ? "true" : "false"; return true;
        case element_type::NULL_VALUE: out += "null"; return true;
    }
    return true;
}

}  // namespace

// The value must be a number; append_number does not check it.
std::string number_text(Element value) {
    std::string out;
    append_number(out, value);
    return out;
}

// A string comes back bare, without quotes or escapes, and null gives none. Other kinds fall
// through to their JSON text, so true gives "true" and [1, 2] gives "[1,2]".
std::optional<std::string> string_or_number(Element value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return std::string(value.get_string().value_unsafe());
    if (value.is_number()) return number_text(value);
    return compact_text(value);
}

std::optional<std::string> string_or_number(const Lookup& value) {
    Element e;
    if (value.get(e)) return std::nullopt;
    return string_or_number(e);
}

// Builds an owning copy that no longer depends on the parser. compact_text turns to it when a
// string is not valid UTF-8.
Json to_json(Element value) {
    switch (value.type()) {
        case element_type::ARRAY: {
            Json out = Json::array();
            // Held in a local: iterating the temporary result directly would outlive it.
            const simdjson::dom::array array = value.get_array().value_unsafe();
            for (Element item : array) out.push_back(to_json(item));
            return out;
        }
        case element_type::OBJECT: {
            Json out = Json::object();
            const simdjson::dom::object object = value.get_object().value_unsafe();
            // Assigning through the index lets a repeated key overwrite the earlier value, the
            // same last-one-wins rule append_canonical keeps.
            for (auto field : object) out[std::string(field.key)] = to_json(field.value);
            return out;
        }
        case element_type::INT64: return value.get_int64().value_unsafe();
        case element_type::UINT64: return value.get_uint64().value_unsafe();
        case element_type::DOUBLE: return value.get_double().value_unsafe();
        case element_type::STRING: return std::string(value.get_string().value_unsafe());
        case element_type::BOOL: return bool(value.get_bool().value_unsafe());
        case element_type::NULL_VALUE: return nullptr;
    }
    return nullptr;
}

std::string compact_text(Element value) {
    // Written into a reused buffer, so the result is allocated once at its final size.
    thread_local std::string buffer;
    // Clearing keeps the capacity for the next call and also drops partial text left by a call
    // that failed.
    buffer.clear();
    std::vector<Member>& stack = member_stack();
    const std::size_t base = stack.size();
    // Returns a copy, so the buffer stays with the thread. Sharing it is possible because
    // append_canonical never calls back into compact_text.
    if (append_canonical(buffer, value, stack)) return buffer;
    stack.resize(base);
    // The slow way for text that is not UTF-8: dump_json writes replacement characters for the bad
    // bytes, so a result is always produced.
    return dump_json(to_json(value));
}

Status read_order_leg_into(Element value, OrderLeg& out) {
    using R = OrderLeg;
    // Built once, on the first call, and shared by later ones. Each row ties a member to the
    // reader that sets its rule: texts go through read_text and all the numbers of a leg through
    // read_lenient.
    static const std::array fields{
        QUILLON_JSON_FIELD(R, instrument, read_text),
        QUILLON_JSON_FIELD(R, positionEffect, read_text),
        QUILLON_JSON_FIELD(R, price, read_lenient),
        QUILLON_JSON_FIELD(R, legRatio, read_lenient),
        QUILLON_JSON_FIELD(R, quantity, read_lenient),
        QUILLON_JSON_FIELD(R, filledQuantity, read_lenient),
        QUILLON_JSON_FIELD(R, remainingQuantity, read_lenient),
        QUILLON_JSON_FIELD(R, averagePrice, read_lenient),
    };
    return read_record_into(value, "OrderLeg", fields, out);
}

Result<OrderLeg> read_order_leg(Element value) {
    OrderLeg leg;
    QUILLON_TRY(read_order_leg_into(value, leg));
    return leg;
}

namespace {
// Null leaves the legs absent, and any other kind that is not an array is an error naming the
// field. The elements go through the same reader as a leg read on its own.
Status read_legs(std::string_view key, Element e, std::optional<std::vector<OrderLeg>>& out) {
    if (e.is_null()) return {};
    if (!e.is_array()) return type_error(key, "an array of order legs", e);
    QUILLON_ASSIGN_OR_RETURN(out, read_list<OrderLeg>(e, read_order_leg_into));
    return {};
}

// Leaves the check of the value's kind to read_position_key, so errors inside the key come from
// that record's reader and not under this field's name.
Status read_key(std::string_view, Element e, std::optional<PositionKey>& out) {
    if (e.is_null()) return {};
    QUILLON_ASSIGN_OR_RETURN(out, read_position_key(e));
    return {};
}
}  // namespace

Status read_order_into(Element value, Order& out) {
    using R = Order;
    // Identifiers that may arrive as numbers, orderId and orderChainId, are kept as text. Counts,
    // versions and times must be integers, prices and quantities are read leniently, and
    // instruments is kept as raw JSON.
    static const std::array fields{
        QUILLON_JSON_FIELD(R, account, read_text),
        QUILLON_JSON_FIELD(R, orderId, read_text_or_number),
        QUILLON_JSON_FIELD(R, orderCode, read_text),
        QUILLON_JSON_FIELD(R, version, read_i64),
        QUILLON_JSON_FIELD(R, clientOrderId, read_text),
        QUILLON_JSON_FIELD(R, actionCode, read_text),
        QUILLON_JSON_FIELD(R, legCount, read_i64),
        QUILLON_JSON_FIELD(R, type, read_text),
        QUILLON_JSON_FIELD(R, instrument, read_text),
        QUILLON_JSON_FIELD(R, status, read_text),
        QUILLON_JSON_FIELD(R, finalStatus, read_bool),
        QUILLON_JSON_FIELD(R, side, read_text),
        QUILLON_JSON_FIELD(R, tif, read_text),
        QUILLON_JSON_FIELD(R, legs, read_legs),
        QUILLON_JSON_FIELD(R, issueTime, read_text),
        QUILLON_JSON_FIELD(R, transactionTime, read_text),
        QUILLON_JSON_FIELD(R, orderChainId, read_text_or_number),
        QUILLON_JSON_FIELD(R, quantity, read_lenient),
        QUILLON_JSON_FIELD(R, limitPrice, read_lenient),
        QUILLON_JSON_FIELD(R, averagePrice, read_lenient),
        QUILLON_JSON_FIELD(R, filledQuantity, read_lenient),
        QUILLON_JSON_FIELD(R, remainingQuantity, read_lenient),
        QUILLON_JSON_FIELD(R, timeInForce, read_text),
        QUILLON_JSON_FIELD(R, instruments, read_raw),
        QUILLON_JSON_FIELD(R, createdTime, read_i64),
        QUILLON_JSON_FIELD(R, modifiedTime, read_i64),
        QUILLON_JSON_FIELD(R, lastFillTime, read_i64),
        QUILLON_JSON_FIELD(R, statusDescription, read_text),
    };
    return read_record_into(value, "Order", fields, out);
}

Result<Order> read_order(Element value) {
    Order order;
    QUILLON_TRY(read_order_into(value, order));
    return order;
}

Result<PositionKey> read_position_key(Element value) {
    using R = PositionKey;
    static const std::array fields{
        QUILLON_JSON_FIELD(R, instrumentId, read_text_or_number),
        QUILLON_JSON_FIELD(R, positionCode, read_text),
    };
    return read_record(value, "PositionKey", fields);
}

Status read_position_into(Element value, Position& out) {
    using R = Position;
    // Quantities and costs use read_f64 here, unlike the read_lenient of orders and legs.
    // takeProfit and stopLoss may have any shape and are stored as canonical JSON text.
    static const std::array fields{
        QUILLON_JSON_FIELD(R, uid, read_text),        QUILLON_JSON_FIELD(R, accountId, read_text),
        QUILLON_JSON_FIELD(R, positionKey, read_key), QUILLON_JSON_FIELD(R, quantity, read_f64),
        QUILLON_JSON_FIELD(R, cost, read_f64),        QUILLON_JSON_FIELD(R, costBasis, read_f64),
        QUILLON_JSON_FIELD(R, openCost, read_f64),    QUILLON_JSON_FIELD(R, marginRate, read_f64),
        QUILLON_JSON_FIELD(R, time, read_i64),        QUILLON_JSON_FIELD(R, modifiedTime, read_i64),
        QUILLON_JSON_FIELD(R, userLogin, read_text),  QUILLON_JSON_FIELD(R, takeProfit, read_raw),
        QUILLON_JSON_FIELD(R, stopLoss, read_raw),    QUILLON_JSON_FIELD(R, symbol, read_text),
    };
    return read_record_into(value, "Position", fields, out);
}

Result<Position> read_position(Element value) {
    Position position;
    QUILLON_TRY(read_position_into(value, position));
    return position;
}

Result<Instrument> read_instrument(Element value) {
    using R = Instrument;
    // The precision fields are 32-bit, so 3000000000 fails the read instead of being cut down.
    // Members of additionalFields must all be strings.
    static const std::array fields{
        QUILLON_JSON_FIELD(R, id, read_text_or_number),
        QUILLON_JSON_FIELD(R, symbol, read_text),
        QUILLON_JSON_FIELD(R, description, read_text),
        QUILLON_JSON_FIELD(R, type, read_text),
        QUILLON_JSON_FIELD(R, subtype, read_text),
        QUILLON_JSON_FIELD(R, currency, read_text),
        QUILLON_JSON_FIELD(R, currencyPrecision, read_i32),
        QUILLON_JSON_FIELD(R, precision, read_i32),
        QUILLON_JSON_FIELD(R, pipsSize, read_f64),
        QUILLON_JSON_FIELD(R, quantityIncrement, read_f64),
        QUILLON_JSON_FIELD(R, quantityPrecision, read_i32),
        QUILLON_JSON_FIELD(R, priceIncrement, read_f64),
        QUILLON_JSON_FIELD(R, lotSize, read_f64),
        QUILLON_JSON_FIELD(R, multiplier, read_f64),
        QUILLON_JSON_FIELD(R, open, read_bool),
        QUILLON_JSON_FIELD(R, tradingHours, read_text),
        QUILLON_JSON_FIELD(R, additionalFields, read_string_map),
    };
    return read_record(value, "Instrument", fields);
}

Result<AccountMetrics> read_account_metrics(Element value) {
    using R = AccountMetrics;
    static const std::array fields{
        QUILLON_JSON_FIELD(R, availableFunds, read_f64),
        QUILLON_JSON_FIELD(R, openPl, read_f64),
        QUILLON_JSON_FIELD(R, equity, read_f64),
        QUILLON_JSON_FIELD(R, initialMargin, read_f64),
        QUILLON_JSON_FIELD(R, maintenanceMargin, read_f64),
        QUILLON_JSON_FIELD(R, netLiquidation, read_f64),
        QUILLON_JSON_FIELD(R, cashWithoutLoan, read_f64),
        QUILLON_JSON_FIELD(R, stockBuyingPower, read_f64),
        QUILLON_JSON_FIELD(R, settledFunds, read_f64),
        QUILLON_JSON_FIELD(R, dayClosedPl, read_f64),
        QUILLON_JSON_FIELD(R, dayNetPl, read_f64),
        QUILLON_JSON_FIELD(R, dayOpenPl, read_f64),
    };
    return read_record(value, "AccountMetrics", fields);
}

}  // namespace quillon::json

namespace quillon {

namespace {
// Parsing and reading happen in one call because the root element is valid only until this thread
// parses again; what is returned is a record, not an element.
template <class T>
Result<T> read_text_as(std::string_view text, Result<T> (*read)(json::Element)) {
    auto root = json::parse(text);
    QUILLON_TRY(root);
    return read(*root);
}
template <class T>
Result<std::vector<T>> read_list_text(std::string_view text, Result<T> (*read)(json::Element)) {
    auto root = json::parse(text);
    QUILLON_TRY(root);
    return json::read_list<T>(*root, read);
}
}  // namespace

// Defines the single and the list form of read_json for one record type. The header only declares
// the template, so a type without a line below compiles at the call but fails to link.
#define QUILLON_READ_JSON(T, reader)                                          \
    template <>                                                               \
    Result<T> read_json<T>(std::string_view text) {                           \
        return read_text_as<T>(text, reader);                                 \
    }                                                                         \
    template <>                                                               \
    Result<std::vector<T>> read_json<std::vector<T>>(std::string_view text) { \
        return read_list_text<T>(text, reader);                               \
    }

// The readers passed here are the ones that return a Result, matching the function pointer of the
// two helpers; the _into forms have another signature and would not fit.
QUILLON_READ_JSON(OrderLeg, json::read_order_leg)
QUILLON_READ_JSON(Order, json::read_order)
QUILLON_READ_JSON(PositionKey, json::read_position_key)
QUILLON_READ_JSON(Position, json::read_position)
QUILLON_READ_JSON(Instrument, json::read_instrument)
QUILLON_READ_JSON(AccountMetrics, json::read_account_metrics)

#undef QUILLON_READ_JSON

}  // namespace quillon
