// Checks a quillon-cli JSON document against its schema in docs/schemas/: the subset of JSON Schema
// (draft 2020-12) those files use. A keyword outside the subset makes the schema itself a failure,
// so a schema never checks less than it appears to. Failures name the JSON path of the first mismatch.
#pragma once

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef QUILLON_SCHEMA_DIR
#define QUILLON_SCHEMA_DIR QUILLON_SOURCE_DIR "/docs/schemas"
#endif

namespace quillon::testing {

namespace schema_detail {

using Json = nlohmann::json;

// The keywords the validator knows; annotations ($schema, $id, title, description, examples) check nothing.
inline const std::set<std::string>& known_keywords() {
    static const std::set<std::string> keywords = {
        "$schema",
        "$id",
        "$defs",
        "$ref",
        "title",
        "description",
        "examples",
        "type",
        "required",
        "properties",
        "additionalProperties",
        "items",
        "enum",
        "const",
        "oneOf",
        "pattern",
        "minimum",
    };
    return keywords;
}

// The first keyword outside the subset, or a malformed use of one, anywhere in `schema`; empty when none.
inline std::string schema_problem(const Json& schema, const std::string& where) {
    if (schema.is_boolean()) return {};
    if (!schema.is_object()) return where + ": a schema must be an object or a boolean";
    for (const auto& [key, value] : schema.items()) {
        const std::string at = where + "/" + key;
        if (!known_keywords().contains(key)) return at + ": keyword not supported by the validator";
        if (key == "properties" || key == "$defs") {
            if (!value.is_object()) return at + ": must be an object";
            for (const auto& [name, sub] : value.items())
                if (auto problem = schema_problem(sub, at + "/" + name); !problem.empty()) return problem;
        } else if (key == "items" || key == "additionalProperties") {
            if (auto problem = schema_problem(value, at); !problem.empty()) return problem;
        } else if (key == "oneOf") {
            if (!value.is_array() || value.empty()) return at + ": must be a non-empty array";
            for (std::size_t i = 0; i < value.size(); ++i)
                if (auto problem = schema_problem(value[i], at + "/" + std::to_string(i)); !problem.empty())
                    return problem;
        } else if (key == "required" || key == "enum") {
            if (!value.is_array()) return at + ": must be an array";
        } else if (key == "type") {
            if (!value.is_string() && !value.is_array()) return at + ": must be a string or an array";
        } else if (key == "$ref") {
            if (!value.is_string() || !value.get<std::string>().starts_with("#/$defs/"))
                return at + ": only references to #/$defs/ in the same file are supported";
        } else if (key == "pattern") {
            if (!value.is_string()) return at + ": must be a string";
        } else if (key == "minimum") {
            if (!value.is_number()) return at + ": must be a number";
        }
    }
    return {};
}

inline std::string type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "number";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        default: return "unknown";
    }
}

inline bool has_type(const Json& value, const std::string& type) {
    if (type == "number") return value.is_number();
    if (type == "integer")
        return value.is_number_integer() || (value.is_number_float() && std::isfinite(value.get<double>()) &&
                                             std::floor(value.get<double>()) == value.get<double>());
    return type_name(value) == type;
}

// Validates `value` at JSON path `path` against `schema` (with `root` for $ref); the first mismatch as
// "<path>: <what>", empty when it matches.
inline std::string mismatch(const Json& value, const Json& schema, const Json& root, const std::string& path) {
    if (schema.is_boolean()) return schema.get<bool>() ? std::string() : path + ": not allowed here";
    if (auto ref = schema.find("$ref"); ref != schema.end()) {
        const std::string name = ref->get<std::string>().substr(8);
        const auto defs = root.find("$defs");
        if (defs == root.end() || !defs->contains(name)) return path + ": unresolved $ref " + ref->get<std::string>();
        if (auto m = mismatch(value, (*defs)[name], root, path); !m.empty()) return m;
    }
    if (auto type = schema.find("type"); type != schema.end()) {
        bool ok = false;
        std::string wanted;
        for (const auto& t : type->is_array() ? *type : Json::array({*type})) {
            ok = ok || has_type(value, t.get<std::string>());
            wanted += (wanted.empty() ? "" : " or ") + t.get<std::string>();
        }
        if (!ok) return path + ": expected " + wanted + ", got " + type_name(value) + " " + value.dump();
    }
    if (auto c = schema.find("const"); c != schema.end() && value != *c)
        return path + ": expected " + c->dump() + ", got " + value.dump();
    if (auto e = schema.find("enum"); e != schema.end()) {
        bool found = false;
        for (const auto& allowed : *e) found = found || allowed == value;
        if (!found) return path + ": " + value.dump() + " is not one of " + e->dump();
    }
    if (auto p = schema.find("pattern"); p != schema.end() && value.is_string()) {
        if (!std::regex_search(value.get<std::string>(), std::regex(p->get<std::string>(), std::regex::ECMAScript)))
            return path + ": " + value.dump() + " does not match " + p->dump();
    }
    if (auto m = schema.find("minimum"); m != schema.end() && value.is_number()) {
        if (value.get<double>() < m->get<double>()) return path + ": " + value.dump() + " is below " + m->dump();
    }
    if (value.is_object()) {
        if (auto required = schema.find("required"); required != schema.end()) {
            for (const auto& key : *required)
                if (!value.contains(key.get<std::string>()))
                    return path + ": missing member \"" + key.get<std::string>() + "\"";
        }
        const auto properties = schema.find("properties");
        const auto additional = schema.find("additionalProperties");
        for (const auto& [key, member] : value.items()) {
            const std::string at = path + "." + key;
            if (properties != schema.end() && properties->contains(key)) {
                if (auto m = mismatch(member, (*properties)[key], root, at); !m.empty()) return m;
            } else if (additional != schema.end()) {
                if (additional->is_boolean() && !additional->get<bool>()) return at + ": member not in the schema";
                if (auto m = mismatch(member, *additional, root, at); !m.empty()) return m;
            }
        }
    }
    if (value.is_array()) {
        if (auto items = schema.find("items"); items != schema.end()) {
            for (std::size_t i = 0; i < value.size(); ++i)
                if (auto m = mismatch(value[i], *items, root, path + "[" + std::to_string(i) + "]"); !m.empty())
                    return m;
        }
    }
    if (auto one_of = schema.find("oneOf"); one_of != schema.end()) {
        // Exactly one alternative matches; otherwise the report is the alternative that got furthest
        // (its mismatch lies deepest), which is the one the document was most likely meant to be.
        std::size_t matching = 0;
        std::string best;
        for (const auto& alternative : *one_of) {
            auto m = mismatch(value, alternative, root, path);
            if (m.empty()) {
                ++matching;
            } else if (best.empty() || m.find(": ") > best.find(": ")) {
                best = m;
            }
        }
        if (matching > 1) return path + ": matches " + std::to_string(matching) + " oneOf alternatives";
        if (matching == 0) return best;
    }
    return {};
}

}  // namespace schema_detail

// Success when `document` (one JSON text, optionally ending in one newline) parses and matches
// `schema`; a schema using keywords outside the supported subset is a failure too.
inline ::testing::AssertionResult matches_schema(std::string_view document, const nlohmann::json& schema) {
    using schema_detail::Json;
    if (auto problem = schema_detail::schema_problem(schema, "#"); !problem.empty())
        return ::testing::AssertionFailure() << "schema: " << problem;
    std::string_view text = document;
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.find('\n') != std::string_view::npos)
        return ::testing::AssertionFailure() << "the document is not one line: " << document;
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return ::testing::AssertionFailure() << "not JSON: " << document;
    if (auto m = schema_detail::mismatch(value, schema, schema, "$"); !m.empty())
        return ::testing::AssertionFailure() << m << "\n  in " << text;
    return ::testing::AssertionSuccess();
}

// The schema named `name` ("quillon.status/1" -> docs/schemas/quillon.status-1.json); a discarded
// value when the file is missing or not JSON.
inline nlohmann::json load_schema(const std::string& name) {
    std::string file = name;
    for (char& c : file)
        if (c == '/') c = '-';
    std::ifstream in(std::string(QUILLON_SCHEMA_DIR) + "/" + file + ".json");
    if (!in) return nlohmann::json(nlohmann::json::value_t::discarded);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

// Success when `document` (one JSON text) parses and matches docs/schemas/<schema file> for the
// schema it names in its "schema" member; otherwise a failure saying where it differs.
inline ::testing::AssertionResult matches_its_schema(std::string_view document) {
    std::string_view text = document;
    if (text.ends_with('\n')) text.remove_suffix(1);
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return ::testing::AssertionFailure() << "not JSON: " << document;
    if (!value.is_object() || !value.contains("schema") || !value["schema"].is_string())
        return ::testing::AssertionFailure() << "$: no \"schema\" member naming the document's schema: " << document;
    const std::string name = value["schema"].get<std::string>();
    static std::map<std::string, nlohmann::json> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, load_schema(name)).first;
    if (it->second.is_discarded())
        return ::testing::AssertionFailure()
               << "$.schema: no readable schema file for \"" << name << "\" in " << QUILLON_SCHEMA_DIR;
    return matches_schema(document, it->second);
}

}  // namespace quillon::testing
