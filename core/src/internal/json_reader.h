// The record readers over parsed simdjson values, for the library's and adapters' .cpp files
// (keeps simdjson out of public headers). Elements are only valid until the thread's parser parses again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "internal/json_text.h"
#include "result.h"
#include "types.h"

namespace quillon::json {

using Element = simdjson::dom::element;
// A looked-up member: either an element or an error such as NO_SUCH_FIELD (a missing key).
using Lookup = simdjson::simdjson_result<simdjson::dom::element>;

// One parser per thread, reused so its buffers are allocated once.
simdjson::dom::parser& thread_parser();

// Parses text with the thread's parser; Error::Json with the parser's message on bad input.
Result<Element> parse(std::string_view text);

// Parses with `parser`. A number no 64-bit type or double can hold (an integer past 64 bits, an
// exponent past the double range) reads as null, so it costs only its own field, not the document.
simdjson::error_code parse_into(simdjson::dom::parser& parser, std::string_view text, Element& root);

// A JSON number as a double; anything else (missing, null, text, bool, array, object) is absent.
std::optional<double> nan_as_none(const Lookup& value);
std::optional<double> nan_as_none(Element value);
// A string as is, a number as its decimal text, other values as compact JSON; missing/null absent.
std::optional<std::string> string_or_number(const Lookup& value);
std::optional<std::string> string_or_number(Element value);
// Compact JSON text of a number in the shortest round-trip form (integers as plain digits).
std::string number_text(Element value);

// A deep copy as an nlohmann value (objects in ascending key order; a key given twice keeps its last value).
Json to_json(Element value);
// Compact JSON text of any value.
std::string compact_text(Element value);

Result<OrderLeg> read_order_leg(Element value);
Result<Order> read_order(Element value);
Result<PositionKey> read_position_key(Element value);
Result<Position> read_position(Element value);
// The same readers filling a default-constructed record in place (the lists' element type).
Result<void> read_order_leg_into(Element value, OrderLeg& out);
Result<void> read_order_into(Element value, Order& out);
Result<void> read_position_into(Element value, Position& out);
Result<Instrument> read_instrument(Element value);
Result<AccountMetrics> read_account_metrics(Element value);

// A JSON array whose every item reads with `read`; the first failing item fails the list.
template <class T>
Result<std::vector<T>> read_list(Element value, Result<T> (*read)(Element)) {
    simdjson::dom::array array;
    if (value.get_array().get(array)) return Error::json("invalid type: expected an array");
    std::vector<T> out;
    out.reserve(array.size());
    for (Element item : array) {
        auto r = read(item);
        QUILLON_TRY(r);
        out.push_back(std::move(*r));
    }
    return out;
}

// The same with a reader that fills each item in place, at its end of the list.
template <class T>
Result<std::vector<T>> read_list(Element value, Result<void> (*read_into)(Element, T&)) {
    simdjson::dom::array array;
    if (value.get_array().get(array)) return Error::json("invalid type: expected an array");
    std::vector<T> out;
    out.reserve(array.size());
    for (Element item : array) QUILLON_TRY(read_into(item, out.emplace_back()));
    return out;
}

}  // namespace quillon::json
