// One simulated DXtrade account's book: metrics, positions, working orders, the day's finished orders
// and short-locate requests, changed by orders, cancels, closes and quote moves. A netting account
// holds one position per symbol; a hedging account one per opening order, each with a numeric code.
// Every change returns the push envelopes the real terminal sends for it; the web terminal sends
// them and keeps the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillon::sim::dxtrade {

// A quoted instrument; prices are kept rounded to its tick.
struct MarketQuote {
    std::string symbol;
    double bid = 0;
    double ask = 0;
    double tick = 0.01;
};

// What the desk offers to lend of one symbol when asked for a short locate.
struct LocateOffer {
    int64_t available = 0;
    double rate_per_share = 0.01;
    std::chrono::seconds valid_for{60};
    std::string destination;
};

// The account as the scenario gives it: JSON texts as the terminal sends them.
struct WebAccount {
    std::string id;
    std::string account_code;
    std::optional<bool> paper_money = true;                                      // absent: the key is left out
    std::string metrics_json = R"({"equity":10000.0,"availableFunds":8000.0})";  // "allMetrics"
    std::string positions_json = "[]";                                           // POSITIONS body
    std::string orders_json = "[]";                                              // ORDERS body of the open orders
    std::string history_json = "[]";  // ORDERS body pushed for a history request (with the day's finished orders)
    // The trade log's rows of executions before this run (POST /api/history), as the terminal
    // writes them; the fills the book makes are listed after them.
    std::string trades_json = "[]";
    // Charged on every fill the book makes, in commission_currency; none: the trade log shows no
    // commission.
    std::optional<double> commission;
    std::string commission_currency = "USD";
    // Every opening order opens a position of its own (a numeric positionCode) beside the others of
    // its symbol, and only a closing leg naming a position code reduces one. Otherwise (netting) an
    // order adds to or reduces the one position of its symbol, whose code is the symbol.
    bool hedging = false;
    // The POSITION_METRICS body (per-position figures by positionCode: openPl, marketValue, margin)
    // pushed after POSITIONS in the snapshot; none: no such message.
    std::optional<std::string> position_metrics_json;
};

// An HTTP answer and the envelopes ("{type, accountId, body}" JSON texts) to push after it.
struct BookReply {
    int status = 200;
    std::string body;
    std::vector<std::string> pushes;
};

// Ids handed out across all accounts of one terminal, so no two orders share an id.
struct BookIds {
    int64_t next_order = 1001;
    int64_t next_locate = 1;
    int64_t next_position = 1;
    int64_t next_position_code = 50000001;  // of the positions hedging accounts open
};

// The price increment of each symbol the terminal has instrument details for; limit prices off it
// are rejected.
using PriceIncrements = std::map<std::string, double>;

// An error answer as the terminal writes it: {"errorCode": code, "description": text}, the code
// left out when empty.
BookReply error_reply(int status, const std::string& description, const std::string& error_code = {});

// "{type, accountId, body}" with the body given as JSON text; an empty account id is written as null.
std::string push_envelope(std::string_view type, std::string_view account_id, std::string_view body);

class AccountBook {
public:
    explicit AccountBook(const WebAccount& account);

    const std::string& id() const { return id_; }

    // The snapshot a new push connection gets while this account is current.
    std::string metrics_envelope() const;
    std::string positions_envelope() const;
    std::string orders_envelope() const;
    std::optional<std::string> position_metrics_envelope() const;
    // The scenario's history followed by the orders finished in this run.
    std::string history_envelope() const;
    // The trade log between two times (epoch ms, both included): the scenario's trades (those with
    // a numeric time in the range, and those without one), then one
    // row per order the book filled (tradeId "T{orderId}", orderId, instrument, side, quantity,
    // filledQuantity, averagePrice, time, and commission with its currency when the account charges one).
    std::string trades_body(int64_t from_ms, int64_t to_ms) const;

    // An order document as the terminal's POST /api/orders/single takes it. A MARKET order fills at
    // the quote (ask to buy, bid to sell) or is rejected without one; a LIMIT order fills at once
    // when the quote allows it, else works; other types work until cancelled. A limit price off the
    // symbol's increment is rejected (statusDescription says why). A leg with positionEffect CLOSING
    // reduces the position its positionCode names (on a netting account, without one, the symbol's);
    // one that names no open position, or more than it holds, or trades its way, is refused.
    BookReply place(const nlohmann::json& document, const std::vector<MarketQuote>& quotes,
                    const PriceIncrements& increments, BookIds& ids, int64_t now_ms);
    BookReply cancel(std::string_view order_chain_id, int64_t now_ms);
    // Closes `quantity` of the position with this code (signed as the terminal's clients send it,
    // opposite the position; none or zero: all of it) at the quote, or at its cost basis without one.
    // Refused: an unknown code, a quantity above the position's size or of the position's own sign.
    BookReply close(std::string_view position_code, std::optional<double> quantity,
                    const std::vector<MarketQuote>& quotes, BookIds& ids, int64_t now_ms);
    // Working LIMIT orders the moved quotes reach fill; the pushes for them.
    std::vector<std::string> on_quotes(const std::vector<MarketQuote>& quotes, BookIds& ids, int64_t now_ms);

    BookReply issue_locate(std::string_view symbol, std::string_view quantity_text,
                           const std::map<std::string, LocateOffer>& offers, BookIds& ids, int64_t now_ms);
    BookReply answer_locate(std::string_view locate_id, bool accept, int64_t now_ms);

private:
    struct Fill {
        std::string symbol;
        double quantity = 0;  // signed: negative sells
        double price = 0;
    };
    // Moves positions and metrics by one fill: on the given position entry; else, on a hedging
    // account, on a new one; else on the first one of the fill's symbol or a new one. The code of
    // the position it went to.
    std::string apply_fill(const Fill& fill, BookIds& ids, int64_t now_ms,
                           std::optional<std::size_t> position = std::nullopt);
    // The index of the open position with this code; none when there is none.
    std::optional<std::size_t> position_index(std::string_view position_code) const;
    // Why `quantity` (signed) cannot close the position at `index`; none when it can.
    std::optional<BookReply> close_refusal(std::size_t index, double quantity) const;
    // ORDERS with the working orders and the orders that just finished, POSITIONS and metrics after fills.
    std::vector<std::string> pushes_after(const std::vector<nlohmann::ordered_json>& finished, bool filled) const;
    std::string metrics_body() const;
    // The records of `records` that differ from what `pushed` holds (by id_key, or for positions by
    // uid, else position code, else symbol), noting them as pushed; with `removals`, those no longer
    // there come last with quantity 0, and are forgotten.
    static std::string record_key(const nlohmann::ordered_json& record, std::string_view id_key);
    static nlohmann::ordered_json changed_since(const nlohmann::ordered_json& records,
                                                std::map<std::string, std::string>& pushed, std::string_view id_key,
                                                bool removals);

    std::string id_;
    bool hedging_ = false;
    std::optional<std::string> position_metrics_json_;
    // Parsed parts; a part given as text that is not the expected JSON is sent as it is and never changes.
    nlohmann::ordered_json metrics_;
    nlohmann::ordered_json positions_;
    nlohmann::ordered_json orders_;
    nlohmann::ordered_json history_;
    std::optional<std::string> fixed_metrics_, fixed_positions_, fixed_orders_, fixed_history_, fixed_trades_;
    nlohmann::ordered_json trades_;
    std::optional<double> commission_;
    std::string commission_currency_;
    nlohmann::ordered_json finished_ = nlohmann::ordered_json::array();
    // The orders and positions as last pushed, by key (their JSON text): later pushes carry what changed.
    mutable std::map<std::string, std::string> pushed_orders_, pushed_positions_;
    nlohmann::ordered_json locates_ = nlohmann::ordered_json::object();  // by id
};

}  // namespace quillon::sim::dxtrade
