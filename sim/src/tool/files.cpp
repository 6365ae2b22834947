/*
 * Reads a file into a string byte for byte, and replaces a file by renaming a finished copy over
 * it.
 */
#include "tool/files.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quillon::sim::tool {

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool write_file_atomically(const std::string& path, const std::string& text) {
    // Beside the target, so the rename stays within one directory.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!(out << text)) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace quillon::sim::tool
