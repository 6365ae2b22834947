// What `quillon-cli status` does against TWS, written with @stoqey/ib: connect, the managed accounts,
// the first account's positions, all open orders and the account summary, the P&L subscription, then
// a short status report and exit. bench/run.sh times it beside quillon-cli on the same simulator.
// Usage: node snapshot.mjs HOST:PORT [CLIENT_ID=3001]
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { IBApi, EventName } = require("@stoqey/ib");

const [address, clientArg] = process.argv.slice(2);
const [host, port] = address.split(":");
const kTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,EquityWithLoanValue," +
    "PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,InitMarginReq,MaintMarginReq," +
    "AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds," +
    "FullExcessLiquidity,LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq," +
    "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";
const kSummaryReq = 9001;
const kPnlReq = 9002;

const ib = new IBApi({ host, port: Number(port), clientId: Number(clientArg ?? 3001) });
const fail = (text) => {
    console.error(`snapshot: ${text}`);
    process.exit(1);
};
const timer = setTimeout(() => fail("no complete answer within 10 s"), 10000);

// Resolves with the event's arguments once `name` fires (and `when` holds for them).
const once = (name, when = () => true) =>
    new Promise((resolve) => {
        const listener = (...args) => {
            if (!when(...args)) return;
            ib.off(name, listener);
            resolve(args);
        };
        ib.on(name, listener);
    });

ib.on(EventName.error, (error, code, reqId) => {
    if (reqId === -1 && code >= 2100 && code < 2200) return;  // farm notices
    fail(`${error.message} (code ${code}, id ${reqId})`);
});

const ready = Promise.all([once(EventName.nextValidId), once(EventName.managedAccounts)]);
ib.connect();
const [, [list]] = await ready;
const accounts = list.split(",").filter((a) => a !== "");
if (accounts.length === 0) fail("no managed accounts");
const account = accounts[0];

const positions = [];
ib.on(EventName.position, (acct, contract, pos) => {
    if (acct === account && pos !== 0) positions.push(contract.symbol);
});
const positionsEnd = once(EventName.positionEnd);
ib.reqPositions();
await positionsEnd;
ib.cancelPositions();

const orders = new Map();
ib.on(EventName.openOrder, (orderId, contract, order, state) => orders.set(`${order.permId}`, state.status));
const ordersEnd = once(EventName.openOrderEnd);
ib.reqAllOpenOrders();
await ordersEnd;

// Values in the account's currency (USD here) or without one; a ledger tag's "BASE" row wins.
const values = {};
const inBase = {};
ib.on(EventName.accountSummary, (reqId, acct, tag, value, currency) => {
    if (reqId !== kSummaryReq || acct !== account || value === "" || !Number.isFinite(Number(value))) return;
    if (currency === "BASE") inBase[tag] = Number(value);
    else if (currency === "" || currency === "USD") values[tag] = Number(value);
});
const summaryEnd = once(EventName.accountSummaryEnd, (reqId) => reqId === kSummaryReq);
ib.reqAccountSummary(kSummaryReq, "All", kTags);
await summaryEnd;
ib.cancelAccountSummary(kSummaryReq);
Object.assign(values, inBase);
ib.reqPnL(kPnlReq, account, "");

const figure = (x) => x.toFixed(2).padStart(12);
let report = `=== Account Status ===\nAccount:  ${account} (${account})\n`;
report += `Type:     ${account.startsWith("DU") ? "Paper" : "Live"}\nCurrency: USD\n\n--- Metrics ---\n`;
for (const [label, tag] of [["Equity:          ", "EquityWithLoanValue"], ["Cash Balance:    ", "TotalCashValue"],
    ["Available Funds: ", "AvailableFunds"], ["Open P&L:        ", "UnrealizedPnL"], ["Initial Margin:  ", "InitMarginReq"]])
    if (tag in values) report += `${label}${figure(values[tag])}\n`;
report += `\nPositions: ${positions.length}\nOrders:    ${orders.size}\n`;
process.stdout.write(report);
clearTimeout(timer);
ib.disconnect();
process.exit(0);
