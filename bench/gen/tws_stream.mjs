// Writes a TWS byte stream as a TWS server at server version 176 sends it after the handshake:
// 4-byte big-endian length, then the message's fields, each ending with a NUL. The start-up burst
// (managed accounts, next valid id, farm notices), then a busy session's mix: market data ticks,
// order status / open order / executions and commissions, portfolio and account values, positions,
// account summary rows, P&L, error notices and the end markers of the snapshot answers. Every layout
// is the 176 one (/work/shared/tws-protocol.md, section 3), so both decoders read every message to
// its last field. MIX "client" leaves out the kinds our client never asks for and skips by id
// (ticks, account and portfolio values, account times and download ends), so the two decoders do the
// same work message for message. Deterministic: the same arguments give the same bytes.
// Usage: node bench/gen/tws_stream.mjs OUT [MESSAGES=1500000] [SEED=20261215] [MIX=session|client]
import { openSync, writeSync, closeSync } from "node:fs";
import { mulberry32, helpers } from "./prng.mjs";

const [out, countArg, seedArg, mixArg = "session"] = process.argv.slice(2);
if (!out) {
    console.error("usage: node tws_stream.mjs OUT [MESSAGES] [SEED] [session|client]");
    process.exit(2);
}
if (mixArg !== "session" && mixArg !== "client") {
    console.error(`unknown mix "${mixArg}" (session or client)`);
    process.exit(2);
}
const messages = Number(countArg ?? 1500000);
const rand = mulberry32(Number(seedArg ?? 20261215));
const { int, pick, price } = helpers(rand);

const kMaxDouble = "1.7976931348623157E308";
const kUnsetInt = "2147483647";
const kAccounts = ["DU1234567", "DU7654321"];
const kContracts = [
    [265598, "AAPL", 190], [272093, "MSFT", 415], [4815747, "NVDA", 120], [3691937, "AMZN", 185],
    [208813719, "GOOGL", 170], [107113386, "META", 500], [76792991, "TSLA", 250], [4391, "AMD", 160],
];
const kSummaryTags = [
    "NetLiquidation", "TotalCashValue", "SettledCash", "BuyingPower", "EquityWithLoanValue",
    "GrossPositionValue", "InitMarginReq", "MaintMarginReq", "AvailableFunds", "ExcessLiquidity",
];
const kStatuses = ["PreSubmitted", "Submitted", "Filled", "Cancelled", "PendingSubmit"];
const num = (x) => String(x);

const message = (fields) => {
    const payload = Buffer.from(fields.map((f) => `${f}\0`).join(""), "utf8");
    const head = Buffer.alloc(4);
    head.writeUInt32BE(payload.length);
    return Buffer.concat([head, payload]);
};
const around = (mid) => price(mid * 0.98, mid * 1.02);

let orderId = 1001;
let permId = 1880000000;
let execSeq = 1;

// Tick types 1 (bid), 2 (ask) and 4 (last): tickPrice carries their size as well.
const tickPrice = () => {
    const [, , mid] = pick(kContracts);
    return ["1", "6", num(int(1, 8)), num(pick([1, 2, 4])), num(around(mid)), num(100 * int(1, 50)), "0"];
};
const tickSize = () => ["2", "6", num(int(1, 8)), num(pick([0, 3, 5, 8])), num(100 * int(1, 500))];

const orderStatus = () => {
    const total = 10 * int(1, 30);
    const filled = pick([0, 0, total / 2, total]);
    const avg = filled ? around(pick(kContracts)[2]) : 0;
    return ["3", num(orderId - int(0, 20)), pick(kStatuses), num(filled), num(total - filled), num(avg),
        num(permId + int(0, 50)), "0", num(avg), "2001", "", "0"];
};

// openOrder at 176: the layout the simulator writes (sim/src/tws/tws_messages.cpp).
const openOrder = () => {
    const [conId, symbol, mid] = pick(kContracts);
    const limit = around(mid);
    const fields = ["5", num(orderId++), num(conId), symbol, "STK", "", "0", "?", "", "SMART", "USD", symbol, "NMS",
        pick(["BUY", "SELL"]), num(10 * int(1, 30)), "LMT", num(limit), "0", pick(["DAY", "GTC"]), "", pick(kAccounts),
        "", "0", "", "2001", num(permId++), "0", "0", "0", "", "", "", "", "", "", "", "", "", "", "", "0", "", "-1",
        "0", "", "", "", "", "", kUnsetInt, "0", "0", "0", "", "3", "0", "0", "", "0", "0", "", "0", "None", "",
        "0", "", "", "", "", "0", "0", "", "0", "0", "", "", "", "", "", "0", "0", "0", "", "", "", "", "0", "", "IB",
        "0", "0", "", "0", "0",
        pick(["PreSubmitted", "Submitted"]), "", "", "", "", "", "", "", "", "", kMaxDouble, kMaxDouble, kMaxDouble,
        "", "",
        "0", "0", "0", "None", "", "", "", "", "", "", "0", "", "", "", "0", "1", "0", "0", "0", "0", "", "0",
        "", "", "", "", ""];
    return fields;
};

const accountValue = () => ["6", "2", pick(kSummaryTags), num(price(1000, 200000)), "USD", pick(kAccounts)];

const portfolioValue = () => {
    const [conId, symbol, mid] = pick(kContracts);
    const position = pick([1, -1]) * 10 * int(1, 50);
    const market = around(mid);
    const avg = around(mid);
    return ["7", "8", num(conId), symbol, "STK", "", "0", "", "", "NASDAQ", "USD", symbol, "NMS", num(position),
        num(market), num(Math.round(position * market * 100) / 100), num(avg),
        num(Math.round(position * (market - avg) * 100) / 100), "0", pick(kAccounts)];
};

const accountTime = () => ["8", "1", `${String(int(9, 16)).padStart(2, "0")}:${String(int(0, 59)).padStart(2, "0")}`];

const execDetails = () => {
    const [conId, symbol, mid] = pick(kContracts);
    const shares = 10 * int(1, 20);
    const p = around(mid);
    const id = `0000e0d5.6576f3a1.01.${String(execSeq++).padStart(6, "0")}`;
    return ["11", "-1", num(orderId - int(1, 20)), num(conId), symbol, "STK", "", "0", "", "", "ISLAND", "USD", symbol,
        "NMS", id, "20250101 10:15:00 US/Eastern", pick(kAccounts), "ISLAND", pick(["BOT", "SLD"]), num(shares), num(p),
        num(permId - int(0, 20)), "2001", "0", num(shares), num(p), "", "", "", "", "1"];
};

const commission = () => ["59", "1", `0000e0d5.6576f3a1.01.${String(int(1, execSeq)).padStart(6, "0")}`,
    num(price(0.35, 5)), "USD", kMaxDouble, kMaxDouble, "0"];

const position = () => {
    const [conId, symbol, mid] = pick(kContracts);
    return ["61", "3", pick(kAccounts), num(conId), symbol, "STK", "", "0", "", "", "NASDAQ", "USD", symbol, "NMS",
        num(pick([1, -1]) * 10 * int(1, 50)), num(around(mid))];
};

const summary = () => ["63", "1", "9001", pick(kAccounts), pick(kSummaryTags), price(1000, 400000).toFixed(2), "USD"];

const pnl = () => ["94", "9002", num(price(-500, 500)), num(price(-3000, 3000)), rand() < 0.3 ? kMaxDouble : num(price(-200, 200))];

const notice = () => {
    const [code, text] = pick([
        [2104, "Market data farm connection is OK:usfarm"], [2106, "HMDS data farm connection is OK:ushmds"],
        [2158, "Sec-def data farm connection is OK:secdefnj"], [2119, "Market data farm is connecting:usfarm"],
        [399, "Order Message:\\nBUY 100 AAPL NASDAQ.NMS\\nWarning: your order will not be placed at the exchange until 2025-01-02 09:30:00 US/Eastern"],
        [202, "Order Canceled - reason:"],
    ]);
    return ["4", "2", code < 1000 ? num(orderId - int(1, 20)) : "-1", num(code), text, ""];
};

// Cumulative weights of a busy session.
const kMix = [
    [0.22, tickPrice], [0.34, tickSize], [0.47, orderStatus], [0.53, openOrder], [0.61, accountValue],
    [0.67, portfolioValue], [0.68, accountTime], [0.72, execDetails], [0.76, commission], [0.82, position],
    [0.91, summary], [0.96, pnl], [0.99, notice],
];
// The messages our client decodes, in the same proportions among themselves.
const kClientMix = [
    [0.28, orderStatus], [0.41, openOrder], [0.50, execDetails], [0.59, commission], [0.72, position],
    [0.91, summary], [0.97, pnl], [0.995, notice],
];
const mix = mixArg === "client" ? kClientMix : kMix;
const ends = [() => ["53", "1"], () => ["62", "1"], () => ["64", "1", "9001"]];
if (mixArg === "session") ends.push(() => ["54", "1", pick(kAccounts)]);

const fd = openSync(out, "w");
let batch = [message(["15", "1", kAccounts.join(",")]), message(["9", "1", num(orderId)])];
for (const [code, text] of [[2104, "Market data farm connection is OK:usfarm"], [2106, "HMDS data farm connection is OK:ushmds"], [2158, "Sec-def data farm connection is OK:secdefnj"]])
    batch.push(message(["4", "2", "-1", num(code), text, ""]));
for (let i = batch.length; i < messages; ++i) {
    const k = rand();
    const entry = mix.find(([w]) => k < w);
    batch.push(message(entry ? entry[1]() : pick(ends)()));
    if (batch.length >= 4096) {
        writeSync(fd, Buffer.concat(batch));
        batch = [];
    }
}
writeSync(fd, Buffer.concat(batch));
closeSync(fd);
