#include "tws/tws_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "tws/tws_messages.h"
#include "tws/tws_wire.h"

namespace quillon::sim::tws {

using namespace detail;

struct TwsServer::Connection {
    int number = 0;
    int fd = -1;
    std::thread thread;

    std::mutex write_mu;
    bool open = true;  // guarded by write_mu
    std::atomic<bool> finished{false};  // serve() has returned; the thread only needs joining

    // Guarded by the server's mu_.
    int client_id = -1;
    bool started = false;
    int version = 0;
    bool positions = false;
    std::map<int64_t, std::string> pnl;  // reqId -> account
    std::set<int64_t> summaries;

    ~Connection() {
        if (fd >= 0) ::close(fd);
    }

    // Writes one whole message; false once the connection is gone.
    bool send(const std::string& bytes) {
        std::lock_guard lk(write_mu);
        if (!open) return false;
        std::size_t off = 0;
        while (off < bytes.size()) {
            const auto n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                open = false;
                ::shutdown(fd, SHUT_RDWR);
                return false;
            }
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Shut down first, outside the lock: that also frees a send() blocked on a client that stopped reading.
    void close() {
        ::shutdown(fd, SHUT_RDWR);
        std::lock_guard lk(write_mu);
        open = false;
    }

    bool is_open() {
        std::lock_guard lk(write_mu);
        return open;
    }
};

namespace {

const std::string& field(const std::vector<std::string>& f, std::size_t i) {
    static const std::string kEmpty;
    return i < f.size() ? f[i] : kEmpty;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool is_open_status(const std::string& s) {
    return s != "Filled" && s != "Cancelled" && s != "ApiCancelled" && s != "Inactive";
}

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

TwsServer::TwsServer(TwsScenario scenario) : book_(std::move(scenario)) {
    next_order_id_ = book_.next_valid_id;
    for (auto& o : book_.open_orders) {
        if (o.perm_id == 0) o.perm_id = next_perm_id_++;
        next_order_id_ = std::max(next_order_id_, o.order_id + 1);
    }
}

TwsServer::~TwsServer() { stop(); }

std::optional<std::string> TwsServer::start(uint16_t port) {
    if (started_) return std::string("already started");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return std::string("socket: ") + std::strerror(errno);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        std::string err = std::string("bind 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
        ::close(listen_fd_);
        listen_fd_ = -1;
        return err;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);

    bool refuse = false;
    {
        std::lock_guard lk(mu_);
        refuse = book_.faults.refuse_connections;
    }
    // A bound socket that does not listen makes the kernel refuse connections to its port,
    // while keeping the port ours.
    if (!refuse) {
        if (::listen(listen_fd_, 16) < 0) {
            std::string err = std::string("listen: ") + std::strerror(errno);
            ::close(listen_fd_);
            listen_fd_ = -1;
            return err;
        }
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    {
        std::lock_guard lk(tick_mu_);
        stopping_ = false;
    }
    ticker_thread_ = std::thread([this] { ticker_loop(); });
    started_ = true;
    return std::nullopt;
}

void TwsServer::stop() {
    if (!started_) return;
    started_ = false;
    {
        std::lock_guard lk(tick_mu_);
        stopping_ = true;
    }
    tick_cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);  // wakes a blocked accept()
    if (accept_thread_.joinable()) accept_thread_.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
    if (ticker_thread_.joinable()) ticker_thread_.join();
    std::vector<std::shared_ptr<Connection>> conns;
    {
        std::lock_guard lk(mu_);
        conns = conns_;
    }
    for (auto& c : conns) c->close();
    for (auto& c : conns)
        if (c->thread.joinable()) c->thread.join();
}

void TwsServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // the listening socket was shut down
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bool reset = false;
        {
            std::lock_guard lk(mu_);
            reset = book_.faults.reset_on_accept;
        }
        if (reset) {
            linger lg{1, 0};  // close with RST instead of FIN
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            ::close(fd);
            continue;
        }
        auto conn = std::make_shared<Connection>();
        conn->fd = fd;
        std::vector<std::shared_ptr<Connection>> done;
        {
            std::lock_guard lk(mu_);
            conn->number = ++connection_count_;
            // Forget connections that have ended, so a long-running server does not pile up sockets.
            auto ended = std::stable_partition(conns_.begin(), conns_.end(),
                                               [](const auto& c) { return !c->finished.load(); });
            done.assign(ended, conns_.end());
            conns_.erase(ended, conns_.end());
            conns_.push_back(conn);
        }
        for (auto& c : done)
            if (c->thread.joinable()) c->thread.join();
        conn->thread = std::thread([this, conn] { serve(conn); });
    }
}

void TwsServer::record(const Connection& conn, int message_id, std::vector<std::string> fields) {
    int client_id = -1;
    {
        std::lock_guard lk(mu_);
        client_id = conn.client_id;
    }
    if (message_id == in::kStartApi) client_id = static_cast<int>(parse_int(field(fields, 2)).value_or(-1));
    {
        std::lock_guard lk(log_mu_);
        log_.push_back(TwsLogEntry{conn.number, client_id, message_id, std::move(fields)});
    }
    log_cv_.notify_all();
}

void TwsServer::serve(const std::shared_ptr<Connection>& conn) {
    std::string hello_buf;
    bool hello_done = false;
    bool silent = false;  // no_handshake_reply: record what comes, answer nothing
    FrameSplitter frames;
    char buf[8192];
    for (;;) {
        const auto n = ::recv(conn->fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!hello_done) {
            hello_buf.append(buf, static_cast<std::size_t>(n));
            const auto r = parse_hello(hello_buf);
            if (r.status == HelloStatus::NeedMore) continue;
            if (r.status == HelloStatus::Bad) {
                record(*conn, kHandshakeMessageId, {"?", r.problem});
                break;
            }
            hello_done = true;
            record(*conn, kHandshakeMessageId, {"API", r.hello.raw});
            frames.feed(std::string_view(hello_buf).substr(r.consumed));

            TwsFaults faults;
            int server_max = 0;
            std::string time;
            {
                std::lock_guard lk(mu_);
                faults = book_.faults;
                server_max = std::min(book_.server_version, kMaxServerVersion);
                time = book_.connection_time;
            }
            if (faults.reply_delay.count() > 0) std::this_thread::sleep_for(faults.reply_delay);
            int sv = 0;
            if (faults.force_server_version) {
                sv = *faults.force_server_version;
            } else if (r.hello.min_version > server_max) {
                break;  // nothing in common: close without a reply
            } else {
                sv = std::min(r.hello.max_version, server_max);
            }
            {
                std::lock_guard lk(mu_);
                conn->version = sv;
                last_version_ = sv;
            }
            silent = faults.no_handshake_reply;
            if (silent) {
                // Read on and answer nothing.
            } else if (faults.garbage == GarbageMode::InsteadOfHandshakeReply) {
                conn->send(Fields().add("garbage").add("\x01\x02\x03").framed());
            } else {
                conn->send(handshake_reply(sv, time));
            }
            if (faults.close_after_handshake && !silent) break;
        } else {
            frames.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        while (auto payload = frames.next()) {
            auto fields = split_fields(*payload);
            if (silent) {
                const int id = fields.empty() ? 0 : static_cast<int>(parse_int(fields[0]).value_or(0));
                record(*conn, id, std::move(fields));
                continue;
            }
            handle(conn, std::move(fields));
            if (!conn->is_open()) break;
        }
        if (frames.oversize() || !conn->is_open()) break;
    }
    conn->close();
    {
        std::lock_guard lk(mu_);
        conn->started = false;
        conn->pnl.clear();
        conn->summaries.clear();
        conn->positions = false;
    }
    conn->finished = true;
}

void TwsServer::handle(const std::shared_ptr<Connection>& conn, std::vector<std::string> f) {
    const int id = f.empty() ? 0 : static_cast<int>(parse_int(f[0]).value_or(0));
    record(*conn, id, f);

    TwsFaults faults;
    bool started = false;
    {
        std::lock_guard lk(mu_);
        faults = book_.faults;
        started = conn->started;
    }
    if (faults.close_on_request.count(id)) {
        conn->close();
        return;
    }
    if (faults.ignore_requests.count(id)) return;
    if (!started && id != in::kStartApi) return;  // TWS serves nothing before startApi
    if (faults.reply_delay.count() > 0) std::this_thread::sleep_for(faults.reply_delay);

    switch (id) {
    case in::kStartApi:
        on_start_api(conn, f);
        break;
    case in::kReqIds: {
        int64_t next = 0;
        {
            std::lock_guard lk(mu_);
            next = next_order_id_;
        }
        conn->send(next_valid_id_msg(next));
        break;
    }
    case in::kReqManagedAccts: {
        std::vector<std::string> accounts;
        {
            std::lock_guard lk(mu_);
            accounts = book_.managed_accounts;
        }
        conn->send(managed_accounts_msg(accounts));
        break;
    }
    case in::kReqAccountSummary: {
        const auto req_id = parse_int(field(f, 2)).value_or(0);
        const auto tags = split_commas(field(f, 4));
        const std::set<std::string> wanted(tags.begin(), tags.end());
        // A "$LEDGER..." group asks for the per-currency cash tags, whose names vary: send every row then.
        const bool ledger = std::any_of(tags.begin(), tags.end(), [](const std::string& t) {
            return t.rfind("$LEDGER", 0) == 0;
        });
        std::string out;
        {
            std::lock_guard lk(mu_);
            conn->summaries.insert(req_id);
            for (const auto& row : book_.account_summary)
                if (ledger || wanted.count(row.tag)) out += account_summary_msg(req_id, row);
        }
        out += account_summary_end_msg(req_id);
        conn->send(out);
        break;
    }
    case in::kCancelAccountSummary: {
        std::lock_guard lk(mu_);
        conn->summaries.erase(parse_int(field(f, 2)).value_or(0));
        break;
    }
    case in::kReqPositions: {
        if (faults.positions_fault != PositionsFault::None) {
            serve_broken_positions(*conn, faults);
            break;
        }
        std::string out;
        {
            std::lock_guard lk(mu_);
            conn->positions = true;
            for (const auto& p : book_.positions) out += position_msg(p);
        }
        out += position_end_msg();
        conn->send(out);
        break;
    }
    case in::kCancelPositions: {
        std::lock_guard lk(mu_);
        conn->positions = false;
        break;
    }
    case in::kReqAllOpenOrders: {
        std::vector<TwsOrder> orders;
        {
            std::lock_guard lk(mu_);
            for (const auto& o : book_.open_orders)
                if (is_open_status(o.status)) orders.push_back(o);
        }
        for (const auto& o : orders) send_order(*conn, o);
        conn->send(open_order_end_msg());
        break;
    }
    case in::kReqPnL: {
        const auto req_id = parse_int(field(f, 1)).value_or(0);
        const auto& account = field(f, 2);
        std::optional<TwsPnl> now;
        {
            std::lock_guard lk(mu_);
            conn->pnl[req_id] = account;  // an account without values stays silent until it gets some
            if (auto it = book_.pnl.find(account); it != book_.pnl.end()) now = it->second;
        }
        if (now) conn->send(pnl_msg(req_id, *now));
        break;
    }
    case in::kCancelPnL: {
        std::lock_guard lk(mu_);
        conn->pnl.erase(parse_int(field(f, 1)).value_or(0));
        break;
    }
    case in::kReqMatchingSymbols:
        on_matching_symbols(*conn, f);
        break;
    case in::kReqContractDetails:
        on_contract_details(*conn, f);
        break;
    case in::kPlaceOrder:
        on_place_order(*conn, f);
        break;
    case in::kCancelOrder:
        on_cancel_order(*conn, f);
        break;
    default:
        break;  // recorded; requests this simulator does not serve get no answer
    }
}

void TwsServer::serve_broken_positions(Connection& conn, const TwsFaults& faults) {
    std::vector<std::string> rows;
    {
        std::lock_guard lk(mu_);
        for (const auto& p : book_.positions) rows.push_back(position_msg(p));
        if (rows.empty()) {
            TwsPosition p;
            p.account = book_.managed_accounts.empty() ? "DU1234567" : book_.managed_accounts.front();
            p.contract.con_id = 265598;
            p.contract.symbol = "AAPL";
            p.contract.sec_type = "STK";
            p.contract.exchange = "NASDAQ";
            p.contract.currency = "USD";
            p.position = 1;
            p.avg_cost = 100;
            rows.push_back(position_msg(p));
        }
    }
    if (faults.positions_fault == PositionsFault::Cut) {
        conn.send(rows.front());
        conn.close();
        return;
    }
    // Whole batches of rows for a flood: one send per row would measure our own syscalls.
    std::string batch;
    if (faults.positions_fault == PositionsFault::Flood)
        while (batch.size() < 64 * 1024)
            for (const auto& r : rows) batch += r;
    for (std::size_t i = 0;; ++i) {
        if (!conn.send(faults.positions_fault == PositionsFault::Flood ? batch : rows[i % rows.size()])) return;
        if (faults.positions_fault == PositionsFault::Trickle) {
            // Wakes up often to notice a client that went away or a server that stops.
            const auto until = std::chrono::steady_clock::now() + faults.positions_fault_interval;
            while (std::chrono::steady_clock::now() < until) {
                // POLLRDHUP: the client closed its side, even with its last requests still unread.
                pollfd p{conn.fd, POLLRDHUP, 0};
                if (!conn.is_open() || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
}

void TwsServer::on_start_api(const std::shared_ptr<Connection>& conn, const std::vector<std::string>& f) {
    const int client_id = static_cast<int>(parse_int(field(f, 2)).value_or(0));
    bool duplicate = false;
    TwsFaults faults;
    std::vector<std::string> accounts;
    int64_t next = 0;
    int sv = 0;
    {
        std::lock_guard lk(mu_);
        for (const auto& other : conns_)
            if (other != conn && other->started && other->client_id == client_id && other->is_open()) duplicate = true;
        faults = book_.faults;
        duplicate = duplicate || faults.taken_client_ids.count(client_id) > 0;
        sv = conn->version;
        if (!duplicate) {
            conn->client_id = client_id;
            conn->started = true;
        }
        accounts = book_.managed_accounts;
        next = next_order_id_;
    }
    if (duplicate) {
        if (faults.duplicate_client_id_error)
            conn->send(error_msg(sv, -1, 326,
                                 "Unable to connect as the client id is already in use. Retry with a unique client id."));
        conn->close();
        return;
    }
    std::string burst;
    if (faults.close_after_managed_accounts) {
        conn->send(managed_accounts_msg(accounts));
        conn->close();
        return;
    }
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
    switch (faults.garbage) {
    case GarbageMode::UndecodableAfterStart:
        burst += Fields().add("5").add("17").add("nonsense").framed();  // an openOrder cut short
        break;
    case GarbageMode::OversizeAfterStart:
        burst += std::string("\x7f\xff\xff\xff", 4) + "junk";
        break;
    default:
        break;
    }
    conn->send(burst);
}

void TwsServer::send_order(Connection& conn, const TwsOrder& o) {
    int sv = 0;
    {
        std::lock_guard lk(mu_);
        sv = conn.version;
    }
    switch (o.status_timing) {
    case StatusTiming::AfterOpenOrder:
        conn.send(open_order_msg(sv, o) + order_status_msg(o));
        break;
    case StatusTiming::BeforeOpenOrder:
        conn.send(order_status_msg(o) + open_order_msg(sv, o));
        break;
    case StatusTiming::Never:
        conn.send(open_order_msg(sv, o));
        break;
    }
}

void TwsServer::on_place_order(Connection& conn, const std::vector<std::string>& f) {
    const auto order_id = parse_int(field(f, 1));
    int sv = 0;
    {
        std::lock_guard lk(mu_);
        sv = conn.version;
    }
    if (!order_id) {
        conn.send(error_msg(sv, -1, 320, "Error reading request. Invalid order id."));
        return;
    }
    // The fields up to the account sit at fixed places for every order without combo legs.
    TwsOrder o;
    o.order_id = *order_id;
    auto& c = o.contract;
    c.con_id = parse_int(field(f, 2)).value_or(0);
    c.symbol = field(f, 3);
    c.sec_type = field(f, 4);
    c.last_trade_date = field(f, 5);
    c.strike = parse_double(field(f, 6)).value_or(0);
    c.right = field(f, 7);
    c.multiplier = field(f, 8);
    c.exchange = field(f, 9);
    c.primary_exchange = field(f, 10);
    c.currency = field(f, 11);
    c.local_symbol = field(f, 12);
    c.trading_class = field(f, 13);
    o.action = field(f, 16);
    o.total_quantity = parse_double(field(f, 17)).value_or(0);
    o.order_type = field(f, 18);
    o.lmt_price = parse_double(field(f, 19));
    o.aux_price = parse_double(field(f, 20));
    o.tif = field(f, 21);
    o.account = field(f, 23);
    o.order_ref = field(f, 26);
    o.parent_id = parse_int(field(f, 28)).value_or(0);
    o.outside_rth = parse_int(field(f, 33)).value_or(0) != 0;

    std::optional<std::string> reject;
    bool duplicate = false;
    bool fill_now = false;
    double fill_price = 100;
    {
        std::lock_guard lk(mu_);
        o.client_id = conn.client_id;
        reject = book_.reject_orders;
        if (auto it = book_.reject_symbols.find(c.symbol); !reject && it != book_.reject_symbols.end())
            reject = it->second;
        // TWS resolves the contract: fill in what the client left out from what we know of the symbol.
        for (const auto& d : book_.contract_details) {
            if (upper(d.contract.symbol) == upper(c.symbol) && d.contract.sec_type == c.sec_type) {
                if (c.con_id == 0) c.con_id = d.contract.con_id;
                if (c.local_symbol.empty()) c.local_symbol = d.contract.local_symbol;
                if (c.trading_class.empty()) c.trading_class = d.contract.trading_class;
                if (c.primary_exchange.empty()) c.primary_exchange = d.contract.primary_exchange;
                break;
            }
        }
        if (c.con_id == 0)
            for (const auto& p : book_.positions)
                if (p.contract.symbol == c.symbol && p.contract.con_id != 0) {
                    c.con_id = p.contract.con_id;
                    break;
                }
        auto it = std::find_if(book_.open_orders.begin(), book_.open_orders.end(),
                               [&](const TwsOrder& x) { return x.order_id == o.order_id; });
        if (!reject && it != book_.open_orders.end()) {
            if (is_open_status(it->status) && it->client_id == o.client_id) {
                // Same id, still working, same client: TWS treats it as a modification.
                o.perm_id = it->perm_id;
                o.status = it->status;
                o.filled = it->filled;
                o.avg_fill_price = it->avg_fill_price;
                *it = o;
            } else {
                duplicate = true;
            }
        } else if (!reject) {
            o.perm_id = next_perm_id_++;
            o.status = book_.placed_order_status;
            book_.open_orders.push_back(o);
            next_order_id_ = std::max(next_order_id_, o.order_id + 1);
            fill_now = book_.fill_market_orders && o.order_type == "MKT";
            if (auto p = book_.fill_prices.find(c.symbol); p != book_.fill_prices.end()) fill_price = p->second;
        }
    }
    if (reject) {
        conn.send(error_msg(sv, o.order_id, 201, "Order rejected - reason:" + *reject));
        return;
    }
    if (duplicate) {
        conn.send(error_msg(sv, o.order_id, 103, "Duplicate order ID"));
        return;
    }
    conn.send(open_order_msg(sv, o) + order_status_msg(o));
    if (fill_now) fill_order(o.order_id, o.total_quantity, fill_price);
}

void TwsServer::on_cancel_order(Connection& conn, const std::vector<std::string>& f) {
    const auto order_id = parse_int(field(f, 2)).value_or(0);
    int sv = 0;
    std::optional<TwsOrder> found;
    CancelRefusalCodes codes{};
    bool pending_first = false;
    {
        std::lock_guard lk(mu_);
        sv = conn.version;
        codes = book_.cancel_refusal;
        pending_first = book_.pending_cancel_first;
        for (auto& o : book_.open_orders)
            if (o.order_id == order_id) {
                found = o;
                if (is_open_status(o.status)) o.status = "Cancelled";
                break;
            }
    }
    const auto id_text = std::to_string(order_id);
    if (!found) {
        if (codes == CancelRefusalCodes::Current)
            conn.send(error_msg(sv, order_id, 10147, "OrderId " + id_text + " that needs to be cancelled is not found."));
        else
            conn.send(error_msg(sv, order_id, 135, "Can't find order with ID = " + id_text));
        return;
    }
    if (!is_open_status(found->status)) {
        if (codes == CancelRefusalCodes::Current)
            conn.send(error_msg(sv, order_id, 10148,
                                "OrderId " + id_text + " that needs to be cancelled cannot be cancelled, state: " +
                                    found->status + "."));
        else
            conn.send(error_msg(sv, order_id, 161,
                                "Cancel attempted when order is not in a cancellable state. Order permId =" +
                                    std::to_string(found->perm_id)));
        return;
    }
    std::string out;
    if (pending_first) {
        auto pending = *found;
        pending.status = "PendingCancel";
        out += order_status_msg(pending);
    }
    found->status = "Cancelled";
    out += order_status_msg(*found);
    out += error_msg(sv, order_id, 202, "Order Canceled - reason:");
    conn.send(out);
}

void TwsServer::on_matching_symbols(Connection& conn, const std::vector<std::string>& f) {
    const auto req_id = parse_int(field(f, 1)).value_or(0);
    const auto pattern = upper(field(f, 2));
    std::vector<TwsSymbolSample> matches;
    int sv = 0;
    {
        std::lock_guard lk(mu_);
        sv = conn.version;
        for (const auto& s : book_.symbol_samples) {
            if (matches.size() >= 16) break;  // TWS returns at most 16
            const bool by_symbol = upper(s.contract.symbol).rfind(pattern, 0) == 0;
            const bool by_name = !pattern.empty() && upper(s.description).find(pattern) != std::string::npos;
            if (by_symbol || by_name) matches.push_back(s);
        }
    }
    std::vector<const TwsSymbolSample*> ptrs;
    for (const auto& m : matches) ptrs.push_back(&m);
    conn.send(symbol_samples_msg(sv, req_id, ptrs));
}

void TwsServer::on_contract_details(Connection& conn, const std::vector<std::string>& f) {
    const auto req_id = parse_int(field(f, 2)).value_or(0);
    const auto con_id = parse_int(field(f, 3)).value_or(0);
    const auto symbol = upper(field(f, 4));
    const auto& sec_type = field(f, 5);
    const auto& currency = field(f, 12);
    std::string out;
    int sv = 0;
    {
        std::lock_guard lk(mu_);
        sv = conn.version;
        for (const auto& d : book_.contract_details) {
            const auto& c = d.contract;
            const bool match = con_id != 0 ? c.con_id == con_id
                                           : upper(c.symbol) == symbol && (sec_type.empty() || c.sec_type == sec_type) &&
                                                 (currency.empty() || c.currency == currency);
            if (match) out += contract_details_msg(sv, req_id, d);
        }
    }
    if (out.empty()) {
        conn.send(error_msg(sv, req_id, 200, "No security definition has been found for the request"));
        return;
    }
    out += contract_details_end_msg(req_id);
    conn.send(out);
}

void TwsServer::ticker_loop() {
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        // The period is read under tick_mu_ so a change announced by update() cannot slip by.
        std::unique_lock lk(tick_mu_);
        if (stopping_) return;
        std::chrono::milliseconds interval{0};
        {
            std::lock_guard book_lk(mu_);
            interval = book_.pnl_interval;
        }
        if (interval.count() <= 0) {
            tick_cv_.wait(lk);
            continue;
        }
        if (tick_cv_.wait_until(lk, last + interval) == std::cv_status::timeout) {
            lk.unlock();
            last = std::chrono::steady_clock::now();
            push_pnl();
        }
    }
}

std::vector<std::shared_ptr<TwsServer::Connection>> TwsServer::started_connections() const {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard lk(mu_);
    for (const auto& c : conns_)
        if (c->started) out.push_back(c);
    return out;
}

void TwsServer::push_pnl() {
    std::vector<std::pair<std::shared_ptr<Connection>, std::string>> sends;
    {
        std::lock_guard lk(mu_);
        for (const auto& c : conns_) {
            if (!c->started) continue;
            for (const auto& [req_id, account] : c->pnl)
                if (auto it = book_.pnl.find(account); it != book_.pnl.end())
                    sends.emplace_back(c, pnl_msg(req_id, it->second));
        }
    }
    for (auto& [c, bytes] : sends) c->send(bytes);
}

void TwsServer::send_to_started(const std::string& bytes, std::optional<int> client_id) {
    for (auto& c : started_connections()) {
        int cid = 0;
        {
            std::lock_guard lk(mu_);
            cid = c->client_id;
        }
        if (!client_id || *client_id == cid) c->send(bytes);
    }
}

bool TwsServer::push_order(int64_t order_id) {
    auto o = order(order_id);
    if (!o) return false;
    for (auto& c : started_connections()) send_order(*c, *o);
    return true;
}

bool TwsServer::push_order_status(int64_t order_id) {
    auto o = order(order_id);
    if (!o) return false;
    send_to_started(order_status_msg(*o));
    return true;
}

bool TwsServer::push_open_order(int64_t order_id) {
    auto o = order(order_id);
    if (!o) return false;
    for (auto& c : started_connections()) {
        int sv = 0;
        {
            std::lock_guard lk(mu_);
            sv = c->version;
        }
        c->send(open_order_msg(sv, *o));
    }
    return true;
}

bool TwsServer::fill_order(int64_t order_id, double quantity, double price) {
    TwsOrder o;
    std::optional<TwsPosition> moved;
    std::string exec_id;
    double realized = 0;
    {
        std::lock_guard lk(mu_);
        auto it = std::find_if(book_.open_orders.begin(), book_.open_orders.end(),
                               [&](const TwsOrder& x) { return x.order_id == order_id; });
        if (it == book_.open_orders.end()) return false;
        const double before = it->filled;
        it->filled = before + quantity;
        it->avg_fill_price = it->filled > 0 ? (it->avg_fill_price * before + price * quantity) / it->filled : 0;
        it->last_fill_price = price;
        it->remaining = std::max(0.0, it->total_quantity - it->filled);
        it->status = *it->remaining <= 0 ? "Filled" : "Submitted";
        o = *it;
        exec_id = "0000e0d5." + std::to_string(next_exec_++) + ".01.01";

        // The account's position moves by the signed fill.
        const double signed_qty = o.action == "BUY" ? quantity : -quantity;
        auto pos = std::find_if(book_.positions.begin(), book_.positions.end(), [&](const TwsPosition& p) {
            return p.account == o.account && (o.contract.con_id != 0 ? p.contract.con_id == o.contract.con_id
                                                                     : p.contract.symbol == o.contract.symbol);
        });
        if (pos == book_.positions.end()) {
            TwsPosition p;
            p.account = o.account;
            p.contract = o.contract;
            if (!o.contract.primary_exchange.empty()) p.contract.exchange = o.contract.primary_exchange;
            book_.positions.push_back(p);
            pos = std::prev(book_.positions.end());
        }
        const double old_qty = pos->position;
        const double new_qty = old_qty + signed_qty;
        if (old_qty != 0 && (old_qty > 0) != (signed_qty > 0)) {
            // What the closing part of the fill gains or loses against the average cost is realized.
            const double closed = std::min(std::abs(signed_qty), std::abs(old_qty));
            realized = (price - pos->avg_cost) * closed * (old_qty > 0 ? 1 : -1);
        }
        move_account_figures(o.account, signed_qty * price, realized);
        if (old_qty == 0 || (old_qty > 0) != (new_qty > 0)) {
            pos->avg_cost = new_qty == 0 ? pos->avg_cost : price;  // opened or flipped
        } else if (std::abs(new_qty) > std::abs(old_qty)) {
            pos->avg_cost = (std::abs(old_qty) * pos->avg_cost + quantity * price) / std::abs(new_qty);
        }
        pos->position = new_qty;
        moved = *pos;
    }
    const std::string time = "20250101  12:00:01";
    const double commission = std::max(1.0, 0.005 * quantity);
    for (auto& c : started_connections()) {
        int sv = 0;
        bool positions = false;
        {
            std::lock_guard lk(mu_);
            sv = c->version;
            positions = c->positions;
        }
        std::string out = exec_details_msg(o, exec_id, time, quantity, price) +
                          commission_report_msg(exec_id, commission, o.contract.currency) + order_status_msg(o) +
                          open_order_msg(sv, o);
        if (positions && moved) out += position_msg(*moved);
        c->send(out);
    }
    if (realized != 0) push_pnl();
    return true;
}

void TwsServer::move_account_figures(const std::string& account, double traded_value, double realized) {
    // Buying spends cash and selling brings it in.
    for (auto& row : book_.account_summary) {
        if (row.account != account || (row.tag != "AvailableFunds" && row.tag != "TotalCashValue")) continue;
        char* end = nullptr;
        const double value = std::strtod(row.value.c_str(), &end);
        if (row.value.empty() || *end) continue;  // a value that is not a number stays as the scenario wrote it
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", value - traded_value);
        row.value = text;
    }
    if (auto it = book_.pnl.find(account); it != book_.pnl.end() && realized != 0) {
        it->second.realized = it->second.realized.value_or(0) + realized;
        it->second.daily = it->second.daily.value_or(0) + realized;
    }
}

void TwsServer::push_raw(const std::vector<std::string>& fields, std::optional<int> client_id) {
    Fields f;
    for (const auto& x : fields) f.add(x);
    send_to_started(f.framed(), client_id);
}

void TwsServer::close_connections() {
    std::vector<std::shared_ptr<Connection>> conns;
    {
        std::lock_guard lk(mu_);
        conns = conns_;
    }
    for (auto& c : conns) c->close();
}

int TwsServer::open_connections() const {
    std::vector<std::shared_ptr<Connection>> conns;
    {
        std::lock_guard lk(mu_);
        conns = conns_;
    }
    int n = 0;
    for (auto& c : conns) n += c->is_open() ? 1 : 0;
    return n;
}

int TwsServer::last_negotiated_version() const {
    std::lock_guard lk(mu_);
    return last_version_;
}

std::vector<TwsLogEntry> TwsServer::log() const {
    std::lock_guard lk(log_mu_);
    return log_;
}

std::vector<TwsLogEntry> TwsServer::messages(int message_id) const {
    std::vector<TwsLogEntry> out;
    std::lock_guard lk(log_mu_);
    for (const auto& e : log_)
        if (e.message_id == message_id) out.push_back(e);
    return out;
}

bool TwsServer::wait_for_message(int message_id, std::chrono::milliseconds timeout, std::size_t count) const {
    std::unique_lock lk(log_mu_);
    return log_cv_.wait_for(lk, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const TwsLogEntry& e) {
                   return e.message_id == message_id;
               })) >= count;
    });
}

void TwsServer::clear_log() {
    std::lock_guard lk(log_mu_);
    log_.clear();
}

void TwsServer::update(const std::function<void(TwsScenario&)>& change) {
    {
        std::lock_guard lk(mu_);
        change(book_);
        for (auto& o : book_.open_orders)
            if (o.perm_id == 0) o.perm_id = next_perm_id_++;
    }
    {
        std::lock_guard lk(tick_mu_);  // the P&L period may have changed
    }
    tick_cv_.notify_all();
}

TwsScenario TwsServer::book() const {
    std::lock_guard lk(mu_);
    return book_;
}

std::optional<TwsOrder> TwsServer::order(int64_t order_id) const {
    std::lock_guard lk(mu_);
    for (const auto& o : book_.open_orders)
        if (o.order_id == order_id) return o;
    return std::nullopt;
}

}  // namespace quillon::sim::tws
