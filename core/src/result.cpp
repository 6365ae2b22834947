/*
 * Reports a wrong access to a result on stderr and aborts the process; a null error means the
 * result held a value.
 */
#include "result.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillon::detail {

void result_misuse(const char* access, const Error* error) {
    std::string line = access;
    if (error) {
        line += " called on an error: " + error->to_string();
    } else {
        line += " called on a value";
    }
    line += "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace quillon::detail
