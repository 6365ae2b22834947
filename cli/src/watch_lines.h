// What watch prints of each event: its line (or document with --json), left out when it would
// show nothing new. Each kind of record is compared with what was printed of it last (the
// account's figures, each list, each quote by symbol, each order and position of an update by
// its id), so that a broker that sends the same figures every second prints them once, and an
// update that changes nothing prints nothing. Connection notices always print. One thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "output.h"

namespace quillon::cli {

class WatchLines {
public:
    explicit WatchLines(bool json) : json_(json) {}

    // The text for an event applied to `after` (empty when it shows nothing new).
    std::string lines(const DocHeader& header, const BrokerEvent& event, const AppState& after,
                      const StateChange& change);

private:
    // True when `what` printed `signature` last time; else remembers it.
    bool seen(const std::string& what, const std::string& signature);
    std::string signature(const BrokerEvent& event, const AppState& after, const StateChange& change) const;
    std::string print(const DocHeader& header, const BrokerEvent& event, const AppState& after,
                      const StateChange& change) const;

    bool json_;
    std::map<std::string, std::string> last_;
};

// After a reconnect: the events that show what the new picture differs in from the last one
// (`since`, from changes_between), as if the broker had sent them: the accounts, the figures, the
// lists, and the fills of the gap. Printed through WatchLines, they show only what is new.
std::vector<BrokerEvent> picture_events(const AppState& after, const StateChange& since);

}  // namespace quillon::cli
