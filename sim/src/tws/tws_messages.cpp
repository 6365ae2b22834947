/*
 * Turns the simulator's orders, positions, account rows, contract details and fills into the text
 * messages a TWS client decodes. Each encoder appends values to a Fields builder in wire order and
 * ends with framed(), which yields the bytes to send. The protocol has no field names, only
 * positions, so one field too many or too few shifts everything the client reads after it. The
 * negotiated server version is passed in where a layout depends on it, and nothing is kept between
 * calls. Lists go out as one message per row followed by a separate end message, and sending them
 * in that order is up to the caller.
 */
#include "tws/tws_messages.h"

#include <algorithm>
#include <cfloat>

#include "tws/tws_wire.h"

namespace quillon::sim::tws::detail {

namespace {

// Server versions at which layouts we write change.
constexpr int kAdvancedOrderReject = 166;   // errMsg gains advancedOrderRejectJson
constexpr int kPegBestPegMidOffsets = 170;  // openOrder gains five trailing fields
constexpr int kBondIssuerId = 176;          // symbolSamples items gain description, issuerId

// Falls back to the plain symbol so that the local symbol field is filled even when the scenario
// leaves it out. Positions, open orders, contract details and executions share this rule, so a
// client sees the same local symbol for a contract in all four.
std::string local_symbol_of(const TwsContract& c) { return c.local_symbol.empty() ? c.symbol : c.local_symbol; }

}  // namespace

// An explicit remaining quantity wins and is sent unchecked, even if it disagrees with total and
// filled. Otherwise it is derived and held at zero or above: total 100 with 30 filled gives 70,
// total 100 with 120 filled gives 0 rather than -20.
double remaining_of(const TwsOrder& o) {
    return o.remaining ? *o.remaining : std::max(0.0, o.total_quantity - o.filled);
}

// The client picks its decoding by the version announced here, so the encoders that take `sv` must
// later be given the same number for this connection.
std::string handshake_reply(int server_version, std::string_view connection_time) {
    // The only frame without a message id: server version, connection time.
    return Fields().add_int(server_version).add(connection_time).framed();
}

// Joins the accounts with commas into a single field: DU1 and DU2 become "DU1,DU2", and an empty
// vector gives an empty field. The comma depends on whether the joined text is still empty, not on
// the index, so an empty name at the front leaves no leading comma.
std::string managed_accounts_msg(const std::vector<std::string>& accounts) {
    std::string list;
    for (const auto& a : accounts) {
        if (!list.empty()) list.push_back(',');
        list += a;
    }
    // The first field is the message id and the second the message's own version, which is
    // separate from the server version. Not every message has that second field: openOrder,
    // orderStatus and execDetails, for example, go straight on to their data.
    return Fields().add("15").add("1").add(list).framed();
}

std::string next_valid_id_msg(int64_t order_id) { return Fields().add("9").add("1").add_int(order_id).framed(); }

// `id` is the request or order the error belongs to; TWS uses -1 for notices tied to neither. From
// version 166 the client expects one more field, so an empty one is added: 165 ends after the
// text, 166 ends after the extra field.
std::string error_msg(int sv, int64_t id, int code, std::string_view text) {
    Fields f;
    f.add("4").add("2").add_int(id).add_int(code).add(escape_non_ascii(text));
    if (sv >= kAdvancedOrderReject) f.add_empty();  // advancedOrderRejectJson
    return f.framed();
}

std::string position_msg(const TwsPosition& p) {
    const auto& c = p.contract;
    return Fields()
        .add("61")
        .add("3")
        .add(p.account)
        .add_int(c.con_id)
        .add(c.symbol)
        .add(c.sec_type)
        .add(c.last_trade_date)
        .add_double(c.strike)
        .add(c.right)
        .add(c.multiplier)
        .add(c.exchange)
        .add(c.currency)
        .add(local_symbol_of(c))
        .add(c.trading_class)
        .add_double(p.position)
        .add_double(p.avg_cost)
        .framed();
}

// Carries no request id because reqPositions has none, unlike the account summary, whose rows and
// end message both repeat the id of their request.
std::string position_end_msg() { return Fields().add("62").add("1").framed(); }

std::string account_summary_msg(int64_t req_id, const TwsSummaryRow& row) {
    return Fields()
        .add("63")
        .add("1")
        .add_int(req_id)
        .add(row.account)
        .add(row.tag)
        .add(row.value)
        .add(row.currency)
        .framed();
}

std::string account_summary_end_msg(int64_t req_id) { return Fields().add("64").add("1").add_int(req_id).framed(); }

// The longest layout here. Features the simulator does not model still take up their positions, as
// zeros, empty fields or unset markers, so that the order state near the end lands where the
// client looks for it. An empty right goes out as "?" in this message only; positions, contract
// details and executions send it as it is.
std::string open_order_msg(int sv, const TwsOrder& o) {
    const auto& c = o.contract;
    Fields f;
    f.add("5").add_int(o.order_id);
    // Contract.
    f.add_int(c.con_id)
        .add(c.symbol)
        .add(c.sec_type)
        .add(c.last_trade_date)
        .add_double(c.strike)
        .add(c.right.empty() ? std::string("?") : c.right)
        .add(c.multiplier)
        .add(c.exchange)
        .add(c.currency)
        .add(local_symbol_of(c))
        .add(c.trading_class);
    // Order basics: unused prices go out as 0, as TWS sends them.
    f.add(o.action)
        .add_double(o.total_quantity)
        .add(o.order_type)
        .add_double(o.lmt_price.value_or(0))
        .add_double(o.aux_price.value_or(0))
        .add(o.tif)
        .add_empty()  // ocaGroup
        .add(o.account)
        .add_empty()  // openClose
        .add("0")     // origin: customer
        .add(o.order_ref)
        .add_int(o.client_id)
        .add_int(o.perm_id)
        .add_bool(o.outside_rth)
        .add("0")        // hidden
        .add("0")        // discretionaryAmt
        .add_empty()     // goodAfterTime
        .add_empty()     // sharesAllocation
        .add_empty(3)    // faGroup, faMethod, faPercentage
        .add_empty()     // faProfile (all versions up to 176)
        .add_empty()     // modelCode
        .add_empty()     // goodTillDate
        .add_empty()     // rule80A
        .add_empty()     // percentOffset
        .add_empty()     // settlingFirm
        .add("0")        // shortSaleSlot
        .add_empty()     // designatedLocation
        .add("-1")       // exemptCode
        .add("0")        // auctionStrategy
        .add_empty(5)    // startingPrice, stockRefPrice, delta, stockRangeLower/Upper
        .add(kUnsetInt)  // displaySize
        .add("0")
        .add("0")
        .add("0")     // blockOrder, sweepToFill, allOrNone
        .add_empty()  // minQty
        .add("3")     // ocaType
        .add("0")
        .add("0")     // eTradeOnly, firmQuoteOnly
        .add_empty()  // nbboPriceCap
        .add_int(o.parent_id)
        .add("0")      // triggerMethod
        .add_empty()   // volatility
        .add("0")      // volatilityType
        .add("None")   // deltaNeutralOrderType: TWS sends "None", so the block below follows
        .add_empty();  // deltaNeutralAuxPrice
    // These eight fields are present only because the type just before them is not empty. If that
    // "None" became an empty field, the client would skip the block and read these values as the
    // ones that follow, so the two must change together.
    f.add("0").add_empty(4).add("0").add("0").add_empty();  // delta-neutral conId .. designatedLocation
    // Several values in this run decide whether more fields follow. The three zero counts announce
    // no combo legs or routing parameters, the empty hedge type means no hedge parameter, the 0
    // for the delta-neutral contract means no contract fields, and the empty algo strategy means
    // no parameter list. Giving any of them a real value means writing its dependent fields too.
    f.add("0")                                              // continuousUpdate
        .add("0")                                           // referencePriceType
        .add_empty(2)                                       // trailStopPrice, trailingPercent
        .add_empty(2)                                       // basisPoints, basisPointsType
        .add_empty()                                        // comboLegsDescrip
        .add("0")
        .add("0")
        .add("0")      // comboLegs, orderComboLegs, smartComboRoutingParams counts
        .add_empty(3)  // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
        .add_empty()   // hedgeType
        .add("0")      // optOutSmartRouting
        .add_empty()   // clearingAccount
        .add("IB")     // clearingIntent
        .add("0")      // notHeld
        .add("0")      // deltaNeutralContract present
        .add_empty()   // algoStrategy
        .add("0")      // solicited
        .add("0");     // whatIf
    // Order state.
    f.add(o.status)
        .add_empty(6)  // margin before / change
        .add_empty(3)  // margin after
        .add(kUnsetDouble)
        .add(kUnsetDouble)
        .add(kUnsetDouble)  // commission, min, max
        .add_empty()        // commissionCurrency
        .add_empty();       // warningText
    // A conditions count of 0 ends that section at once; a higher count would require the
    // conditions themselves and their two flags before the adjusted order type.
    f.add("0")
        .add("0")      // randomizeSize, randomizePrice
        .add("0")      // conditions count
        .add("None")   // adjustedOrderType
        .add_empty(6)  // triggerPrice, trailStopPrice, lmtPriceOffset, adjusted stop/stop-limit/trailing
        .add("0")      // adjustableTrailingUnit
        .add_empty(3)  // softDollarTier name, value, displayName
        .add("0")      // cashQty
        .add("1")      // dontUseAutoPriceForHedge
        .add("0")      // isOmsContainer
        .add("0")      // discretionaryUpToLimitPrice
        .add("0")      // usePriceMgmtAlgo
        .add("0")      // duration
        .add_empty()   // postToAts
        .add("0");     // autoCancelParent
    // Must stay last: at version 169 the message ends with autoCancelParent, at 170 these five
    // empty fields follow it.
    if (sv >= kPegBestPegMidOffsets)
        f.add_empty(5);  // minTradeQty, minCompeteSize, competeAgainstBestOffset, midOffsetAtWhole/Half
    return f.framed();
}

// Takes filled, average price and status straight from the order, while the remaining quantity
// goes through remaining_of, so an order without an explicit one still reports total minus filled.
std::string order_status_msg(const TwsOrder& o) {
    return Fields()
        .add("3")
        .add_int(o.order_id)
        .add(o.status)
        .add_double(o.filled)
        .add_double(remaining_of(o))
        .add_double(o.avg_fill_price)
        .add_int(o.perm_id)
        .add_int(o.parent_id)
        .add_double(o.last_fill_price)
        .add_int(o.client_id)
        .add(o.why_held)
        .add("0")  // mktCapPrice
        .framed();
}

std::string open_order_end_msg() { return Fields().add("53").add("1").framed(); }

std::string pnl_msg(int64_t req_id, const TwsPnl& pnl) {
    // A missing figure becomes DBL_MAX, the API's marker for an unset double, so the client can
    // tell it from a real 0. With only a daily P&L of 12.5 the message carries 12.5, DBL_MAX,
    // DBL_MAX.
    const auto v = [](std::optional<double> x) { return x.value_or(DBL_MAX); };
    return Fields()
        .add("94")
        .add_int(req_id)
        .add_double(v(pnl.daily))
        .add_double(v(pnl.unrealized))
        .add_double(v(pnl.realized))
        .framed();
}

// The pointers are dereferenced unchecked, so none may be null. Both counts must match what is
// written after them, since the client loops on them. A sample with two derivative types takes 5 +
// 1 + 2 = 8 fields, and 10 from version 176 on; no samples gives just the id, the request id and
// 0.
std::string symbol_samples_msg(int sv, int64_t req_id, const std::vector<const TwsSymbolSample*>& samples) {
    Fields f;
    f.add("79").add_int(req_id).add_int(static_cast<int64_t>(samples.size()));
    for (const auto* s : samples) {
        const auto& c = s->contract;
        f.add_int(c.con_id).add(c.symbol).add(c.sec_type).add(c.primary_exchange).add(c.currency);
        f.add_int(static_cast<int64_t>(s->derivative_sec_types.size()));
        for (const auto& d : s->derivative_sec_types) f.add(d);
        if (sv >= kBondIssuerId) f.add(s->description).add(s->issuer_id);
    }
    return f.framed();
}

// The version is ignored because this layout is written the same way for every client. One message
// describes one contract, so several matches mean several messages with the same request id before
// the end message.
std::string contract_details_msg(int /*sv*/, int64_t req_id, const TwsContractDetails& d) {
    const auto& c = d.contract;
    Fields f;
    f.add("10")
        .add_int(req_id)
        .add(c.symbol)
        .add(c.sec_type)
        .add(c.last_trade_date)
        .add_double(c.strike)
        .add(c.right)
        .add(c.exchange)
        .add(c.currency)
        .add(local_symbol_of(c))
        .add(d.market_name)
        .add(c.trading_class)
        .add_int(c.con_id)
        .add_double(d.min_tick)
        .add(c.multiplier)
        .add(d.order_types)
        .add(d.valid_exchanges)
        .add_int(d.price_magnifier)
        .add_int(d.under_con_id)
        .add(escape_non_ascii(d.long_name))
        .add(c.primary_exchange)
        .add(d.contract_month)
        .add(d.industry)
        .add(d.category)
        .add(d.subcategory)
        .add(d.time_zone_id)
        .add(d.trading_hours)
        .add(d.liquid_hours)
        .add_empty()   // evRule
        .add_empty();  // evMultiplier
    // The count tells the client how many tag and value pairs to read before the aggregated group,
    // so with no ids a 0 must still be sent.
    f.add_int(static_cast<int64_t>(d.sec_ids.size()));
    for (const auto& [tag, value] : d.sec_ids) f.add(tag).add(value);
    f.add_int(d.agg_group)
        .add_empty(2)  // underSymbol, underSecType
        .add(d.market_rule_ids)
        .add_empty()  // realExpirationDate
        .add(d.stock_type)
        .add(d.min_size)
        .add(d.size_increment)
        .add(d.suggested_size_increment);
    return f.framed();
}

std::string contract_details_end_msg(int64_t req_id) { return Fields().add("52").add("1").add_int(req_id).framed(); }

// `shares` and `price` describe this one execution, while filled and average price come from the
// order and are cumulative. The order passed in should therefore be the one as it stood after that
// fill: a second fill of 40 after one of 60 reports 40 shares and 100 filled. Only the exact
// action "BUY" becomes "BOT"; everything else is reported as "SLD". Empty exchanges are replaced
// by SMART and ISLAND.
std::string exec_details_msg(int64_t req_id, const TwsOrder& o, std::string_view exec_id, std::string_view time,
                             double shares, double price) {
    const auto& c = o.contract;
    return Fields()
        .add("11")
        .add_int(req_id)
        .add_int(o.order_id)
        .add_int(c.con_id)
        .add(c.symbol)
        .add(c.sec_type)
        .add(c.last_trade_date)
        .add_double(c.strike)
        .add(c.right)
        .add(c.multiplier)
        .add(c.exchange.empty() ? std::string("SMART") : c.exchange)
        .add(c.currency)
        .add(local_symbol_of(c))
        .add(c.trading_class)
        .add(exec_id)
        .add(time)
        .add(o.account)
        .add(c.primary_exchange.empty() ? std::string("ISLAND") : c.primary_exchange)
        .add(o.action == "BUY" ? "BOT" : "SLD")
        .add_double(shares)
        .add_double(price)
        .add_int(o.perm_id)
        .add_int(o.client_id)
        .add("0")  // liquidation
        .add_double(o.filled)
        .add_double(o.avg_fill_price)
        .add(o.order_ref)
        .add_empty()
        .add_empty()  // evRule, evMultiplier
        .add_empty()  // modelCode
        .add("2")     // lastLiquidity: removed liquidity
        .framed();
}

std::string exec_details_end_msg(int64_t req_id) { return Fields().add("55").add("1").add_int(req_id).framed(); }

// There is no request or order id here, so `exec_id` must equal the one sent in execDetails: it is
// the client's only link between a commission and its execution. Realized P&L and yield always go
// out as unset.
std::string commission_report_msg(std::string_view exec_id, double commission, std::string_view currency) {
    return Fields()
        .add("59")
        .add("1")
        .add(exec_id)
        .add_double(commission)
        .add(currency)
        .add(kUnsetDouble)
        .add(kUnsetDouble)
        .add_empty()  // realizedPNL, yield, yieldRedemptionDate
        .framed();
}

}  // namespace quillon::sim::tws::detail
