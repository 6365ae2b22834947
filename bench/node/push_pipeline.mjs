// The Node pipeline peer of the push path: what a browser terminal does with each push frame, split
// it at "|", JSON.parse every part that is not a size prefix, and fold the messages into its state
// (quotes by symbol, the current account's metrics, positions and orders). Prints a RESULT line and
// the same CHECK line as bench/run/push_path.cpp, summing in the same order.
// Usage: node push_pipeline.mjs CAPTURE [REPETITIONS=5]
import { readFileSync } from "node:fs";
import { timeRuns, printResult, repetitions } from "./common.mjs";

const [path, repsArg] = process.argv.slice(2);
const text = readFileSync(path, "utf8");
// The WebSocket layer hands over one string per message: cut before timing, as for the C++ runner.
const frames = text.split("\n");
if (frames[frames.length - 1] === "") frames.pop();
let bytes = 0;
for (const f of frames) bytes += Buffer.byteLength(f);

const kKinds = ["ACCOUNTS", "QUOTE", "TRADE", "ACCOUNT_METRICS", "POSITIONS", "ORDERS"];
const isDigits = (s) => /^[0-9]+$/.test(s);

let tally;
let state;
function take(message) {
    const kind = kKinds.includes(message.type) ? message.type : "other";
    tally.kinds[kind] += 1;
    const body = message.body;
    const accountId = message.accountId == null ? "" : String(message.accountId);
    const current = accountId === "" || state.current === undefined || state.current === accountId;
    switch (message.type) {
        case "ACCOUNTS":
            state.current = body.currentAccount ? String(body.currentAccount.id) : undefined;
            state.accounts = body.availableAccounts;
            break;
        case "QUOTE":
            for (const q of body) {
                tally.quotes += 1;
                if (typeof q.bid === "number") tally.bid += q.bid;
                if (typeof q.ask === "number") tally.ask += q.ask;
                if (typeof q.markPrice === "number") tally.mark += q.markPrice;
                const stored = state.quotes.get(q.symbol) ?? {};
                if (q.bid != null) stored.bid = q.bid;
                if (q.ask != null) stored.ask = q.ask;
                if (q.markPrice != null) stored.last = q.markPrice;
                if (q.date != null) stored.time = q.date;
                state.quotes.set(q.symbol, stored);
            }
            break;
        case "TRADE":
            for (const t of body) {
                tally.trades += 1;
                if (typeof t.last === "number") tally.last += t.last;
                const stored = state.quotes.get(t.symbol) ?? {};
                if (t.last != null) stored.last = t.last;
                if (t.time != null) stored.time = t.time;
                state.quotes.set(t.symbol, stored);
            }
            break;
        case "ACCOUNT_METRICS":
            if (typeof body.allMetrics.equity === "number") tally.equity += body.allMetrics.equity;
            if (current) state.metrics = body.allMetrics;
            break;
        case "POSITIONS":
            for (const p of body) {
                tally.positionRows += 1;
                if (typeof p.quantity === "number") tally.positionQty += p.quantity;
            }
            if (current) state.positions = body;
            break;
        case "ORDERS":
            for (const o of body) {
                tally.orderRows += 1;
                if (typeof o.quantity === "number") tally.orderQty += o.quantity;
                if (typeof o.limitPrice === "number") tally.limit += o.limitPrice;
            }
            if (current) state.orders = body;
            break;
    }
}

const timing = timeRuns(repetitions(repsArg), () => {
    tally = {
        kinds: Object.fromEntries([...kKinds, "other"].map((k) => [k, 0])),
        quotes: 0, trades: 0, positionRows: 0, orderRows: 0,
        bid: 0, ask: 0, mark: 0, last: 0, equity: 0, positionQty: 0, orderQty: 0, limit: 0,
    };
    state = { current: undefined, accounts: [], quotes: new Map(), metrics: undefined, positions: [], orders: [] };
    for (const frame of frames) {
        for (const part of frame.split("|")) {
            if (part === "" || isDigits(part)) continue;
            take(JSON.parse(part));
        }
    }
});

printResult("node_push_pipeline", timing, bytes, frames.length);
const k = tally.kinds;
const messages = Object.values(k).reduce((a, b) => a + b, 0);
const f = (x) => x.toFixed(2);
console.log(
    `CHECK frames=${frames.length} messages=${messages} ACCOUNTS=${k.ACCOUNTS} QUOTE=${k.QUOTE} TRADE=${k.TRADE} ` +
        `ACCOUNT_METRICS=${k.ACCOUNT_METRICS} POSITIONS=${k.POSITIONS} ORDERS=${k.ORDERS} other=${k.other} ` +
        `quotes=${tally.quotes} trades=${tally.trades} bid=${f(tally.bid)} ask=${f(tally.ask)} mark=${f(tally.mark)} ` +
        `last=${f(tally.last)} equity=${f(tally.equity)} position_rows=${tally.positionRows} ` +
        `position_qty=${f(tally.positionQty)} order_rows=${tally.orderRows} order_qty=${f(tally.orderQty)} ` +
        `limit=${f(tally.limit)} symbols=${state.quotes.size} state_positions=${state.positions.length} ` +
        `state_orders=${state.orders.length}`,
);
