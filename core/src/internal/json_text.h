// The library's one way to turn nlohmann values into text and back without exceptions, for the
// .cpp files that build or read JSON documents with nlohmann (request bodies, raw broker values).
// Internal to the library and its adapters: callers outside never see nlohmann.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "raw_json.h"
#include "result.h"

namespace quillon {

// A parsed JSON value of any kind; objects keep their members in ascending key order.
using Json = nlohmann::json;

// indent < 0 writes compact text, otherwise one member per line with that many blanks per level.
// Text that is not valid UTF-8 is written with replacement characters. Never throws.
std::string dump_json(const nlohmann::json& value, int indent = -1);
std::string dump_json(const nlohmann::ordered_json& value, int indent = -1);

// Compact text, or Error::Json with the serializer's message when a text is not valid UTF-8.
Result<std::string> dump_json_strict(const nlohmann::json& value);

// The value of a whole JSON document; Error::Json with the parser's message on bad input.
Result<nlohmann::json> parse_json(std::string_view text);

// A value as a RawJson: its compact text, members in ascending key order as the value keeps them.
RawJson to_raw_json(const nlohmann::json& value);

}  // namespace quillon
