// Hand-written field lists of TWS messages shared by the client's tests.
#pragma once

#include <string>
#include <vector>

namespace quillon::ibkr::tws::test_support {

// A plain STK LMT order as real TWS sends it (deltaNeutralOrderType "None", so the eight
// delta-neutral fields are present), up to autoCancelParent: the layout of 164..169.
inline std::vector<std::string> open_order_fields_164() {
    return {
        "5",
        "42",  // id, orderId
        "265598",
        "AAPL",
        "STK",
        "",
        "0",
        "?",
        "",
        "SMART",
        "USD",
        "AAPL",
        "NMS",  // contract
        "BUY",
        "100",
        "LMT",
        "150.25",
        "0",
        "GTC",
        "",
        "DU1234567",
        "",
        "0",
        "",  // action..orderRef
        "2001",
        "1234567890",
        "0",
        "0",
        "0",
        "",
        "",
        "",
        "",
        "",
        "",
        "",  // clientId..modelCode
        "",
        "0",
        "",
        "",
        "0",
        "",
        "-1",
        "0",
        "",
        "",
        "",
        "",
        "",  // goodTillDate..stockRangeUpper
        "2147483647",
        "0",
        "0",
        "0",
        "",
        "3",
        "0",
        "0",
        "",
        "0",
        "0",
        "",
        "0",  // displaySize..volatilityType
        "None",
        "",  // deltaNeutralOrderType, auxPrice
        "0",
        "",
        "",
        "",
        "",
        "0",
        "0",
        "",  // G1 (8)
        "0",
        "0",
        "",
        "",
        "",
        "",
        "",
        "0",
        "0",
        "0",  // continuousUpdate..smartCombo
        "",
        "",
        "",  // scale
        "",
        "0",
        "",
        "IB",
        "0",
        "0",
        "",
        "0",
        "0",  // hedgeType..whatIf
        "Submitted",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",  // state status, margins
        "1.7976931348623157E308",
        "1.7976931348623157E308",
        "1.7976931348623157E308",
        "",
        "",
        "0",
        "0",
        "0",  // randomize, conditions
        "None",
        "",
        "",
        "",
        "",
        "",
        "",
        "0",
        "",
        "",
        "",
        "0",
        "1",  // adjusted..dontUseAuto
        "0",
        "0",
        "0",
        "0",
        "",
        "0",  // isOms..autoCancelParent
    };
}

// The same order at server version 170..176 (five more trailing fields), with the main
// fields replaced.
inline std::vector<std::string> open_order_fields_176(const std::string& order_id, const std::string& symbol,
                                                      const std::string& action, const std::string& quantity,
                                                      const std::string& order_type, const std::string& lmt_price,
                                                      const std::string& tif, const std::string& account,
                                                      const std::string& status) {
    auto f = open_order_fields_164();
    f[1] = order_id;
    f[3] = symbol;
    f[11] = symbol;
    f[13] = action;
    f[14] = quantity;
    f[15] = order_type;
    f[16] = lmt_price;
    f[18] = tif;
    f[20] = account;
    f[94] = status;
    for (int i = 0; i < 5; ++i) f.push_back("");
    return f;
}

}  // namespace quillon::ibkr::tws::test_support
