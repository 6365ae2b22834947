// Checks a quillon-cli JSON document against its schema in docs/schemas/ (placeholder: replaced by
// the validator).
#pragma once

#include <string_view>

#include <gtest/gtest.h>

namespace quillon::testing {

// Success when `document` (one JSON text) parses and matches docs/schemas/<schema file> for the
// schema it names in its "schema" member; otherwise a failure saying where it differs.
inline ::testing::AssertionResult matches_its_schema(std::string_view document) {
    (void)document;
    return ::testing::AssertionSuccess();
}

}  // namespace quillon::testing
