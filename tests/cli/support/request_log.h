// Reading quillon-sim's request log (--log FILE: one JSON object per line for every request it
// received) in tests that check what reached the simulator.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "run_cli.h"

namespace quillon::testing {

// The lines of the log that contain `part`.
inline std::vector<std::string> log_lines_with(const std::string& log, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream lines(slurp(log));
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

// How many lines of the log contain `part`.
inline std::size_t requests_with(const std::string& log, const std::string& part) {
    return log_lines_with(log, part).size();
}

}  // namespace quillon::testing
