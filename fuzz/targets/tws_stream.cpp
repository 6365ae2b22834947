#include <string>

#include "ibkr/health.h"
#include "ibkr/tws/client.h"
#include "ibkr/tws/messages.h"
#include "ibkr/tws/wire.h"
#include "targets.h"

namespace quillon::fuzz {

// Mirrors the client's reader (Core::read_hello, then Core::reader_loop): bytes arrive in reads of
// a size the first input byte picks (1..256), complete frames are split off the buffer and decoded;
// an undecodable message or an oversized frame ends the connection; notices are read as
// connectivity notices too.
void tws_stream(std::string_view input) {
    using namespace ibkr::tws;
    if (input.empty()) return;
    const std::size_t read_size = static_cast<unsigned char>(input[0]) + 1;
    input.remove_prefix(1);

    std::string buffer;
    int server_version = 0;
    bool hello = false;
    while (!input.empty()) {
        const std::size_t n = std::min(read_size, input.size());
        buffer.append(input.substr(0, n));
        input.remove_prefix(n);
        FrameSplit split = split_frames(buffer);
        std::size_t used = 0;
        for (std::string_view payload : split.payloads) {
            used += 4 + payload.size();
            if (!hello) {
                auto h = decode_server_hello(payload);
                if (!h) return;
                server_version = h->server_version;
                // The client refuses versions outside its range before reading any further.
                if (server_version < kMinServerVersion || server_version > kMaxClientVersion) return;
                hello = true;
                continue;
            }
            auto message = decode_message(server_version, payload);
            if (!message) return;
            // A notice goes on to the adapter's reading of it, as the account thread does.
            if (const auto* notice = std::get_if<ErrorNotice>(&*message))
                (void)ibkr::connection_notice_from_ibkr(*notice);
        }
        if (split.error) return;
        buffer.erase(0, used);
    }
}

}  // namespace quillon::fuzz
