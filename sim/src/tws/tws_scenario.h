// The world a simulated TWS serves: accounts, positions, orders, account values, P&L,
// symbol data, and switches that make it misbehave. Plain values, filled by tests or
// loaded from JSON; the server copies it at start and keeps its own live book from then on.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillon::sim::tws {

// The contract fields TWS carries in positions, orders and lookups.
struct TwsContract {
    int64_t con_id = 0;
    std::string symbol;
    std::string sec_type = "STK";
    std::string last_trade_date;  // lastTradeDateOrContractMonth
    double strike = 0;
    std::string right;
    std::string multiplier;
    std::string exchange = "SMART";
    std::string primary_exchange;
    std::string currency = "USD";
    std::string local_symbol;
    std::string trading_class;
};

struct TwsPosition {
    std::string account;
    TwsContract contract;
    double position = 0;  // signed; 0 is a closed position TWS still reports
    double avg_cost = 0;
};

// When the orderStatus of an open order goes out relative to its openOrder.
enum class StatusTiming { AfterOpenOrder, BeforeOpenOrder, Never };

// A fill the simulator makes of a book order by itself, `after` the server started; 0: made before
// the server starts, so that it is among the day's executions (reqExecutions) from the first
// connection on. Lets a test watch an order fill in parts, or another client's order change.
struct TwsScheduledFill {
    std::chrono::milliseconds after{0};
    double quantity = 0;
    double price = 0;
};

struct TwsOrder {
    int64_t order_id = 0;
    TwsContract contract;
    std::string action = "BUY";
    double total_quantity = 0;
    std::string order_type = "LMT";
    std::optional<double> lmt_price;  // none: sent as 0 like TWS does for unused prices
    std::optional<double> aux_price;
    std::string tif = "DAY";
    std::string account;
    std::string order_ref;
    bool outside_rth = false;
    int client_id = 0;    // the API client that owns the order; 0 for orders entered in TWS (order id 0)
    int64_t perm_id = 0;  // 0: the server makes one up
    int64_t parent_id = 0;
    std::string status = "Submitted";  // orderState.status and orderStatus.status
    double filled = 0;
    std::optional<double> remaining;  // none: total_quantity - filled
    double avg_fill_price = 0;
    double last_fill_price = 0;
    std::string why_held;
    StatusTiming status_timing = StatusTiming::AfterOpenOrder;
    std::vector<TwsScheduledFill> fills;  // in the order they are made
};

struct TwsSummaryRow {
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;  // empty for non-monetary tags
};

// One account's P&L; none goes out as the max-double "no value" marker.
struct TwsPnl {
    std::optional<double> daily;
    std::optional<double> unrealized;
    std::optional<double> realized;
};

struct TwsSymbolSample {
    TwsContract contract;  // con_id, symbol, sec_type, primary_exchange, currency are sent
    std::vector<std::string> derivative_sec_types;
    std::string description;  // only sent to clients at server version 176
    std::string issuer_id;
};

struct TwsContractDetails {
    TwsContract contract;
    std::string market_name;
    double min_tick = 0.01;
    std::string order_types = "ACTIVETIM,AD,ADJUST,LMT,MKT";
    std::string valid_exchanges = "SMART,NASDAQ,NYSE";
    int price_magnifier = 1;
    int64_t under_con_id = 0;
    std::string long_name;
    std::string contract_month;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string time_zone_id = "US/Eastern";
    std::string trading_hours;  // ";"-separated day entries
    std::string liquid_hours;
    std::vector<std::pair<std::string, std::string>> sec_ids;  // e.g. {"ISIN", "US0378331005"}
    int agg_group = 1;
    std::string market_rule_ids = "26";
    std::string stock_type = "COMMON";
    std::string min_size = "0.0001";
    std::string size_increment = "0.0001";
    std::string suggested_size_increment = "100";
};

// Ways the server misbehaves, for testing how a client copes.
enum class GarbageMode {
    None,
    InsteadOfHandshakeReply,  // plain text where the server version frame belongs
    UndecodableAfterStart,    // a truncated openOrder right after the start-up burst
    OversizeAfterStart,       // a frame header announcing 2 GiB right after the start-up burst
};

// How the answer to reqPositions misbehaves. Every mode repeats the book's positions (a made-up
// one of the first managed account when the book has none) and never sends positionEnd.
enum class PositionsFault {
    None,
    Flood,    // rows without pause until the client goes away
    Trickle,  // one row per positions_fault_interval until the client goes away
    Cut,      // the first row, then the connection closes
};

// Which codes a refused cancellation carries: current TWS builds or IB's older table.
enum class CancelRefusalCodes { Current, Legacy };  // 10147 / 10148  or  135 / 161

// How TWS answers the cancelOrder of a working order the client owns.
enum class CancelAnswer {
    Cancelled,      // orderStatus Cancelled (PendingCancel first with pending_cancel_first) and notice 202
    PendingCancel,  // orderStatus PendingCancel and nothing more: the exchange has not confirmed
    Silent,         // no answer at all; the order keeps working
};

// An informational notice TWS sends as an error message about an order; it refuses nothing.
struct TwsNotice {
    int code = 0;
    std::string text;
};

// A notice about TWS's own connection to IB's servers (errMsg with id -1: 1100 lost, 1101 restored
// with market data lost, 1102 restored with data kept, 2110 broken and being restored), sent
// `after` a connection's startApi. An empty text takes TWS's usual wording of the code.
struct TwsTimedNotice {
    std::chrono::milliseconds after{0};
    int code = 0;
    std::string text;
};

struct TwsFaults {
    bool refuse_connections = false;            // the port is bound but not listening
    bool reset_on_accept = false;               // accept, then reset the connection at once
    bool no_handshake_reply = false;            // accept and read, but never answer the opening bytes
    bool close_after_handshake = false;         // close right after the server version reply
    bool close_after_managed_accounts = false;  // send managedAccounts after startApi, then close
    std::optional<int> force_server_version;    // reply with this version whatever the client asks
    GarbageMode garbage = GarbageMode::None;
    bool duplicate_client_id_error = true;     // send 326 before closing a duplicate; false: just close
    std::set<int> taken_client_ids;            // startApi with one of these ids is refused as a duplicate
    std::set<int> close_on_request;            // close the connection when one of these message ids arrives
    std::set<int> ignore_requests;             // record, but never answer, these message ids
    std::chrono::milliseconds reply_delay{0};  // wait this long before answering each request
    bool send_farm_notices = true;             // 2104/2106/2158 after the start-up burst
    bool next_valid_id_first = false;          // nextValidId before managedAccounts at start-up
    PositionsFault positions_fault = PositionsFault::None;
    std::chrono::milliseconds positions_fault_interval{1000};  // the pause between two Trickle rows
    // A TWS that stops answering with its socket open: from `freeze_after` past a connection's
    // startApi it writes nothing more (requests are still read and logged), for `freeze_for`
    // (0: for good), then it answers again.
    std::optional<std::chrono::milliseconds> freeze_after;
    std::chrono::milliseconds freeze_for{0};
    // TWS's daily restart: `restart_after` past the server's start every connection closes and
    // the port refuses connections for `restart_down`, then accepts them again.
    std::optional<std::chrono::milliseconds> restart_after;
    std::chrono::milliseconds restart_down{3000};
};

struct TwsScenario {
    int server_version = 176;  // highest version the server speaks; layouts exist for 164..176
    std::string connection_time = "20250101 12:00:00 EST";
    std::vector<std::string> managed_accounts = {"DU1234567"};
    int64_t next_valid_id = 1;
    std::vector<TwsPosition> positions;
    std::vector<TwsOrder> open_orders;
    std::vector<TwsSummaryRow> account_summary;
    // reqAccountSummary is a subscription: after the first answer (rows, accountSummaryEnd) the
    // rows go out again at this period (real TWS: every 3 minutes). At most
    // `account_summary_slots` subscriptions may be open on a connection; one more is refused with
    // error 322 (0: every request is refused).
    std::chrono::milliseconds account_summary_interval{5000};
    int account_summary_slots = 2;
    // The base currency of each account (default USD): the summary tag "Currency" and the
    // account value "Currency" (BASE) give it.
    std::map<std::string, std::string> base_currencies;
    // By symbol: the market price reqAccountUpdates reports for a position (default: its average
    // cost per unit); market value and unrealized P&L follow from it and the multiplier.
    std::map<std::string, double> market_prices;
    // Connectivity notices sent to every connection at their time after its startApi.
    std::vector<TwsTimedNotice> connection_notices;
    std::map<std::string, TwsPnl> pnl;             // by account; reqPnL for other accounts gets no reply
    std::chrono::milliseconds pnl_interval{1000};  // repeat period of P&L updates; 0 = only the first
    std::vector<TwsSymbolSample> symbol_samples;
    std::vector<TwsContractDetails> contract_details;

    // Order handling.
    std::string placed_order_status = "Submitted";      // status of a freshly accepted order
    std::optional<std::string> reject_orders;           // reject every placeOrder with this reason (error 201)
    std::map<std::string, std::string> reject_symbols;  // by symbol: reject its placeOrder with this reason (201)
    bool fill_market_orders = false;                    // MKT orders fill at once, with execution and commission
    std::map<std::string, double> fill_prices;          // by symbol; default 100
    bool pending_cancel_first = false;                  // PendingCancel status before Cancelled
    CancelRefusalCodes cancel_refusal = CancelRefusalCodes::Current;
    CancelAnswer cancel_answer = CancelAnswer::Cancelled;
    // By symbol: notices sent for the order id of an accepted order before its openOrder and
    // orderStatus (e.g. 10349 "Order TIF was set to DAY based on order preset.").
    std::map<std::string, std::vector<TwsNotice>> order_notices;
    // By symbol: the status of a freshly accepted order instead of placed_order_status; "" books the
    // order with placed_order_status and sends nothing about it after its notices.
    std::map<std::string, std::string> placed_statuses;
    // The API client that receives the openOrder, orderStatus and executions of every order, as
    // TWS's "Master API client ID" setting; others only get those of their own orders (client 0
    // owns the orders entered in TWS).
    std::optional<int> master_client_id;

    TwsFaults faults;
};

}  // namespace quillon::sim::tws
