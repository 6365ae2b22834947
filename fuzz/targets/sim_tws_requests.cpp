#include <string>

#include "targets.h"
#include "tws/tws_wire.h"

namespace quillon::fuzz {

// Mirrors TwsServer::serve: the client hello is parsed from the bytes so far until it is complete,
// then the rest goes through the frame splitter in reads of a size the first input byte picks
// (1..256); every payload is cut into fields, and every field read as the handlers read them.
void sim_tws_requests(std::string_view input) {
    using namespace sim::tws::detail;
    if (input.empty()) return;
    const std::size_t read_size = static_cast<unsigned char>(input[0]) + 1;
    input.remove_prefix(1);

    std::string hello_buf;
    bool hello_done = false;
    FrameSplitter frames;
    while (!input.empty()) {
        const std::string_view chunk = input.substr(0, read_size);
        input.remove_prefix(chunk.size());
        if (!hello_done) {
            hello_buf.append(chunk);
            const HelloResult r = parse_hello(hello_buf);
            if (r.status == HelloStatus::NeedMore) continue;
            if (r.status == HelloStatus::Bad) return;
            hello_done = true;
            frames.feed(std::string_view(hello_buf).substr(r.consumed));
        } else {
            frames.feed(chunk);
        }
        while (auto payload = frames.next()) {
            for (const std::string& field : split_fields(*payload)) {
                (void)parse_int(field);
                (void)parse_double(field);
            }
        }
        if (frames.oversize()) return;
    }
    (void)frames.take_rest();
}

}  // namespace quillon::fuzz
