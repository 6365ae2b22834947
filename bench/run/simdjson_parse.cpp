// The limit for the push path: simdjson's DOM parse of the same JSON parts of the capture, already
// cut out of their frames and padded, building no records. Throughput is counted on the capture's
// frame bytes, as for the push path, so the two rates compare directly.
// Usage: simdjson_parse CAPTURE [REPETITIONS=5]
#include <cstdio>
#include <string>
#include <vector>

#include <simdjson.h>

#include "run_common.h"

namespace {

bool digits_only(std::string_view part) {
    for (char c : part)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: simdjson_parse CAPTURE [REPETITIONS]\n");
        return 2;
    }
    const std::string capture = quillon::bench::read_file(argv[1]);
    const auto frames = quillon::bench::lines_of(capture);
    double bytes = 0;
    std::vector<simdjson::padded_string> parts;
    for (std::string_view frame : frames) {
        bytes += static_cast<double>(frame.size());
        while (!frame.empty()) {
            std::size_t end = frame.find('|');
            if (end == std::string_view::npos) end = frame.size();
            std::string_view part = frame.substr(0, end);
            if (!part.empty() && !digits_only(part)) parts.emplace_back(part);
            frame.remove_prefix(std::min(end + 1, frame.size()));
        }
    }

    simdjson::dom::parser parser;
    std::size_t parsed = 0;
    quillon::bench::Timing timing;
    timing.run(quillon::bench::repetitions(argc, argv, 2), [&] {
        parsed = 0;
        for (const auto& part : parts) {
            simdjson::dom::element doc;
            if (parser.parse(part).get(doc) == simdjson::SUCCESS) ++parsed;
        }
    });
    quillon::bench::print_result("simdjson_parse", timing, bytes, static_cast<double>(frames.size()));
    std::printf("PARSED %zu of %zu parts\n", parsed, parts.size());
    return parsed == parts.size() ? 0 : 1;
}
