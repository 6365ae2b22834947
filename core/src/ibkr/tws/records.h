// Plain value records of the TWS API messages the adapter uses, as our client decodes them.
// Copied freely; no behaviour beyond small helpers. Only the standard library is included.
//
// Unset numbers: a field TWS may leave unset (empty text, 2147483647, 9223372036854775807 or
// 1.7976931348623157E308 on the wire) is a std::optional here and is empty when unset; the
// TWS markers never reach callers. Plain numbers (no optional) are always sent by TWS; an empty
// field decodes as 0. Quantities (TWS "decimal") are doubles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::ibkr::tws {

// A TWS contract. For our stock orders and lookups: sec_type "STK", symbol, exchange "SMART",
// currency "USD"; everything else as TWS reports it.
struct Contract {
    int64_t con_id = 0;  // 0: not set (requests send it as an empty field)
    std::string symbol;
    std::string sec_type;
    std::string last_trade_date_or_contract_month;
    std::optional<double> strike;  // requests send none as an empty field; decoders give 0 as 0
    std::string right;
    std::string multiplier;  // text; empty for stocks
    std::string exchange;
    std::string primary_exchange;
    std::string currency;
    std::string local_symbol;
    std::string trading_class;
    std::string sec_id_type;
    std::string sec_id;
    std::string combo_legs_description;  // openOrder only
    std::string description;             // symbolSamples only, server version >= 176
    std::string issuer_id;               // symbolSamples only, server version >= 176

    friend bool operator==(const Contract&, const Contract&) = default;
};

// A TWS order. placeOrder writes the fields below (unset ones as empty fields, i.e. TWS
// defaults); openOrder fills every field it carries that is listed here and skips the rest.
struct Order {
    int32_t order_id = 0;
    int32_t client_id = 0;
    int64_t perm_id = 0;
    std::string action;  // "BUY", "SELL", "SSHORT", "SLONG"
    double total_quantity = 0;
    std::string order_type;  // "MKT", "LMT", "STP", "STP LMT", ...
    std::optional<double> lmt_price;
    std::optional<double> aux_price;
    std::string tif;  // "DAY", "GTC", "IOC", "GTD", "OPG", "FOK", "DTC", "AUC"
    std::string oca_group;
    std::string account;
    std::string open_close;
    int32_t origin = 0;
    std::string order_ref;
    bool transmit = true;
    int32_t parent_id = 0;
    bool outside_rth = false;
    bool hidden = false;
    std::string good_after_time;
    std::string good_till_date;
    std::string fa_group;
    std::string fa_method;
    std::string fa_percentage;
    std::string model_code;
    std::string rule80a;
    std::optional<int32_t> display_size;
    std::optional<int32_t> min_qty;
    int32_t oca_type = 0;
    int32_t trigger_method = 0;
    std::optional<double> trail_stop_price;
    std::optional<double> trailing_percent;
    std::optional<double> cash_qty;
    std::string hedge_type;
    std::string clearing_account;
    std::string clearing_intent;
    bool not_held = false;
    std::string algo_strategy;
    std::vector<std::pair<std::string, std::string>> algo_params;
    bool what_if = false;
    std::string adjusted_order_type;
    std::optional<double> trigger_price;
    std::optional<int32_t> duration;
    std::optional<int32_t> post_to_ats;
    std::optional<int32_t> min_trade_qty;  // server version >= 170

    friend bool operator==(const Order&, const Order&) = default;
};

// The order state part of openOrder. Margin figures stay text as TWS sends them; the
// commission figures are unset for ordinary (non what-if) orders.
struct OrderState {
    std::string status;  // "PreSubmitted", "Submitted", "Filled", "Cancelled", ...
    std::string init_margin_before;
    std::string maint_margin_before;
    std::string equity_with_loan_before;
    std::string init_margin_change;
    std::string maint_margin_change;
    std::string equity_with_loan_change;
    std::string init_margin_after;
    std::string maint_margin_after;
    std::string equity_with_loan_after;
    std::optional<double> commission;
    std::optional<double> min_commission;
    std::optional<double> max_commission;
    std::string commission_currency;
    std::string warning_text;

    friend bool operator==(const OrderState&, const OrderState&) = default;
};

// openOrder (5): one open order with its contract and state.
struct OpenOrder {
    int32_t order_id = 0;  // same as order.order_id
    Contract contract;
    Order order;
    OrderState state;

    friend bool operator==(const OpenOrder&, const OpenOrder&) = default;
};

// orderStatus (3).
struct OrderStatus {
    int32_t order_id = 0;
    std::string status;
    double filled = 0;
    double remaining = 0;
    double avg_fill_price = 0;
    int64_t perm_id = 0;
    int32_t parent_id = 0;
    double last_fill_price = 0;
    int32_t client_id = 0;
    std::string why_held;
    double mkt_cap_price = 0;

    friend bool operator==(const OrderStatus&, const OrderStatus&) = default;
};

// openOrderEnd (53): the end of a reqAllOpenOrders answer.
struct OpenOrderEnd {
    friend bool operator==(const OpenOrderEnd&, const OpenOrderEnd&) = default;
};

// position (61): one row of reqPositions.
struct Position {
    std::string account;
    Contract contract;
    double position = 0;  // signed; 0 after a close
    double avg_cost = 0;

    friend bool operator==(const Position&, const Position&) = default;
};

// accountSummary (63): one row of reqAccountSummary. Values are text (some tags are not numbers).
struct AccountSummaryRow {
    int32_t req_id = 0;
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;  // empty for non-monetary tags

    friend bool operator==(const AccountSummaryRow&, const AccountSummaryRow&) = default;
};

// pnl (94). A value TWS sends as the max-double "no value" marker (or empty) is unset.
struct PnL {
    int32_t req_id = 0;
    std::optional<double> daily_pnl;
    std::optional<double> unrealized_pnl;
    std::optional<double> realized_pnl;

    friend bool operator==(const PnL&, const PnL&) = default;
};

// One item of symbolSamples (79).
struct ContractDescription {
    Contract contract;  // con_id, symbol, sec_type, primary_exchange, currency, description, issuer_id
    std::vector<std::string> derivative_sec_types;

    friend bool operator==(const ContractDescription&, const ContractDescription&) = default;
};

// contractDetails (10). TWS sends no contract description here; long_name is the company name.
struct ContractDetails {
    Contract contract;
    std::string market_name;
    double min_tick = 0;
    std::string order_types;      // comma list
    std::string valid_exchanges;  // comma list
    int32_t price_magnifier = 0;
    int32_t under_con_id = 0;
    std::string long_name;  // \uXXXX escapes already turned into UTF-8
    std::string contract_month;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string time_zone_id;
    std::string trading_hours;  // ";"-separated day entries, see trading_hours_entries()
    std::string liquid_hours;
    std::string ev_rule;
    std::optional<double> ev_multiplier;
    std::vector<std::pair<std::string, std::string>> sec_id_list;
    int32_t agg_group = 0;
    std::string under_symbol;
    std::string under_sec_type;
    std::string market_rule_ids;
    std::string real_expiration_date;
    std::string last_trade_time;  // split off lastTradeDateOrContractMonth when TWS appends it
    std::string stock_type;
    std::optional<double> min_size;
    std::optional<double> size_increment;
    std::optional<double> suggested_size_increment;

    friend bool operator==(const ContractDetails&, const ContractDetails&) = default;
};

// errMsg (4): an error or notice. id is -1 for notices about the connection, otherwise the
// request id or order id it concerns. Text and JSON have \uXXXX escapes turned into UTF-8.
struct ErrorNotice {
    int32_t id = -1;
    int32_t code = 0;
    std::string message;
    std::string advanced_order_reject_json;  // server version >= 166; usually empty

    friend bool operator==(const ErrorNotice&, const ErrorNotice&) = default;
};

// An order-related message the client passes through without decoding (execDetails 11,
// commissionReport 59): its message id and raw fields (field 0 is the id).
struct OtherOrderMessage {
    int32_t message_id = 0;
    std::vector<std::string> fields;

    friend bool operator==(const OtherOrderMessage&, const OtherOrderMessage&) = default;
};

// updateAccountValue (6): one value of the account updates stream (reqAccountUpdates). Monetary
// keys come once per currency plus once in "BASE" (the base currency's figure); the key
// "Currency" carries the base currency's name. Values are text.
struct AccountValue {
    std::string key;
    std::string value;
    std::string currency;
    std::string account;

    friend bool operator==(const AccountValue&, const AccountValue&) = default;
};

// updatePortfolio (7): one position of the account updates stream, valued by TWS in the
// contract's currency. average_cost is per contract, the multiplier included (an option's cost
// per share is average_cost / multiplier).
struct PortfolioValue {
    Contract contract;  // con_id, symbol, sec_type, ..., multiplier, primary_exchange, currency, ...
    double position = 0;
    double market_price = 0;
    double market_value = 0;
    double average_cost = 0;
    double unrealized_pnl = 0;
    double realized_pnl = 0;
    std::string account;

    friend bool operator==(const PortfolioValue&, const PortfolioValue&) = default;
};

// What the account updates stream delivers: values, positions, the account's time stamp
// ("HH:mm", updateAccountTime 8) and the end of each full download (accountDownloadEnd 54, the
// account id).
struct AccountTime {
    std::string time;
    friend bool operator==(const AccountTime&, const AccountTime&) = default;
};
struct AccountDownloadEnd {
    std::string account;
    friend bool operator==(const AccountDownloadEnd&, const AccountDownloadEnd&) = default;
};
using AccountUpdate = std::variant<AccountValue, PortfolioValue, AccountTime, AccountDownloadEnd>;

// What the order update stream, the all-open-orders answer and a cancel's replies deliver.
using OrderUpdate = std::variant<OpenOrder, OrderStatus, ErrorNotice, OpenOrderEnd, OtherOrderMessage>;

// The day entries of ContractDetails::trading_hours (or liquid_hours): split on ';', empty
// pieces dropped. E.g. "20250101:0930-20250101:1600;20250102:CLOSED" -> two entries.
std::vector<std::string> trading_hours_entries(std::string_view hours);

}  // namespace quillon::ibkr::tws
