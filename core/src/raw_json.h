// RawJson: a JSON value kept as the broker sent it (an order's "instruments", a position's take-profit),
// held as compact JSON text with object members in ascending byte order of their keys. The text is
// canonical, so two values are equal exactly when their texts are. A plain value, freely copied.
#pragma once

#include <string>
#include <utility>

namespace quillon {

class RawJson {
public:
    // `canonical_text` must already be in the canonical form above, as the library's readers write it.
    explicit RawJson(std::string canonical_text) : text_(std::move(canonical_text)) {}

    // The compact JSON text, e.g. {"a":1,"b":[true,null]}.
    const std::string& text() const { return text_; }

    friend bool operator==(const RawJson&, const RawJson&) = default;

private:
    std::string text_;
};

}  // namespace quillon
