#include <cstdlib>
#include <string>
#include <vector>

#include "dxtrade/web/atmosphere.h"
#include "targets.h"

namespace quillon::fuzz {

namespace {

struct Read {
    std::vector<std::string> payloads;
    std::optional<std::string> tracking_id;
    bool failed = false;
};

// The first frame, then the rest in pieces of the given sizes (cycled; one piece when none).
Read read_in_pieces(std::string_view first, std::string_view rest, const std::vector<std::size_t>& sizes) {
    dxtrade::AtmosphereReader reader(4096);
    Read out;
    auto take = [&](std::string_view frame) {
        if (out.failed) return;
        auto parts = reader.read(frame);
        if (!parts) {
            out.failed = true;
            return;
        }
        if (parts->tracking_id) out.tracking_id = parts->tracking_id;
        for (auto& p : parts->payloads) out.payloads.push_back(std::move(p));
    };
    take(first);
    for (std::size_t i = 0; !rest.empty(); ++i) {
        const std::size_t n = sizes.empty() ? rest.size() : std::min(rest.size(), sizes[i % sizes.size()]);
        take(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    return out;
}

}  // namespace

// How the frames cut the stream never changes what is read: the messages of the whole stream read
// in one frame are those read in any pieces, and a stream that cannot be read fails either way.
void atmosphere_framing(std::string_view input) {
    if (input.empty()) return;
    // The first byte picks the piece sizes, the first line is the connection's first frame.
    const unsigned seed = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
    const std::size_t eol = input.find('\n');
    const std::string_view first = input.substr(0, eol);
    const std::string_view rest = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
    std::vector<std::size_t> sizes{1 + seed % 7, 1 + seed % 13, 1 + seed / 3};

    const Read whole = read_in_pieces(first, rest, {});
    const Read pieces = read_in_pieces(first, rest, sizes);
    if (whole.failed != pieces.failed) std::abort();
    if (!whole.failed && (whole.payloads != pieces.payloads || whole.tracking_id != pieces.tracking_id)) std::abort();
}

}  // namespace quillon::fuzz
