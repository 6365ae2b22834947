// The switch for gated diagnostic lines ("[state]", "[ws]", ...): true when QUILLON_DEBUG is
// set to any UTF-8 value (bytes that are not text count as unset). Read once at first use and
// kept for the process; callable from any thread.
#pragma once

namespace quillon {

bool debug_enabled();

}  // namespace quillon
