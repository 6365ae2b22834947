// Push-body record readers: strict plain fields, object or positional array form, repeated keys rejected.
#include "dxtrade/wire_read.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace quillon::dxtrade::detail {

namespace {

using simdjson::dom::element_type;
using Status = Result<void>;

// Words a value for error messages. Scalars include their value so the message shows what arrived;
// arrays and objects are only named, which keeps the text short.
std::string describe(Element e) {
    switch (e.type()) {
        case element_type::ARRAY: return "array";
        case element_type::OBJECT: return "object";
        case element_type::INT64:
        case element_type::UINT64: return fmt::format("integer `{}`", json::number_text(e));
        case element_type::DOUBLE: return fmt::format("floating point `{}`", json::number_text(e));
        case element_type::STRING: return fmt::format("string \"{}\"", std::string_view(e.get_string().value_unsafe()));
        case element_type::BOOL: return fmt::format("boolean `{}`", bool(e.get_bool().value_unsafe()));
        case element_type::NULL_VALUE: return "null";
    }
    // Reached only if the type is none of the listed ones; it also gives every path a return
    // value.
    return "value";
}

// Gives the mismatch errors one form: a string "1.5" in field bid reads "invalid type for field
// `bid`: string "1.5", expected f64".
Error type_error(std::string_view key, std::string_view expected, Element e) {
    return Error::json(fmt::format("invalid type for field `{}`: {}, expected {}", key, describe(e), expected));
}

// Like the other optional readers here, it treats null as success and leaves the output untouched,
// so in a fresh record null and a missing key look the same.
Status read_text(std::string_view key, Element e, std::optional<std::string>& out) {
    if (e.is_null()) return {};
    std::string_view s;
    // simdjson's get() returns an error code, so a true condition means the value is not a string.
    // Numbers are not converted to text.
    if (e.get_string().get(s)) return type_error(key, "a string", e);
    out = std::string(s);
    return {};
}

Status read_f64(std::string_view key, Element e, std::optional<double>& out) {
    if (e.is_null()) return {};
    // The check admits signed, unsigned and floating point values, which makes the unchecked read
    // below valid. Integers beyond 2^53 may be rounded by the conversion.
    if (!e.is_number()) return type_error(key, "f64", e);
    out = e.get_double().value_unsafe();  // integers are converted
    return {};
}

Status read_i64(std::string_view key, Element e, std::optional<std::int64_t>& out) {
    if (e.is_null()) return {};
    // The stored type is tested instead of trying a conversion, so 5 is accepted while 5.0, which
    // is parsed as floating point, is a type error.
    if (e.type() == element_type::INT64) {
        out = e.get_int64().value_unsafe();
        return {};
    }
    // simdjson uses this type only for integers too large for a signed 64-bit value.
    // 9223372036854775808, one above the maximum, is thus reported as an invalid value and not as
    // a wrong type.
    if (e.type() == element_type::UINT64) {
        return Error::json(fmt::format("invalid value for field `{}`: integer `{}`, expected i64", key,
                                       e.get_uint64().value_unsafe()));
    }
    return type_error(key, "i64", e);
}

Status read_bool(std::string_view key, Element e, std::optional<bool>& out) {
    if (e.is_null()) return {};
    bool b;
    // Only true and false pass; 0, 1 and the string "true" are type errors.
    if (e.get_bool().get(b)) return type_error(key, "a boolean", e);
    out = b;
    return {};
}

// A JSON array of strings; null is left to the caller.
Status read_text_list(std::string_view key, Element e, std::vector<std::string>& out) {
    simdjson::dom::array array;
    if (e.get_array().get(array)) return type_error(key, "a sequence of strings", e);
    // Earlier content is replaced, not extended. If an item fails below, the output keeps the
    // items before it, so callers must discard it on error.
    out.clear();
    out.reserve(array.size());
    for (Element item : array) {
        std::string_view s;
        // Unlike a null field, a null item is an error; the message names the list's key and
        // describes the offending item.
        if (item.get_string().get(s)) return type_error(key, "a string", item);
        out.emplace_back(s);
    }
    return {};
}

Status read_opt_text_list(std::string_view key, Element e, std::optional<std::vector<std::string>>& out) {
    if (e.is_null()) return {};
    // Filled separately so that the optional is set only once the whole list is valid. An empty
    // array gives a present but empty list, distinct from null.
    std::vector<std::string> list;
    if (auto r = read_text_list(key, e, list); !r) return r;
    out = std::move(list);
    return {};
}

// A list that defaults to empty when its key is missing but must not be null.
Status read_required_text_list(std::string_view key, Element e, std::vector<std::string>& out) {
    // Refused here to give null its own expected text; anything else is judged by
    // read_text_list().
    if (e.is_null()) return type_error(key, "a sequence", e);
    return read_text_list(key, e, out);
}

// One row of a record's table. The reader is a plain function pointer, so a lambda used for it
// cannot capture anything and has to repeat its key for error texts.
template <class R>
struct Field {
    std::string_view key;
    Status (*read)(R&, Element);
    bool required = false;  // a missing key fails the record
};

// Reads a record from an object (by key) or from an array holding every field value in order.
template <class R, std::size_t N>
Result<R> read_record(Element value, std::string_view what, const std::array<Field<R>, N>& fields) {
    R record{};
    if (value.is_array()) {
        simdjson::dom::array array = value.get_array().value_unsafe();
        // The positional form has no optional tail: absent values must be sent as null. Four
        // values for a quote give "invalid length 4, expected QuoteWire with 5 elements".
        if (array.size() != N) {
            return Error::json(fmt::format("invalid length {}, expected {} with {} elements", array.size(), what, N));
        }
        std::size_t i = 0;
        for (Element item : array) {
            // The table's order is the wire order in this form, so reordering its rows changes
            // which value lands in which member. Required needs no check, as the length already
            // proves that each position is filled.
            if (auto r = fields[i].read(record, item); !r) return std::move(r).error();
            ++i;
        }
        return record;
    }
    simdjson::dom::object obj;
    if (value.get_object().get(obj)) {
        return Error::json(fmt::format("invalid type: {}, expected {}", describe(value), what));
    }
    // Tracks which table rows have occurred, both to find repeats and to check the required ones
    // at the end.
    std::bitset<N> seen;
    // Unknown keys are accepted and their values ignored, but they are remembered because
    // repeating one still fails the record. The views point into the parsed document, which
    // outlives this call's use of them.
    std::vector<std::string_view> other_keys;
    for (auto field : obj) {
        std::string_view key = field.key;
        std::size_t i = 0;
        while (i < N && fields[i].key != key) ++i;
        bool duplicate;
        if (i < N) {
            duplicate = seen.test(i);
            seen.set(i);
        } else {
            duplicate = std::find(other_keys.begin(), other_keys.end(), key) != other_keys.end();
            other_keys.push_back(key);
        }
        // Tested before the reader runs, so a second value never overwrites the first, not even
        // with an equal one.
        if (duplicate) return Error::json(fmt::format("duplicate field `{}`", key));
        if (i < N) {
            if (auto r = fields[i].read(record, field.value); !r) return std::move(r).error();
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        // A key that is present with null counts as seen; whether null is acceptable is up to that
        // field's reader.
        if (fields[i].required && !seen.test(i)) return Error::json(fmt::format("missing field `{}`", fields[i].key));
    }
    return record;
}

// One table entry whose JSON key is the member's name.
#define QUILLON_WIRE_FIELD(R, name, reader) \
    Field<R> { #name, [](R& r, Element e) { return reader(#name, e, r.name); } }

}  // namespace

Result<DxTradeAccount> read_account(Element value) {
    using R = DxTradeAccount;
    // The array's size is deduced from its rows and is also the exact length demanded of the
    // positional form, so adding a field changes which arrays are accepted. Only id must be
    // present; its reader keeps the value as JSON without checking its type, whereas the other
    // fields may be absent or null.
    static const std::array fields{
        Field<R>{"id", [](R& r, Element e) -> Status { r.id = json::to_json(e); return {}; }, true},
        QUILLON_WIRE_FIELD(R, accountCode, read_text),
        QUILLON_WIRE_FIELD(R, paperMoney, read_bool),
        QUILLON_WIRE_FIELD(R, cashType, read_text),
        QUILLON_WIRE_FIELD(R, tradeAssetTypes, read_opt_text_list),
        QUILLON_WIRE_FIELD(R, currency, read_text),
    };
    return read_record(value, "DxTradeAccount", fields);
}

Result<AccountsBody> read_accounts_body(Element value) {
    using R = AccountsBody;
    static const std::array fields{
        Field<R>{"currentAccount",
                 [](R& r, Element e) -> Status {
                     // Null means no current account and leaves the member as it was initialised.
                     // Anything else must be a complete account, and its error fails the whole
                     // body.
                     if (e.is_null()) return {};
                     auto account = read_account(e);
                     if (!account) return std::move(account).error();
                     r.currentAccount = std::move(*account);
                     return {};
                 }},
        Field<R>{"availableAccounts",
                 [](R& r, Element e) -> Status {
                     // Null is refused here, unlike for currentAccount; a missing key leaves the
                     // member at its default.
                     if (!e.is_array()) return type_error("availableAccounts", "a sequence of accounts", e);
                     // The accounts go through read_account(), so either form of record is
                     // accepted for them. The member is assigned only after the list as a whole
                     // has been read.
                     auto list = json::read_list<DxTradeAccount>(e, read_account);
                     if (!list) return std::move(list).error();
                     r.availableAccounts = std::move(*list);
                     return {};
                 }},
    };
    return read_record(value, "AccountsBody", fields);
}

Result<AccountMetricsBody> read_account_metrics_body(Element value) {
    using R = AccountMetricsBody;
    static const std::array fields{
        Field<R>{"allMetrics",
                 [](R& r, Element e) -> Status {
                     // Null leaves the metrics unset, while an error from the nested reader is
                     // passed on unchanged and fails the body.
                     if (e.is_null()) return {};
                     auto metrics = json::read_account_metrics(e);
                     if (!metrics) return std::move(metrics).error();
                     r.allMetrics = std::move(*metrics);
                     return {};
                 }},
    };
    return read_record(value, "AccountMetricsBody", fields);
}

Result<ShortLocateDestinationsBody> read_destinations_body(Element value) {
    using R = ShortLocateDestinationsBody;
    // With a single field, the positional form is an array holding the list: [["A","B"]] is
    // accepted, whereas ["A","B"] fails with an invalid length of 2.
    static const std::array fields{
        QUILLON_WIRE_FIELD(R, destinationCodes, read_required_text_list),
    };
    return read_record(value, "ShortLocateDestinationsBody", fields);
}

Result<QuoteWire> read_quote(Element value) {
    using R = QuoteWire;
    // No row is required, so an empty object gives a quote with nothing set, and callers must
    // check each member. In array form the order is symbol, bid, ask, markPrice, date.
    static const std::array fields{
        QUILLON_WIRE_FIELD(R, symbol, read_text), QUILLON_WIRE_FIELD(R, bid, read_f64),
        QUILLON_WIRE_FIELD(R, ask, read_f64),     QUILLON_WIRE_FIELD(R, markPrice, read_f64),
        QUILLON_WIRE_FIELD(R, date, read_i64),
    };
    return read_record(value, "QuoteWire", fields);
}

Result<TradeWire> read_trade(Element value) {
    using R = TradeWire;
    // Volume, quantity, time and lastDirection must be written as integers: 100 is read, 100.0
    // fails the record. Only last accepts both.
    static const std::array fields{
        QUILLON_WIRE_FIELD(R, symbol, read_text),   QUILLON_WIRE_FIELD(R, last, read_f64),
        QUILLON_WIRE_FIELD(R, volume, read_i64),    QUILLON_WIRE_FIELD(R, quantity, read_i64),
        QUILLON_WIRE_FIELD(R, time, read_i64),      QUILLON_WIRE_FIELD(R, lastDirection, read_i64),
    };
    return read_record(value, "TradeWire", fields);
}

Result<SummaryWire> read_summary(Element value) {
    using R = SummaryWire;
    // The prices accept integers as well as fractions, but openInterest and quantity accept
    // integers only.
    static const std::array fields{
        QUILLON_WIRE_FIELD(R, symbol, read_text),          QUILLON_WIRE_FIELD(R, dayHigh, read_f64),
        QUILLON_WIRE_FIELD(R, dayLow, read_f64),           QUILLON_WIRE_FIELD(R, dayOpen, read_f64),
        QUILLON_WIRE_FIELD(R, dayClosePrice, read_f64),    QUILLON_WIRE_FIELD(R, prevDayClose, read_f64),
        QUILLON_WIRE_FIELD(R, openInterest, read_i64),     QUILLON_WIRE_FIELD(R, quantity, read_i64),
    };
    return read_record(value, "SummaryWire", fields);
}

Result<ShortLocateUpdateBody> read_short_locate_body(Element value) {
    using R = ShortLocateUpdateBody;
    // The positional form needs all 15 values in this order. The two expiry fields differ in type:
    // expiresAt is kept as unparsed text, expirationTime has to be an integer, and neither is
    // derived from the other.
    static const std::array fields{
        QUILLON_WIRE_FIELD(R, id, read_text),
        QUILLON_WIRE_FIELD(R, requestId, read_text),
        QUILLON_WIRE_FIELD(R, symbol, read_text),
        QUILLON_WIRE_FIELD(R, requestedQuantity, read_i64),
        QUILLON_WIRE_FIELD(R, quantity, read_i64),
        QUILLON_WIRE_FIELD(R, destination, read_text),
        QUILLON_WIRE_FIELD(R, status, read_text),
        QUILLON_WIRE_FIELD(R, availableQuantity, read_i64),
        QUILLON_WIRE_FIELD(R, rate, read_f64),
        QUILLON_WIRE_FIELD(R, ratePerShare, read_f64),
        QUILLON_WIRE_FIELD(R, totalCost, read_f64),
        QUILLON_WIRE_FIELD(R, expiresAt, read_text),
        QUILLON_WIRE_FIELD(R, expirationTime, read_i64),
        QUILLON_WIRE_FIELD(R, createdTime, read_i64),
        QUILLON_WIRE_FIELD(R, message, read_text),
    };
    return read_record(value, "ShortLocateUpdateBody", fields);
}

#undef QUILLON_WIRE_FIELD

}  // namespace quillon::dxtrade::detail
