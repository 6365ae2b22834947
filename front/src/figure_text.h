// How figures and times read wherever the front ends show them (reports, documents, questions, the
// screen), so a price or a quantity reads the same in every place. Pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace quillon::front {

// A price with at least two decimals and as many more as it has (185.5 -> "185.50", 1.08525 ->
// "1.08525"), a quantity without trailing zeros (10, 2.5); non-finite values read NaN, inf, -inf.
std::string price_text(double value);
std::string quantity_text(double value);

// UTC epoch milliseconds as "YYYY-MM-DDTHH:MM:SS.mmmZ", the form of every time in the documents;
// empty outside years 0000-9999.
std::string iso_time_ms(std::int64_t epoch_ms);

}  // namespace quillon::front
