#!/usr/bin/env node
// Conformance of the TWS simulator with a public TWS API client we did not write (@stoqey/ib).
// For each server version it starts quillon-sim serving scenario.json as the [tws] section of a
// scenario file, connects with the library, and checks that everything the library decodes is
// exactly what the scenario says.
// Usage: node run.js --sim PATH/quillon-sim [--scenario FILE] [--versions 164,170,176]
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { IBApi, EventName } = require("@stoqey/ib");

const kStepTimeoutMs = 5000;
const kClientId = 2001;
// The layouts we write change at 166 (errMsg), 169 (placeOrder from the client), 170 (openOrder) and
// 176 (symbolSamples); 164 is the lowest version we serve.
const kDefaultVersions = [164, 165, 166, 169, 170, 175, 176];
// The 30 tags our own client asks for (ends with the $LEDGER:ALL group).
const kAllTags =
  "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,EquityWithLoanValue," +
  "PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,InitMarginReq,MaintMarginReq," +
  "AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds," +
  "FullExcessLiquidity,LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq," +
  "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

function parseArgs(argv) {
  const args = { scenario: path.join(__dirname, "scenario.json"), versions: kDefaultVersions };
  for (let i = 2; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--sim") args.sim = argv[++i];
    else if (a === "--scenario") args.scenario = argv[++i];
    else if (a === "--versions") args.versions = argv[++i].split(",").map(Number);
    else throw new Error(`unknown argument ${a}`);
  }
  if (!args.sim) throw new Error("--sim PATH is required");
  return args;
}

// ---- Checks: every mismatch is collected, the run fails at the end if there is any.
const failures = [];
let checks = 0;
let context = "";
function same(label, actual, expected) {
  checks++;
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) failures.push(`[${context}] ${label}: got ${a}, expected ${e}`);
}
function truthy(label, cond) {
  checks++;
  if (!cond) failures.push(`[${context}] ${label}`);
}

// ---- Events of one connection, with waiting.
class Recorder {
  constructor(ib) {
    this.events = [];
    this.waiters = [];
    const names = [
      EventName.server, EventName.managedAccounts, EventName.nextValidId, EventName.position,
      EventName.positionEnd, EventName.accountSummary, EventName.accountSummaryEnd, EventName.openOrder,
      EventName.orderStatus, EventName.openOrderEnd, EventName.pnl, EventName.symbolSamples,
      EventName.contractDetails, EventName.contractDetailsEnd, EventName.execDetails, EventName.commissionReport,
      EventName.error, EventName.info,
      EventName.disconnected,
    ];
    for (const name of names) ib.on(name, (...args) => this.push(name, args));
  }
  push(name, args) {
    this.events.push({ name, args });
    for (const w of this.waiters.slice()) w();
  }
  all(name) {
    return this.events.filter((e) => e.name === name).map((e) => e.args);
  }
  waitFor(label, pred) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const hit = this.events.find(pred);
        if (hit) {
          this.waiters = this.waiters.filter((w) => w !== check);
          clearTimeout(timer);
          resolve(hit.args);
        }
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`timed out waiting for ${label}`));
      }, kStepTimeoutMs);
      this.waiters.push(check);
      check();
    });
  }
  waitName(name, pred = () => true) {
    return this.waitFor(name, (e) => e.name === name && pred(...e.args));
  }
}

// A JSON value in TOML's inline notation (strings are JSON strings, which TOML reads alike).
function tomlValue(v) {
  if (Array.isArray(v)) return "[" + v.map(tomlValue).join(", ") + "]";
  if (v !== null && typeof v === "object")
    return "{ " + Object.entries(v).map(([k, x]) => `${JSON.stringify(k)} = ${tomlValue(x)}`).join(", ") + " }";
  if (typeof v === "string" || typeof v === "number" || typeof v === "boolean") return JSON.stringify(v);
  throw new Error(`no TOML form for ${JSON.stringify(v)}`);
}

// The scenario file quillon-sim reads: the TWS scenario as its [tws] section, at one server version.
function writeScenarioToml(scenario, version, file) {
  const tws = { ...scenario, server_version: version };
  const lines = Object.entries(tws).map(([k, v]) => `${JSON.stringify(k)} = ${tomlValue(v)}`);
  fs.writeFileSync(file, "[tws]\n" + lines.join("\n") + "\n");
}

function startSim(sim, scenarioFile, logFile) {
  return new Promise((resolve, reject) => {
    const child = spawn(sim, ["--scenario", scenarioFile, "--log", logFile], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    child.stdout.on("data", (d) => {
      out += d.toString();
      const m = /^tws=(\d+)$/m.exec(out);
      if (m) resolve({ child, port: Number(m[1]) });
    });
    child.on("exit", (code) => reject(new Error(`simulator exited early with ${code}`)));
    child.on("error", reject);
  });
}

function stopSim(child) {
  return new Promise((resolve) => {
    child.removeAllListeners("exit");
    child.on("exit", (code, signal) => resolve({ code, signal }));
    child.kill("SIGTERM");
  });
}

const num = (v) => (v === undefined || v === null ? v : Number(v));

async function checkVersion(args, scenario, version) {
  context = `sv ${version}`;
  const logFile = path.join(os.tmpdir(), `quillon-tws-conformance-${process.pid}-${version}.jsonl`);
  const scenarioFile = path.join(os.tmpdir(), `quillon-tws-conformance-${process.pid}-${version}.toml`);
  writeScenarioToml(scenario, version, scenarioFile);
  const { child, port } = await startSim(args.sim, scenarioFile, logFile);
  const ib = new IBApi({ host: "127.0.0.1", port });
  const rec = new Recorder(ib);
  try {
    ib.connect(kClientId);
    const [sv] = await rec.waitName(EventName.server);
    same("negotiated server version", sv, version);
    const [accounts] = await rec.waitName(EventName.managedAccounts);
    same("managed accounts", accounts, scenario.managed_accounts.join(","));
    const [nextId] = await rec.waitName(EventName.nextValidId);
    same("next valid id", nextId, scenario.next_valid_id);

    // Positions: every row of every account, in scenario order.
    ib.reqPositions();
    await rec.waitName(EventName.positionEnd);
    const positions = rec.all(EventName.position);
    same("position count", positions.length, scenario.positions.length);
    scenario.positions.forEach((p, i) => {
      const [account, contract, pos, avgCost] = positions[i] || [];
      same(`position ${i} account`, account, p.account);
      same(`position ${i} conId`, contract && contract.conId, p.contract.con_id);
      same(`position ${i} symbol`, contract && contract.symbol, p.contract.symbol);
      same(`position ${i} secType`, contract && contract.secType, "STK");
      same(`position ${i} exchange`, contract && contract.exchange, p.contract.exchange);
      same(`position ${i} currency`, contract && contract.currency, "USD");
      same(`position ${i} tradingClass`, contract && contract.tradingClass, p.contract.trading_class);
      same(`position ${i} size`, num(pos), p.position);
      same(`position ${i} avgCost`, avgCost, p.avg_cost);
    });
    ib.cancelPositions();

    // Account summary: only the asked tags, then everything once a $LEDGER group is asked.
    ib.reqAccountSummary(9001, "All", "NetLiquidation,AccountType");
    await rec.waitName(EventName.accountSummaryEnd, (id) => id === 9001);
    const rowsOf = (reqId) =>
      rec.all(EventName.accountSummary).filter((r) => r[0] === reqId).map((r) => r.slice(1));
    const want = (tags) =>
      scenario.account_summary
        .filter((r) => !tags || tags.includes(r.tag))
        .map((r) => [r.account, r.tag, r.value, r.currency]);
    same("summary rows for two tags", rowsOf(9001), want(["NetLiquidation", "AccountType"]));
    ib.cancelAccountSummary(9001);
    ib.reqAccountSummary(9002, "All", kAllTags);
    await rec.waitName(EventName.accountSummaryEnd, (id) => id === 9002);
    same("summary rows for the full tag list", rowsOf(9002), want(null));
    ib.cancelAccountSummary(9002);

    // Open orders: every field our client reads, for the working orders only.
    ib.reqAllOpenOrders();
    await rec.waitName(EventName.openOrderEnd);
    const working = scenario.open_orders.filter((o) => !["Filled", "Cancelled", "Inactive"].includes(o.status));
    const opens = rec.all(EventName.openOrder);
    same("open order ids", opens.map((o) => o[0]), working.map((o) => o.order_id));
    working.forEach((o, i) => {
      const [orderId, contract, order, state] = opens[i] || [];
      const tag = `order ${o.order_id}`;
      same(`${tag} id`, orderId, o.order_id);
      same(`${tag} order.orderId`, order && order.orderId, o.order_id);
      same(`${tag} conId`, contract && contract.conId, o.contract.con_id);
      same(`${tag} symbol`, contract && contract.symbol, o.contract.symbol);
      same(`${tag} secType`, contract && contract.secType, "STK");
      same(`${tag} exchange`, contract && contract.exchange, "SMART");
      same(`${tag} currency`, contract && contract.currency, "USD");
      same(`${tag} action`, order && order.action, o.action);
      same(`${tag} quantity`, order && num(order.totalQuantity), o.total_quantity);
      same(`${tag} type`, order && order.orderType, o.order_type);
      // A price the order does not use travels as 0, as TWS sends it.
      same(`${tag} limit price`, order && order.lmtPrice, o.lmt_price === undefined ? 0 : o.lmt_price);
      same(`${tag} tif`, order && order.tif, o.tif);
      same(`${tag} account`, order && order.account, o.account);
      same(`${tag} clientId`, order && order.clientId, o.client_id || 0);
      if (o.perm_id) same(`${tag} permId`, order && order.permId, o.perm_id);
      same(`${tag} status`, state && state.status, o.status);
    });
    const statuses = rec.all(EventName.orderStatus);
    working.forEach((o) => {
      const s = statuses.find((x) => x[0] === o.order_id);
      truthy(`order ${o.order_id} has an orderStatus`, s);
      if (!s) return;
      same(`order ${o.order_id} orderStatus status`, s[1], o.status);
      same(`order ${o.order_id} filled`, num(s[2]), o.filled || 0);
      same(`order ${o.order_id} remaining`, num(s[3]), o.total_quantity - (o.filled || 0));
      same(`order ${o.order_id} avgFillPrice`, s[4], o.avg_fill_price || 0);
    });
    // The status that the scenario sends first must come before its openOrder.
    for (const o of working) {
      const iOpen = rec.events.findIndex((e) => e.name === EventName.openOrder && e.args[0] === o.order_id);
      const iStatus = rec.events.findIndex((e) => e.name === EventName.orderStatus && e.args[0] === o.order_id);
      const before = o.status_timing === "before";
      truthy(`order ${o.order_id} status ${before ? "before" : "after"} openOrder`, before ? iStatus < iOpen : iStatus > iOpen);
    }

    // P&L: the first update at once, more on the timer; a value TWS lacks arrives as "no value".
    for (const [i, account] of Object.keys(scenario.pnl).entries()) {
      const reqId = 9100 + i;
      const p = scenario.pnl[account];
      ib.reqPnL(reqId, account);
      const [, daily, unrealized, realized] = await rec.waitName(EventName.pnl, (id) => id === reqId);
      same(`pnl ${account} daily`, daily, p.daily);
      same(`pnl ${account} unrealized`, unrealized, p.unrealized);
      same(`pnl ${account} realized`, realized, p.realized);
      await rec.waitFor(`a second pnl for ${account}`, (e) => e.name === EventName.pnl && e.args[0] === reqId &&
        rec.all(EventName.pnl).filter((x) => x[0] === reqId).length >= 2);
      ib.cancelPnL(reqId);
    }

    // Symbol search: description (and issuer id) only exist from version 176.
    ib.reqMatchingSymbols(9200, "A");
    const [, descriptions] = await rec.waitName(EventName.symbolSamples, (id) => id === 9200);
    same("symbol sample count", descriptions.length, scenario.symbol_samples.length);
    scenario.symbol_samples.forEach((s, i) => {
      const d = descriptions[i] || { contract: {} };
      same(`sample ${i} conId`, d.contract.conId, s.contract.con_id);
      same(`sample ${i} symbol`, d.contract.symbol, s.contract.symbol);
      same(`sample ${i} secType`, d.contract.secType, "STK");
      same(`sample ${i} primaryExch`, d.contract.primaryExch, s.contract.primary_exchange);
      same(`sample ${i} currency`, d.contract.currency, "USD");
      same(`sample ${i} derivatives`, d.derivativeSecTypes || [], s.derivative_sec_types);
      const description = d.contract.description || undefined;
      same(`sample ${i} description`, description, version >= 176 ? s.description : undefined);
    });

    // Contract details of the scenario's stock, and error 200 for an unknown one.
    ib.reqContractDetails(9300, { symbol: "AAPL", secType: "STK", exchange: "SMART", currency: "USD" });
    await rec.waitName(EventName.contractDetailsEnd, (id) => id === 9300);
    const details = rec.all(EventName.contractDetails).filter((d) => d[0] === 9300).map((d) => d[1]);
    same("contract details count", details.length, 1);
    const cd = details[0] || { contract: {} };
    const sd = scenario.contract_details[0];
    same("details conId", cd.contract.conId, sd.contract.con_id);
    same("details symbol", cd.contract.symbol, sd.contract.symbol);
    same("details primaryExch", cd.contract.primaryExch, sd.contract.primary_exchange);
    same("details longName", cd.longName, sd.long_name);
    same("details minTick", cd.minTick, sd.min_tick);
    same("details tradingHours", cd.tradingHours, sd.trading_hours);
    same("details liquidHours", cd.liquidHours, sd.liquid_hours);
    same("details industry", cd.industry, sd.industry);
    same("details secIdList", (cd.secIdList || []).map((t) => [t.tag, t.value]), Object.entries(sd.sec_ids));
    ib.reqContractDetails(9301, { symbol: "NOPE", secType: "STK", exchange: "SMART", currency: "USD" });
    const [err200] = await rec.waitFor("error 200", (e) => e.name === EventName.error && e.args[2] === 9301);
    same("unknown contract error", err200 && err200.message, "No security definition has been found for the request");

    // Place a limit order under the client's next valid id: the pushed openOrder and orderStatus carry
    // what was placed, the book lists it as working, and reqIds moves past it.
    const lmt = { id: nextId, symbol: "AAPL", conId: 265598, action: "SELL", quantity: 7, type: "LMT", limit: 151.5,
      tif: "DAY", account: scenario.managed_accounts[0] };
    truthy("the order's account is managed", scenario.managed_accounts.includes(lmt.account));
    const sawBefore = (name, id) => rec.events.some((e) => e.name === name && e.args[0] === id);
    truthy("no traffic for the new id before placing", !sawBefore(EventName.openOrder, lmt.id) &&
      !sawBefore(EventName.orderStatus, lmt.id));
    ib.placeOrder(lmt.id, { symbol: lmt.symbol, secType: "STK", exchange: "SMART", currency: "USD" },
      { action: lmt.action, totalQuantity: lmt.quantity, orderType: lmt.type, lmtPrice: lmt.limit, tif: lmt.tif,
        account: lmt.account, transmit: true });
    const [poId, pc, po, ps] = await rec.waitName(EventName.openOrder, (id) => id === lmt.id);
    const placedFields = (id, c, o, state) => [id, o && o.orderId, c && c.conId, c && c.symbol, c && c.secType,
      c && c.exchange, c && c.currency, o && o.action, o && num(o.totalQuantity), o && o.orderType, o && o.lmtPrice,
      o && o.tif, o && o.account, o && o.clientId, state && state.status];
    const wantPlaced = (status) => [lmt.id, lmt.id, lmt.conId, lmt.symbol, "STK", "SMART", "USD", lmt.action,
      lmt.quantity, lmt.type, lmt.limit, lmt.tif, lmt.account, kClientId, status];
    // The conId was left out by the client: the server resolves it from the symbol, as TWS does.
    same("placed openOrder (id, orderId, conId, symbol, secType, exchange, currency, action, quantity, type, " +
      "limit, tif, account, clientId, status)", placedFields(poId, pc, po, ps), wantPlaced("Submitted"));
    const permId = po && po.permId;
    truthy("placed order has a permId", Number.isInteger(permId) && permId > 0);
    const [, st, filled, remaining, avg, stPerm, parent, lastFill, stClient, whyHeld] =
      await rec.waitName(EventName.orderStatus, (id) => id === lmt.id);
    same("placed orderStatus (status, filled, remaining, avgFill, permId, parentId, lastFill, clientId, whyHeld)",
      [st, num(filled), num(remaining), avg, stPerm, parent, lastFill, stClient, whyHeld],
      ["Submitted", 0, lmt.quantity, 0, permId, 0, 0, kClientId, ""]);
    const iPlacedOpen = rec.events.findIndex((e) => e.name === EventName.openOrder && e.args[0] === lmt.id);
    const iPlacedStatus = rec.events.findIndex((e) => e.name === EventName.orderStatus && e.args[0] === lmt.id);
    truthy("placed openOrder comes before its orderStatus", iPlacedOpen < iPlacedStatus);

    // What reqAllOpenOrders lists from now on; `mark` is where this request's replies start.
    const listOpenOrders = async () => {
      const mark = rec.events.length;
      ib.reqAllOpenOrders();
      await rec.waitFor("openOrderEnd", (e) => e.name === EventName.openOrderEnd && rec.events.indexOf(e) >= mark);
      return rec.events.slice(mark);
    };
    let listed = await listOpenOrders();
    const relisted = listed.filter((e) => e.name === EventName.openOrder && e.args[0] === lmt.id);
    same("working list has the placed order once", relisted.length, 1);
    if (relisted.length) {
      const [id, c, o, state] = relisted[0].args;
      same("listed placed order", placedFields(id, c, o, state), wantPlaced("Submitted"));
      same("listed placed permId", o.permId, permId);
    }
    const idsMark = rec.events.length;
    ib.reqIds(1);
    const [idsAfterPlace] = await rec.waitFor("nextValidId after placing",
      (e) => e.name === EventName.nextValidId && rec.events.indexOf(e) >= idsMark);
    same("next valid id after placing", idsAfterPlace, lmt.id + 1);

    // Cancel it: Cancelled with nothing filled and notice 202; the book drops it from the working list,
    // and a second cancel is refused with the state the book holds.
    ib.cancelOrder(lmt.id);
    const [, cst, cfilled, cremaining, cavg, cperm, , , cclient] = await rec.waitName(EventName.orderStatus,
      (id, status) => id === lmt.id && status === "Cancelled");
    same("cancelled orderStatus (status, filled, remaining, avgFill, permId, clientId)",
      [cst, num(cfilled), num(cremaining), cavg, cperm, cclient], ["Cancelled", 0, lmt.quantity, 0, permId, kClientId]);
    const [e202, code202] = await rec.waitFor("error 202", (e) => e.name === EventName.error && e.args[2] === lmt.id);
    same("cancel notice", [code202, e202 && e202.message], [202, "Order Canceled - reason:"]);
    const lmtStatuses = rec.all(EventName.orderStatus).filter((s) => s[0] === lmt.id).map((s) => s[1]);
    same("statuses of the cancelled order", lmtStatuses, ["Submitted", "Submitted", "Cancelled"]);
    listed = await listOpenOrders();
    truthy("cancelled order left the working list",
      !listed.some((e) => (e.name === EventName.openOrder || e.name === EventName.orderStatus) && e.args[0] === lmt.id));
    ib.cancelOrder(lmt.id);
    const [e10148, code10148] = await rec.waitFor("error 10148",
      (e) => e.name === EventName.error && e.args[2] === lmt.id && e.args[1] !== 202);
    same("second cancel refused", [code10148, e10148 && e10148.message],
      [10148, `OrderId ${lmt.id} that needs to be cancelled cannot be cancelled, state: Cancelled.`]);
    ib.cancelOrder(9999);
    const [e10147, code10147] = await rec.waitFor("error 10147", (e) => e.name === EventName.error && e.args[2] === 9999);
    same("unknown cancel code", code10147, 10147);
    same("unknown cancel text", e10147 && e10147.message, "OrderId 9999 that needs to be cancelled is not found.");

    // A market order fills at once: execution and commission report, then the Filled status.
    const mktId = idsAfterPlace;  // the id the server announced after the limit order
    ib.placeOrder(mktId, { symbol: "AAPL", secType: "STK", exchange: "SMART", currency: "USD" },
      { action: "BUY", totalQuantity: 3, orderType: "MKT", tif: "DAY", account: "DU1234567", transmit: true });
    const [execReq, execContract, exec] = await rec.waitName(EventName.execDetails, (r, c, x) => x.orderId === mktId);
    same("execution", [execReq, execContract.symbol, execContract.conId, exec.acctNumber, exec.side, num(exec.shares),
      exec.price, num(exec.cumQty), exec.avgPrice, exec.clientId],
      [-1, "AAPL", 265598, "DU1234567", "BOT", 3, scenario.fill_prices.AAPL, 3, scenario.fill_prices.AAPL, kClientId]);
    const [report] = await rec.waitName(EventName.commissionReport, (r) => r.execId === exec.execId);
    same("commission currency", report.currency, "USD");
    truthy("commission is positive", report.commission > 0);
    const [, fst, ffilled, fremaining, favg] = await rec.waitName(EventName.orderStatus,
      (id, status) => id === mktId && status === "Filled");
    same("filled orderStatus", [fst, num(ffilled), num(fremaining), favg], ["Filled", 3, 0, scenario.fill_prices.AAPL]);

    // Nothing the library read was malformed or left over.
    const decodeErrors = rec
      .all(EventName.error)
      .map((e) => String(e[0] && e[0].message))
      .filter((m) => /underrun|unprocessed|No parser/i.test(m));
    same("decoding errors", decodeErrors, []);
  } finally {
    ib.disconnect();
    await stopSim(child);
  }

  // The simulator's own log saw what the library sent.
  const log = fs.readFileSync(logFile, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  fs.unlinkSync(logFile);
  fs.unlinkSync(scenarioFile);
  same("logged handshake", log[0] && log[0].fields[0], "API");
  const start = log.find((e) => e.message_id === 71);
  same("logged startApi client id", start && start.client_id, kClientId);
  const place = log.find((e) => e.message_id === 3);
  const expectedFields = version >= 169 ? 115 : version >= 166 ? 114 : 113;
  same("logged placeOrder field count", place && place.fields.length, expectedFields);
  same("logged placeOrder action/qty/type/limit/tif/account",
    place && [16, 17, 18, 19, 21, 23].map((i) => place.fields[i]), ["SELL", "7", "LMT", "151.5", "DAY", "DU1234567"]);
  const cancels = log.filter((e) => e.message_id === 4).map((e) => e.fields[2]);
  same("logged cancelOrder ids", cancels, [String(scenario.next_valid_id), String(scenario.next_valid_id), "9999"]);
  same("logged cancelOrder field count", log.find((e) => e.message_id === 4).fields.length, version >= 169 ? 4 : 3);
}

async function main() {
  const args = parseArgs(process.argv);
  const scenario = JSON.parse(fs.readFileSync(args.scenario, "utf8"));
  for (const version of args.versions) {
    try {
      await checkVersion(args, scenario, version);
    } catch (e) {
      failures.push(`[sv ${version}] ${e.message}`);
    }
  }
  if (failures.length) {
    console.error(`conformance: ${failures.length} of ${checks} checks failed`);
    for (const f of failures) console.error("  " + f);
    process.exit(1);
  }
  console.log(`conformance: ${checks} checks passed at server versions ${args.versions.join(", ")}`);
  process.exit(0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
