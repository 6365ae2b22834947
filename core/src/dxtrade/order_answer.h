// What came of an order, a close or a cancel sent to the web terminal, decided in this one place
// from the terminal's answer and nothing else. An outcome is Refused only when the terminal said so
// (its REJECTED status, or a 4xx answer); whatever leaves the request's fate open after it may have
// reached the terminal (a redirect, a 5xx, no answer in time, a dropped connection, an answer that
// cannot be read or does not say what it took) is NotConfirmed. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "dxtrade/web/http.h"
#include "order_outcome.h"
#include "result.h"

namespace quillon::dxtrade {

enum class OrderAction { Place, Close, Cancel };

// The outcome of one sent request, with `sent` as its text. An Error (the HTTP failure conversion's)
// only when the request surely never reached the terminal (no connection was made). A 2xx answer:
//   status REJECTED                        Refused, broker_text its reason ("statusDescription",
//                                          "rejectReason" or "description"; else "rejected")
//   place, close: an order id and a status the terminal takes orders with (or none)
//                                          Placed with the id and the status
//   cancel: a status the terminal takes cancels with (or none)
//                                          Cancelled with the status (and the id it names)
//   otherwise                              NotConfirmed, broker_text what it said
// A 4xx answer: Refused, broker_text "HTTP {status}: {body}" (the body on one line, at most
// kShownAnswerLimit characters). Anything else: NotConfirmed, broker_text the HTTP failure
// conversion's text ("the terminal redirected POST /api/orders/single to /login: the session may
// have expired", "no answer from {url} within 30 s", "HTTP 503 from {url}: {body}").
Result<OrderOutcome> order_outcome(OrderAction action, const HttpResult& answer, std::string sent);

inline constexpr std::size_t kShownAnswerLimit = 300;

// A server's body as one line of an outcome: masked as shown_body masks it, runs of blanks and line
// ends as one space, cut to kShownAnswerLimit characters ("..." when cut).
std::string answer_line(std::string_view body);

}  // namespace quillon::dxtrade
