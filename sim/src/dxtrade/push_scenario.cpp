/*
 * Builds the scripted steps of a push connection and the length-prefixed text frames they carry.
 * The builder calls append to one step list and return the scenario, so the order of chained calls
 * is the order of the steps. Envelopes get their prefix as they are added; framed() can then
 * rework a finished scenario, joining, cutting or interleaving its texts while the other steps
 * keep their places. The handshake frame and its tracking id are made separately, outside the step
 * list.
 */
#include "dxtrade/push_scenario.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace quillon::sim::dxtrade {

PushScenario& PushScenario::message(std::string_view envelope_json) {
    steps.push_back(push::SendText{atmosphere_message(envelope_json)});
    return *this;
}
// All envelopes share one text step, where repeated message() calls add one each. An empty list
// still adds a step, with empty text.
PushScenario& PushScenario::messages(const std::vector<std::string>& envelopes) {
    steps.push_back(push::SendText{atmosphere_messages(envelopes)});
    return *this;
}
PushScenario& PushScenario::frame(std::string text) {
    steps.push_back(push::SendText{std::move(text)});
    return *this;
}
PushScenario& PushScenario::wait(std::chrono::milliseconds duration) {
    steps.push_back(push::Wait{duration});
    return *this;
}
PushScenario& PushScenario::ping(std::string payload) {
    steps.push_back(push::SendPing{std::move(payload)});
    return *this;
}
PushScenario& PushScenario::binary(std::string bytes) {
    steps.push_back(push::SendBinary{std::move(bytes)});
    return *this;
}
PushScenario& PushScenario::close(std::uint16_t code, std::string reason) {
    steps.push_back(push::Close{code, std::move(reason)});
    return *this;
}
PushScenario& PushScenario::drop() {
    steps.push_back(push::Drop{});
    return *this;
}
PushScenario& PushScenario::silent() {
    steps.push_back(push::Silent{});
    return *this;
}

PushScenario& PushScenario::freeze() {
    steps.push_back(push::Freeze{});
    return *this;
}

namespace {

// Counts lead bytes only, so the input must be valid UTF-8: "é" (two bytes) gives 1, an emoji of
// four bytes gives 2.
std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences are surrogate pairs
    }
    return units;
}

}  // namespace

std::string atmosphere_message(std::string_view json) {
    return std::to_string(utf16_length(json)) + "|" + std::string(json);
}

std::string atmosphere_messages(const std::vector<std::string>& jsons) {
    std::string out;
    for (const auto& json : jsons) {
        // Testing `out` is enough to spot the first message, since even an empty one writes "0|".
        // Two "{}" give "2|{}|2|{}".
        if (!out.empty()) out += '|';
        out += atmosphere_message(json);
    }
    return out;
}

namespace {

// Pieces of about equal size, never cutting a character (a text frame must be UTF-8 on its own).
std::vector<std::string> cut_into(const std::string& text, std::size_t parts) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t i = 1; i < parts && from < text.size(); ++i) {
        // Ten ASCII bytes in 3 parts cut at 3 and 6, giving 3, 3 and 4 bytes. The `from + 1` keeps
        // every piece non-empty when there are more parts than bytes, so fewer pieces may come
        // back.
        std::size_t at = std::max(from + 1, text.size() * i / parts);
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        if (at >= text.size()) break;
        out.push_back(text.substr(from, at - from));
        from = at;
    }
    out.push_back(text.substr(from));
    return out;
}

}  // namespace

std::vector<std::string> framed_texts(std::vector<std::string> texts, const PushFraming& framing) {
    // Joining comes before the cutting below, so a batch gets one heartbeat and cuts may fall
    // anywhere in the joined text.
    if (framing.batch && texts.size() > 1) {
        std::string all;
        for (const auto& t : texts) all += t;
        texts = {std::move(all)};
    }
    std::vector<std::string> out;
    for (const auto& t : texts) {
        if (framing.heartbeats) out.push_back(atmosphere_message("X"));
        for (auto& piece : framing.split > 1 ? cut_into(t, framing.split) : std::vector<std::string>{t})
            out.push_back(std::move(piece));
    }
    return out;
}

PushScenario framed(PushScenario scenario, const PushFraming& framing) {
    std::vector<PushStep> steps;
    std::vector<std::string> run;
    auto flush = [&] {
        for (auto& t : framed_texts(std::move(run), framing)) steps.push_back(push::SendText{std::move(t)});
        // The move leaves `run` in an unspecified state; clearing makes it reusable.
        run.clear();
    };
    for (auto& step : scenario.steps) {
        if (auto* text = std::get_if<push::SendText>(&step)) {
            run.push_back(std::move(text->text));
            continue;
        }
        // Texts gathered so far must go out before this step, so batching never reaches across a
        // wait or close. An empty run adds nothing.
        flush();
        steps.push_back(std::move(step));
    }
    // Without this, texts after the last non-text step would be lost.
    flush();
    scenario.steps = std::move(steps);
    return scenario;
}

std::string atmosphere_handshake_frame(std::string_view tracking_id, std::chrono::seconds heartbeat) {
    return std::to_string(tracking_id.size()) + "|" + std::string(tracking_id) + "|" +
           std::to_string(heartbeat.count()) + "|" + std::string(kHeartbeatPadding) + "|";
}

std::string make_tracking_id() {
    // One generator per thread, seeded once, so concurrent calls need no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t hi = rng(), lo = rng();
    hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // RFC 4122 variant
    // 36 characters and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return text;
}

}  // namespace quillon::sim::dxtrade
