// The @stoqey/ib peer of the TWS reader: its own reading path (the socket object's data handler,
// which frames, splits fields and runs the decoder) fed the recorded stream in the same 64 KiB reads,
// with no network socket behind it; the session is set up as after a handshake at server version 176.
// The CHECK line is computed from the events it emits and matches bench/run/tws_reader.cpp's.
// Usage: node tws_decode.mjs STREAM [REPETITIONS=5]
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { timeRuns, printResult, repetitions } from "./common.mjs";

const require = createRequire(import.meta.url);
const { IBApi, EventName } = require("@stoqey/ib");

const [path, repsArg] = process.argv.slice(2);
const stream = readFileSync(path);
const kServerVersion = 176;
const kReadSize = 65536;
const kConnected = 3;  // Socket's ConnectionStatus.Connected

// The peer's reading object, as it stands after the handshake.
function connectedReader() {
    const ib = new IBApi({ port: 1 });
    const socket = ib.controller.socket;
    socket._serverVersion = kServerVersion;
    socket._status = kConnected;
    socket.neverReceived = false;
    return { ib, socket };
}

// Its own decode failures come as error events with these texts.
const isDecodeFailure = (message) =>
    /^(Underrun error|Decoding error|No parser implementation)/.test(message);

function listen(ib, t) {
    const count = (id) => (t.kinds[id] = (t.kinds[id] ?? 0) + 1);
    const num = (x) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
    // A tickPrice message with a size (this stream's bid, ask and last ticks) gives a tickSize event
    // as well, except for bid ticks (their size tick type is 0, which the peer takes for none); the
    // tickSize messages are the tickSize events less those (worked out when printing).
    ib.on(EventName.tickPrice, (tickerId, tickType) => {
        count(1);
        if (tickType !== 1) t.sizesFromPrices += 1;
    });
    ib.on(EventName.tickSize, () => (t.tickSizeEvents += 1));
    ib.on(EventName.orderStatus, (id, status, filled, remaining, avgFillPrice) => {
        count(3);
        t.filled += num(filled);
        t.remaining += num(remaining);
        t.avgFill += num(avgFillPrice);
    });
    ib.on(EventName.info, (message, code) => {
        count(4);
        t.errorCodes += code;
    });
    ib.on(EventName.error, (error, code) => {
        if (isDecodeFailure(error.message)) {
            if (t.failed++ === 0) console.error(`decode failed: ${error.message}`);
            return;
        }
        count(4);
        t.errorCodes += code;
    });
    ib.on(EventName.openOrder, (orderId, contract, order) => {
        count(5);
        t.orderQty += num(order.totalQuantity);
        t.lmt += num(order.lmtPrice);
    });
    ib.on(EventName.updateAccountValue, () => count(6));
    ib.on(EventName.updatePortfolio, () => count(7));
    ib.on(EventName.updateAccountTime, () => count(8));
    ib.on(EventName.nextValidId, () => count(9));
    ib.on(EventName.execDetails, (reqId, contract, exec) => {
        count(11);
        t.execShares += num(exec.shares);
    });
    ib.on(EventName.managedAccounts, () => count(15));
    ib.on(EventName.openOrderEnd, () => count(53));
    ib.on(EventName.accountDownloadEnd, () => count(54));
    ib.on(EventName.commissionReport, () => count(59));
    ib.on(EventName.position, (account, contract, pos, avgCost) => {
        count(61);
        t.position += num(pos);
        t.avgCost += num(avgCost);
    });
    ib.on(EventName.positionEnd, () => count(62));
    ib.on(EventName.accountSummary, (reqId, account, tag, value) => {
        count(63);
        const v = value === "" ? NaN : Number(value);
        if (Number.isFinite(v)) t.summary += v;
    });
    ib.on(EventName.accountSummaryEnd, () => count(64));
    ib.on(EventName.pnl, (reqId, daily, unrealized, realized) => {
        count(94);
        if (daily !== undefined) t.daily += daily;
        if (unrealized !== undefined) t.unrealized += unrealized;
        if (realized !== undefined) t.realized += realized;
    });
}

let tally;
const timing = timeRuns(repetitions(repsArg), () => {
    tally = {
        kinds: {}, failed: 0, tickSizeEvents: 0, sizesFromPrices: 0, filled: 0, remaining: 0, avgFill: 0, orderQty: 0, lmt: 0,
        position: 0, avgCost: 0, summary: 0, daily: 0, unrealized: 0, realized: 0, errorCodes: 0, execShares: 0,
    };
    const { ib, socket } = connectedReader();
    listen(ib, tally);
    for (let at = 0; at < stream.length; at += kReadSize) socket.onData(stream.subarray(at, at + kReadSize));
});

const t = tally;
if (t.tickSizeEvents) t.kinds[2] = t.tickSizeEvents - t.sizesFromPrices;
const ids = Object.keys(t.kinds).map(Number).sort((a, b) => a - b);
const messages = ids.reduce((sum, id) => sum + t.kinds[id], 0) + t.failed;
printResult("node_tws_decode", timing, stream.length, messages);
const f = (x) => x.toFixed(2);
console.log(
    `CHECK messages=${messages} failed=${t.failed} kinds=${ids.map((id) => `${id}:${t.kinds[id]}`).join(",")} ` +
        `filled=${f(t.filled)} remaining=${f(t.remaining)} avg_fill=${f(t.avgFill)} order_qty=${f(t.orderQty)} ` +
        `lmt=${f(t.lmt)} position=${f(t.position)} avg_cost=${f(t.avgCost)} summary=${f(t.summary)} ` +
        `pnl_daily=${f(t.daily)} pnl_unrealized=${f(t.unrealized)} pnl_realized=${f(t.realized)} ` +
        `error_codes=${t.errorCodes} exec_shares=${f(t.execShares)}`,
);
