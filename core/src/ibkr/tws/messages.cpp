/*
 * Converts between our records and the TWS wire format, in which a message is a run of text fields
 * known by position alone. The encode functions append fields to a FieldWriter in the order TWS
 * expects and return what finish() gives. In the other direction decode_server_hello reads the
 * handshake reply, and decode_message takes the messages that follow: it parses the leading id,
 * then either keeps the raw fields or has decode_fields pick a decoder. The decoders share one
 * FieldReader whose error is checked once at the end, so a field added or dropped anywhere shifts
 * the meaning of those after it. No state is kept between calls; the server version is passed in
 * where a layout depends on it.
 */
#include "ibkr/tws/messages.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "ibkr/tws/wire.h"

namespace quillon::ibkr::tws {

namespace {

// Server versions at which layouts we use change inside 164..176.
constexpr int kAdvancedOrderReject = 166;
// From here on both placeOrder and cancelOrder carry a manual time field, which we send empty.
constexpr int kManualOrderTime = 169;
// Changes both directions, but not alike: placeOrder gains a field for one exchange, while
// openOrder gains five fields whatever the exchange.
constexpr int kPegBestPegMidOffsets = 170;
// Adds the issuer id to the contract details request, and a description plus issuer id to each
// entry of the symbol samples reply.
constexpr int kBondIssuerId = 176;

// Appends the twelve contract fields that reqContractDetails and placeOrder have in common. The
// security id pair is left to the callers, because reqContractDetails puts includeExpired in front
// of it and placeOrder does not.
FieldWriter& contract_fields(FieldWriter& w, const Contract& c) {
    // A con_id of 0 means "not known" and goes out as an empty field. The slot must be written
    // either way, or the symbol would land in the place of the contract id.
    if (c.con_id != 0) {
        w.i64(c.con_id);
    } else {
        w.empty();
    }
    return w.str(c.symbol)
        .str(c.sec_type)
        .str(c.last_trade_date_or_contract_month)
        .opt_dbl(c.strike)
        .str(c.right)
        .str(c.multiplier)
        .str(c.exchange)
        .str(c.primary_exchange)
        .str(c.currency)
        .str(c.local_symbol)
        .str(c.trading_class);
}

}  // namespace

// ---- Outgoing ----

Result<std::string> encode_start_api(int32_t client_id) {
    // The 2 is the message's own version; the empty field at the end is the optional capabilities
    // slot.
    return FieldWriter().i64(out_id::kStartApi).i64(2).i64(client_id).empty().finish();
}

// TWS answers with nextValidId, which decode_fields turns into a NextValidId.
Result<std::string> encode_req_ids() { return FieldWriter().i64(out_id::kReqIds).i64(1).i64(1).finish(); }

Result<std::string> encode_req_managed_accts() { return FieldWriter().i64(out_id::kReqManagedAccts).i64(1).finish(); }

// req_id comes back in each AccountSummaryRow and in the AccountSummaryEnd that follows them,
// which is how a caller ties the rows to this request.
Result<std::string> encode_req_account_summary(int32_t req_id, std::string_view group, std::string_view tags) {
    return FieldWriter().i64(out_id::kReqAccountSummary).i64(1).i64(req_id).str(group).str(tags).finish();
}

// req_id must be the one given to encode_req_account_summary; nothing else in the message says
// which subscription to stop.
Result<std::string> encode_cancel_account_summary(int32_t req_id) {
    return FieldWriter().i64(out_id::kCancelAccountSummary).i64(1).i64(req_id).finish();
}

// Carries no request id, and neither do the Position rows that answer it, so two position requests
// cannot be told apart by their replies.
Result<std::string> encode_req_positions() { return FieldWriter().i64(out_id::kReqPositions).i64(1).finish(); }

Result<std::string> encode_cancel_positions() { return FieldWriter().i64(out_id::kCancelPositions).i64(1).finish(); }

Result<std::string> encode_req_all_open_orders() {
    return FieldWriter().i64(out_id::kReqAllOpenOrders).i64(1).finish();
}

// Unlike the account summary request, this message has no version field: req_id follows the
// message id directly, and a version put in between would be read as the request id.
Result<std::string> encode_req_pnl(int32_t req_id, std::string_view account, std::string_view model_code) {
    return FieldWriter().i64(out_id::kReqPnL).i64(req_id).str(account).str(model_code).finish();
}

Result<std::string> encode_cancel_pnl(int32_t req_id) {
    return FieldWriter().i64(out_id::kCancelPnL).i64(req_id).finish();
}

Result<std::string> encode_req_matching_symbols(int32_t req_id, std::string_view pattern) {
    return FieldWriter().i64(out_id::kReqMatchingSymbols).i64(req_id).str(pattern).finish();
}

// Any contract field may be left blank to widen the search. The order is message id, version,
// req_id, the shared contract fields, includeExpired, the security id pair and, for newer servers,
// the issuer id.
Result<std::string> encode_req_contract_details(int server_version, int32_t req_id, const Contract& contract) {
    FieldWriter w;
    w.i64(out_id::kReqContractDetails).i64(8).i64(req_id);
    contract_fields(w, contract);
    w.boolean(false)  // includeExpired
        .str(contract.sec_id_type)
        .str(contract.sec_id);
    // At server version 175 the message ends with sec_id; at 176 one more field follows, which
    // must be written even when issuer_id is empty.
    if (server_version >= kBondIssuerId) w.str(contract.issuer_id);
    return w.finish();
}

// Builds placeOrder by writing every slot of the layout, with an empty field or a fixed default
// for each feature we do not offer. Settings that would open an optional group (delta-neutral,
// scale, hedge, conditions) are written as "none", so the fields of those groups are rightly
// absent. To support one of them, add its group at the same spot, not just the value that opens
// it.
Result<std::string> encode_place_order(int server_version, int32_t order_id, const Contract& contract, const Order& o) {
    // These types carry extra field groups that we never write.
    if (o.order_type == "PEG BENCH" || o.order_type == "PEGBENCH" || o.order_type == "PEG BEST" ||
        o.order_type == "PEG MID" || contract.sec_type == "BAG") {
        // Returned before a writer exists, so no partial message can come out. Both values are
        // named because either one can be the cause: a "BAG" contract with an "LMT" order is
        // refused for its security type alone.
        return Error::config(fmt::format("order type {} / security type {} cannot be sent by this client", o.order_type,
                                         contract.sec_type));
    }
    FieldWriter w;
    w.i64(out_id::kPlaceOrder).i64(order_id);
    contract_fields(w, contract);
    // The security id pair follows the contract fields at once here, with no includeExpired
    // between them as in the contract details request.
    w.str(contract.sec_id_type).str(contract.sec_id);
    // One unbroken chain up to the algo strategy, since the fields after it depend on that value.
    // The conditional expressions for display_size and min_qty rebuild the optional as int64_t for
    // opt_i64, so an unset value stays unset and does not turn into 0.
    w.str(o.action)
        .dbl(o.total_quantity)
        .str(o.order_type)
        .opt_dbl(o.lmt_price)
        .opt_dbl(o.aux_price)
        .str(o.tif)
        .str(o.oca_group)
        .str(o.account)
        .str(o.open_close)
        .i64(o.origin)
        .str(o.order_ref)
        .boolean(o.transmit)
        .i64(o.parent_id)
        .boolean(false)  // blockOrder
        .boolean(false)  // sweepToFill
        .opt_i64(o.display_size ? std::optional<int64_t>(*o.display_size) : std::nullopt)
        .i64(o.trigger_method)
        .boolean(o.outside_rth)
        .boolean(o.hidden)
        .empty()  // sharesAllocation (deprecated)
        .empty()  // discretionaryAmt
        .str(o.good_after_time)
        .str(o.good_till_date)
        .str(o.fa_group)
        .str(o.fa_method)
        .str(o.fa_percentage)
        .empty()  // faProfile (until 177)
        .str(o.model_code)
        .i64(0)   // shortSaleSlot
        .empty()  // designatedLocation
        .i64(-1)  // exemptCode
        .i64(o.oca_type)
        .str(o.rule80a)
        .empty()         // settlingFirm
        .boolean(false)  // allOrNone
        .opt_i64(o.min_qty ? std::optional<int64_t>(*o.min_qty) : std::nullopt)
        .empty()         // percentOffset
        .boolean(false)  // eTradeOnly
        .boolean(false)  // firmQuoteOnly
        .empty()         // nbboPriceCap
        .i64(0)          // auctionStrategy
        .empty()         // startingPrice
        .empty()         // stockRefPrice
        .empty()         // delta
        .empty()         // stockRangeLower
        .empty()         // stockRangeUpper
        .boolean(false)  // overridePercentageConstraints
        .empty()         // volatility
        .empty()         // volatilityType
        .empty()         // deltaNeutralOrderType (empty: no delta-neutral group)
        .empty()         // deltaNeutralAuxPrice
        .i64(0)          // continuousUpdate
        .empty()         // referencePriceType
        .opt_dbl(o.trail_stop_price)
        .opt_dbl(o.trailing_percent)
        .empty()         // scaleInitLevelSize
        .empty()         // scaleSubsLevelSize
        .empty()         // scalePriceIncrement (empty: no scale group)
        .empty()         // scaleTable
        .empty()         // activeStartTime
        .empty()         // activeStopTime
        .empty()         // hedgeType (empty: no hedgeParam)
        .boolean(false)  // optOutSmartRouting
        .str(o.clearing_account)
        .str(o.clearing_intent)
        .boolean(o.not_held)
        .boolean(false)  // deltaNeutralContract present
        .str(o.algo_strategy);
    // The parameter count and the pairs belong to the message only when a strategy is named. With
    // a strategy and two parameters this writes 2 and then four fields; with a strategy and no
    // parameters it still writes the 0. Without a strategy nothing is written, even if algo_params
    // has entries.
    if (!o.algo_strategy.empty()) {
        w.i64(static_cast<int64_t>(o.algo_params.size()));
        for (const auto& [tag, value] : o.algo_params) w.str(tag).str(value);
    }
    // algoId follows whether or not the algo group was written. Further down, the conditions count
    // of 0 also stands for the two condition flags, which exist only when there is at least one
    // condition.
    w.empty()  // algoId
        .boolean(o.what_if)
        .empty()         // orderMiscOptions
        .boolean(false)  // solicited
        .boolean(false)  // randomizeSize
        .boolean(false)  // randomizePrice
        .i64(0)          // conditions count
        .str(o.adjusted_order_type)
        .opt_dbl(o.trigger_price)
        .empty()  // lmtPriceOffset
        .empty()  // adjustedStopPrice
        .empty()  // adjustedStopLimitPrice
        .empty()  // adjustedTrailingAmount
        .i64(0)   // adjustableTrailingUnit
        .empty()  // extOperator
        .empty()  // softDollarTier name
        .empty()  // softDollarTier value
        .opt_dbl(o.cash_qty)
        .empty()         // mifid2DecisionMaker
        .empty()         // mifid2DecisionAlgo
        .empty()         // mifid2ExecutionTrader
        .empty()         // mifid2ExecutionAlgo
        .boolean(false)  // dontUseAutoPriceForHedge
        .boolean(false)  // isOmsContainer
        .boolean(false)  // discretionaryUpToLimitPrice
        .empty()         // usePriceMgmtAlgo (default)
        .opt_i64(o.duration ? std::optional<int64_t>(*o.duration) : std::nullopt)
        .opt_i64(o.post_to_ats ? std::optional<int64_t>(*o.post_to_ats) : std::nullopt)
        .boolean(false);                                    // autoCancelParent
    // The version-dependent tail, in the order the fields were added to the protocol. Server
    // version 165 gets none of them, 168 gets one, 169 gets two, and 170 gets three if the
    // exchange is "IBKRATS".
    if (server_version >= kAdvancedOrderReject) w.empty();  // advancedErrorOverride
    if (server_version >= kManualOrderTime) w.empty();      // manualOrderTime
    // For any other exchange the slot does not exist, so a min_trade_qty set on, say, a "SMART"
    // order is not sent. The pegged types that would add offsets after it were refused at the top.
    if (server_version >= kPegBestPegMidOffsets && contract.exchange == "IBKRATS") {
        w.opt_i64(o.min_trade_qty ? std::optional<int64_t>(*o.min_trade_qty) : std::nullopt);
    }
    return w.finish();
}

// Below server version 169 the message is three fields: message id, version 1 and order id. From
// 169 on it has a fourth, empty one.
Result<std::string> encode_cancel_order(int server_version, int32_t order_id) {
    FieldWriter w;
    w.i64(out_id::kCancelOrder).i64(1).i64(order_id);
    if (server_version >= kManualOrderTime) w.empty();  // manualOrderCancelTime
    return w.finish();
}

// ---- Incoming ----

Result<std::string> encode_req_executions(int32_t req_id, std::string_view account) {
    // Filter: clientId 0 (any), account, time, symbol, secType, exchange, side.
    return FieldWriter()
        .i64(out_id::kReqExecutions)
        .i64(3)
        .i64(req_id)
        .i64(0)
        .str(account)
        .empty()
        .empty()
        .empty()
        .empty()
        .empty()
        .finish();
}

// The handshake reply has no message id, so it cannot go through decode_message. Its first field
// is the server version, which the caller needs for the encoders and for decode_message; the
// second is the connection time, kept as text. Fields beyond the second are ignored.
Result<ServerHello> decode_server_hello(std::string_view payload) {
    auto fields = split_fields(payload);
    QUILLON_TRY(fields);
    if (fields->size() < 2) {
        return Error::io(fmt::format("bad handshake reply from TWS: expected 2 fields, got {}", fields->size()));
    }
    ServerHello hello;
    std::string_view v = (*fields)[0];
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), hello.server_version);
    // from_chars is content with a numeric prefix: for "176x" it reads 176, reports no error and
    // stops at the x, so the comparison with the end of the field is what refuses it. A number too
    // large for server_version fails through ec.
    if (ec != std::errc() || end != v.data() + v.size() || v.empty()) {
        return Error::io(fmt::format("bad handshake reply from TWS: server version \"{}\" is not a number", v));
    }
    hello.connection_time = std::string((*fields)[1]);
    return hello;
}

namespace {

// The eight contract fields that open the contract part of both openOrder and position. Contract
// details lists its fields in another order and cannot use this. Currency and what comes after it
// are read by the callers, since position has its trading class only from message version 2 on.
void read_contract_head(FieldReader& r, Contract& c) {
    c.con_id = r.i64("conId");
    r.str(c.symbol, "symbol");
    r.str(c.sec_type, "secType");
    r.str(c.last_trade_date_or_contract_month, "lastTradeDateOrContractMonth");
    c.strike = r.dbl("strike");
    r.str(c.right, "right");
    r.str(c.multiplier, "multiplier");
    r.str(c.exchange, "exchange");
}

// errMsg has a version field of its own, apart from the server version sv: the first decides
// whether id and code are there, the second whether the reject JSON may follow.
void decode_err_msg(int sv, FieldReader& r, ErrorNotice& e) {
    int version = r.i32("version");
    // The old form holds nothing but the text, so id and code keep the defaults of ErrorNotice.
    if (version < 2) {
        e.message = unescape_unicode(r.view("message"));
        return;
    }
    e.id = r.i32("id");
    e.code = r.i32("errorCode");
    e.message = unescape_unicode(r.view("errorMsg"));
    // Tolerate a server that leaves the trailing JSON off.
    if (sv >= kAdvancedOrderReject && !r.at_end()) {
        e.advanced_order_reject_json = unescape_unicode(r.view("advancedOrderRejectJson"));
    }
}

// We keep nothing of a condition; it is walked through so that the reader stands on the right
// field afterwards. The number of skips per type is therefore what matters: a margin condition (4)
// takes four fields in all, namely type, conjunction, isMore and percent.
void read_order_condition(FieldReader& r) {
    int type = r.i32("conditionType");
    r.skip("conjunction");
    switch (type) {
        case 1:  // price
            r.skip("isMore");
            r.skip("price");
            r.skip("conId");
            r.skip("exchange");
            r.skip("triggerMethod");
            return;
        case 3:  // time
            r.skip("isMore");
            r.skip("time");
            return;
        case 4:  // margin
            r.skip("isMore");
            r.skip("percent");
            return;
        case 5:  // execution
            r.skip("secType");
            r.skip("exchange");
            r.skip("symbol");
            return;
        case 6:  // volume
        case 7:  // percent change
            r.skip("isMore");
            r.skip("value");
            r.skip("conId");
            r.skip("exchange");
            return;
        default:
            // Its length is unknown, so the rest of the message cannot be read.
            r.reject(fmt::format("unknown order condition type {}", type));
    }
}

// Reads openOrder from start to end. Fields we do not keep are still consumed with skip, and
// several groups are present only if an earlier value says so, which is why some values are read
// just to be tested. A wrong skip count would not fail on the spot but fill later members with the
// wrong fields. The order here differs from that of encode_place_order, so neither can serve as a
// template for the other.
void decode_open_order(int sv, FieldReader& r, OpenOrder& oo) {
    Order& o = oo.order;
    Contract& c = oo.contract;
    OrderState& s = oo.state;

    o.order_id = r.i32("orderId");
    // The id is held twice, in the record and in its order, so that either can be used alone.
    oo.order_id = o.order_id;
    read_contract_head(r, c);
    r.str(c.currency, "currency");
    r.str(c.local_symbol, "localSymbol");
    r.str(c.trading_class, "tradingClass");

    r.str(o.action, "action");
    o.total_quantity = r.decimal("totalQuantity");
    r.str(o.order_type, "orderType");
    o.lmt_price = r.opt_dbl("lmtPrice");
    o.aux_price = r.opt_dbl("auxPrice");
    r.str(o.tif, "tif");
    r.str(o.oca_group, "ocaGroup");
    r.str(o.account, "account");
    r.str(o.open_close, "openClose");
    o.origin = r.i32("origin");
    r.str(o.order_ref, "orderRef");
    o.client_id = r.i32("clientId");
    o.perm_id = r.i64("permId");
    o.outside_rth = r.boolean("outsideRth");
    o.hidden = r.boolean("hidden");
    r.skip("discretionaryAmt");
    r.str(o.good_after_time, "goodAfterTime");
    r.skip("sharesAllocation");
    r.str(o.fa_group, "faGroup");
    r.str(o.fa_method, "faMethod");
    r.str(o.fa_percentage, "faPercentage");
    r.skip("faProfile");  // present below 177, i.e. always in our range
    r.str(o.model_code, "modelCode");
    r.str(o.good_till_date, "goodTillDate");
    o.rule80a = r.str("rule80A");
    r.skip("percentOffset");
    r.skip("settlingFirm");
    r.skip("shortSaleSlot");
    r.skip("designatedLocation");
    r.skip("exemptCode");
    r.skip("auctionStrategy");
    r.skip("startingPrice");
    r.skip("stockRefPrice");
    r.skip("delta");
    r.skip("stockRangeLower");
    r.skip("stockRangeUpper");
    o.display_size = r.opt_i32("displaySize");
    r.skip("blockOrder");
    r.skip("sweepToFill");
    r.skip("allOrNone");
    o.min_qty = r.opt_i32("minQty");
    o.oca_type = r.i32("ocaType");
    r.skip("eTradeOnly");
    r.skip("firmQuoteOnly");
    r.skip("nbboPriceCap");
    o.parent_id = r.i32("parentId");
    o.trigger_method = r.i32("triggerMethod");
    r.skip("volatility");
    r.skip("volatilityType");
    // Read for its emptiness only: the eight fields below are sent just when a type is named. The
    // auxiliary price between them is always there, so it is skipped before the test.
    std::string_view dn_order_type = r.view("deltaNeutralOrderType");
    r.skip("deltaNeutralAuxPrice");
    if (!dn_order_type.empty()) {
        r.skip("deltaNeutralConId");
        r.skip("deltaNeutralSettlingFirm");
        r.skip("deltaNeutralClearingAccount");
        r.skip("deltaNeutralClearingIntent");
        r.skip("deltaNeutralOpenClose");
        r.skip("deltaNeutralShortSale");
        r.skip("deltaNeutralShortSaleSlot");
        r.skip("deltaNeutralDesignatedLocation");
    }
    r.skip("continuousUpdate");
    r.skip("referencePriceType");
    o.trail_stop_price = r.opt_dbl("trailStopPrice");
    o.trailing_percent = r.opt_dbl("trailingPercent");
    r.skip("basisPoints");
    r.skip("basisPointsType");
    r.str(c.combo_legs_description, "comboLegsDescrip");
    // Three lists follow, each led by its count: eight fields per combo leg, one price per order
    // leg, two per routing parameter. Two combo legs thus mean 16 skipped fields.
    int combo_legs = r.i32("comboLegsCount");
    // The check of r.error() ends the loop at the first failed read, so a wrong, huge count does
    // not keep it running. A count of zero or less skips the loop.
    for (int i = 0; i < combo_legs && !r.error(); ++i) r.skip("comboLeg", 8);
    int order_combo_legs = r.i32("orderComboLegsCount");
    for (int i = 0; i < order_combo_legs && !r.error(); ++i) r.skip("orderComboLegPrice");
    int smart_params = r.i32("smartComboRoutingParamsCount");
    for (int i = 0; i < smart_params && !r.error(); ++i) r.skip("smartComboRoutingParam", 2);
    r.skip("scaleInitLevelSize");
    r.skip("scaleSubsLevelSize");
    std::optional<double> scale_increment = r.opt_dbl("scalePriceIncrement");
    // The seven scale fields exist only for an increment above zero; both an unset increment and
    // one of 0 mean they were not sent.
    if (scale_increment && *scale_increment > 0) r.skip("scale fields", 7);
    r.str(o.hedge_type, "hedgeType");
    if (!o.hedge_type.empty()) r.skip("hedgeParam");
    r.skip("optOutSmartRouting");
    r.str(o.clearing_account, "clearingAccount");
    r.str(o.clearing_intent, "clearingIntent");
    o.not_held = r.boolean("notHeld");
    // Reading the flag inside the condition also consumes it, so the reader moves on by one field
    // when it is false and by four when it is true.
    if (r.boolean("deltaNeutralContractPresent")) r.skip("deltaNeutralContract", 3);
    r.str(o.algo_strategy, "algoStrategy");
    // The same rule as in encode_place_order: the count is present only after a strategy name.
    // With an empty name the next field is already solicited.
    if (!o.algo_strategy.empty()) {
        int n = r.i32("algoParamsCount");
        for (int i = 0; i < n && !r.error(); ++i) {
            std::string tag = r.str("algoParamTag");
            std::string value = r.str("algoParamValue");
            // A read that fails halfway through a pair can still add an incomplete entry here. It
            // never reaches a caller, because decode_fields replaces the whole record with the
            // error.
            o.algo_params.emplace_back(std::move(tag), std::move(value));
        }
    }
    r.skip("solicited");
    o.what_if = r.boolean("whatIf");
    // The margin and equity figures stay as the text TWS sent; the commission figures below are
    // parsed into optionals, so that "no value" can be told from 0.
    r.str(s.status, "status");
    r.str(s.init_margin_before, "initMarginBefore");
    r.str(s.maint_margin_before, "maintMarginBefore");
    r.str(s.equity_with_loan_before, "equityWithLoanBefore");
    r.str(s.init_margin_change, "initMarginChange");
    r.str(s.maint_margin_change, "maintMarginChange");
    r.str(s.equity_with_loan_change, "equityWithLoanChange");
    r.str(s.init_margin_after, "initMarginAfter");
    r.str(s.maint_margin_after, "maintMarginAfter");
    r.str(s.equity_with_loan_after, "equityWithLoanAfter");
    s.commission = r.opt_dbl("commission");
    s.min_commission = r.opt_dbl("minCommission");
    s.max_commission = r.opt_dbl("maxCommission");
    r.str(s.commission_currency, "commissionCurrency");
    r.str(s.warning_text, "warningText");
    r.skip("randomizeSize");
    r.skip("randomizePrice");
    // Depends on order_type read near the top. Both spellings must be tested, as in
    // encode_place_order, or the five fields would be taken for the conditions count and what
    // follows it.
    if (o.order_type == "PEG BENCH" || o.order_type == "PEGBENCH") r.skip("peg bench fields", 5);
    int conditions = r.i32("conditionsCount");
    // The two flags after the loop belong to the conditions and are sent only if there is at least
    // one. With a count of 0 the next field is adjustedOrderType.
    if (conditions > 0) {
        // An unknown condition type sets the reader's error, which stops this loop; the rest of
        // the message is then given up.
        for (int i = 0; i < conditions && !r.error(); ++i) read_order_condition(r);
        r.skip("conditionsIgnoreRth");
        r.skip("conditionsCancelOrder");
    }
    r.str(o.adjusted_order_type, "adjustedOrderType");
    o.trigger_price = r.opt_dbl("triggerPrice");
    // The trail stop price comes a second time here. The value we keep is the one read earlier,
    // next to trailingPercent.
    r.skip("trailStopPrice");
    r.skip("lmtPriceOffset");
    r.skip("adjustedStopPrice");
    r.skip("adjustedStopLimitPrice");
    r.skip("adjustedTrailingAmount");
    r.skip("adjustableTrailingUnit");
    // Three fields when reading, although encode_place_order writes just two for the same tier.
    r.skip("softDollarTier", 3);
    o.cash_qty = r.opt_dbl("cashQty");
    r.skip("dontUseAutoPriceForHedge");
    r.skip("isOmsContainer");
    r.skip("discretionaryUpToLimitPrice");
    r.skip("usePriceMgmtAlgo");
    o.duration = r.opt_i32("duration");
    o.post_to_ats = r.opt_i32("postToAts");
    r.skip("autoCancelParent");
    // Here the version alone decides. Unlike in encode_place_order the exchange plays no part, so
    // all five fields must be consumed on any order.
    if (sv >= kPegBestPegMidOffsets) {
        o.min_trade_qty = r.opt_i32("minTradeQty");
        r.skip("minCompeteSize");
        r.skip("competeAgainstBestOffset");
        r.skip("midOffsetAtWhole");
        r.skip("midOffsetAtHalf");
    }
}

// The order id follows the message id directly, with no version field in between. Quantities go
// through decimal and prices through dbl.
void decode_order_status(FieldReader& r, OrderStatus& s) {
    s.order_id = r.i32("orderId");
    r.str(s.status, "status");
    s.filled = r.decimal("filled");
    s.remaining = r.decimal("remaining");
    s.avg_fill_price = r.dbl("avgFillPrice");
    s.perm_id = r.i64("permId");
    s.parent_id = r.i32("parentId");
    s.last_fill_price = r.dbl("lastFillPrice");
    s.client_id = r.i32("clientId");
    r.str(s.why_held, "whyHeld");
    s.mkt_cap_price = r.dbl("mktCapPrice");
}

// The layout depends on the message's own version, not on the server version. A version 2 message
// has a trading class but no average cost, so avg_cost then keeps its default.
void decode_position(FieldReader& r, Position& p) {
    int version = r.i32("version");
    r.str(p.account, "account");
    read_contract_head(r, p.contract);
    r.str(p.contract.currency, "currency");
    r.str(p.contract.local_symbol, "localSymbol");
    // Must be decided before the position is read: in a version 1 message the next field is
    // already the quantity.
    if (version >= 2) p.contract.trading_class = r.str("tradingClass");
    p.position = r.decimal("position");
    if (version >= 3) p.avg_cost = r.dbl("avgCost");
}

// "20250321 16:00 US/Eastern" or "20250321-16:00": date, then the last trade time.
void split_last_trade(ContractDetails& d) {
    // A reference, because the contract's field is cut down to the date in place. "20250321 16:00
    // US/Eastern" splits into three parts: "20250321" stays here, "16:00" becomes last_trade_time
    // and the zone is dropped.
    std::string& text = d.contract.last_trade_date_or_contract_month;
    if (text.empty()) return;
    std::vector<std::string> parts;
    // One dash anywhere selects the dash form, and blanks are then not treated as separators.
    if (text.find('-') != std::string::npos) {
        size_t start = 0;
        while (true) {
            size_t cut = text.find('-', start);
            // On the last round cut is npos, and substr clamps the oversized length to the end of
            // the text. For "20250321-16:00" the first cut is 8, giving the date; the search from
            // 9 finds nothing and the rest, "16:00", is the second part.
            parts.push_back(text.substr(start, cut - start));
            if (cut == std::string::npos) break;
            start = cut + 1;
        }
    } else {
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
            size_t start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
            // If the text ends in blanks, the last round finds no characters and i equals start;
            // the test keeps an empty part out.
            if (i > start) parts.push_back(text.substr(start, i - start));
        }
    }
    // Reached with no parts when the text is all blanks; it is then left as it was.
    if (parts.empty()) return;
    if (parts.size() > 1) d.last_trade_time = parts[1];
    text = parts[0];
}

// The contract fields are spread among the details in an order of their own: the contract id comes
// after the trading class, the multiplier after the minimum tick. There is no version field, so
// the request id comes first.
void decode_contract_details(FieldReader& r, ContractDetailsMsg& m) {
    ContractDetails& d = m.details;
    Contract& c = d.contract;
    m.req_id = r.i32("reqId");
    r.str(c.symbol, "symbol");
    r.str(c.sec_type, "secType");
    r.str(c.last_trade_date_or_contract_month, "lastTradeDateOrContractMonth");
    c.strike = r.dbl("strike");
    r.str(c.right, "right");
    r.str(c.exchange, "exchange");
    r.str(c.currency, "currency");
    r.str(c.local_symbol, "localSymbol");
    r.str(d.market_name, "marketName");
    r.str(c.trading_class, "tradingClass");
    c.con_id = r.i64("conId");
    d.min_tick = r.dbl("minTick");
    r.str(c.multiplier, "multiplier");
    r.str(d.order_types, "orderTypes");
    r.str(d.valid_exchanges, "validExchanges");
    d.price_magnifier = r.i32("priceMagnifier");
    d.under_con_id = r.i32("underConId");
    d.long_name = unescape_unicode(r.view("longName"));
    r.str(c.primary_exchange, "primaryExch");
    r.str(d.contract_month, "contractMonth");
    r.str(d.industry, "industry");
    r.str(d.category, "category");
    r.str(d.subcategory, "subcategory");
    r.str(d.time_zone_id, "timeZoneId");
    r.str(d.trading_hours, "tradingHours");
    r.str(d.liquid_hours, "liquidHours");
    r.str(d.ev_rule, "evRule");
    d.ev_multiplier = r.opt_dbl("evMultiplier");
    // Pairs of tag and value, led by their count. The count must be read even though an empty list
    // is normal, since aggGroup follows it directly.
    int sec_ids = r.i32("secIdListCount");
    for (int i = 0; i < sec_ids && !r.error(); ++i) {
        std::string tag = r.str("secIdTag");
        std::string value = r.str("secIdValue");
        d.sec_id_list.emplace_back(std::move(tag), std::move(value));
    }
    d.agg_group = r.i32("aggGroup");
    r.str(d.under_symbol, "underSymbol");
    r.str(d.under_sec_type, "underSecType");
    r.str(d.market_rule_ids, "marketRuleIds");
    r.str(d.real_expiration_date, "realExpirationDate");
    r.str(d.stock_type, "stockType");
    d.min_size = r.opt_decimal("minSize");
    d.size_increment = r.opt_decimal("sizeIncrement");
    d.suggested_size_increment = r.opt_decimal("suggestedSizeIncrement");
    // Works on the finished record, not on the reader, so it has to come after the date field has
    // been read. After a failed read its outcome is dropped together with the record.
    split_last_trade(d);
}

// A list within a list: each entry has five contract fields, a count, that many security types
// and, for newer servers, two more fields. An entry with two types takes 8 fields at server
// version 175 and 10 at 176.
void decode_symbol_samples(int sv, FieldReader& r, SymbolSamples& m) {
    m.req_id = r.i32("reqId");
    int count = r.i32("count");
    for (int i = 0; i < count && !r.error(); ++i) {
        ContractDescription d;
        d.contract.con_id = r.i64("conId");
        r.str(d.contract.symbol, "symbol");
        r.str(d.contract.sec_type, "secType");
        r.str(d.contract.primary_exchange, "primaryExch");
        r.str(d.contract.currency, "currency");
        int n = r.i32("derivativeSecTypesCount");
        for (int j = 0; j < n && !r.error(); ++j) d.derivative_sec_types.push_back(r.str("derivativeSecType"));
        // Inside the loop because the two fields end each entry, not the message. Left unread,
        // they would be taken for the contract id and symbol of the next one.
        if (sv >= kBondIssuerId) {
            r.str(d.contract.description, "description");
            r.str(d.contract.issuer_id, "issuerId");
        }
        m.descriptions.push_back(std::move(d));
    }
}

// Splits at commas and drops empty pieces, so "A,,B," gives "A" and "B", and an empty list gives
// an empty vector.
std::vector<std::string> split_accounts(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        size_t cut = list.find(',');
        std::string_view piece = list.substr(0, cut);
        if (!piece.empty()) out.emplace_back(piece);
        // Has to stand before remove_prefix: npos + 1 wraps round to 0, nothing would be removed
        // and the loop would never end.
        if (cut == std::string_view::npos) break;
        list.remove_prefix(cut + 1);
    }
    return out;
}

// Gives the FieldReader a name for the message it reads. The ids that go to pass_through have no
// case here and come out as "unknown". The strings are literals, so the pointer stays valid.
const char* message_name(int id) {
    switch (id) {
        case in_id::kOrderStatus: return "orderStatus";
        case in_id::kErrMsg: return "errMsg";
        case in_id::kOpenOrder: return "openOrder";
        case in_id::kNextValidId: return "nextValidId";
        case in_id::kContractDetails: return "contractDetails";
        case in_id::kManagedAccounts: return "managedAccounts";
        case in_id::kContractDetailsEnd: return "contractDetailsEnd";
        case in_id::kOpenOrderEnd: return "openOrderEnd";
        case in_id::kPosition: return "position";
        case in_id::kPositionEnd: return "positionEnd";
        case in_id::kAccountSummary: return "accountSummary";
        case in_id::kAccountSummaryEnd: return "accountSummaryEnd";
        case in_id::kSymbolSamples: return "symbolSamples";
        case in_id::kPnL: return "pnl";
        case in_id::kAccountValue: return "updateAccountValue";
        case in_id::kPortfolioValue: return "updatePortfolio";
        case in_id::kAccountUpdateTime: return "updateAccountTime";
        case in_id::kAccountDownloadEnd: return "accountDownloadEnd";
        case in_id::kCurrentTime: return "currentTime";
        default: return "unknown";
    }
}

// The messages our client reads, decoded into a record built in place inside the result (one
// return value, so that the compiler builds it in the caller's storage).
Result<Incoming> decode_fields(int sv, int32_t id, std::string_view payload) {
    FieldReader r(payload, message_name(id));
    // decode_message has already parsed the id from the same payload; this moves the reader past
    // it to the first field of the message proper.
    r.skip("message id");
    // The record is built in place, inside the result.
    Result<Incoming> out(Incoming(std::in_place_type<Unhandled>, Unhandled{id}));
    // The result starts out as Unhandled with the id. Each case below replaces that with emplace,
    // which returns a reference to the new record for the decoder to fill, so no finished record
    // has to be moved in.
    Incoming& result = *out;
    switch (id) {
        case in_id::kOrderStatus: decode_order_status(r, result.emplace<OrderStatus>()); break;
        case in_id::kErrMsg: decode_err_msg(sv, r, result.emplace<ErrorNotice>()); break;
        case in_id::kOpenOrder: decode_open_order(sv, r, result.emplace<OpenOrder>()); break;
        case in_id::kNextValidId: {
            // The version is not used but must be consumed first, or it would be returned as the
            // order id.
            r.skip("version");
            result.emplace<NextValidId>(NextValidId{r.i32("orderId")});
            break;
        }
        case in_id::kManagedAccounts: {
            r.skip("version");
            result.emplace<ManagedAccounts>(ManagedAccounts{split_accounts(r.view("accountsList"))});
            break;
        }
        case in_id::kContractDetails: decode_contract_details(r, result.emplace<ContractDetailsMsg>()); break;
        case in_id::kContractDetailsEnd: {
            r.skip("version");
            result.emplace<ContractDetailsEnd>(ContractDetailsEnd{r.i32("reqId")});
            break;
        }
        // The type alone is the news here, so the remaining fields are left unread; positionEnd is
        // treated the same way.
        case in_id::kOpenOrderEnd: result.emplace<OpenOrderEnd>(); break;
        case in_id::kPosition: decode_position(r, result.emplace<Position>()); break;
        case in_id::kPositionEnd: result.emplace<PositionEnd>(); break;
        case in_id::kAccountSummary: {
            auto& row = result.emplace<AccountSummaryRow>();
            r.skip("version");
            row.req_id = r.i32("reqId");
            r.str(row.account, "account");
            r.str(row.tag, "tag");
            r.str(row.value, "value");
            r.str(row.currency, "currency");
            break;
        }
        case in_id::kAccountSummaryEnd: {
            r.skip("version");
            result.emplace<AccountSummaryEnd>(AccountSummaryEnd{r.i32("reqId")});
            break;
        }
        case in_id::kSymbolSamples: decode_symbol_samples(sv, r, result.emplace<SymbolSamples>()); break;
        // No version field in this message, unlike accountSummary above, so nothing is skipped
        // before the request id.
        case in_id::kPnL: {
            auto& p = result.emplace<PnL>();
            p.req_id = r.i32("reqId");
            p.daily_pnl = r.opt_dbl("dailyPnL");
            p.unrealized_pnl = r.opt_dbl("unrealizedPnL");
            p.realized_pnl = r.opt_dbl("realizedPnL");
            break;
        }
        case in_id::kAccountValue: decode_account_value(r, result.emplace<AccountValue>()); break;
        case in_id::kPortfolioValue: decode_portfolio_value(r, result.emplace<PortfolioValue>()); break;
        case in_id::kAccountUpdateTime: decode_account_time(r, result.emplace<AccountTime>()); break;
        case in_id::kAccountDownloadEnd: decode_account_download_end(r, result.emplace<AccountDownloadEnd>()); break;
        case in_id::kCurrentTime: decode_current_time(r, result.emplace<CurrentTime>()); break;
        // An id we do not read is not an error: the caller gets the Unhandled set up at the start,
        // with the id in it.
        default: break;
    }
    // The one place where a failed read is noticed; the decoders run on to their end after an
    // error. The half-filled record is replaced by the error, so result must not be used below
    // this line. Fields left over at the end of a message are not counted as an error.
    if (r.error()) out = Result<Incoming>(*r.error());
    return out;
}

// execDetails, execDetailsEnd and commissionReport: the record keeps every field's text
// (tws/executions.h reads them).
Result<Incoming> pass_through(int32_t id, std::string_view payload) {
    Result<Incoming> out(Incoming(std::in_place_type<OtherOrderMessage>));
    auto& m = std::get<OtherOrderMessage>(*out);
    m.message_id = id;
    // Each field ends with a NUL, so counting them gives the number of fields and the vector grows
    // once. "11", "7" and "x" with their three NULs reserve three places.
    m.fields.reserve(static_cast<size_t>(std::count(payload.begin(), payload.end(), '\0')));
    // This reader starts at the very beginning, without the skip that decode_fields makes, so
    // fields[0] is the text of the message id and the message's own first field is fields[1].
    FieldReader all(payload, message_name(id));
    while (!all.at_end()) m.fields.emplace_back(all.view("field"));
    return out;
}

}  // namespace

// Entry point for each message after the handshake; sv is the server version from
// decode_server_hello. A wrong sv may shift the fields of the version-dependent messages without
// any error.
Result<Incoming> decode_message(int sv, std::string_view payload) {
    // Comes first because the steps below look for NUL-terminated fields in the payload and rely
    // on this check having passed.
    if (auto error = payload_error(payload)) return *error;
    std::string_view id_text = payload.substr(0, nul_offset(payload));
    std::optional<int32_t> id = parse_int32(id_text);
    // The id must be a number as a whole, but it need not be one we know; unknown numbers end up
    // as Unhandled.
    if (!id) return Error::io(fmt::format("bad message from TWS: message id \"{}\" is not a number", id_text));
    // These three leave as raw text, so a malformed field in them is not reported here but when
    // decode_execution, decode_commission_report or decode_executions_end reads it.
    if (*id == in_id::kExecDetails || *id == in_id::kCommissionReport || *id == in_id::kExecDetailsEnd)
        return pass_through(*id, payload);
    return decode_fields(sv, *id, payload);
}

}  // namespace quillon::ibkr::tws
