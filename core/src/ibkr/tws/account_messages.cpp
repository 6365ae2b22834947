// The account updates stream's messages (updateAccountValue, updatePortfolio, updateAccountTime,
// accountDownloadEnd) and currentTime, as decode_message reads them, and the two requests that
// ask for them.
#include "ibkr/tws/messages.h"

namespace quillon::ibkr::tws {

// One message both starts and stops the stream: Core::account_updates sends it with true on
// opening, and with false when the last stream is released.
Result<std::string> encode_req_account_updates(bool subscribe, std::string_view account) {
    return FieldWriter().i64(out_id::kReqAccountUpdates).i64(2).boolean(subscribe).str(account).finish();
}

Result<std::string> encode_req_current_time() { return FieldWriter().i64(out_id::kReqCurrentTime).i64(1).finish(); }

// The reads follow the order of the fields on the wire, so none may be moved. A version 1 message
// ends after the currency, and v.account then keeps the value it came with.
void decode_account_value(FieldReader& r, AccountValue& v) {
    const int version = r.i32("version");
    r.str(v.key, "key");
    r.str(v.value, "value");
    r.str(v.currency, "currency");
    if (version >= 2) r.str(v.account, "accountName");
}

void decode_portfolio_value(FieldReader& r, PortfolioValue& p) {
    const int version = r.i32("version");
    // Versions below 7 lack fields TWS has sent for a decade; our server versions never send them.
    if (version < 7) {
        // Returning here leaves p untouched; reading on would put values of another layout into
        // the wrong fields.
        r.reject("version " + std::to_string(version) + " is not supported");
        return;
    }
    Contract& c = p.contract;
    c.con_id = r.i64("conId");
    r.str(c.symbol, "symbol");
    r.str(c.sec_type, "secType");
    r.str(c.last_trade_date_or_contract_month, "lastTradeDateOrContractMonth");
    c.strike = r.dbl("strike");
    r.str(c.right, "right");
    r.str(c.multiplier, "multiplier");
    r.str(c.primary_exchange, "primaryExchange");
    r.str(c.currency, "currency");
    r.str(c.local_symbol, "localSymbol");
    // A version 7 message has no trading class: its position follows the local symbol directly,
    // and reading a class anyway would shift the later fields by one.
    if (version >= 8) r.str(c.trading_class, "tradingClass");
    p.position = r.decimal("position");
    p.market_price = r.dbl("marketPrice");
    p.market_value = r.dbl("marketValue");
    p.average_cost = r.dbl("averageCost");
    p.unrealized_pnl = r.dbl("unrealizedPNL");
    p.realized_pnl = r.dbl("realizedPNL");
    r.str(p.account, "accountName");
}

void decode_account_time(FieldReader& r, AccountTime& t) {
    r.skip("version");
    r.str(t.time, "timeStamp");
}

void decode_account_download_end(FieldReader& r, AccountDownloadEnd& e) {
    r.skip("version");
    r.str(e.account, "accountName");
}

void decode_current_time(FieldReader& r, CurrentTime& t) {
    r.skip("version");
    // Core::route_account_message counts this reply and does not use the time.
    t.epoch_seconds = r.i64("time");
}

}  // namespace quillon::ibkr::tws
