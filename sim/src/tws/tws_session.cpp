/*
 * Plays the TWS side of one client connection. on_hello() settles the protocol version, handle()
 * applies the scenario's faults and looks the message id up in a table of handlers, and the
 * handlers read or change the shared TwsBook and send the answer. The free functions at the end
 * push fills, P&L and timed updates to all sessions concerned, and run on other threads than the
 * connection's own. Session fields such as `started`, `version` and the subscriptions are under
 * desk_.mu; the open and freeze state is under write_mu_. desk_.mu may be held when write_mu_ is
 * taken, not the reverse.
 */
#include "tws/tws_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "tws/tws_account_feed.h"
#include "tws/tws_messages.h"
#include "tws/tws_requests.h"

namespace quillon::sim::tws {

using namespace detail;

namespace {

// A field the client left out reads as empty, so handlers can index freely and let
// parse_int(...).value_or() supply the default. The static string gives the returned reference
// something lasting to point to.
const std::string& field(const std::vector<std::string>& f, std::size_t i) {
    static const std::string kEmpty;
    return i < f.size() ? f[i] : kEmpty;
}

// Empty pieces are dropped: "A,,B," gives "A" and "B". The loop also runs with start equal to the
// size, which is harmless because nothing is left to add.
std::vector<std::string> split_commas(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto comma = s.find(',', start);
        if (comma == std::string::npos) comma = s.size();
        if (comma > start) out.push_back(s.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

}  // namespace

// Serving another request takes one row here and a member function with the same signature. The
// table is const, so all connection threads read it without a lock.
const std::map<int, TwsSession::Handler> TwsSession::kHandlers = {
    {in::kStartApi, &TwsSession::on_start_api},
    {in::kReqIds, &TwsSession::on_req_ids},
    {in::kReqManagedAccts, &TwsSession::on_managed_accounts},
    {in::kReqAccountSummary, &TwsSession::on_account_summary},
    {in::kCancelAccountSummary, &TwsSession::on_cancel_account_summary},
    {in::kReqPositions, &TwsSession::on_positions},
    {in::kCancelPositions, &TwsSession::on_cancel_positions},
    {in::kReqAllOpenOrders, &TwsSession::on_all_open_orders},
    {in::kReqPnL, &TwsSession::on_pnl},
    {in::kCancelPnL, &TwsSession::on_cancel_pnl},
    {in::kReqMatchingSymbols, &TwsSession::on_matching_symbols},
    {in::kReqContractDetails, &TwsSession::on_contract_details},
    {in::kPlaceOrder, &TwsSession::on_place_order},
    {in::kCancelOrder, &TwsSession::on_cancel_order},
    {in::kReqExecutions, &TwsSession::on_req_executions},
    {in::kReqAccountUpdates, &TwsSession::on_account_updates},
    {in::kReqCurrentTime, &TwsSession::on_current_time},
};

TwsSession::TwsSession(TwsDesk& desk, int number, int fd) : desk_(desk), number_(number), fd_(fd) {}

// The descriptor is closed only here, not in close(). Threads that hold a shared_ptr to the
// session may still be in recv(), send() or poll(), and an early close would let the kernel give
// the number to another connection.
TwsSession::~TwsSession() {
    if (fd_ >= 0) ::close(fd_);
}

// write_mu_ is held for the whole message, because the connection's thread, the ticker, the clock
// and callers of the server all write here and their frames must not mix. False means the
// connection is closed.
bool TwsSession::send(const std::string& bytes) {
    std::lock_guard lk(write_mu_);
    if (!open_) return false;
    if (frozen_from_) {
        const auto now = std::chrono::steady_clock::now();
        // A frozen session drops the bytes but reports success, so the connection looks alive and
        // just says nothing. Frozen from 2 s to 5 s, a message at 4.9 s is lost and one at 5 s
        // goes out; with no end set, the silence lasts.
        if (now >= *frozen_from_ && (!frozen_until_ || now < *frozen_until_)) return true;
    }
    std::size_t off = 0;
    while (off < bytes.size()) {
        // The kernel may take only part of the bytes, so the loop goes on from `off`. MSG_NOSIGNAL
        // turns a write to a gone client into an error instead of a SIGPIPE that would end the
        // process.
        const auto n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The shutdown also wakes the connection's thread in recv(), so it leaves serve() and
            // cleans up.
            open_ = false;
            ::shutdown(fd_, SHUT_RDWR);
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Shut down first, outside the lock: that also frees a send() blocked on a client that stopped reading.
void TwsSession::close() {
    ::shutdown(fd_, SHUT_RDWR);
    std::lock_guard lk(write_mu_);
    open_ = false;
}

bool TwsSession::is_open() {
    std::lock_guard lk(write_mu_);
    return open_;
}

// Locks desk_.mu itself, so it must not be called with that lock held; the same goes for
// send_order(), which calls it.
int TwsSession::negotiated_version() {
    std::lock_guard lk(desk_.mu);
    return version;
}

// Copies the settings first, so the delay and the sends below run without desk_.mu and do not hold
// up other connections.
TwsSession::HelloAnswer TwsSession::on_hello(const ClientHello& hello) {
    TwsFaults faults;
    int server_max = 0;
    std::string time;
    {
        std::lock_guard lk(desk_.mu);
        const auto& scenario = desk_.book.scenario();
        faults = scenario.faults;
        server_max = std::min(scenario.server_version, kMaxServerVersion);
        time = scenario.connection_time;
    }
    if (faults.reply_delay.count() > 0) std::this_thread::sleep_for(faults.reply_delay);
    int sv = 0;
    if (faults.force_server_version) {
        // A forced version is taken as it is, even outside the range the client offered.
        sv = *faults.force_server_version;
    } else if (hello.min_version > server_max) {
        return HelloAnswer::Close;  // nothing in common: close without a reply
    } else {
        // The highest version both sides know: a client offering 100 to 150 and a server_max of
        // 120 settle on 120. With a server_max of 90 the branch above has already closed the
        // connection.
        sv = std::min(hello.max_version, server_max);
    }
    {
        // Stored before any reply, since later messages to this session are laid out for this
        // version.
        std::lock_guard lk(desk_.mu);
        version = sv;
        desk_.last_version = sv;
    }
    if (faults.no_handshake_reply) return HelloAnswer::Silent;  // read on and answer nothing
    // A properly framed message whose content is no handshake reply; the session then carries on
    // as usual.
    if (faults.garbage == GarbageMode::InsteadOfHandshakeReply)
        send(detail::Fields().add("garbage").add("\x01\x02\x03").framed());
    else
        send(handshake_reply(sv, time));
    // Close is only a result here: the reply is already out, and serve() then leaves its loop and
    // ends the session.
    return faults.close_after_handshake ? HelloAnswer::Close : HelloAnswer::Serve;
}

// Faults are read anew for each request, so a change through update() applies from the next one.
// Closing comes before ignoring, so an id listed under both closes the connection.
void TwsSession::handle(int message_id, const Request& f) {
    TwsFaults faults;
    bool is_started = false;
    {
        std::lock_guard lk(desk_.mu);
        faults = desk_.book.scenario().faults;
        is_started = started;
    }
    if (faults.close_on_request.count(message_id)) {
        close();
        return;
    }
    if (faults.ignore_requests.count(message_id)) return;
    if (!is_started && message_id != in::kStartApi) return;  // TWS serves nothing before startApi
    // Sleeps on this connection's thread without desk_.mu: the client's later requests queue up
    // behind it, while other clients are served as normal.
    if (faults.reply_delay.count() > 0) std::this_thread::sleep_for(faults.reply_delay);
    // Requests this simulator does not serve get no answer (the server has recorded them).
    if (auto it = kHandlers.find(message_id); it != kHandlers.end()) (this->*(it->second))(f);
}

// The last step of a connection, run by serve(). Clearing `started` frees the client id for a new
// connection and keeps later pushes away, even while the desk still lists the session.
void TwsSession::end() {
    close();
    std::lock_guard lk(desk_.mu);
    started = false;
    pnl.clear();
    summaries.clear();
    account_updates.clear();
    positions = false;
}

// Claims the client id, then sends what a client waits for after connecting: the managed accounts
// and the next valid order id, in either order.
void TwsSession::on_start_api(const Request& f) {
    const int id = static_cast<int>(parse_int(field(f, 2)).value_or(0));
    bool duplicate = false;
    TwsFaults faults;
    std::vector<std::string> accounts;
    int64_t next = 0;
    int sv = 0;
    {
        // The search for a duplicate and the claim share one lock, so of two connections arriving
        // with the same id only one can get it. A session already closed does not count, even if
        // its thread has yet to run end().
        std::lock_guard lk(desk_.mu);
        for (const auto& other : desk_.sessions)
            if (other.get() != this && other->started && other->client_id == id && other->is_open()) duplicate = true;
        const auto& scenario = desk_.book.scenario();
        faults = scenario.faults;
        duplicate = duplicate || faults.taken_client_ids.count(id) > 0;
        sv = version;
        if (!duplicate) {
            client_id = id;
            started = true;
            // Connection notices count from started_at. Setting last_summary as well puts the
            // first timed summary one full interval after the start.
            started_at = last_summary = std::chrono::steady_clock::now();
        }
        accounts = scenario.managed_accounts;
        next = desk_.book.next_order_id();
    }
    if (duplicate) {
        // Without this fault setting the client is cut off with no word of the reason.
        if (faults.duplicate_client_id_error)
            send(error_msg(sv, -1, 326,
                           "Unable to connect as the client id is already in use. Retry with a unique client id."));
        close();
        return;
    }
    if (faults.freeze_after) {
        // Under write_mu_ because send() reads both times. A freeze_for of 0 leaves frozen_until_
        // unset, which means a freeze without end.
        std::lock_guard lk(write_mu_);
        frozen_from_ = std::chrono::steady_clock::now() + *faults.freeze_after;
        if (faults.freeze_for.count() > 0) frozen_until_ = *frozen_from_ + faults.freeze_for;
    }
    // The client gets its accounts but no next valid id before the connection closes.
    if (faults.close_after_managed_accounts) {
        send(managed_accounts_msg(accounts));
        close();
        return;
    }
    // Collected into one send, so a push from another thread cannot land between the parts.
    std::string burst;
    if (faults.next_valid_id_first) {
        burst += next_valid_id_msg(next);
        burst += managed_accounts_msg(accounts);
    } else {
        burst += managed_accounts_msg(accounts);
        burst += next_valid_id_msg(next);
    }
    if (faults.send_farm_notices) {
        burst += error_msg(sv, -1, 2104, "Market data farm connection is OK:usfarm");
        burst += error_msg(sv, -1, 2106, "HMDS data farm connection is OK:ushmds");
        burst += error_msg(sv, -1, 2158, "Sec-def data farm connection is OK:secdefnj");
    }
    // The garbage follows the regular messages, so the client meets it after an otherwise normal
    // start.
    switch (faults.garbage) {
        case GarbageMode::UndecodableAfterStart:
            burst += detail::Fields().add("5").add("17").add("nonsense").framed();  // an openOrder cut short
            break;
        // Appended raw, without Fields, which would add a correct frame around it.
        case GarbageMode::OversizeAfterStart: burst += std::string("\x7f\xff\xff\xff", 4) + "junk"; break;
        default: break;
    }
    send(burst);
}

void TwsSession::on_req_ids(const Request&) {
    int64_t next = 0;
    {
        std::lock_guard lk(desk_.mu);
        next = desk_.book.next_order_id();
    }
    send(next_valid_id_msg(next));
}

void TwsSession::on_managed_accounts(const Request&) {
    std::vector<std::string> accounts;
    {
        std::lock_guard lk(desk_.mu);
        accounts = desk_.book.scenario().managed_accounts;
    }
    send(managed_accounts_msg(accounts));
}

// Answers with the rows for the asked tags and an end marker, and keeps the subscription so that
// push_due() can send updates under the same request id.
void TwsSession::on_account_summary(const Request& f) {
    const auto req_id = parse_int(field(f, 2)).value_or(0);
    const auto tags = split_commas(field(f, 4));
    std::string out;
    {
        std::lock_guard lk(desk_.mu);
        const auto& scenario = desk_.book.scenario();
        // TWS keeps a small number of summary subscriptions per connection and refuses one more.
        if (static_cast<int>(summaries.size()) >= scenario.account_summary_slots) {
            // Example: with 2 slots and two open subscriptions, the size 2 is not below 2 and the
            // next request is refused, until a cancel frees a slot.
            out = error_msg(version, req_id, kSummaryRefused, kSummaryRefusedText);
        } else {
            summaries[req_id] = tags;
            for (const auto& row : summary_answer(scenario, desk_.book.summary_rows(tags), tags))
                out += account_summary_msg(req_id, row);
            out += account_summary_end_msg(req_id);
        }
    }
    send(out);
}

// Cancelling an unknown request id does nothing.
void TwsSession::on_cancel_account_summary(const Request& f) {
    std::lock_guard lk(desk_.mu);
    summaries.erase(parse_int(field(f, 2)).value_or(0));
}

void TwsSession::on_account_updates(const Request& f) {
    // Anything but "1" unsubscribes, whichever account is named, since only one can be followed.
    const bool subscribe = field(f, 2) == "1";
    const std::string account = field(f, 3);
    std::string out;
    {
        std::lock_guard lk(desk_.mu);
        if (!subscribe) {
            account_updates.clear();
            return;
        }
        // TWS streams one account at a time; an empty code means the first managed account.
        const auto& scenario = desk_.book.scenario();
        account_updates =
            account.empty() && !scenario.managed_accounts.empty() ? scenario.managed_accounts.front() : account;
        // Uses the resolved account, not the raw field. If the code is empty and there are no
        // managed accounts, account_updates stays empty, which counts as not subscribed.
        out = account_updates_answer(scenario, account_updates);
    }
    send(out);
}

void TwsSession::on_current_time(const Request&) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    send(current_time_msg(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
}

void TwsSession::on_positions(const Request&) {
    TwsFaults faults;
    std::string out;
    {
        std::lock_guard lk(desk_.mu);
        faults = desk_.book.scenario().faults;
        if (faults.positions_fault == PositionsFault::None) {
            // The flag is set and the rows are read under one lock: a fill made before is in these
            // rows and a fill made later is pushed, so none is missed.
            positions = true;
            for (const auto& p : desk_.book.scenario().positions) out += position_msg(p);
        }
    }
    if (faults.positions_fault != PositionsFault::None) {
        // Called without desk_.mu, since it can go on for as long as the client stays. In this
        // case `positions` stays unset and fills bring the client no position rows.
        serve_broken_positions(faults);
        return;
    }
    out += position_end_msg();
    send(out);
}

void TwsSession::on_cancel_positions(const Request&) {
    std::lock_guard lk(desk_.mu);
    positions = false;
}

void TwsSession::on_all_open_orders(const Request&) {
    std::vector<TwsOrder> orders;
    {
        std::lock_guard lk(desk_.mu);
        // Copied so the lock is free again: send_order() takes desk_.mu itself. Working orders of
        // all clients are listed, not just this client's own.
        orders = desk_.book.working_orders();
    }
    for (const auto& o : orders) send_order(o);
    send(open_order_end_msg());
}

void TwsSession::on_pnl(const Request& f) {
    // The request id is field 1 here, not field 2 as in the account summary.
    const auto req_id = parse_int(field(f, 1)).value_or(0);
    const auto& account = field(f, 2);
    std::optional<TwsPnl> now;
    {
        std::lock_guard lk(desk_.mu);
        pnl[req_id] = account;  // an account without values stays silent until it gets some
        const auto& values = desk_.book.scenario().pnl;
        if (auto it = values.find(account); it != values.end()) now = it->second;
    }
    // The first values go out at once; later ones come through push_pnl() from the ticker or a
    // fill.
    if (now) send(pnl_msg(req_id, *now));
}

void TwsSession::on_cancel_pnl(const Request& f) {
    std::lock_guard lk(desk_.mu);
    pnl.erase(parse_int(field(f, 1)).value_or(0));
}

// Plays a broken positions answer that has no end marker. It needs at least one row from
// positions_or_sample(), because front(), the modulo and the batch loop all rely on that.
void TwsSession::serve_broken_positions(const TwsFaults& faults) {
    std::vector<std::string> rows;
    {
        std::lock_guard lk(desk_.mu);
        for (const auto& p : desk_.book.positions_or_sample()) rows.push_back(position_msg(p));
    }
    if (faults.positions_fault == PositionsFault::Cut) {
        send(rows.front());
        close();
        return;
    }
    // Whole batches of rows for a flood: one send per row would measure our own syscalls.
    std::string batch;
    // Whole rounds of rows are added until 64 KiB is reached: 3 rows of 100 bytes each take 219
    // rounds and make 65700 bytes.
    if (faults.positions_fault == PositionsFault::Flood)
        while (batch.size() < 64 * 1024)
            for (const auto& r : rows) batch += r;
    // Has no end of its own. It occupies the connection's thread, so nothing more is read from
    // this client until a send fails or the trickle check below sees the connection gone.
    for (std::size_t i = 0;; ++i) {
        // The rows repeat in turn: with 3 rows, i = 0, 1, 2, 3 sends rows 0, 1, 2, 0.
        if (!send(faults.positions_fault == PositionsFault::Flood ? batch : rows[i % rows.size()])) return;
        if (faults.positions_fault == PositionsFault::Trickle) {
            // Wakes up often to notice a client that went away or a server that stops.
            const auto until = std::chrono::steady_clock::now() + faults.positions_fault_interval;
            while (std::chrono::steady_clock::now() < until) {
                // POLLRDHUP: the client closed its side, even with its last requests still unread.
                pollfd p{fd_, POLLRDHUP, 0};
                // The poll has a timeout of 0 and only looks; the pause comes from the sleep. With
                // an interval of 50 ms the checks fall at about 0, 20 and 40 ms, and the next row
                // leaves at about 60 ms.
                if (!is_open() || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
}

// openOrder and orderStatus are joined into one send, so nothing can come between them. With Never
// the client gets no orderStatus at all.
void TwsSession::send_order(const TwsOrder& o) {
    const int sv = negotiated_version();
    switch (o.status_timing) {
        case StatusTiming::AfterOpenOrder: send(open_order_msg(sv, o) + order_status_msg(o)); break;
        case StatusTiming::BeforeOpenOrder: send(order_status_msg(o) + open_order_msg(sv, o)); break;
        case StatusTiming::Never: send(open_order_msg(sv, o)); break;
    }
}

// Turns the fields into a TwsOrder, lets the book decide on it, and reports the outcome. Only an
// unreadable order id is refused here; other checks are the book's.
void TwsSession::on_place_order(const Request& f) {
    namespace at = place_order;
    const auto order_id = parse_int(field(f, at::kOrderId));
    const int sv = negotiated_version();
    if (!order_id) {
        send(error_msg(sv, -1, 320, "Error reading request. Invalid order id."));
        return;
    }
    TwsOrder o;
    o.order_id = *order_id;
    auto& c = o.contract;
    c.con_id = parse_int(field(f, at::kConId)).value_or(0);
    c.symbol = field(f, at::kSymbol);
    c.sec_type = field(f, at::kSecType);
    c.last_trade_date = field(f, at::kLastTradeDate);
    c.strike = parse_double(field(f, at::kStrike)).value_or(0);
    c.right = field(f, at::kRight);
    c.multiplier = field(f, at::kMultiplier);
    c.exchange = field(f, at::kExchange);
    c.primary_exchange = field(f, at::kPrimaryExchange);
    c.currency = field(f, at::kCurrency);
    c.local_symbol = field(f, at::kLocalSymbol);
    c.trading_class = field(f, at::kTradingClass);
    o.action = field(f, at::kAction);
    o.total_quantity = parse_double(field(f, at::kTotalQuantity)).value_or(0);
    o.order_type = field(f, at::kOrderType);
    // The prices stay optional, so a limit or aux price left out differs from a price of 0, while
    // a missing quantity or strike becomes 0.
    o.lmt_price = parse_double(field(f, at::kLmtPrice));
    o.aux_price = parse_double(field(f, at::kAuxPrice));
    o.tif = field(f, at::kTif);
    o.account = field(f, at::kAccount);
    o.order_ref = field(f, at::kOrderRef);
    o.parent_id = parse_int(field(f, at::kParentId)).value_or(0);
    o.outside_rth = parse_int(field(f, at::kOutsideRth)).value_or(0) != 0;

    TwsPlacement placed;
    {
        std::lock_guard lk(desk_.mu);
        o.client_id = client_id;
        // The order is moved into the book, so the code below uses placed.order, which carries
        // what the book made of it.
        placed = desk_.book.place(std::move(o));
    }
    const auto& order = placed.order;
    switch (placed.outcome) {
        // This and the other refusals go to the placing client alone and end the handling: no
        // openOrder, no word to the master, no fill.
        case TwsPlacement::Outcome::Rejected:
            send(error_msg(sv, order.order_id, 201, "Order rejected - reason:" + placed.reason));
            return;
        case TwsPlacement::Outcome::Duplicate: send(error_msg(sv, order.order_id, 103, "Duplicate order ID")); return;
        case TwsPlacement::Outcome::UnknownContract:
            send(error_msg(sv, order.order_id, 200, "No security definition has been found for the request"));
            return;
        case TwsPlacement::Outcome::OffGrid:
            send(error_msg(sv, order.order_id, 110,
                           "The price does not conform to the minimum price variation for this contract."));
            return;
        case TwsPlacement::Outcome::Accepted: break;
    }
    std::string out;
    // Notices go out before the openOrder, also for an order that then stays silent.
    for (const auto& n : placed.notices) out += error_msg(sv, order.order_id, n.code, n.text);
    if (!out.empty()) send(out);
    // A silent order is in the book, but nobody is told and no immediate fill follows from here.
    if (placed.silent) return;
    send(open_order_msg(sv, order) + order_status_msg(order));
    // The master client hears of the order too.
    for (auto& s : order_receivers(desk_, order))
        if (s.get() != this) s->send_order(order);
    // Comes last, so every receiver knows the order before its execution arrives. The whole
    // quantity is filled at once: an order of 100 with fill_at 10.5 becomes one fill of 100 at
    // 10.5.
    if (placed.fill_at) push_fill(desk_, order.order_id, order.total_quantity, *placed.fill_at);
}

// The book decides and changes the order under one lock, together with the settings that shape the
// answer; the messages follow without it.
void TwsSession::on_cancel_order(const Request& f) {
    const auto order_id = parse_int(field(f, 2)).value_or(0);
    int sv = 0;
    TwsCancellation cancelled;
    CancelRefusalCodes codes{};
    bool pending_first = false;
    {
        std::lock_guard lk(desk_.mu);
        sv = version;
        codes = desk_.book.scenario().cancel_refusal;
        pending_first = desk_.book.scenario().pending_cancel_first;
        cancelled = desk_.book.cancel(order_id, client_id);
    }
    const auto id_text = std::to_string(order_id);
    const auto& order = cancelled.order;
    std::string status;  // what goes to the order's receivers
    switch (cancelled.outcome) {
        case TwsCancellation::Outcome::NotFound:
            // Another client's order is not found either: order ids belong to the client that placed them.
            if (codes == CancelRefusalCodes::Current)
                send(
                    error_msg(sv, order_id, 10147, "OrderId " + id_text + " that needs to be cancelled is not found."));
            else
                send(error_msg(sv, order_id, 135, "Can't find order with ID = " + id_text));
            return;
        case TwsCancellation::Outcome::NotCancellable:
            // The setting only selects which code and wording the refusal has; the order is left
            // alone either way.
            if (codes == CancelRefusalCodes::Current)
                send(error_msg(sv, order_id, 10148,
                               "OrderId " + id_text +
                                   " that needs to be cancelled cannot be cancelled, state: " + order.status + "."));
            else
                send(error_msg(sv, order_id, 161,
                               "Cancel attempted when order is not in a cancellable state. Order permId =" +
                                   std::to_string(order.perm_id)));
            return;
        case TwsCancellation::Outcome::Unanswered: return;
        case TwsCancellation::Outcome::PendingCancel: status = order_status_msg(order); break;
        case TwsCancellation::Outcome::Cancelled:
            if (pending_first) {
                // A changed copy, so receivers see PendingCancel followed by the final status in
                // the same send, while `order` keeps its real state.
                auto pending = order;
                pending.status = "PendingCancel";
                status += order_status_msg(pending);
            }
            status += order_status_msg(order);
            break;
    }
    // The other receivers get the status before the 202 is appended below, so only the client that
    // asked for the cancel sees that message.
    for (auto& s : order_receivers(desk_, order))
        if (s.get() != this) s->send(status);
    if (cancelled.outcome == TwsCancellation::Outcome::Cancelled)
        status += error_msg(sv, order_id, 202, "Order Canceled - reason:");
    send(status);
}

void TwsSession::on_matching_symbols(const Request& f) {
    const auto req_id = parse_int(field(f, 1)).value_or(0);
    std::vector<TwsSymbolSample> matches;
    int sv = 0;
    {
        std::lock_guard lk(desk_.mu);
        sv = version;
        matches = desk_.book.matching_symbols(field(f, 2));
    }
    // The pointers refer to elements of `matches`, which must not change or go away until the
    // message is built.
    std::vector<const TwsSymbolSample*> ptrs;
    for (const auto& m : matches) ptrs.push_back(&m);
    send(symbol_samples_msg(sv, req_id, ptrs));
}

void TwsSession::on_contract_details(const Request& f) {
    const auto req_id = parse_int(field(f, 2)).value_or(0);
    const auto con_id = parse_int(field(f, 3)).value_or(0);
    std::string out;
    int sv = 0;
    {
        std::lock_guard lk(desk_.mu);
        sv = version;
        TwsBook::ContractQuery query;
        query.con_id = con_id;
        // The query uses the contract id, symbol, type, exchange and currency, picked by their
        // place in the request; the fields between them are skipped.
        query.symbol = field(f, 4);
        query.sec_type = field(f, 5);
        query.exchange = field(f, 10);
        query.currency = field(f, 12);
        for (const auto& d : desk_.book.contract_details(query)) out += contract_details_msg(sv, req_id, d);
    }
    // The end marker is not added yet, so empty text means no contract matched. The client then
    // gets error 200 in place of rows and end marker.
    if (out.empty()) {
        send(error_msg(sv, req_id, 200, "No security definition has been found for the request"));
        return;
    }
    out += contract_details_end_msg(req_id);
    send(out);
}

// Returns shared pointers, so a session and its descriptor stay alive while the caller sends
// without the lock. A session may close in the meantime; its send() then just returns false.
std::vector<std::shared_ptr<TwsSession>> started_sessions(TwsDesk& desk) {
    std::vector<std::shared_ptr<TwsSession>> out;
    std::lock_guard lk(desk.mu);
    for (const auto& s : desk.sessions)
        if (s->started) out.push_back(s);
    return out;
}

// Locks desk.mu itself, so it must be called without it. The book decides by client id whether a
// session hears of the order.
std::vector<std::shared_ptr<TwsSession>> order_receivers(TwsDesk& desk, const TwsOrder& order) {
    std::vector<std::shared_ptr<TwsSession>> out;
    std::lock_guard lk(desk.mu);
    for (const auto& s : desk.sessions)
        if (s->started && desk.book.reaches(order, s->client_id)) out.push_back(s);
    return out;
}

namespace {

// Pushes one execution: to the order's receivers execDetails, openOrder, orderStatus, then the
// commission report; to every reqPositions subscriber the new position and to every follower of
// the account's updates its portfolio row; then P&L when the fill realized some.
void push_one_fill(TwsDesk& desk, const TwsFill& fill) {
    const auto& o = fill.order;
    for (auto& s : started_sessions(desk)) {
        int sv = 0;
        bool positions = false;
        bool receives = false;
        bool portfolio = false;
        {
            // The flags are copied per session and the messages built afterwards, so desk.mu is
            // free during the sends. A session that is no receiver may still get the position or
            // portfolio row.
            std::lock_guard lk(desk.mu);
            sv = s->version;
            positions = s->positions;
            receives = desk.book.reaches(o, s->client_id);
            portfolio = s->account_updates == fill.position.account;
        }
        std::string out;
        // The -1 stands where an answer to reqExecutions has its request id, as nobody asked for
        // this execution.
        if (receives)
            out = exec_details_msg(-1, o, fill.exec_id, fill.time, fill.quantity, fill.price) + open_order_msg(sv, o) +
                  order_status_msg(o) + commission_report_msg(fill.exec_id, fill.commission, o.contract.currency);
        if (positions) out += position_msg(fill.position);
        // Account updates tell every client that follows the account of the position's new size,
        // whoever placed the order (a size of 0: closed).
        if (portfolio) out += portfolio_msg(fill.position, fill.price);
        if (!out.empty()) s->send(out);
    }
    // An opening fill realizes 0 and leaves the P&L to the next tick.
    if (fill.realized != 0) push_pnl(desk);
}

}  // namespace

// False when the book makes no fill. Otherwise the book is already changed before the first
// message leaves, and the pushes work from the returned copy.
bool push_fill(TwsDesk& desk, int64_t order_id, double quantity, double price) {
    std::optional<TwsFill> fill;
    {
        std::lock_guard lk(desk.mu);
        fill = desk.book.fill(order_id, quantity, price);
    }
    if (!fill) return false;
    push_one_fill(desk, *fill);
    return true;
}

// `elapsed` is the time since the ticker started. The book applies all due fills under one lock,
// then they are pushed one by one in the order it returned them.
void push_due_fills(TwsDesk& desk, std::chrono::milliseconds elapsed) {
    std::vector<TwsFill> fills;
    {
        std::lock_guard lk(desk.mu);
        fills = desk.book.due_fills(elapsed);
    }
    for (const auto& fill : fills) push_one_fill(desk, fill);
}

void TwsSession::on_req_executions(const Request& f) {
    // reqExecutions: version, reqId, then the filter: clientId, account, time, symbol, secType,
    // exchange, side (an empty field or client id 0 matches anything).
    const auto req_id = parse_int(field(f, 2)).value_or(0);
    const auto filter_client = parse_int(field(f, 3)).value_or(0);
    const auto& account = field(f, 4);
    const auto& symbol = field(f, 6);
    const auto& side = field(f, 9);
    std::string out;
    {
        std::lock_guard lk(desk_.mu);
        for (const auto& e : desk_.book.executions()) {
            const auto& o = e.order;
            // As for the fills themselves: a client sees the executions of its own orders, the master all.
            if (!desk_.book.reaches(o, client_id)) continue;
            // A client id of 0 in the filter lets all clients pass, within what reaches() allowed
            // above.
            if (filter_client != 0 && o.client_id != filter_client) continue;
            if (!account.empty() && o.account != account) continue;
            if (!symbol.empty() && o.contract.symbol != symbol) continue;
            // Any action other than "BUY" counts as a sale: a filter of "SELL" also matches an
            // order whose action is "SSHORT".
            if (!side.empty() && side != (o.action == "BUY" ? "BUY" : "SELL")) continue;
            out += exec_details_msg(req_id, o, e.exec_id, e.time, e.quantity, e.price);
            out += commission_report_msg(e.exec_id, e.commission, o.contract.currency);
        }
    }
    // Sent even when nothing matched, so the client can tell that the answer is complete.
    out += exec_details_end_msg(req_id);
    send(out);
}

// Builds one message per subscription under the lock and sends after releasing it; a session with
// two subscriptions gets two. An account without values is skipped until it has some.
void push_pnl(TwsDesk& desk) {
    std::vector<std::pair<std::shared_ptr<TwsSession>, std::string>> sends;
    {
        std::lock_guard lk(desk.mu);
        const auto& values = desk.book.scenario().pnl;
        for (const auto& s : desk.sessions) {
            if (!s->started) continue;
            for (const auto& [req_id, account] : s->pnl)
                if (auto it = values.find(account); it != values.end())
                    sends.emplace_back(s, pnl_msg(req_id, it->second));
        }
    }
    for (auto& [s, bytes] : sends) s->send(bytes);
}

// Called by the clock thread about every 25 ms for each session; it collects what has come due
// under the lock and sends it in one piece.
void push_due(TwsDesk& desk, TwsSession& session) {
    const auto now = std::chrono::steady_clock::now();
    std::string out;
    {
        std::lock_guard lk(desk.mu);
        if (!session.started) return;
        const auto& scenario = desk.book.scenario();
        for (std::size_t i = 0; i < scenario.connection_notices.size(); ++i) {
            const auto& n = scenario.connection_notices[i];
            // Each notice goes out once per session: one set for 500 ms leaves at the first check
            // at or past that time, and its index in notices_sent holds it back afterwards.
            if (session.notices_sent.count(i) || now < session.started_at + n.after) continue;
            session.notices_sent.insert(i);
            out += error_msg(session.version, -1, n.code, n.text.empty() ? connection_notice_text(n.code) : n.text);
        }
        const auto interval = scenario.account_summary_interval;
        // An interval of 0 turns off the timed updates of both the summaries and the followed
        // account. Counting again from `now` avoids several updates in a row after a delay.
        if (interval.count() > 0 && now >= session.last_summary + interval) {
            session.last_summary = now;
            for (const auto& [req_id, tags] : session.summaries) {
                // Updates come as rows alone: the end marker only closes the first answer.
                for (const auto& row : summary_answer(scenario, desk.book.summary_rows(tags), tags))
                    out += account_summary_msg(req_id, row);
            }
            if (!session.account_updates.empty()) out += account_updates_answer(scenario, session.account_updates);
        }
    }
    if (!out.empty()) session.send(out);
}

}  // namespace quillon::sim::tws
