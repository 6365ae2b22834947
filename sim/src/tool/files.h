// Whole-file reads and writes of quillon-sim (scenario files, certificates, the port file).
#pragma once

#include <string>

namespace quillon::sim::tool {

// The whole file; false when it cannot be read.
bool read_file(const std::string& path, std::string& out);
// Writes a file whole: readers polling for it never see half of it.
bool write_file_atomically(const std::string& path, const std::string& text);

}  // namespace quillon::sim::tool
