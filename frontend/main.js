// The page's script, built by frontend/build.js from the modules under frontend/src: edit those, then
// rebuild. Readable on purpose (not minified): it is what the developer tools show.
"use strict";
(() => {
  // src/helpers/api.js
  var nativeApi = () => window.__TALLOMIR__;
  function invoke(command, args) {
    try {
      return Promise.resolve(nativeApi().invoke(command, args === void 0 ? {} : args));
    } catch (e) {
      return Promise.reject(e);
    }
  }
  function invokeDrawingAfter(command, args, draw) {
    const answer = invoke(command, args);
    let answered = false;
    answer.then(() => {
      answered = true;
    }, () => {
      answered = true;
    });
    return Promise.resolve(answer.taken).then(() => {
      if (!answered) draw();
    }).then(() => answer);
  }
  function listen(name, handler) {
    return Promise.resolve(nativeApi().listen(name, handler)).catch((e) => console.error(`Failed to listen to ${name}:`, e));
  }

  // src/helpers/dom.js
  var $ = (id) => document.getElementById(id);
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }
  function setClass(el, cls) {
    if (el.className !== cls) el.className = cls;
  }
  function blurIfInside(container) {
    if (container.contains(document.activeElement)) document.activeElement.blur();
  }
  function setCappedText(el, text) {
    el.textContent = text;
    if (text) el.title = text;
    else el.removeAttribute("title");
  }

  // src/helpers/text.js
  var isNum = (v) => typeof v === "number" && Number.isFinite(v);
  function errText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }
  function failure(prefix, e) {
    const text = errText(e);
    return text.startsWith(prefix) ? text : prefix + text;
  }
  function readDecimal(text) {
    const t = String(text).trim();
    return t === "" ? NaN : Number(t);
  }
  var textOf = (v) => v === null || v === void 0 ? "" : String(v);

  // src/view/status.js
  var statusText = $("status-text");
  var logStatus = $("log-status");
  var obStatus = $("ob-status");
  var setStatus = (text, isError = false) => {
    setCappedText(statusText, text);
    statusText.classList.toggle("error", isError);
  };
  var clickNoteShown = false;
  var setBarStatus = (text, isError = false) => {
    setCappedText(obStatus, text);
    obStatus.classList.toggle("error", isError);
    obStatus.classList.remove("unknown");
    clickNoteShown = false;
  };
  function setBarClickNote(text) {
    setBarStatus(text);
    clickNoteShown = true;
  }
  function clearBarClickNote() {
    if (clickNoteShown) setBarStatus("");
  }
  function setBarFailure(prefix, e) {
    if (e && e.outcomeUnknown === true) {
      setBarStatus("Not confirmed: " + errText(e));
      obStatus.classList.add("unknown");
    } else {
      setBarStatus(failure(prefix, e), true);
    }
  }
  var LOG_FAILED = "Order log write failed:";
  var LOG_RECOVERED = "Order log writing again";
  function showStatusMessage(text) {
    if (text.startsWith(LOG_FAILED)) {
      setCappedText(logStatus, text);
      return;
    }
    if (text.startsWith(LOG_RECOVERED)) setCappedText(logStatus, "");
    setStatus(text);
  }

  // src/model/positions.js
  function positionKeys(list) {
    const seen = /* @__PURE__ */ new Map();
    return list.map((p) => {
      const code = p.positionKey && p.positionKey.positionCode ? String(p.positionKey.positionCode) : "";
      const base = code ? "code:" + code : "symbol:" + (p.symbol ? String(p.symbol) : "");
      const n = (seen.get(base) || 0) + 1;
      seen.set(base, n);
      return n === 1 ? base : `${base}#${n}`;
    });
  }
  var closingSide = (quantity) => isNum(quantity) && quantity > 0 ? "SELL" : "BUY";

  // src/model/orders.js
  var FINAL_STATUSES = /* @__PURE__ */ new Set(["FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"]);
  function orderKey(order) {
    if (order.orderChainId !== null && order.orderChainId !== void 0 && order.orderChainId !== "") {
      return String(order.orderChainId);
    }
    if (order.orderId !== null && order.orderId !== void 0 && order.orderId !== "") return String(order.orderId);
    return "";
  }
  var timeText = (order) => String(order.transactionTime || order.issueTime || "");
  var isFinal = (order) => FINAL_STATUSES.has(order.status);
  function filledLeg(order, effect) {
    if (!order.instrument || !isFinal(order) || !isNum(order.averagePrice)) return null;
    const leg = Array.isArray(order.legs) && order.legs.length ? order.legs[0] : null;
    if (!leg || leg.positionEffect !== effect) return null;
    const filled = Math.abs(isNum(order.filledQuantity) ? order.filledQuantity : 0);
    return filled > 0 ? filled : null;
  }
  function fillSignature(order) {
    const effect = filledLeg(order, "OPENING") !== null ? "O" : filledLeg(order, "CLOSING") !== null ? "C" : "";
    if (!effect) return "";
    return [effect, order.instrument, order.side, order.averagePrice, order.filledQuantity, timeText(order)].join("\0");
  }
  var SHOWN_FIELDS = ["instrument", "side", "type", "quantity", "limitPrice", "averagePrice", "status", "rejectReason", "notice", "orderChainId"];
  function sameRow(a, b) {
    return SHOWN_FIELDS.every((f) => a[f] === b[f]) && timeText(a) === timeText(b);
  }
  function sameData(a, b) {
    if (a === b) return true;
    if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    for (const key of keys) {
      if (!Object.hasOwn(b, key) || !sameData(a[key], b[key])) return false;
    }
    return true;
  }
  function orderHistory() {
    return {
      orders: /* @__PURE__ */ new Map(),
      listRevision: null,
      // of the delivered order list merged last; null: none, or one without a revision
      stale: {
        keys: /* @__PURE__ */ new Set(),
        // orders whose row shows something else now
        arrangement: true,
        // an order came, went, or changed its time: sort again
        profit: true
        // a fill that takes part in the profit changed: match the lots again
      }
    };
  }
  function clearHistory(history2) {
    history2.orders.clear();
    history2.listRevision = null;
    history2.stale.keys.clear();
    history2.stale.arrangement = true;
    history2.stale.profit = true;
  }
  function mergeOrders(history2, orders) {
    const { orders: known, stale } = history2;
    for (const order of orders) {
      if (!order) continue;
      const key = orderKey(order);
      if (!key) continue;
      const before = known.get(key);
      known.set(key, order);
      if (before && sameData(before, order)) continue;
      if (!before || timeText(before) !== timeText(order)) stale.arrangement = true;
      if ((before ? fillSignature(before) : "") !== fillSignature(order)) stale.profit = true;
      if (!before || !sameRow(before, order)) stale.keys.add(key);
    }
  }
  function mergeOrderList(history2, orders, revision) {
    const numbered = revision !== void 0 && revision !== null;
    if (numbered && history2.listRevision === String(revision)) return false;
    mergeOrders(history2, orders);
    history2.listRevision = numbered ? String(revision) : null;
    return true;
  }
  var timeOrder = new Intl.Collator().compare;
  function sortedEntries(history2, newestFirst) {
    const entries = [...history2.orders.entries()].map(([key, order], seen) => ({ key, order, time: timeText(order), seen }));
    entries.sort(newestFirst ? (a, b) => timeOrder(b.time, a.time) || b.seen - a.seen : (a, b) => timeOrder(a.time, b.time));
    return entries;
  }
  function realisedProfit(entriesAscending) {
    const openLots = /* @__PURE__ */ new Map();
    const pnlByChain = /* @__PURE__ */ new Map();
    for (const [key, order] of entriesAscending) {
      const opened = filledLeg(order, "OPENING");
      if (opened !== null) {
        if (!openLots.has(order.instrument)) openLots.set(order.instrument, []);
        const long = order.side === "BUY" ? true : order.side === "SELL" ? false : null;
        openLots.get(order.instrument).push({ price: order.averagePrice, remaining: opened, long });
        continue;
      }
      let toFill = filledLeg(order, "CLOSING");
      if (toFill === null) continue;
      const covering = order.side === "BUY";
      const lots = openLots.get(order.instrument) || [];
      const matches = (lot) => lot.long === null || lot.long !== covering;
      if (!lots.some(matches)) continue;
      let total = 0;
      for (let i = 0; i < lots.length && toFill > 0; ) {
        const lot = lots[i];
        if (!matches(lot)) {
          i++;
          continue;
        }
        const matched = Math.min(toFill, lot.remaining);
        total += covering ? (lot.price - order.averagePrice) * matched : (order.averagePrice - lot.price) * matched;
        lot.remaining -= matched;
        toFill -= matched;
        if (lot.remaining <= 1e-4) lots.splice(i, 1);
        else i++;
      }
      pnlByChain.set(key, total);
    }
    return pnlByChain;
  }

  // src/model/session.js
  var session = {
    connected: false,
    brokerLabel: ""
    // of the broker this connection was opened with
  };
  var market = {
    prices: /* @__PURE__ */ new Map(),
    // symbol -> quote
    metrics: null,
    positions: /* @__PURE__ */ new Map()
    // symbol -> position quantity
  };
  function clearMarket() {
    market.prices.clear();
    market.metrics = null;
    market.positions.clear();
  }
  function rebuildPositionCache(positions) {
    market.positions.clear();
    for (const p of positions) {
      if (p && p.symbol) market.positions.set(String(p.symbol), isNum(p.quantity) ? p.quantity : 0);
    }
  }
  var positionClosingSide = (symbol) => closingSide(market.positions.get(symbol));
  var history = orderHistory();
  var currentAccountId = null;
  var knownAccountId = () => currentAccountId;
  function clearSessionOrders() {
    clearHistory(history);
  }
  function noteCurrentAccount(account) {
    if (!account) return;
    if (currentAccountId !== null && String(account.id) !== currentAccountId) clearSessionOrders();
    currentAccountId = String(account.id);
  }
  function forgetCurrentAccount() {
    currentAccountId = null;
  }

  // src/view/drawnParts.js
  var drawnFrom = /* @__PURE__ */ new Map();
  function drawIfChanged(part, data, draw) {
    if (drawnFrom.has(part) && sameData(drawnFrom.get(part), data)) return;
    drawnFrom.set(part, data);
    draw(data);
  }
  function forgetDrawn() {
    drawnFrom.clear();
  }

  // src/features/configDialog.js
  var configModal = $("config-modal");
  var cfgBroker = $("cfg-broker");
  var cfgError = $("cfg-error");
  var configModalOpen = false;
  var configOpenSeq = 0;
  var isConfigOpen = () => configModalOpen;
  var chosenBroker = () => cfgBroker.value;
  function showBrokerGroup(type) {
    $("cfg-dxtrade-fields").classList.toggle("hidden", type !== "dxtrade");
    $("cfg-ibkr-fields").classList.toggle("hidden", type === "dxtrade");
  }
  function setBrokerSelector(config) {
    const type = config && config.broker_type || "dxtrade";
    cfgBroker.value = type;
    showBrokerGroup(type);
    return type;
  }
  async function openConfigModal() {
    const seq = ++configOpenSeq;
    configModalOpen = true;
    try {
      const config = await invoke("get_config");
      if (seq !== configOpenSeq) return;
      setBrokerSelector(config);
      $("cfg-url").value = textOf(config.base_url);
      $("cfg-user").value = textOf(config.username);
      $("cfg-user").placeholder = config.username_note ? String(config.username_note) : "username";
      $("cfg-pass").value = textOf(config.password);
      $("cfg-gateway").value = textOf(config.gateway_address);
      $("cfg-client-id").value = textOf(config.client_id);
      $("cfg-account").value = textOf(config.account_id);
      $("cfg-allow-live").checked = config.allow_live === true;
    } catch (e) {
      if (seq !== configOpenSeq) return;
      console.error("Failed to load config:", e);
    }
    cfgError.textContent = "";
    configModal.classList.remove("hidden");
    const fields = configModal.querySelectorAll("#cfg-dxtrade-fields input, #cfg-ibkr-fields input");
    const first = [...fields].find((field) => field.getClientRects().length > 0);
    if (first) first.focus();
  }
  function closeConfigModal() {
    configOpenSeq++;
    configModalOpen = false;
    blurIfInside(configModal);
    configModal.classList.add("hidden");
  }
  var MAX_CLIENT_ID = 2147483647;
  function readClientId() {
    const box = $("cfg-client-id");
    if (box.validity.badInput) throw new Error(`Client ID must be a whole number from 0 to ${MAX_CLIENT_ID}`);
    const text = box.value.trim();
    if (text === "") return null;
    if (!/^\d+$/.test(text) || Number(text) > MAX_CLIENT_ID) {
      throw new Error(`Client ID must be a whole number from 0 to ${MAX_CLIENT_ID}`);
    }
    return Number(text);
  }
  async function saveConfig() {
    const saveBtn = $("cfg-save");
    if (saveBtn.disabled) return;
    let config;
    try {
      config = {
        broker_type: cfgBroker.value,
        base_url: $("cfg-url").value.trim(),
        username: $("cfg-user").value.trim(),
        password: $("cfg-pass").value,
        // as typed; empty keeps the stored password
        gateway_address: $("cfg-gateway").value.trim(),
        client_id: readClientId(),
        account_id: $("cfg-account").value.trim(),
        allow_live: $("cfg-allow-live").checked
      };
    } catch (e) {
      showSaveFailure(e);
      return;
    }
    saveBtn.disabled = true;
    try {
      const note = await invoke("save_config", { config });
      setStatus(typeof note === "string" ? note : "Config saved");
      closeConfigModal();
    } catch (e) {
      showSaveFailure(e);
    } finally {
      saveBtn.disabled = false;
    }
  }
  function showSaveFailure(e) {
    const text = failure("Save failed: ", e);
    setStatus(text, true);
    cfgError.textContent = text;
  }
  function togglePasswordVisibility() {
    const box = $("cfg-pass");
    box.type = box.type === "password" ? "text" : "password";
    $("cfg-pass-toggle").classList.toggle("showing", box.type === "text");
  }
  function wireConfigDialog() {
    cfgBroker.addEventListener("change", () => showBrokerGroup(cfgBroker.value));
    $("cfg-pass-toggle").addEventListener("click", togglePasswordVisibility);
    $("cfg-cancel").addEventListener("click", closeConfigModal);
    $("config-form").addEventListener("submit", (event) => {
      event.preventDefault();
      saveConfig();
    });
  }

  // src/features/account.js
  var accountSelect = $("account-select");
  var accountDesc = $("account-desc");
  function updateAccountInfo(account) {
    if (!account) return;
    const parts = [];
    if (account.accountCode) parts.push(String(account.accountCode));
    parts.push(account.paperMoney === true ? "Paper" : "Live");
    if (Array.isArray(account.tradeAssetTypes) && account.tradeAssetTypes.length) {
      parts.push(account.tradeAssetTypes.join("/"));
    }
    if (account.currency) parts.push(String(account.currency));
    setText(accountDesc, parts.join(" · "));
  }
  function updateAccountSelect(accounts, current) {
    if (!Array.isArray(accounts) || accounts.length === 0) return;
    const ids = accounts.map((a) => String(a.id)).join(",");
    if (accountSelect.dataset.ids !== ids) {
      const options = accounts.map((a) => {
        const label = [String(a.id), a.accountCode ? String(a.accountCode) : "", a.paperMoney === true ? "Paper" : "Live"].filter((part) => part !== "").join(" · ");
        return new Option(label, String(a.id));
      });
      accountSelect.replaceChildren(...options);
      accountSelect.dataset.ids = ids;
    }
    if (current && accountSelect.value !== String(current.id)) accountSelect.value = String(current.id);
  }
  async function onAccountChosen() {
    const accountId = accountSelect.value;
    if (!accountId) return;
    clearSessionOrders();
    setStatus("Switching…");
    try {
      await invoke("switch_account", { accountId });
    } catch (e) {
      setStatus(failure("Switch failed: ", e), true);
      if (knownAccountId() !== null) accountSelect.value = knownAccountId();
    }
  }
  function clearAccounts() {
    accountSelect.replaceChildren();
    delete accountSelect.dataset.ids;
    accountDesc.textContent = "";
  }
  function wireAccountSelect() {
    accountSelect.addEventListener("change", onAccountChosen);
  }

  // src/model/pricing.js
  function roundCents(x) {
    if (!isNum(x)) return x;
    if (x < 0) return -roundCents(-x);
    const text = x.toPrecision(15);
    if (/e/i.test(text)) return Math.round(x * 100) / 100;
    const [intPart, fracPart = ""] = text.split(".");
    const digits = fracPart.padEnd(3, "0");
    let cents = Number(intPart + digits.slice(0, 2));
    if (Number(digits[2]) >= 5) cents += 1;
    return cents / 100;
  }
  var fixed2 = (x) => roundCents(x).toFixed(2);
  var fmt = (v) => isNum(v) ? fixed2(v) : "--";
  var fmtQty = (v) => (isNum(v) ? v : 0).toFixed(1);
  function sidePrice(quote, field) {
    const value = quote[field];
    if (isNum(value) && value > 0) return value;
    return isNum(quote.last) && quote.last > 0 ? quote.last : null;
  }
  function pricelessQuote(quote, field) {
    return !!quote && (isNum(quote[field]) || isNum(quote.last)) && sidePrice(quote, field) === null;
  }
  function limitPrice(quote, side, offset) {
    if (!quote) return null;
    const base = sidePrice(quote, side === "BUY" ? "bid" : "ask");
    if (base === null) return null;
    return roundCents(side === "BUY" ? base + offset : base - offset);
  }
  function quoteParts(quote) {
    if (!quote) return [];
    const { bid, ask, last: last2 } = quote;
    const parts = [];
    if (isNum(bid)) parts.push(["span", "bid", fixed2(bid)]);
    if (isNum(bid) && isNum(ask)) parts.push(["span", "quote-sep", " / "]);
    if (isNum(ask)) parts.push(["span", "ask", fixed2(ask)]);
    if (isNum(last2)) parts.push(["div", "last", "Last: " + fixed2(last2)]);
    return parts;
  }

  // src/features/orderBar.js
  var orderBar = $("order-bar");
  var symbolInput = $("ob-symbol");
  var borrowBadge = $("ob-borrow");
  var symbolName = $("ob-symbol-name");
  var suggestionBtn = $("ob-suggestion");
  var quoteLine = $("ob-quote");
  var buyBtn = $("ob-buy");
  var sellBtn = $("ob-sell");
  var typeSelect = $("ob-type");
  var qtyInput = $("ob-qty");
  var priceInput = $("ob-price");
  var tifSelect = $("ob-tif");
  var sendBtn = $("ob-send");
  function orderBarSymbol() {
    return symbolInput.value.trim().toUpperCase();
  }
  var boxedQuantity = () => readDecimal(qtyInput.value);
  function setOrderSide(side) {
    buyBtn.classList.toggle("active", side === "BUY");
    sellBtn.classList.toggle("active", side !== "BUY");
  }
  var getOrderSide = () => buyBtn.classList.contains("active") ? "BUY" : "SELL";
  function applyOrderType() {
    priceInput.disabled = typeSelect.value === "MARKET";
  }
  var lookupTimer = null;
  var displayedSymbol = null;
  var suggestion = null;
  function clearSymbolDisplay() {
    setCappedText(symbolName, "");
    clearBorrowBadge();
    quoteLine.replaceChildren();
    displayedSymbol = null;
  }
  function clearSuggestion() {
    suggestion = null;
    setCappedText(suggestionBtn, "");
    suggestionBtn.classList.add("hidden");
  }
  function offerSuggestion(query, symbol, description, borrowStatus) {
    suggestion = { query, symbol, description, borrowStatus };
    setCappedText(suggestionBtn, description ? `${symbol} — ${description}?` : `${symbol}?`);
    suggestionBtn.classList.remove("hidden");
  }
  function takeSuggestion() {
    if (!suggestion || symbolInput.value.trim() !== suggestion.query) return false;
    const { symbol, description, borrowStatus } = suggestion;
    clearSuggestion();
    clearTimeout(lookupTimer);
    lookupTimer = null;
    symbolInput.value = symbol;
    showLookedUp(symbol, description, borrowStatus);
    return true;
  }
  function onSymbolInput() {
    clearTimeout(lookupTimer);
    lookupTimer = null;
    clearSuggestion();
    if (displayedSymbol !== orderBarSymbol()) clearSymbolDisplay();
    const query = symbolInput.value.trim();
    if (!query) return;
    lookupTimer = setTimeout(() => {
      lookupTimer = null;
      lookupSymbol(query);
    }, 350);
  }
  function onSymbolKeyDown(event) {
    if (event.key === "Tab" && !event.shiftKey && !event.ctrlKey && !event.altKey) {
      if (takeSuggestion()) event.preventDefault();
      return;
    }
    if (event.key !== "Enter") return;
    event.preventDefault();
    lookupSymbol(symbolInput.value.trim());
  }
  function clearBorrowBadge() {
    setText(borrowBadge, "");
    setClass(borrowBadge, "");
  }
  function setBorrowBadge(status) {
    setText(borrowBadge, status);
    setClass(borrowBadge, status === "ETB" ? "etb" : "htb");
  }
  async function lookupSymbol(query) {
    const stillAsked = () => symbolInput.value.trim() === query;
    let result;
    try {
      result = await invoke("search_symbol", { query });
    } catch (e) {
      if (stillAsked()) setCappedText(symbolName, "");
      return;
    }
    if (!stillAsked()) return;
    clearSuggestion();
    if (!result) {
      setCappedText(symbolName, "");
      clearBorrowBadge();
      return;
    }
    const symbol = result.symbol ? String(result.symbol) : query.toUpperCase();
    if (symbol.toUpperCase() !== query.toUpperCase()) {
      setCappedText(symbolName, "");
      clearBorrowBadge();
      offerSuggestion(query, symbol, result.description, result.borrow_status);
      return;
    }
    showLookedUp(symbol, result.description, result.borrow_status);
  }
  function showLookedUp(symbol, description, borrowStatus) {
    updateSymbolDisplay(symbol, description, borrowStatus);
    if (session.connected) invoke("subscribe_quotes", { symbols: [symbol] }).catch(() => {
    });
  }
  function updateSymbolDisplay(symbol, description, borrowStatus) {
    setCappedText(symbolName, description ? String(description) : symbol);
    if (borrowStatus) setBorrowBadge(String(borrowStatus));
    else clearBorrowBadge();
    displayedSymbol = symbol.toUpperCase();
    updateQuoteDisplay(symbol);
  }
  function updateQuoteDisplay(symbol) {
    const parts = quoteParts(market.prices.get(symbol));
    const shown = quoteLine.children;
    const sameKinds = shown.length === parts.length && parts.every(([tag, cls], i) => shown[i].tagName === tag.toUpperCase() && shown[i].className === cls);
    if (sameKinds) {
      parts.forEach(([, , text], i) => setText(shown[i], text));
      return;
    }
    quoteLine.replaceChildren(...parts.map(([tag, cls, text]) => {
      const el = document.createElement(tag);
      el.className = cls;
      el.textContent = text;
      return el;
    }));
  }
  function drawBoxQuote() {
    const symbol = orderBarSymbol();
    if (symbol && market.prices.has(symbol)) updateQuoteDisplay(symbol);
  }
  function updateBorrowFromInstruments(instruments) {
    const symbol = orderBarSymbol();
    if (!symbol) return;
    const instrument = instruments.find((i) => i && i.symbol === symbol);
    if (!instrument || !instrument.additionalFields || typeof instrument.additionalFields !== "object") return;
    const fields = instrument.additionalFields;
    const easy = fields.VELOCITY_EASY_TO_BORROW === "true" || fields.VISION_EASY_TO_BORROW === "true";
    setBorrowBadge(easy ? "ETB" : "HTB");
  }
  function autoFillPrice(side) {
    const symbol = orderBarSymbol();
    if (!symbol) return;
    const quote = market.prices.get(symbol);
    if (!quote) return;
    const field = side === "BUY" ? "ask" : "bid";
    const price = sidePrice(quote, field);
    if (price === null) {
      if (pricelessQuote(quote, field)) setBarStatus("No price data");
      return;
    }
    priceInput.value = fixed2(price);
  }
  function fillQtyFromBP(fraction) {
    const symbol = orderBarSymbol();
    if (!symbol) return setBarStatus("Enter symbol first");
    const bp = market.metrics ? market.metrics.stockBuyingPower : null;
    if (!isNum(bp) || bp <= 0) return setBarStatus("No buying power data");
    const quote = market.prices.get(symbol);
    const price = quote ? sidePrice(quote, "ask") : null;
    if (price === null || !(price > 0)) return setBarStatus("No price data");
    const qty = Math.floor(bp * fraction / price);
    if (qty <= 0) return setBarStatus("Qty too small");
    qtyInput.value = String(qty);
    setBarStatus(`${Math.round(fraction * 100)}% BP = ${qty} shares @ $${fixed2(price)}`);
  }
  async function handlePlaceOrder() {
    const symbol = orderBarSymbol();
    const side = getOrderSide();
    const orderType = typeSelect.value;
    const quantity = readDecimal(qtyInput.value);
    const price = orderType === "LIMIT" ? readDecimal(priceInput.value) : null;
    const tif = tifSelect.value;
    if (!symbol) return setBarStatus("Enter symbol");
    if (!(quantity > 0)) return setBarStatus("Enter quantity");
    if (orderType === "LIMIT" && !(price > 0)) return setBarStatus("Enter price");
    setBarStatus("Sending...");
    sendBtn.disabled = true;
    try {
      await invoke("place_order", { symbol, side, orderType, quantity, price, tif });
      setBarStatus("Order sent");
    } catch (e) {
      setBarFailure("Error: ", e);
    } finally {
      sendBtn.disabled = false;
    }
  }
  function wireOrderBar() {
    buyBtn.addEventListener("click", () => setOrderSide("BUY"));
    sellBtn.addEventListener("click", () => setOrderSide("SELL"));
    typeSelect.addEventListener("change", applyOrderType);
    applyOrderType();
    symbolInput.addEventListener("input", onSymbolInput);
    symbolInput.addEventListener("keydown", onSymbolKeyDown);
    suggestionBtn.addEventListener("click", takeSuggestion);
    sendBtn.addEventListener("click", handlePlaceOrder);
  }

  // src/model/rowWindow.js
  var ROW_HEIGHT_GUESS = 26;
  function rowsNearView(heights, scrollTop, viewHeight) {
    const margin = Math.max(viewHeight, 200);
    const top = scrollTop - margin;
    const bottom = scrollTop + viewHeight + margin;
    const starts = [];
    let y = 0;
    for (const height of heights) {
      starts.push(y);
      y += height;
    }
    let first = 0;
    while (first < heights.length && starts[first] + heights[first] <= top) first++;
    let last2 = first - 1;
    while (last2 + 1 < heights.length && starts[last2 + 1] < bottom) last2++;
    return [first, last2];
  }
  function hiddenHeights(heights, first, last2) {
    let above = 0;
    let below = 0;
    heights.forEach((height, i) => {
      if (i < first) above += height;
      if (i > last2) below += height;
    });
    return [above, below];
  }
  var FOCUS_REACH = 100;
  function widenToFocus(count, hasButton, at, first, last2) {
    if (at < 0 || at < first - FOCUS_REACH || at > last2 + FOCUS_REACH) return [first, last2];
    let before = at - 1;
    while (before > 0 && !hasButton(before) && at - before < FOCUS_REACH) before--;
    let after = at + 1;
    while (after < count - 1 && !hasButton(after) && after - at < FOCUS_REACH) after++;
    return [Math.min(first, Math.max(0, before)), Math.max(last2, Math.min(count - 1, after))];
  }
  function nextButtonRow(count, hasButton, at, step) {
    for (let i = at + step; i >= 0 && i < count; i += step) {
      if (hasButton(i)) return i;
    }
    return -1;
  }
  function placeOf(keys, at) {
    return anchorPlace(keys, keys[at], at - 1, at + 1);
  }
  function anchorPlace(keys, gone, prev, next) {
    while (prev >= 0 && keys[prev] === gone) prev--;
    while (next < keys.length && keys[next] === gone) next++;
    return { gone, before: prev >= 0 ? keys[prev] : null, after: next < keys.length ? keys[next] : null, index: prev + 1 };
  }
  function placeBounds(keys, place) {
    const before = place.before === null ? -1 : keys.indexOf(place.before);
    const after = place.after === null ? -1 : keys.indexOf(place.after);
    if (before >= 0) return [before, before + 1];
    if (after >= 0) return [after - 1, after];
    if (place.before === null) return [-1, 0];
    if (place.after === null) return [keys.length - 1, keys.length];
    const index = Math.min(place.index, keys.length);
    return [index - 1, index];
  }
  function followPlace(keys, place) {
    const [prev, next] = placeBounds(keys, place);
    return anchorPlace(keys, place.gone, prev, next);
  }

  // src/view/pointerAim.js
  var DOUBLE_CLICK_DISTANCE = 5;
  var last = null;
  var cameUnder = null;
  var firstClick = { row: null, acted: false };
  var rowKeys = /* @__PURE__ */ new WeakMap();
  function nameRow(row, table, key) {
    rowKeys.set(row, { table, key });
  }
  function sameRow2(a, b) {
    if (a === b) return true;
    if (a === null || b === null) return false;
    const [x, y] = [rowKeys.get(a), rowKeys.get(b)];
    return x !== void 0 && y !== void 0 && x.table === y.table && x.key === y.key;
  }
  var rowOf = (target) => target instanceof Element ? target.closest("tr") : null;
  var near = (event, place) => Math.abs(event.screenX - place.x) <= DOUBLE_CLICK_DISTANCE && Math.abs(event.screenY - place.y) <= DOUBLE_CLICK_DISTANCE;
  function follow(event) {
    const row = rowOf(event.target);
    if (last !== null && !sameRow2(row, last.row)) {
      const rowsMoved = !sameRow2(rowOf(document.elementFromPoint(last.clientX, last.clientY)), last.row);
      cameUnder = row !== null && rowsMoved ? { row, x: last.screenX, y: last.screenY } : null;
    }
    if (cameUnder !== null && !near(event, cameUnder)) cameUnder = null;
    last = { screenX: event.screenX, screenY: event.screenY, clientX: event.clientX, clientY: event.clientY, row };
  }
  function noteFirstClick(event) {
    if (event.detail === 1) firstClick = { row: rowOf(event.target), acted: false };
  }
  var following = false;
  function followPointer() {
    if (following) return;
    following = true;
    document.addEventListener("mousemove", follow, true);
    document.addEventListener("mousedown", follow, true);
    document.addEventListener("click", noteFirstClick, true);
  }
  function aimedAt(row, click) {
    if (click.detail === 0) return true;
    const pointedAt = last !== null && last.row !== null && sameRow2(last.row, row) && !(cameUnder !== null && sameRow2(cameUnder.row, row));
    if (click.detail === 1) {
      firstClick.acted = pointedAt;
      return pointedAt;
    }
    return pointedAt && sameRow2(firstClick.row, row);
  }
  function followsActingClick(click) {
    return click.detail >= 2 && firstClick.acted;
  }

  // src/model/keys.js
  var MODIFIER_KEYS = /* @__PURE__ */ new Set(["Control", "Alt", "Shift", "Meta"]);
  function keyString(event) {
    if (MODIFIER_KEYS.has(event.key)) return null;
    const key = /^[a-z]$/i.test(event.key) ? event.key.toUpperCase() : event.key;
    const parts = [];
    if (event.ctrlKey) parts.push("Ctrl");
    if (event.altKey) parts.push("Alt");
    if (event.shiftKey) parts.push("Shift");
    parts.push(key);
    return parts.join("+");
  }
  var isTabKey = (event) => event.key === "Tab" || event.code === "Tab";

  // src/view/keyedTable.js
  function keyedTable(bodyId, countId, emptyId, cellCount, viewOf, onAction, onClear = () => {
  }) {
    const table = { body: $(bodyId), count: $(countId), empty: $(emptyId), rows: /* @__PURE__ */ new Map(), keys: [], needsFit: false, cellCount, viewOf, onAction, onClear };
    table.element = table.body.parentNode;
    table.place = null;
    table.view = table.body.closest(".section");
    table.spacerAbove = rowSpacer(table, table.body);
    table.spacerBelow = rowSpacer(table, table.body.nextSibling);
    table.typicalHeight = /* @__PURE__ */ new Map();
    table.view.addEventListener("scroll", () => fitRowsToView(table), { passive: true });
    table.body.addEventListener("focusin", (event) => {
      enterInOrder(table, event);
      fitRowsToView(table);
    });
    table.body.addEventListener("keydown", (event) => tabAcrossHiddenRows(table, event));
    table.element.addEventListener("keydown", (event) => keyAtPlace(table, event));
    table.element.addEventListener("focusout", (event) => leavePlace(table, event));
    followTabs();
    followPointer();
    new ResizeObserver(() => fitRowsToView(table)).observe(table.view);
    return table;
  }
  function rowSpacer(table, before) {
    const body = document.createElement("tbody");
    body.className = "row-spacer";
    body.hidden = true;
    const cell = body.appendChild(document.createElement("tr")).appendChild(document.createElement("td"));
    cell.colSpan = table.cellCount;
    table.body.parentNode.insertBefore(body, before);
    return { body, cell, height: 0 };
  }
  function setSpacer(spacer, height) {
    if (spacer.height === height) return;
    spacer.height = height;
    spacer.cell.style.height = height + "px";
    spacer.body.hidden = height === 0;
  }
  var hasNote = (record) => record.noteText !== "";
  var rowShape = (record) => (hasNote(record) ? "note" : "") + (record.hasButton ? "+button" : "");
  function rowHeight(table, record) {
    if (record.height) return record.height;
    return table.typicalHeight.get(rowShape(record)) || (hasNote(record) ? 2 : 1) * ROW_HEIGHT_GUESS;
  }
  function fitRowsToView(table) {
    table.needsFit = false;
    for (let pass = 0; pass < 3; pass++) {
      const records = recordsOf(table);
      const heights = records.map((record) => rowHeight(table, record));
      let [first, last2] = rowsNearView(heights, table.view.scrollTop, table.view.clientHeight);
      const at = focusedRow(table, records);
      [first, last2] = widenToFocus(records.length, (i) => records[i].hasButton, at, first, last2);
      if (at >= 0 && (at < first || at > last2)) keepFocusInTable(table, placeOf(table.keys, at));
      const [above, below] = hiddenHeights(heights, first, last2);
      const unmeasured = [];
      records.forEach((record, i) => {
        const shown = i >= first && i <= last2;
        if (record.row.hidden === shown) record.row.hidden = !shown;
        if (shown && !record.cells) renderRow(table, table.keys[i], record);
        else if (!shown && record.cells) emptyRow(record);
        if (shown && !record.height) unmeasured.push(i);
      });
      setSpacer(table.spacerAbove, above);
      setSpacer(table.spacerBelow, below);
      let guessedWrong = false;
      for (const i of unmeasured) {
        const record = records[i];
        const height = record.row.getBoundingClientRect().height;
        if (height === 0) continue;
        record.height = height;
        table.typicalHeight.set(rowShape(record), height);
        if (height !== heights[i]) guessedWrong = true;
      }
      if (!guessedWrong) return;
    }
  }
  function tabAcrossHiddenRows(table, event) {
    if (!isTabKey(event) || event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
    const records = recordsOf(table);
    const at = focusedRow(table, records);
    if (at < 0) return;
    const target = nextButtonRow(records.length, (i) => records[i].hasButton, at, event.shiftKey ? -1 : 1);
    if (target < 0 || !records[target].row.hidden) return;
    event.preventDefault();
    focusRowButton(table, records, target);
  }
  var tabbing = null;
  var tabsFollowed = false;
  function followTabs() {
    if (tabsFollowed) return;
    tabsFollowed = true;
    document.addEventListener("keydown", (event) => {
      tabbing = isTabKey(event) ? event.shiftKey ? -1 : 1 : null;
    }, true);
    document.addEventListener("pointerdown", () => {
      tabbing = null;
    }, true);
  }
  function enterInOrder(table, event) {
    if (tabbing === null || table.element.contains(event.relatedTarget)) return;
    const records = recordsOf(table);
    const target = nextButtonRow(records.length, (i) => records[i].hasButton, tabbing > 0 ? -1 : records.length, tabbing);
    if (target < 0 || !records[target].row.hidden) return;
    focusRowButton(table, records, target);
  }
  function focusRowButton(table, records, target) {
    const heights = records.map((record) => rowHeight(table, record));
    const rowTop = heights.slice(0, target).reduce((sum, height) => sum + height, 0);
    const view = table.view;
    const bodyTop = table.body.parentNode.getBoundingClientRect().top - view.getBoundingClientRect().top + view.scrollTop + (table.body.parentNode.tHead ? table.body.parentNode.tHead.offsetHeight : 0);
    view.scrollTop = bodyTop + rowTop + heights[target] / 2 - view.clientHeight / 2;
    fitRowsToView(table);
    records[target].button.focus();
  }
  var recordsOf = (table) => table.keys.map((key) => table.rows.get(key));
  function focusedRow(table, records = recordsOf(table)) {
    const focused = document.activeElement;
    if (!focused || !table.body.contains(focused)) return -1;
    return records.findIndex((record) => record.row.contains(focused));
  }
  function keepFocusInTable(table, place) {
    table.place = place;
    table.element.tabIndex = -1;
    table.element.focus({ preventScroll: true });
  }
  function lostFocusPlace(table, wanted) {
    const at = focusedRow(table);
    return at >= 0 && !wanted.has(table.keys[at]) ? placeOf(table.keys, at) : null;
  }
  function followTheFocus(table, lost) {
    if (lost !== null) keepFocusInTable(table, followPlace(table.keys, lost));
    else if (table.place !== null) table.place = followPlace(table.keys, table.place);
  }
  function keyAtPlace(table, event) {
    if (event.target !== table.element || table.place === null || event.defaultPrevented) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      return;
    }
    if (!isTabKey(event) || event.ctrlKey || event.altKey || event.metaKey) return;
    const records = recordsOf(table);
    const hasButton = (i) => records[i].hasButton;
    const [prev, next] = placeBounds(table.keys, table.place);
    const target = event.shiftKey ? nextButtonRow(records.length, hasButton, prev + 1, -1) : nextButtonRow(records.length, hasButton, next - 1, 1);
    if (target >= 0) {
      event.preventDefault();
      const record = records[target];
      if (record.button && !record.row.hidden) record.button.focus();
      else focusRowButton(table, records, target);
      return;
    }
    if (!event.shiftKey) {
      const buttons = table.body.querySelectorAll("button");
      if (buttons.length) buttons[buttons.length - 1].focus({ preventScroll: true });
    }
  }
  function leavePlace(table, event) {
    if (event.target !== table.element || !document.hasFocus()) return;
    table.place = null;
    table.element.removeAttribute("tabindex");
  }
  function clearTable(table) {
    const lost = lostFocusPlace(table, /* @__PURE__ */ new Set());
    table.body.replaceChildren();
    table.rows.clear();
    table.keys = [];
    followTheFocus(table, lost);
    fitRowsToView(table);
    table.onClear();
    setText(table.count, "0");
    table.empty.classList.remove("hidden");
  }
  function newRecord(table) {
    const row = document.createElement("tr");
    row.hidden = true;
    return { row, cells: null, texts: null, notes: null, classes: null, button: null, actionArg: null, noteText: "", hasButton: false, height: 0 };
  }
  function renderRow(table, key, record) {
    nameRow(record.row, table, key);
    const cells = [];
    for (let i = 0; i < table.cellCount; i++) cells.push(record.row.appendChild(document.createElement("td")));
    Object.assign(record, { cells, texts: [], notes: cells.map(() => ""), classes: cells.map(() => "") });
    const view = table.viewOf(key, record);
    if (view) fillRow(table, record, view);
  }
  function emptyRow(record) {
    record.row.replaceChildren();
    Object.assign(record, { cells: null, texts: null, notes: null, classes: null, button: null });
  }
  function fillCell(cell, text, note) {
    cell.textContent = text;
    if (!note) {
      cell.removeAttribute("title");
      return;
    }
    const line = document.createElement("span");
    line.className = "cell-note";
    line.textContent = note;
    cell.appendChild(line);
    cell.title = note;
  }
  function drawRecord(table, record, view) {
    setClass(record.row, view.rowClass);
    const noteText = view.cells.reduce((text, [, , note = ""], i) => note ? `${text}${i}:${note}
` : text, "");
    const hasButton = Boolean(view.action);
    if (noteText !== record.noteText || hasButton !== record.hasButton) {
      record.height = 0;
      table.needsFit = true;
      record.noteText = noteText;
      record.hasButton = hasButton;
    }
    if (record.cells) fillRow(table, record, view);
  }
  function fillRow(table, record, view) {
    view.cells.forEach(([text, cls, note = ""], i) => {
      if (record.texts[i] !== text || record.notes[i] !== note) {
        fillCell(record.cells[i], text, note);
        record.texts[i] = text;
        record.notes[i] = note;
      }
      if (record.classes[i] !== cls) record.cells[i].className = record.classes[i] = cls;
    });
    const actionCell = record.cells[table.cellCount - 1];
    setClass(actionCell, "act");
    const action = view.action;
    if (action && (!record.button || record.button.className !== action.cls)) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = action.cls;
      button.textContent = action.label;
      button.addEventListener("click", (event) => clickRowButton(table, record, button, event));
      actionCell.replaceChildren(button);
      record.button = button;
    } else if (!action && record.button) {
      const focused = record.button === document.activeElement;
      actionCell.replaceChildren();
      record.button = null;
      if (focused) keepFocusInTable(table, placeOf(table.keys, table.keys.findIndex((key) => table.rows.get(key) === record)));
    }
    record.actionArg = action ? action.arg : null;
  }
  function clickRowButton(table, record, button, event) {
    if (aimedAt(record.row, event)) {
      clearBarClickNote();
      table.onAction(record.actionArg);
    } else if (!followsActingClick(event)) {
      setBarClickNote(`Nothing was sent: the list moved under the pointer; move it onto the ${button.textContent} you mean`);
    }
  }
  function arrangeRows(table, keys) {
    if (keys.length !== table.keys.length || keys.some((key, i) => key !== table.keys[i])) table.needsFit = true;
    const wanted = new Set(keys);
    const lost = lostFocusPlace(table, wanted);
    const focused = table.body.contains(document.activeElement) ? document.activeElement : null;
    table.keys = keys;
    for (const [key, record] of table.rows) {
      if (!wanted.has(key)) {
        record.row.remove();
        table.rows.delete(key);
      }
    }
    let next = table.body.firstChild;
    for (const key of keys) {
      const row = table.rows.get(key).row;
      if (row === next) next = next.nextSibling;
      else table.body.insertBefore(row, next);
    }
    if (lost === null && focused !== null && focused.isConnected && document.activeElement !== focused) {
      tabbing = null;
      focused.focus({ preventScroll: true });
    }
    followTheFocus(table, lost);
  }
  function showCount(table, count) {
    setText(table.count, String(count));
    table.empty.classList.toggle("hidden", count > 0);
  }

  // src/features/trading.js
  var closingSymbols = /* @__PURE__ */ new Set();
  async function closeSymbolPosition(symbol, fraction, side, offset, what) {
    const guardKey = symbol.toUpperCase();
    if (closingSymbols.has(guardKey)) return;
    const quote = market.prices.get(symbol);
    if (pricelessQuote(quote, side === "BUY" ? "bid" : "ask")) return setBarStatus("No price data");
    const price = limitPrice(quote, side, offset);
    if (price !== null && !(price > 0)) return setBarStatus("No price data");
    closingSymbols.add(guardKey);
    try {
      await invokeDrawingAfter("close_symbol_position", { symbol, fraction, price }, () => {
        if (what !== null) setBarStatus(price !== null ? `Closing ${what} @ ${price}...` : `Closing ${what}...`);
      });
      setBarStatus(fraction < 1 ? `Half close order sent: ${symbol}` : `Close order sent: ${symbol}`);
    } catch (e) {
      setBarFailure(what !== null ? "Error: " : "Close error: ", e);
    } finally {
      closingSymbols.delete(guardKey);
    }
  }
  function closeFromTable(symbol) {
    return closeSymbolPosition(symbol, 1, positionClosingSide(symbol.toUpperCase()), 0.05, null);
  }

  // src/features/tables.js
  function setSignedMetric(id, value) {
    const el = $(id);
    const v = isNum(value) ? value : 0;
    setText(el, fmt(v));
    setClass(el, "metric-value " + (v >= 0 ? "positive" : "negative"));
  }
  function updateMetrics(metrics) {
    if (!metrics) {
      for (const id of ["m-equity", "m-bp", "m-openpl", "m-dayrpl", "m-margin"]) setText($(id), "--");
      setClass($("m-openpl"), "metric-value");
      setClass($("m-dayrpl"), "metric-value");
      return;
    }
    setText($("m-equity"), fmt(metrics.equity));
    setText($("m-bp"), fmt(metrics.stockBuyingPower));
    setSignedMetric("m-openpl", metrics.openPl);
    setSignedMetric("m-dayrpl", metrics.dayClosedPl);
    setText($("m-margin"), fmt(metrics.initialMargin));
  }
  async function handleCancelOrder(orderChainId) {
    try {
      await invoke("cancel_order", { orderChainId });
    } catch (e) {
      setBarFailure("Cancel error: ", e);
    }
  }
  var positionsByKey = /* @__PURE__ */ new Map();
  var positionsTable = keyedTable(
    "positions-body",
    "pos-count",
    "positions-empty",
    5,
    (key) => positionsByKey.has(key) ? positionView(positionsByKey.get(key)) : null,
    (symbol) => closeFromTable(symbol)
  );
  var ordersTable = keyedTable(
    "orders-body",
    "ord-count",
    "orders-empty",
    10,
    (key, record) => history.orders.has(key) ? orderView(record, key, history.orders.get(key)) : null,
    (chainId) => handleCancelOrder(chainId),
    () => {
      history.stale.arrangement = true;
    }
  );
  function positionView(p) {
    const code = p.positionKey && p.positionKey.positionCode ? String(p.positionKey.positionCode) : "";
    const symbol = p.symbol ? String(p.symbol) : code || "?";
    const qty = isNum(p.quantity) ? p.quantity : 0;
    return {
      rowClass: "",
      cells: [
        [symbol, ""],
        [fmtQty(qty), "num " + (qty >= 0 ? "positive" : "negative")],
        [fmt(p.cost), "num"],
        [fmt(p.costBasis), "num"]
      ],
      action: qty !== 0 ? { label: "Close", cls: "btn-close", arg: symbol } : null
    };
  }
  function updatePositions(positions) {
    const list = Array.isArray(positions) ? positions.filter((p) => p) : [];
    const table = positionsTable;
    showCount(table, list.length);
    if (list.length === 0) {
      positionsByKey = /* @__PURE__ */ new Map();
      if (table.rows.size) clearTable(table);
      return;
    }
    const keys = positionKeys(list);
    positionsByKey = new Map(keys.map((key, i) => [key, list[i]]));
    list.forEach((p, i) => {
      let record = table.rows.get(keys[i]);
      if (!record) table.rows.set(keys[i], record = newRecord(table));
      drawRecord(table, record, positionView(p));
    });
    arrangeRows(table, keys);
    if (table.needsFit) fitRowsToView(table);
  }
  var timeFormat = new Intl.DateTimeFormat(void 0, { hour: "numeric", minute: "numeric", second: "numeric" });
  function formatTime(text) {
    if (!text) return "--";
    const date = new Date(text);
    return Number.isNaN(date.getTime()) ? "--" : timeFormat.format(date);
  }
  var ordersNewestFirst = [];
  var profitByKey = /* @__PURE__ */ new Map();
  function brokerWord(order) {
    if (order.rejectReason) return String(order.rejectReason);
    return order.notice ? String(order.notice) : "";
  }
  function orderView(record, key, order) {
    const final = isFinal(order);
    const side = order.side ? String(order.side) : "?";
    let pnlCell = ["--", "num"];
    if (profitByKey.has(key)) {
      const pnl = profitByKey.get(key);
      pnlCell = [(pnl >= 0 ? "+" : "") + fixed2(pnl), "num pnl " + (pnl >= 0 ? "positive" : "negative")];
    }
    const time = timeText(order);
    if (record.time !== time) {
      record.time = time;
      record.timeShown = formatTime(time);
    }
    const chainId = order.orderChainId;
    const cancellable = chainId !== null && chainId !== void 0 && chainId !== "" && !final;
    return {
      rowClass: final ? "final" : "",
      cells: [
        [order.instrument ? String(order.instrument) : "?", ""],
        [side, side === "BUY" ? "buy" : "sell"],
        [order.type ? String(order.type) : "?", ""],
        [fmtQty(Math.abs(isNum(order.quantity) ? order.quantity : 0)), "num"],
        [fmt(order.limitPrice), "num"],
        [fmt(order.averagePrice), "num"],
        pnlCell,
        // The broker's last word on the order: a refusal's reason, or a notice about an order it kept, which
        // must not read as a refusal.
        [
          order.status ? String(order.status) : "?",
          String(order.status).toUpperCase() === "REJECTED" ? "refused" : "",
          brokerWord(order)
        ],
        [record.timeShown, ""]
      ],
      action: cancellable ? { label: "Cancel", cls: "btn-cancel", arg: String(chainId) } : null
    };
  }
  function updateOrders() {
    const table = ordersTable;
    const { orders, stale } = history;
    if (stale.arrangement) ordersNewestFirst = sortedEntries(history, true).map((e) => e.key);
    if (stale.profit) {
      const profit = realisedProfit(sortedEntries(history, false).map((e) => [e.key, e.order]));
      for (const key of /* @__PURE__ */ new Set([...profit.keys(), ...profitByKey.keys()])) {
        if (profit.get(key) !== profitByKey.get(key)) stale.keys.add(key);
      }
      profitByKey = profit;
    }
    showCount(table, orders.size);
    if (orders.size === 0) {
      if (table.rows.size) clearTable(table);
    } else {
      for (const key of stale.keys) {
        const record = table.rows.get(key);
        if (record && orders.has(key)) drawRecord(table, record, orderView(record, key, orders.get(key)));
      }
      if (stale.arrangement) {
        for (const key of ordersNewestFirst) {
          if (table.rows.has(key)) continue;
          const record = newRecord(table);
          table.rows.set(key, record);
          drawRecord(table, record, orderView(record, key, orders.get(key)));
        }
        arrangeRows(table, ordersNewestFirst);
      }
      if (table.needsFit) fitRowsToView(table);
    }
    stale.keys.clear();
    stale.arrangement = false;
    stale.profit = false;
  }
  function clearTables() {
    updateMetrics(null);
    clearTable(positionsTable);
    clearTable(ordersTable);
  }

  // src/features/screen.js
  function drawState(draw) {
    drawIfChanged("metrics", draw.metrics, updateMetrics);
    drawIfChanged("positions", draw.positions, updatePositions);
    updateOrders();
    if (draw.account) drawIfChanged("account", draw.account, updateAccountInfo);
    if (draw.accountList) updateAccountSelect(draw.accountList.accounts, draw.accountList.current);
    if (draw.quotes) drawBoxQuote();
    if (draw.instruments) updateBorrowFromInstruments(draw.instruments);
  }

  // src/features/delivery.js
  var lastUpdate = $("last-update");
  var updatePending = false;
  var updateTimer = null;
  function applyState(state, listRevision) {
    const account = state.current_account;
    noteCurrentAccount(account);
    if (state.metrics) market.metrics = state.metrics;
    if (state.positions) rebuildPositionCache(state.positions);
    if (Array.isArray(state.orders)) mergeOrderList(history, state.orders, listRevision);
    if (state.prices && typeof state.prices === "object") {
      for (const [symbol, quote] of Object.entries(state.prices)) market.prices.set(symbol, quote);
    }
    drawState({
      metrics: state.metrics,
      positions: state.positions,
      account: account || null,
      accountList: Array.isArray(state.accounts) && state.accounts.length ? { accounts: state.accounts, current: account } : null,
      quotes: !!(state.prices && typeof state.prices === "object"),
      instruments: Array.isArray(state.instruments) ? state.instruments : null
    });
  }
  function onStateUpdate(payload, listRevision) {
    const state = payload && payload.state;
    if (!state || !session.connected) return;
    applyState(state, listRevision);
    if (!updatePending) {
      updatePending = true;
      updateTimer = setTimeout(() => {
        setText(lastUpdate, "Updated: " + (/* @__PURE__ */ new Date()).toLocaleTimeString());
        updatePending = false;
      }, 1e3);
    }
  }
  function resetDelivery() {
    forgetCurrentAccount();
    clearTimeout(updateTimer);
    updatePending = false;
    lastUpdate.textContent = "--";
  }

  // src/features/connection.js
  var connectBtn = $("connect-btn");
  var statusDot = $("status-dot");
  var BROKER_NAMES = { dxtrade: "dxTrade", ibkr: "IBKR" };
  var brokerDisplayName = (type) => Object.hasOwn(BROKER_NAMES, type) ? BROKER_NAMES[type] : type;
  var connectInFlight = false;
  var disconnectInFlight = false;
  async function handleConnect() {
    if (connectInFlight || disconnectInFlight) return;
    connectInFlight = true;
    connectBtn.disabled = true;
    try {
      const config = await invoke("get_config");
      session.brokerLabel = brokerDisplayName(setBrokerSelector(config));
      setStatus(`Connecting to ${session.brokerLabel}…`);
      await invoke("connect");
    } catch (e) {
      setStatus(failure("Error: ", e), true);
      connectBtn.disabled = false;
    } finally {
      connectInFlight = false;
    }
  }
  async function handleDisconnect() {
    if (disconnectInFlight) return;
    disconnectInFlight = true;
    connectBtn.disabled = true;
    clearSessionOrders();
    try {
      await invoke("disconnect");
    } catch (e) {
      setStatus(failure("Error: ", e), true);
    } finally {
      connectBtn.disabled = false;
      disconnectInFlight = false;
    }
  }
  async function handleRefresh() {
    setStatus("Refreshing…");
    try {
      await invoke("refresh");
      setStatus("Refreshed");
    } catch (e) {
      setStatus(failure("Refresh error: ", e), true);
    }
  }
  function showConnectedControls() {
    statusDot.className = "connected";
    connectBtn.textContent = "Disconnect";
    connectBtn.className = "connected";
    orderBar.classList.remove("hidden");
    accountSelect.classList.remove("hidden");
  }
  function onConnectionStatus(payload) {
    session.connected = !!(payload && payload.connected === true);
    if (session.connected) {
      if (!session.brokerLabel) session.brokerLabel = brokerDisplayName(chosenBroker());
      showConnectedControls();
      setStatus(session.brokerLabel);
      connectBtn.disabled = false;
      return;
    }
    statusDot.className = "disconnected";
    session.brokerLabel = "";
    const status = payload && typeof payload.status === "string" && payload.status.startsWith("Disconnected") ? payload.status : "Disconnected";
    setStatus(status, status !== "Disconnected");
    connectBtn.textContent = "Connect";
    connectBtn.className = "";
    connectBtn.disabled = false;
    blurIfInside(orderBar);
    orderBar.classList.add("hidden");
    accountSelect.classList.add("hidden");
    setBarStatus("");
    clearAccounts();
    resetDelivery();
    clearMarket();
    forgetDrawn();
    clearTables();
  }
  function resumeConnection(payload) {
    if (!(payload && payload.connected === true && payload.state)) return;
    session.connected = true;
    session.brokerLabel = brokerDisplayName(chosenBroker());
    showConnectedControls();
    setStatus(session.brokerLabel);
    applyState(payload.state);
  }
  function wireConnectButton() {
    connectBtn.addEventListener("click", () => session.connected ? handleDisconnect() : handleConnect());
  }

  // src/features/barSelects.js
  var barSelects = /* @__PURE__ */ new Set([accountSelect, typeSelect, tifSelect]);
  var SELECTOR_KEYS = /* @__PURE__ */ new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown", "Enter", " "]);
  function releaseBarSelect(event) {
    const focused = document.activeElement;
    if (!barSelects.has(focused) || SELECTOR_KEYS.has(event.key) || isTabKey(event) || MODIFIER_KEYS.has(event.key)) return;
    event.preventDefault();
    focused.blur();
  }
  function wireBarSelects() {
    for (const select of barSelects) {
      select.addEventListener("pointerdown", () => {
        select.dataset.pointer = "1";
      });
      select.addEventListener("keydown", () => {
        delete select.dataset.pointer;
      });
      select.addEventListener("change", () => {
        if (select.dataset.pointer) select.blur();
        delete select.dataset.pointer;
      });
    }
  }

  // src/features/hotkeys.js
  var hotkeyMap = /* @__PURE__ */ new Map();
  var hotkeyFor = (combo) => hotkeyMap.get(combo);
  var hotkeyBindings = () => [...hotkeyMap.values()];
  async function loadHotkeys() {
    try {
      const list = await invoke("get_hotkeys");
      const map = /* @__PURE__ */ new Map();
      for (const binding of list) {
        if (binding && binding.key !== void 0 && binding.key !== null) map.set(String(binding.key), binding);
      }
      hotkeyMap = map;
    } catch (e) {
      console.error("Failed to load hotkeys:", e);
    }
  }
  function hotkeyQuantity(binding) {
    if (isNum(binding.quantity) && binding.quantity !== 0) return binding.quantity;
    const boxed = boxedQuantity();
    return Number.isNaN(boxed) ? 0 : boxed;
  }
  function dispatchHotkey(binding) {
    const symbol = orderBarSymbol();
    if (!symbol) return setBarStatus("Enter symbol first");
    if (!session.connected) return setBarStatus("Not connected");
    const offset = isNum(binding.price_offset) ? binding.price_offset : 0;
    switch (binding.action) {
      case "close_position":
        return closeSymbolPosition(symbol, 1, positionClosingSide(symbol), offset, symbol);
      case "close_half":
        return closeSymbolPosition(symbol, 0.5, positionClosingSide(symbol), offset, `half ${symbol}`);
      case "limit_buy":
        return placeFromHotkey(binding, symbol, "BUY", "LIMIT", offset);
      case "limit_sell":
        return placeFromHotkey(binding, symbol, "SELL", "LIMIT", offset);
      case "market_buy":
        return placeFromHotkey(binding, symbol, "BUY", "MARKET", offset);
      case "market_sell":
        return placeFromHotkey(binding, symbol, "SELL", "MARKET", offset);
      case "fill_half_bp":
        return fillQtyFromBP(0.5);
      case "fill_full_bp":
        return fillQtyFromBP(1);
      default:
        return setBarStatus("Unknown action: " + String(binding.action));
    }
  }
  async function placeFromHotkey(binding, symbol, side, orderType, offset) {
    const quantity = hotkeyQuantity(binding);
    if (!(quantity > 0)) return setBarStatus("No quantity");
    let price = null;
    if (orderType === "LIMIT") {
      price = limitPrice(market.prices.get(symbol), side, offset);
      if (price === null || !(price > 0)) return setBarStatus("No price data");
    }
    const [doing, done] = side === "BUY" ? ["Buying", "Buy order sent:"] : ["Selling", "Sell order sent:"];
    const what = price === null ? `${quantity} ${symbol}` : `${quantity} ${symbol} @ ${price}`;
    try {
      await invokeDrawingAfter(
        "place_order",
        { symbol, side, orderType, quantity, price, tif: "DAY" },
        () => setBarStatus(`${doing} ${what}...`)
      );
      setBarStatus(`${done} ${what}`);
    } catch (e) {
      setBarFailure("Error: ", e);
    }
  }

  // src/features/overview.js
  var splash = $("hotkey-splash");
  var APP_KEYS = [
    ["Esc", "Config"],
    ["c", "Connect"],
    ["d", "Disconnect"],
    ["b", "Buy mode"],
    ["s", "Sell mode"],
    ["r", "Refresh"],
    ["t", "Cycle theme"],
    ["?", "This screen"]
  ];
  var actionLabels = {
    limit_buy: "Limit Buy",
    limit_sell: "Limit Sell",
    market_buy: "Market Buy",
    market_sell: "Market Sell",
    close_position: "Close Position",
    close_half: "Close Half",
    fill_half_bp: "50% Buying Power",
    fill_full_bp: "100% Buying Power"
  };
  var splashOpen = false;
  var splashTimer = null;
  var splashArmTimer = null;
  var splashFadeTimer = null;
  var splashKeyListener = null;
  var isOverviewOpen = () => splashOpen;
  var startupOverviewWanted = true;
  function dropStartupOverview() {
    if (!startupOverviewWanted) return;
    startupOverviewWanted = false;
    if (!splashOpen) splash.classList.add("hidden");
  }
  function showStartupOverview() {
    if (startupOverviewWanted) showSplash();
  }
  function splashRow(key, description) {
    const row = document.createElement("div");
    row.className = "splash-row";
    const keyEl = document.createElement("span");
    keyEl.className = "splash-key";
    keyEl.textContent = key;
    const actionEl = document.createElement("span");
    actionEl.className = "splash-action";
    actionEl.textContent = description;
    row.append(keyEl, actionEl);
    return row;
  }
  function splashTitle(text) {
    const title = document.createElement("div");
    title.className = "splash-col-title";
    title.textContent = text;
    return title;
  }
  function disarmSplash() {
    clearTimeout(splashTimer);
    clearTimeout(splashArmTimer);
    if (splashKeyListener) document.removeEventListener("keydown", splashKeyListener);
    splashKeyListener = null;
  }
  function showSplash() {
    startupOverviewWanted = false;
    disarmSplash();
    clearTimeout(splashFadeTimer);
    $("splash-app-keys").replaceChildren(splashTitle("App"), ...APP_KEYS.map(([k, d]) => splashRow(k, d)));
    const tradeRows = hotkeyBindings().map((binding) => {
      const action = String(binding.action);
      let description = Object.hasOwn(actionLabels, action) ? actionLabels[action] : action;
      if (isNum(binding.quantity) && binding.quantity !== 0) description += ` (${binding.quantity})`;
      return splashRow(String(binding.key), description);
    });
    if (tradeRows.length === 0) tradeRows.push(splashRow("", "No hotkeys configured"));
    $("splash-trade-keys").replaceChildren(splashTitle("Trading"), ...tradeRows);
    splash.classList.remove("fade-out", "hidden");
    splashOpen = true;
    splashTimer = setTimeout(dismissSplash, 4e3);
    splashArmTimer = setTimeout(() => {
      splashKeyListener = (event) => {
        event.preventDefault();
        dismissSplash();
      };
      document.addEventListener("keydown", splashKeyListener);
    }, 50);
  }
  function dismissSplash() {
    if (!splashOpen) return;
    splashOpen = false;
    disarmSplash();
    splash.classList.add("fade-out");
    splashFadeTimer = setTimeout(() => {
      splash.classList.add("hidden");
      splash.classList.remove("fade-out");
    }, 300);
  }

  // src/features/themes.js
  var THEMES = ["default", "terminal", "cyberpunk", "blood", "metal"];
  var THEME_LABELS = {
    default: "Default",
    terminal: "Terminal Green",
    cyberpunk: "Neon Cyberpunk",
    blood: "Blood Red",
    metal: "Metal"
  };
  var currentThemeIndex = 0;
  function applyTheme(name) {
    if (!name || name === "default") document.documentElement.removeAttribute("data-theme");
    else document.documentElement.setAttribute("data-theme", name);
    const index = THEMES.indexOf(name || "default");
    currentThemeIndex = index < 0 ? 0 : index;
  }
  function cycleTheme() {
    const name = THEMES[(currentThemeIndex + 1) % THEMES.length];
    applyTheme(name);
    invoke("save_theme", { theme: name }).catch((e) => console.error("Failed to save theme:", e));
    setBarStatus("Theme: " + THEME_LABELS[name]);
  }

  // src/features/keyRouting.js
  function isEditable(el) {
    return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT");
  }
  function onKeyDown(event) {
    if (isOverviewOpen()) return;
    dropStartupOverview();
    if (event.key === "Escape") {
      event.preventDefault();
      if (isConfigOpen()) closeConfigModal();
      else openConfigModal();
      return;
    }
    if (event.ctrlKey && event.key === "w") {
      event.preventDefault();
      invoke("close_window").catch(() => {
      });
      return;
    }
    if (isConfigOpen()) return;
    releaseBarSelect(event);
    if (isEditable(document.activeElement)) return;
    const combo = keyString(event);
    const binding = combo !== null ? hotkeyFor(combo) : void 0;
    if (binding !== void 0) {
      event.preventDefault();
      if (!event.repeat) dispatchHotkey(binding);
      return;
    }
    switch (event.key) {
      case "?":
        event.preventDefault();
        showSplash();
        break;
      case "t":
        event.preventDefault();
        cycleTheme();
        break;
      case "c":
        if (!session.connected && !event.repeat) handleConnect();
        break;
      case "d":
        if (session.connected && !event.repeat) handleDisconnect();
        break;
      case "b":
      case "s":
        if (session.connected) {
          event.preventDefault();
          const side = event.key === "b" ? "BUY" : "SELL";
          setOrderSide(side);
          autoFillPrice(side);
          symbolInput.focus();
        }
        break;
      case "r":
        if (session.connected) {
          event.preventDefault();
          handleRefresh();
        }
        break;
      default:
        break;
    }
  }

  // src/features/resize.js
  function setUpResizeHandle() {
    const handle = $("resize-handle");
    const mainArea = $("main-area");
    const positions = $("positions-section");
    const orders = $("orders-section");
    let drag = null;
    handle.addEventListener("mousedown", (event) => {
      event.preventDefault();
      const usable = mainArea.clientHeight - handle.offsetHeight;
      if (usable <= 0) return;
      drag = {
        startY: event.clientY,
        usable,
        positionsShare: positions.offsetHeight / usable,
        ordersShare: orders.offsetHeight / usable
      };
      handle.classList.add("dragging");
      document.body.style.cursor = "ns-resize";
      document.body.style.userSelect = "none";
    });
    document.addEventListener("mousemove", (event) => {
      if (!drag) return;
      const change = (event.clientY - drag.startY) / drag.usable;
      let top = drag.positionsShare + change;
      let bottom = drag.ordersShare - change;
      if (top < 0.15) {
        top = 0.15;
        bottom = 0.85;
      }
      if (bottom < 0.15) {
        bottom = 0.15;
        top = 0.85;
      }
      positions.style.flex = `${top} 1 0px`;
      orders.style.flex = `${bottom} 1 0px`;
    });
    document.addEventListener("mouseup", () => {
      if (!drag) return;
      drag = null;
      handle.classList.remove("dragging");
      document.body.style.cursor = "";
      document.body.style.userSelect = "";
    });
  }

  // src/main.js
  function wireControls() {
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener(
      "click",
      (event) => {
        const button = event.target instanceof Element ? event.target.closest("button") : null;
        if (button && event.detail > 0) button.blur();
      },
      true
    );
    wireConnectButton();
    wireAccountSelect();
    wireConfigDialog();
    wireOrderBar();
    wireBarSelects();
    setUpResizeHandle();
    listen("connection-status", (event) => onConnectionStatus(event && event.payload));
    listen("state-update", (event) => onStateUpdate(event && event.payload, event && event.listRevision));
    listen("hotkeys-updated", () => loadHotkeys());
    listen("status-message", (event) => showStatusMessage(String(event && event.payload)));
  }
  async function init() {
    await loadHotkeys();
    try {
      const config = await invoke("get_config");
      setBrokerSelector(config);
      if (config.theme) applyTheme(String(config.theme));
    } catch (e) {
      console.error("Failed to load theme:", e);
    }
    showStartupOverview();
    try {
      resumeConnection(await invoke("get_state"));
    } catch (e) {
      console.error("init failed:", e);
    }
  }
  if (nativeApi()) {
    wireControls();
    init();
  } else {
    console.error("tallomir: the native API is missing; the page cannot work");
  }
})();
