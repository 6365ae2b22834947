// Writes a capture of the DXtrade web terminal's push channel: one WebSocket text message per line,
// each an Atmosphere frame "<length>|<json>" (the length counts the JSON's bytes). The capture starts
// with the account list, as a session does, then a busy mix: mostly QUOTE and ORDERS messages, some
// TRADE, ACCOUNT_METRICS and POSITIONS, shaped like the simulator's pushes (sim/src/dxtrade/).
// Deterministic: the same arguments give the same bytes.
// Usage: node bench/gen/push_capture.mjs OUT [MESSAGES=200000] [SEED=20261215]
import { writeFileSync } from "node:fs";
import { mulberry32, helpers } from "./prng.mjs";

const [out, countArg, seedArg] = process.argv.slice(2);
if (!out) {
    console.error("usage: node push_capture.mjs OUT [MESSAGES] [SEED]");
    process.exit(2);
}
const messages = Number(countArg ?? 200000);
const rand = mulberry32(Number(seedArg ?? 20261215));
const { int, pick, price } = helpers(rand);

const kAccount = "ACC-PAPER-1";
const kSymbols = [
    ["AAPL", 190], ["MSFT", 415], ["NVDA", 120], ["AMZN", 185], ["GOOGL", 170], ["META", 500],
    ["TSLA", 250], ["AMD", 160], ["NFLX", 640], ["INTC", 31], ["SPY", 545], ["QQQ", 470],
    ["IWM", 205], ["EURUSD", 1.08], ["GBPUSD", 1.27], ["USDJPY", 157],
];
const envelope = (type, accountId, body) => JSON.stringify({ type, accountId, body });
const frame = (json) => `${Buffer.byteLength(json)}|${json}`;

let time = 1734000000000;
let nextOrder = 5000;
const around = (mid) => {
    const decimals = mid < 10 ? 5 : 2;
    return price(mid * 0.98, mid * 1.02, decimals);
};

function quote() {
    const body = [];
    for (let n = int(1, 4); n > 0; --n) {
        const [symbol, mid] = pick(kSymbols);
        const bid = around(mid);
        const spread = mid < 10 ? 0.00002 : 0.02;
        const ask = Math.round((bid + spread) * 1e5) / 1e5;
        body.push({ symbol, bid, ask, markPrice: Math.round(((bid + ask) / 2) * 1e5) / 1e5, date: time });
    }
    return envelope("QUOTE", null, body);
}

function trade() {
    const [symbol, mid] = pick(kSymbols);
    return envelope("TRADE", null, [
        { symbol, last: around(mid), volume: int(100000, 9000000), quantity: 100 * int(1, 20), time, lastDirection: int(-1, 1) },
    ]);
}

function metrics() {
    const equity = price(24000, 26000);
    return envelope("ACCOUNT_METRICS", kAccount, {
        allMetrics: {
            equity, availableFunds: price(19000, 21000), openPl: price(-800, 800), balance: price(24000, 25000),
            initialMargin: price(1000, 3000), maintenanceMargin: price(800, 2000), stockBuyingPower: price(70000, 90000),
            dayClosedPl: price(-200, 200), dayNetPl: price(-400, 400), dayOpenPl: price(-300, 300),
        },
    });
}

function positions() {
    const body = [];
    for (let n = int(1, 4), i = 0; i < n; ++i) {
        const [symbol, mid] = kSymbols[i * 3];
        const quantity = pick([1, -1]) * 10 * int(1, 50);
        const costBasis = around(mid);
        body.push({
            uid: `p${i + 1}`, accountId: kAccount, symbol,
            positionKey: { instrumentId: 1000 + i * 3, positionCode: symbol },
            quantity, cost: Math.round(quantity * costBasis * 100) / 100, costBasis, time: time - 86400000, modifiedTime: time,
        });
    }
    return envelope("POSITIONS", kAccount, body);
}

function orders() {
    const body = [];
    for (let n = int(1, 3); n > 0; --n) {
        const [symbol, mid] = pick(kSymbols);
        const id = nextOrder++;
        const quantity = pick([1, -1]) * 10 * int(1, 20);
        const limitPrice = around(mid);
        const filled = pick([0, 0, 0, Math.abs(quantity) / 2]);
        body.push({
            account: kAccount, orderId: id, orderChainId: id, clientOrderId: `q-${id}`, type: "LIMIT",
            instrument: symbol, side: quantity < 0 ? "SELL" : "BUY", status: filled ? "PARTIALLY_FILLED" : "WORKING",
            finalStatus: false, timeInForce: pick(["GTC", "DAY"]), quantity, limitPrice,
            filledQuantity: filled, remainingQuantity: Math.abs(quantity) - filled,
            legs: [{ instrument: symbol, positionEffect: "OPENING", quantity, price: limitPrice }],
            createdTime: time - 60000, modifiedTime: time,
        });
    }
    return envelope("ORDERS", kAccount, body);
}

const lines = [
    frame(envelope("ACCOUNTS", null, {
        currentAccount: { id: kAccount, accountCode: "DEMO1", paperMoney: true },
        availableAccounts: [
            { id: kAccount, accountCode: "DEMO1", paperMoney: true },
            { id: "ACC-LIVE-2", accountCode: "LIVE2", paperMoney: false },
        ],
    })),
];
for (let i = 1; i < messages; ++i) {
    time += int(5, 60);
    const k = rand();
    const json = k < 0.55 ? quote() : k < 0.8 ? orders() : k < 0.9 ? trade() : k < 0.96 ? metrics() : positions();
    lines.push(frame(json));
}
writeFileSync(out, lines.join("\n") + "\n");
