// The bodies of the fuzz targets: each takes one input as the code under test would receive it and
// runs it through that code. A body returns normally for every input; a crash, abort, hang, leak,
// sanitizer report or escaping exception is a finding. The libFuzzer drivers (QUILLON_FUZZ=ON, clang)
// and the regular replay test (tests/fuzz_replay) call the same bodies, so every seed and every
// input that once crashed keeps being checked by the normal test suite too.
#pragma once

#include <span>
#include <string_view>

namespace quillon::fuzz {

// One input is the push channel's text messages, one per line: every line goes through the
// Atmosphere frame parser, the push message decoder, the event mapping and AppState::apply.
void push_frames(std::string_view input);
// The push channel's message framing: the first byte picks piece sizes, the first line is the
// connection's first frame, the rest the stream; read whole and in pieces, it must read the same.
void atmosphere_framing(std::string_view input);
// The record JSON readers: the input is read as every record type and every list of one.
void json_records(std::string_view input);
// The TWS byte stream as the client's reader sees it: the server's version frame, then frames
// decoded at the negotiated version. The first byte picks the read size the bytes arrive in.
void tws_stream(std::string_view input);
// Frames of execDetails, commissionReport and execDetailsEnd: their decoders, the fill records, the
// execution times and the merging by execution id.
void tws_fills(std::string_view input);
// Config::load of the input as a config.toml file (kept away from the real keyring; see the body).
void config_toml(std::string_view input);
// The cookie jar (each line a set-cookie value), the Cookie header and upgrade request it makes,
// and the CSRF scraper (the whole input as the terminal page).
void cookie_csrf(std::string_view input);
// The simulated TWS's request side: the client hello, the frame splitter fed in pieces, the field
// splitter and the number parsers every request handler uses.
void sim_tws_requests(std::string_view input);
// The simulated DXtrade web terminal's request handling: requests ("METHOD target", header lines,
// an empty line, the body) separated by lines of "====", answered in order by one terminal.
void sim_dxtrade_rest(std::string_view input);

// Points the Secret Service client at a bus that does not exist and HOME at a private folder, so
// that nothing a body does can reach a real keyring or the user's files. Call once per process
// before the bodies run.
void isolate_process();

struct Target {
    const char* name;
    void (*body)(std::string_view);
};
inline constexpr Target kTargets[] = {
    {"push_frames", push_frames},
    {"json_records", json_records},
    {"tws_stream", tws_stream},
    {"config_toml", config_toml},
    {"cookie_csrf", cookie_csrf},
    {"sim_tws_requests", sim_tws_requests},
    {"sim_dxtrade_rest", sim_dxtrade_rest},
    {"atmosphere_framing", atmosphere_framing},
    {"tws_fills", tws_fills},
};

}  // namespace quillon::fuzz
