// The whole user interface of Tallomir. The page reaches the native side only through
// window.__TALLOMIR__ (invoke a command, listen to an event). Every text that comes from the
// broker, the configuration or an error is put into the page as text, never as mark-up.
'use strict';

(function () {
  const api = window.__TALLOMIR__;
  if (!api) {
    console.error('tallomir: the native API is missing; the page cannot work');
    return;
  }

  // ---------------------------------------------------------------------------------------------
  // Small helpers
  // ---------------------------------------------------------------------------------------------

  const $ = (id) => document.getElementById(id);

  // Always a promise, also when the transport throws at once.
  function invoke(command, args) {
    try {
      return Promise.resolve(api.invoke(command, args === undefined ? {} : args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Commands reject with their plain error text; anything else is reduced to a readable text.
  function errText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // A failure's text after its prefix; a text that already starts with the prefix (the native side
  // words some failures the same way) is not prefixed twice.
  function failure(prefix, e) {
    const text = errText(e);
    return text.startsWith(prefix) ? text : prefix + text;
  }

  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

  // Rounds to cents with halves up, on the decimal value a trader sees (1.005 -> 1.01), not on
  // its binary approximation. toPrecision(15) also drops the noise of sums like 10.1 - 0.05.
  function roundCents(x) {
    if (!isNum(x)) return x;
    if (x < 0) return -roundCents(-x);
    const text = x.toPrecision(15);
    if (/e/i.test(text)) return Math.round(x * 100) / 100;
    const [intPart, fracPart = ''] = text.split('.');
    const digits = fracPart.padEnd(3, '0');
    let cents = Number(intPart + digits.slice(0, 2));
    if (Number(digits[2]) >= 5) cents += 1;
    return cents / 100;
  }

  const fixed2 = (x) => roundCents(x).toFixed(2);
  const fmt = (v) => (isNum(v) ? fixed2(v) : '--');
  const fmtQty = (v) => (isNum(v) ? v : 0).toFixed(1);

  // A decimal number from a text box; the empty text is not a number.
  function readDecimal(text) {
    const t = String(text).trim();
    return t === '' ? NaN : Number(t);
  }

  function td(row, text, cls) {
    const cell = document.createElement('td');
    cell.textContent = text;
    if (cls) cell.className = cls;
    row.appendChild(cell);
    return cell;
  }

  // ---------------------------------------------------------------------------------------------
  // Page state
  // ---------------------------------------------------------------------------------------------

  let connected = false;
  let configModalOpen = false;
  let currentBrokerLabel = '';
  let splashOpen = false;
  let hotkeyMap = new Map(); // key string -> binding, in configuration order
  const sessionOrders = new Map(); // order key -> latest order data, insertion-ordered
  const currentPrices = new Map(); // symbol -> quote
  let currentMetrics = null;
  const cachedPositions = new Map(); // symbol -> position quantity
  let updatePending = false;
  let currentThemeIndex = 0;

  let currentAccountId = null; // id of the last known current account, to undo a failed switch
  let connectInFlight = false;
  let disconnectInFlight = false;
  const closingSymbols = new Set(); // upper-case symbols whose close is awaiting its answer
  let updateTimer = null;
  let configOpenSeq = 0;

  const BROKER_NAMES = { dxtrade: 'dxTrade', ibkr: 'IBKR' };
  const brokerDisplayName = (type) => (Object.hasOwn(BROKER_NAMES, type) ? BROKER_NAMES[type] : type);

  const FINAL_STATUSES = new Set(['FILLED', 'COMPLETED', 'CANCELLED', 'CANCELED', 'REJECTED', 'EXPIRED']);

  const THEMES = ['default', 'terminal', 'cyberpunk', 'blood', 'metal'];
  const THEME_LABELS = {
    default: 'Default',
    terminal: 'Terminal Green',
    cyberpunk: 'Neon Cyberpunk',
    blood: 'Blood Red',
    metal: 'Metal',
  };

  const APP_KEYS = [
    ['Esc', 'Config'],
    ['c', 'Connect'],
    ['d', 'Disconnect'],
    ['b', 'Buy mode'],
    ['s', 'Sell mode'],
    ['r', 'Refresh'],
    ['t', 'Cycle theme'],
    ['?', 'This screen'],
  ];

  const actionLabels = {
    limit_buy: 'Limit Buy',
    limit_sell: 'Limit Sell',
    market_buy: 'Market Buy',
    market_sell: 'Market Sell',
    close_position: 'Close Position',
    close_half: 'Close Half',
    fill_half_bp: '50% Buying Power',
    fill_full_bp: '100% Buying Power',
  };

  // ---------------------------------------------------------------------------------------------
  // Elements
  // ---------------------------------------------------------------------------------------------

  const connectBtn = $('connect-btn');
  const statusDot = $('status-dot');
  const statusText = $('status-text');
  const accountSelect = $('account-select');
  const accountDesc = $('account-desc');
  const orderBar = $('order-bar');
  const symbolInput = $('ob-symbol');
  const borrowBadge = $('ob-borrow');
  const symbolName = $('ob-symbol-name');
  const suggestionBtn = $('ob-suggestion');
  const quoteLine = $('ob-quote');
  const buyBtn = $('ob-buy');
  const sellBtn = $('ob-sell');
  const typeSelect = $('ob-type');
  const qtyInput = $('ob-qty');
  const priceInput = $('ob-price');
  const tifSelect = $('ob-tif');
  const sendBtn = $('ob-send');
  const obStatus = $('ob-status');
  const lastUpdate = $('last-update');
  const splash = $('hotkey-splash');
  const configModal = $('config-modal');
  const cfgBroker = $('cfg-broker');
  const cfgError = $('cfg-error');

  // A failure stays in the error colour until the next status text replaces it.
  const setStatus = (text, isError = false) => {
    statusText.textContent = text;
    statusText.classList.toggle('error', isError);
  };
  const setBarStatus = (text) => { obStatus.textContent = text; };

  function blurIfInside(container) {
    if (container.contains(document.activeElement)) document.activeElement.blur();
  }

  // ---------------------------------------------------------------------------------------------
  // Connection
  // ---------------------------------------------------------------------------------------------

  function setBrokerSelector(config) {
    const type = (config && config.broker_type) || 'dxtrade';
    cfgBroker.value = type;
    showBrokerGroup(type);
    return type;
  }

  async function handleConnect() {
    // A second Connect while one is on its way would open a second broker session.
    if (connectInFlight || disconnectInFlight) return;
    connectInFlight = true;
    connectBtn.disabled = true;
    try {
      const config = await invoke('get_config');
      currentBrokerLabel = brokerDisplayName(setBrokerSelector(config));
      setStatus(`Connecting to ${currentBrokerLabel}\u2026`);
      // On success the command emits "connection-status" first, whose handler does the rest.
      await invoke('connect');
    } catch (e) {
      setStatus(failure('Error: ', e), true);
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
      await invoke('disconnect');
    } catch (e) {
      setStatus(failure('Error: ', e), true);
    } finally {
      connectBtn.disabled = false;
      disconnectInFlight = false;
    }
  }

  async function handleRefresh() {
    setStatus('Refreshing\u2026');
    try {
      await invoke('refresh');
      setStatus('Refreshed');
    } catch (e) {
      setStatus(failure('Refresh error: ', e), true);
    }
  }

  function showConnectedControls() {
    statusDot.className = 'connected';
    connectBtn.textContent = 'Disconnect';
    connectBtn.className = 'connected';
    orderBar.classList.remove('hidden');
    accountSelect.classList.remove('hidden');
  }

  function onConnectionStatus(payload) {
    connected = !!(payload && payload.connected === true);
    if (connected) {
      // The label of the broker this connection was opened with; a dialog edit since then
      // (saved or cancelled) does not rename the running connection.
      if (!currentBrokerLabel) currentBrokerLabel = brokerDisplayName(cfgBroker.value);
      showConnectedControls();
      setStatus(currentBrokerLabel);
      connectBtn.disabled = false;
      return;
    }

    statusDot.className = 'disconnected';
    currentBrokerLabel = '';
    setStatus('Disconnected');
    connectBtn.textContent = 'Connect';
    connectBtn.className = '';
    connectBtn.disabled = false;
    blurIfInside(orderBar);
    orderBar.classList.add('hidden');
    accountSelect.classList.add('hidden');

    setBarStatus('');
    accountSelect.replaceChildren();
    delete accountSelect.dataset.ids;
    accountDesc.textContent = '';
    currentAccountId = null;

    // Nothing may be priced or sized from a previous connection.
    currentPrices.clear();
    currentMetrics = null;
    cachedPositions.clear();

    dropPendingDraw();
    drawnFrom.clear();
    updateMetrics(null);
    clearTable(positionsTable);
    clearTable(ordersTable);
    clearTimeout(updateTimer);
    updatePending = false;
    lastUpdate.textContent = '--';
  }

  // What the next drawing draws. States update the page's data at once (hotkeys price from the latest
  // quote), and the screen shows the latest of them. A state that comes while no frame is awaited is
  // drawn at once, so its change goes out with the repaint that it starts itself; drawing it in the
  // next animation frame would hold it back by up to a frame. States that come before that frame are
  // drawn in it, together.
  let pendingDraw = null;
  let frameAwaited = false;

  function dropPendingDraw() {
    pendingDraw = null;
  }

  function requestDraw() {
    if (!pendingDraw) pendingDraw = { metrics: null, positions: null, account: null, accountList: null, quotes: false, instruments: null };
    return pendingDraw;
  }

  function drawSoon() {
    if (frameAwaited) return;
    frameAwaited = true;
    requestAnimationFrame(() => {
      frameAwaited = false;
      drawPending();
    });
    drawPending();
  }

  // The data each part of the screen was last drawn from. A state repeats most of what the one before it
  // held (a quote's state carries the same metrics, positions and account), and a part whose data is
  // the same is not drawn again.
  const drawnFrom = new Map();

  function drawIfChanged(part, data, draw) {
    if (drawnFrom.has(part) && sameData(drawnFrom.get(part), data)) return;
    drawnFrom.set(part, data);
    draw(data);
  }

  function drawPending() {
    const draw = pendingDraw;
    pendingDraw = null;
    if (!draw) return;
    drawIfChanged('metrics', draw.metrics, updateMetrics);
    drawIfChanged('positions', draw.positions, updatePositions);
    updateOrders();
    if (draw.account) drawIfChanged('account', draw.account, updateAccountInfo);
    if (draw.accountList) updateAccountSelect(draw.accountList.accounts, draw.accountList.current);
    if (draw.quotes) {
      const symbol = orderBarSymbol();
      if (symbol && currentPrices.has(symbol)) updateQuoteDisplay(symbol);
    }
    if (draw.instruments) updateBorrowFromInstruments(draw.instruments);
  }

  // Steps shared by start-up and "state-update": caches, tables, account line and selector,
  // quotes and the borrow badge.
  function applyState(state) {
    // A state of another account than the last one shown starts that account's history. The
    // selector's own clearing is not enough: the switch's first state still holds the old account's
    // orders, because the snapshot changes account only when the broker confirms the switch.
    const account = state.current_account;
    if (account && currentAccountId !== null && String(account.id) !== currentAccountId) clearSessionOrders();
    if (account) currentAccountId = String(account.id);
    if (state.metrics) currentMetrics = state.metrics;
    if (state.positions) rebuildPositionCache(state.positions);
    mergeOrders(state.orders);
    if (state.prices && typeof state.prices === 'object') {
      for (const [symbol, quote] of Object.entries(state.prices)) currentPrices.set(symbol, quote);
    }

    const draw = requestDraw();
    draw.metrics = state.metrics;
    draw.positions = state.positions;
    if (account) draw.account = account;
    if (Array.isArray(state.accounts) && state.accounts.length) draw.accountList = { accounts: state.accounts, current: account };
    if (state.prices && typeof state.prices === 'object') draw.quotes = true;
    if (Array.isArray(state.instruments)) draw.instruments = state.instruments;
    drawSoon();
  }

  function onStateUpdate(payload) {
    const state = payload && payload.state;
    if (!state) return;
    applyState(state);
    if (!updatePending) {
      updatePending = true;
      updateTimer = setTimeout(() => {
        setText(lastUpdate, 'Updated: ' + new Date().toLocaleTimeString());
        updatePending = false;
      }, 1000);
    }
  }

  function updateAccountInfo(account) {
    if (!account) return;
    const parts = [];
    if (account.accountCode) parts.push(String(account.accountCode));
    parts.push(account.paperMoney === true ? 'Paper' : 'Live');
    if (Array.isArray(account.tradeAssetTypes) && account.tradeAssetTypes.length) {
      parts.push(account.tradeAssetTypes.join('/'));
    }
    if (account.currency) parts.push(String(account.currency));
    setText(accountDesc, parts.join(' \u00b7 '));
  }

  function updateAccountSelect(accounts, current) {
    if (!Array.isArray(accounts) || accounts.length === 0) return;
    const ids = accounts.map((a) => String(a.id)).join(',');
    if (accountSelect.dataset.ids !== ids) {
      const options = accounts.map((a) => {
        const label = [String(a.id), a.accountCode ? String(a.accountCode) : '', a.paperMoney === true ? 'Paper' : 'Live']
          .filter((part) => part !== '')
          .join(' \u00b7 ');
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
    setStatus('Switching\u2026');
    try {
      await invoke('switch_account', { accountId });
    } catch (e) {
      setStatus(failure('Switch failed: ', e), true);
      if (currentAccountId !== null) accountSelect.value = currentAccountId;
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Configuration dialog
  // ---------------------------------------------------------------------------------------------

  function showBrokerGroup(type) {
    $('cfg-dxtrade-fields').classList.toggle('hidden', type !== 'dxtrade');
    $('cfg-ibkr-fields').classList.toggle('hidden', type === 'dxtrade');
  }

  const textOf = (v) => (v === null || v === undefined ? '' : String(v));

  async function openConfigModal() {
    const seq = ++configOpenSeq;
    configModalOpen = true; // keys go nowhere while the dialog is on its way
    try {
      const config = await invoke('get_config');
      if (seq !== configOpenSeq) return;
      setBrokerSelector(config);
      $('cfg-url').value = textOf(config.base_url);
      $('cfg-user').value = textOf(config.username);
      $('cfg-pass').value = textOf(config.password);
      $('cfg-gateway').value = textOf(config.gateway_address);
      $('cfg-client-id').value = textOf(config.client_id);
      $('cfg-account').value = textOf(config.account_id);
      $('cfg-allow-live').checked = config.allow_live === true;
    } catch (e) {
      if (seq !== configOpenSeq) return;
      console.error('Failed to load config:', e);
    }
    cfgError.textContent = '';
    configModal.classList.remove('hidden');
    // The first field the trader can see: the hidden broker group's fields would swallow Enter.
    const fields = configModal.querySelectorAll('#cfg-dxtrade-fields input, #cfg-ibkr-fields input');
    const first = [...fields].find((field) => field.getClientRects().length > 0);
    if (first) first.focus();
  }

  function closeConfigModal() {
    configOpenSeq++;
    configModalOpen = false;
    blurIfInside(configModal);
    configModal.classList.add('hidden');
  }

  const MAX_CLIENT_ID = 2147483647;

  // The Client ID box as a whole number from 0 to 2^31-1, or null when empty; throws otherwise.
  function readClientId() {
    const box = $('cfg-client-id');
    if (box.validity.badInput) throw new Error(`Client ID must be a whole number from 0 to ${MAX_CLIENT_ID}`);
    const text = box.value.trim();
    if (text === '') return null;
    if (!/^\d+$/.test(text) || Number(text) > MAX_CLIENT_ID) {
      throw new Error(`Client ID must be a whole number from 0 to ${MAX_CLIENT_ID}`);
    }
    return Number(text);
  }

  async function saveConfig() {
    const saveBtn = $('cfg-save');
    if (saveBtn.disabled) return;
    let config;
    try {
      config = {
        broker_type: cfgBroker.value,
        base_url: $('cfg-url').value.trim(),
        username: $('cfg-user').value.trim(),
        password: $('cfg-pass').value, // as typed; empty keeps the stored password
        gateway_address: $('cfg-gateway').value.trim(),
        client_id: readClientId(),
        account_id: $('cfg-account').value.trim(),
        allow_live: $('cfg-allow-live').checked,
      };
    } catch (e) {
      showSaveFailure(e);
      return;
    }
    saveBtn.disabled = true;
    try {
      // A text answer says what the save had to do besides saving (an unreadable file kept aside).
      const note = await invoke('save_config', { config });
      setStatus(typeof note === 'string' ? note : 'Config saved');
      closeConfigModal();
    } catch (e) {
      showSaveFailure(e);
    } finally {
      saveBtn.disabled = false;
    }
  }

  // In the status text as before, and inside the dialog, which covers the status text.
  function showSaveFailure(e) {
    const text = failure('Save failed: ', e);
    setStatus(text, true);
    cfgError.textContent = text;
  }

  function togglePasswordVisibility() {
    const box = $('cfg-pass');
    box.type = box.type === 'password' ? 'text' : 'password';
    $('cfg-pass-toggle').classList.toggle('showing', box.type === 'text');
  }

  // ---------------------------------------------------------------------------------------------
  // Hotkeys and key routing
  // ---------------------------------------------------------------------------------------------

  async function loadHotkeys() {
    try {
      const list = await invoke('get_hotkeys');
      const map = new Map();
      for (const binding of list) {
        if (binding && binding.key !== undefined && binding.key !== null) map.set(String(binding.key), binding);
      }
      hotkeyMap = map;
    } catch (e) {
      console.error('Failed to load hotkeys:', e);
    }
  }

  const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);

  // "Ctrl", "Alt", "Shift" in that order, then the key; single letters upper-cased.
  function keyString(event) {
    if (MODIFIER_KEYS.has(event.key)) return null;
    const key = /^[a-z]$/i.test(event.key) ? event.key.toUpperCase() : event.key;
    const parts = [];
    if (event.ctrlKey) parts.push('Ctrl');
    if (event.altKey) parts.push('Alt');
    if (event.shiftKey) parts.push('Shift');
    parts.push(key);
    return parts.join('+');
  }

  function isEditable(el) {
    return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT');
  }

  // The selectors of the toolbar and the order bar. They are chosen with the mouse; a letter typed
  // while one still holds the focus would pick an option by its first letter (switching accounts on
  // a `d`), so only the keys that work a selector stay with it.
  const barSelects = new Set([accountSelect, typeSelect, tifSelect]);
  const SELECTOR_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown', 'Enter', ' ', 'Tab']);

  function releaseBarSelect(event) {
    const focused = document.activeElement;
    if (!barSelects.has(focused) || SELECTOR_KEYS.has(event.key) || MODIFIER_KEYS.has(event.key)) return;
    event.preventDefault();
    focused.blur();
  }

  function onKeyDown(event) {
    if (splashOpen) return; // the overview's own listener takes the key

    if (event.key === 'Escape') {
      event.preventDefault();
      if (configModalOpen) closeConfigModal();
      else openConfigModal();
      return;
    }
    if (event.ctrlKey && event.key === 'w') {
      event.preventDefault();
      invoke('close_window').catch(() => {});
      return;
    }
    if (configModalOpen) return;
    releaseBarSelect(event);
    if (isEditable(document.activeElement)) return;

    const combo = keyString(event);
    if (combo !== null && hotkeyMap.has(combo)) {
      event.preventDefault();
      // A held key must not send an order per auto-repeat.
      if (!event.repeat) dispatchHotkey(hotkeyMap.get(combo));
      return;
    }

    switch (event.key) {
      case '?':
        event.preventDefault();
        showSplash();
        break;
      case 't':
        event.preventDefault();
        cycleTheme();
        break;
      case 'c':
        if (!connected && !event.repeat) handleConnect();
        break;
      case 'd':
        if (connected && !event.repeat) handleDisconnect();
        break;
      case 'b':
      case 's':
        if (connected) {
          event.preventDefault();
          const side = event.key === 'b' ? 'BUY' : 'SELL';
          setOrderSide(side);
          autoFillPrice(side);
          symbolInput.focus();
        }
        break;
      case 'r':
        if (connected) {
          event.preventDefault();
          handleRefresh();
        }
        break;
      default:
        break;
    }
  }

  function orderBarSymbol() {
    return symbolInput.value.trim().toUpperCase();
  }

  // The quote's price on one side, falling back to the last price when it is missing or 0. A price of
  // 0 (or below) is no price: an offset on top of it would make an order at the offset alone.
  function sidePrice(quote, field) {
    const value = quote[field];
    if (isNum(value) && value > 0) return value;
    return isNum(quote.last) && quote.last > 0 ? quote.last : null;
  }

  // A quote whose price for this side is there but 0 (or below), e.g. 0 / 0 / 0: a broken quote, where a
  // missing price only means that the broker sent none.
  function pricelessQuote(symbol, field) {
    const quote = currentPrices.get(symbol);
    return !!quote && (isNum(quote[field]) || isNum(quote.last)) && sidePrice(quote, field) === null;
  }

  // Limit price from the latest quote: bid + offset to buy, ask - offset to sell; null without one.
  function getLimitPrice(symbol, side, offset) {
    const quote = currentPrices.get(symbol);
    if (!quote) return null;
    const base = sidePrice(quote, side === 'BUY' ? 'bid' : 'ask');
    if (base === null) return null;
    return roundCents(side === 'BUY' ? base + offset : base - offset);
  }

  function getPositionSide(symbol) {
    const qty = cachedPositions.get(symbol);
    return isNum(qty) && qty > 0 ? 'SELL' : 'BUY';
  }

  function hotkeyQuantity(binding) {
    if (isNum(binding.quantity) && binding.quantity !== 0) return binding.quantity;
    const boxed = readDecimal(qtyInput.value);
    return Number.isNaN(boxed) ? 0 : boxed;
  }

  function dispatchHotkey(binding) {
    const symbol = orderBarSymbol();
    if (!symbol) return setBarStatus('Enter symbol first');
    if (!connected) return setBarStatus('Not connected');
    const offset = isNum(binding.price_offset) ? binding.price_offset : 0;

    switch (binding.action) {
      case 'close_position':
        return closeSymbolPosition(symbol, 1.0, getPositionSide(symbol), offset, symbol);
      case 'close_half':
        return closeSymbolPosition(symbol, 0.5, getPositionSide(symbol), offset, `half ${symbol}`);
      case 'limit_buy':
        return placeFromHotkey(binding, symbol, 'BUY', 'LIMIT', offset);
      case 'limit_sell':
        return placeFromHotkey(binding, symbol, 'SELL', 'LIMIT', offset);
      case 'market_buy':
        return placeFromHotkey(binding, symbol, 'BUY', 'MARKET', offset);
      case 'market_sell':
        return placeFromHotkey(binding, symbol, 'SELL', 'MARKET', offset);
      case 'fill_half_bp':
        return fillQtyFromBP(0.5);
      case 'fill_full_bp':
        return fillQtyFromBP(1.0);
      default:
        return setBarStatus('Unknown action: ' + String(binding.action));
    }
  }

  async function placeFromHotkey(binding, symbol, side, orderType, offset) {
    const quantity = hotkeyQuantity(binding);
    if (!(quantity > 0)) return setBarStatus('No quantity');
    let price = null;
    if (orderType === 'LIMIT') {
      price = getLimitPrice(symbol, side, offset);
      if (price === null || !(price > 0)) return setBarStatus('No price data');
    }
    const [doing, done] = side === 'BUY' ? ['Buying', 'Bought'] : ['Selling', 'Sold'];
    const what = price === null ? `${quantity} ${symbol}` : `${quantity} ${symbol} @ ${price}`;
    setBarStatus(`${doing} ${what}...`);
    try {
      await invoke('place_order', { symbol, side, orderType, quantity, price, tif: 'DAY' });
      setBarStatus(`${done} ${what}`);
    } catch (e) {
      setBarStatus(failure('Error: ', e));
    }
  }

  // Shared by the close hotkeys (`what` is the symbol or "half SYMBOL") and the Close button
  // (`what` null: it shows nothing before the answer and its own texts after).
  async function closeSymbolPosition(symbol, fraction, side, offset, what) {
    const guardKey = symbol.toUpperCase();
    if (closingSymbols.has(guardKey)) return; // one close per symbol at a time
    // Without any quote the close goes at market; a quote of 0 is a broken quote, not a market.
    if (pricelessQuote(symbol, side === 'BUY' ? 'bid' : 'ask')) return setBarStatus('No price data');
    const price = getLimitPrice(symbol, side, offset);
    if (price !== null && !(price > 0)) return setBarStatus('No price data');
    if (what !== null) setBarStatus(price !== null ? `Closing ${what} @ ${price}...` : `Closing ${what}...`);
    closingSymbols.add(guardKey);
    try {
      await invoke('close_symbol_position', { symbol, fraction, price });
      setBarStatus(what !== null ? `Closed ${what}` : `Closed ${symbol}`);
    } catch (e) {
      setBarStatus(failure(what !== null ? 'Error: ' : 'Close error: ', e));
    } finally {
      closingSymbols.delete(guardKey);
    }
  }

  function fillQtyFromBP(fraction) {
    const symbol = orderBarSymbol();
    if (!symbol) return setBarStatus('Enter symbol first');
    const bp = currentMetrics ? currentMetrics.stockBuyingPower : null;
    if (!isNum(bp) || bp <= 0) return setBarStatus('No buying power data');
    const quote = currentPrices.get(symbol);
    const price = quote ? sidePrice(quote, 'ask') : null;
    if (price === null || !(price > 0)) return setBarStatus('No price data');
    const qty = Math.floor((bp * fraction) / price);
    if (qty <= 0) return setBarStatus('Qty too small');
    qtyInput.value = String(qty);
    setBarStatus(`${Math.round(fraction * 100)}% BP = ${qty} shares @ $${fixed2(price)}`);
  }

  // ---------------------------------------------------------------------------------------------
  // Order bar
  // ---------------------------------------------------------------------------------------------

  function setOrderSide(side) {
    buyBtn.classList.toggle('active', side === 'BUY');
    sellBtn.classList.toggle('active', side !== 'BUY');
  }

  const getOrderSide = () => (buyBtn.classList.contains('active') ? 'BUY' : 'SELL');

  function applyOrderType() {
    priceInput.disabled = typeSelect.value === 'MARKET';
  }

  let lookupTimer = null;
  // The symbol whose name, badge and quote are under the box. Orders go to the box's symbol, so
  // nothing of another symbol may stay there once the box says something else.
  let displayedSymbol = null;
  // A first match that differs from what was typed: { query, symbol, description, borrowStatus }.
  let suggestion = null;

  function clearSymbolDisplay() {
    symbolName.textContent = '';
    clearBorrowBadge();
    quoteLine.replaceChildren();
    displayedSymbol = null;
  }

  function clearSuggestion() {
    suggestion = null;
    suggestionBtn.textContent = '';
    suggestionBtn.classList.add('hidden');
  }

  function offerSuggestion(query, symbol, description, borrowStatus) {
    suggestion = { query, symbol, description, borrowStatus };
    suggestionBtn.textContent = description ? `${symbol} \u2014 ${description}?` : `${symbol}?`;
    suggestionBtn.classList.remove('hidden');
  }

  // Puts the offered symbol into the box; true when there was one for the box's text.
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
    if (event.key === 'Tab' && !event.shiftKey && !event.ctrlKey && !event.altKey) {
      if (takeSuggestion()) event.preventDefault();
      return;
    }
    if (event.key !== 'Enter') return;
    event.preventDefault();
    lookupSymbol(symbolInput.value.trim());
  }

  // Every state names the badge again: a badge that stays as it is is not written.
  function clearBorrowBadge() {
    setText(borrowBadge, '');
    setClass(borrowBadge, '');
  }

  function setBorrowBadge(status) {
    setText(borrowBadge, status);
    setClass(borrowBadge, status === 'ETB' ? 'etb' : 'htb');
  }

  async function lookupSymbol(query) {
    // An answer is only used while the box still holds what was asked, so a slow answer for an
    // old query never names the instrument that the trader is about to trade.
    const stillAsked = () => symbolInput.value.trim() === query;
    let result;
    try {
      result = await invoke('search_symbol', { query });
    } catch (e) {
      if (stillAsked()) symbolName.textContent = '';
      return;
    }
    if (!stillAsked()) return;
    clearSuggestion();
    if (!result) {
      symbolName.textContent = '';
      clearBorrowBadge();
      return;
    }
    const symbol = result.symbol ? String(result.symbol) : query.toUpperCase();
    // A prefix search answers with its first match: for "aa" that may be AAPL. Orders go to the box,
    // so another symbol is only offered, never shown as the box's instrument.
    if (symbol.toUpperCase() !== query.toUpperCase()) {
      symbolName.textContent = '';
      clearBorrowBadge();
      offerSuggestion(query, symbol, result.description, result.borrow_status);
      return;
    }
    showLookedUp(symbol, result.description, result.borrow_status);
  }

  function showLookedUp(symbol, description, borrowStatus) {
    updateSymbolDisplay(symbol, description, borrowStatus);
    if (connected) invoke('subscribe_quotes', { symbols: [symbol] }).catch(() => {});
  }

  function updateSymbolDisplay(symbol, description, borrowStatus) {
    symbolName.textContent = description ? String(description) : symbol;
    if (borrowStatus) setBorrowBadge(String(borrowStatus));
    else clearBorrowBadge();
    displayedSymbol = symbol.toUpperCase();
    updateQuoteDisplay(symbol);
  }

  // The quote line's parts as [tag, class, text]; none without a quote or without any price in it.
  function quoteParts(quote) {
    if (!quote) return [];
    const { bid, ask, last } = quote;
    const parts = [];
    if (isNum(bid)) parts.push(['span', 'bid', fixed2(bid)]);
    if (isNum(bid) && isNum(ask)) parts.push(['span', 'quote-sep', ' / ']);
    if (isNum(ask)) parts.push(['span', 'ask', fixed2(ask)]);
    if (isNum(last)) parts.push(['div', 'last', 'Last: ' + fixed2(last)]);
    return parts;
  }

  // States come many times a second with every quote in them: the line's elements stay while its parts
  // are the same kinds, and only a text that changed is written, so a state that moves nothing on the
  // line does not lay out or repaint it.
  function updateQuoteDisplay(symbol) {
    const parts = quoteParts(currentPrices.get(symbol));
    const shown = quoteLine.children;
    const sameKinds = shown.length === parts.length &&
      parts.every(([tag, cls], i) => shown[i].tagName === tag.toUpperCase() && shown[i].className === cls);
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

  function updateBorrowFromInstruments(instruments) {
    const symbol = orderBarSymbol();
    if (!symbol) return;
    const instrument = instruments.find((i) => i && i.symbol === symbol);
    if (!instrument || !instrument.additionalFields || typeof instrument.additionalFields !== 'object') return;
    const fields = instrument.additionalFields;
    const easy = fields.VELOCITY_EASY_TO_BORROW === 'true' || fields.VISION_EASY_TO_BORROW === 'true';
    setBorrowBadge(easy ? 'ETB' : 'HTB');
  }

  // Keys b and s: the price a fill at market would cost on that side.
  function autoFillPrice(side) {
    const symbol = orderBarSymbol();
    if (!symbol) return;
    const quote = currentPrices.get(symbol);
    if (!quote) return;
    const field = side === 'BUY' ? 'ask' : 'bid';
    const price = sidePrice(quote, field);
    if (price === null) {
      if (pricelessQuote(symbol, field)) setBarStatus('No price data');
      return;
    }
    priceInput.value = fixed2(price);
  }

  async function handlePlaceOrder() {
    const symbol = orderBarSymbol();
    const side = getOrderSide();
    const orderType = typeSelect.value;
    const quantity = readDecimal(qtyInput.value);
    const price = orderType === 'LIMIT' ? readDecimal(priceInput.value) : null;
    const tif = tifSelect.value;
    if (!symbol) return setBarStatus('Enter symbol');
    if (!(quantity > 0)) return setBarStatus('Enter quantity');
    if (orderType === 'LIMIT' && !(price > 0)) return setBarStatus('Enter price');
    setBarStatus('Sending...');
    sendBtn.disabled = true;
    try {
      await invoke('place_order', { symbol, side, orderType, quantity, price, tif });
      setBarStatus('Order sent');
    } catch (e) {
      setBarStatus(failure('Error: ', e));
    } finally {
      sendBtn.disabled = false;
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Metrics, positions, orders
  // ---------------------------------------------------------------------------------------------

  // Writes only what differs: an unchanged text is no DOM mutation and no repaint. A new text replaces the
  // text node rather than changing its data: WebKit lays out and paints a text node's data change a frame
  // later than a replaced node, which would hold every quote back by a frame.
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function setClass(el, cls) {
    if (el.className !== cls) el.className = cls;
  }

  function setSignedMetric(id, value) {
    const el = $(id);
    const v = isNum(value) ? value : 0;
    setText(el, fmt(v));
    setClass(el, 'metric-value ' + (v >= 0 ? 'positive' : 'negative'));
  }

  function updateMetrics(metrics) {
    if (!metrics) {
      for (const id of ['m-equity', 'm-bp', 'm-openpl', 'm-dayrpl', 'm-margin']) setText($(id), '--');
      setClass($('m-openpl'), 'metric-value');
      setClass($('m-dayrpl'), 'metric-value');
      return;
    }
    setText($('m-equity'), fmt(metrics.equity));
    setText($('m-bp'), fmt(metrics.stockBuyingPower));
    setSignedMetric('m-openpl', metrics.openPl);
    setSignedMetric('m-dayrpl', metrics.dayClosedPl);
    setText($('m-margin'), fmt(metrics.initialMargin));
  }

  function rebuildPositionCache(positions) {
    cachedPositions.clear();
    for (const p of positions) {
      if (p && p.symbol) cachedPositions.set(String(p.symbol), isNum(p.quantity) ? p.quantity : 0);
    }
  }

  // A table whose rows are kept by key. A row and its button stay the same elements while their
  // order or position is shown, so a click whose press and release straddle an update still lands,
  // and an update that changes nothing writes nothing.
  function keyedTable(bodyId, countId, emptyId, cellCount, onAction) {
    const table = { body: $(bodyId), count: $(countId), empty: $(emptyId), rows: new Map(), keys: [], needsFit: false, cellCount, onAction };
    table.view = table.body.closest('.section');
    table.spacerAbove = rowSpacer(table, table.body);
    table.spacerBelow = rowSpacer(table, table.body.nextSibling);
    table.typicalHeight = new Map(); // by row shape
    table.view.addEventListener('scroll', () => fitRowsToView(table), { passive: true });
    table.body.addEventListener('focusin', () => fitRowsToView(table));
    new ResizeObserver(() => fitRowsToView(table)).observe(table.view);
    return table;
  }

  // Only the rows in or near the view are rendered: the others stay in the table, hidden, and a spacer
  // above and below the body holds their height, so the scroll bar, the scroll position and the place of
  // every row are those of a fully rendered table. A rendered row costs the page's process tens of
  // kilobytes (a thousand orders: about 40 MB); a hidden one next to nothing.
  const ROW_HEIGHT_GUESS = 26; // px, the rows' line height: used until a row has been measured

  function rowSpacer(table, before) {
    const body = document.createElement('tbody');
    body.className = 'row-spacer';
    body.hidden = true;
    const cell = body.appendChild(document.createElement('tr')).appendChild(document.createElement('td'));
    cell.colSpan = table.cellCount;
    table.body.parentNode.insertBefore(body, before);
    return { body, cell, height: 0 };
  }

  function setSpacer(spacer, height) {
    if (spacer.height === height) return;
    spacer.height = height;
    spacer.cell.style.height = height + 'px';
    spacer.body.hidden = height === 0;
  }

  // What a row's height depends on: a note line, a button.
  const hasNote = (record) => record.notes.some((note) => note !== '');
  const rowShape = (record) => (hasNote(record) ? 'note' : '') + (record.button ? '+button' : '');

  function rowHeight(table, record) {
    if (record.height) return record.height;
    return table.typicalHeight.get(rowShape(record)) || (hasNote(record) ? 2 : 1) * ROW_HEIGHT_GUESS;
  }

  // Shows the rows that overlap the view widened by one view height (at least 200 px) on either side;
  // the margin also covers the header above the body. Rows shown for the first time are measured, and the
  // fit is made again when a measure differs from the guess it used.
  function fitRowsToView(table) {
    table.needsFit = false;
    for (let pass = 0; pass < 3; pass++) {
      const viewHeight = table.view.clientHeight;
      const margin = Math.max(viewHeight, 200);
      const top = table.view.scrollTop - margin;
      const bottom = table.view.scrollTop + viewHeight + margin;
      const records = table.keys.map((key) => table.rows.get(key));
      const heights = records.map((record) => rowHeight(table, record));
      const starts = [];
      let y = 0;
      for (const height of heights) {
        starts.push(y);
        y += height;
      }
      let first = 0;
      while (first < records.length && starts[first] + heights[first] <= top) first++;
      let last = first - 1;
      while (last + 1 < records.length && starts[last + 1] < bottom) last++;
      [first, last] = widenToFocus(records, first, last);

      let above = 0;
      let below = 0;
      const unmeasured = [];
      records.forEach((record, i) => {
        const shown = i >= first && i <= last;
        if (i < first) above += heights[i];
        if (i > last) below += heights[i];
        if (record.row.hidden === shown) record.row.hidden = !shown;
        if (shown && !record.height) unmeasured.push(i);
      });
      setSpacer(table.spacerAbove, above);
      setSpacer(table.spacerBelow, below);
      let guessedWrong = false;
      for (const i of unmeasured) {
        const record = records[i];
        const height = record.row.getBoundingClientRect().height;
        if (height === 0) continue; // not laid out (a hidden page): measured when it is
        record.height = height;
        table.typicalHeight.set(rowShape(record), height);
        if (height !== heights[i]) guessedWrong = true;
      }
      if (!guessedWrong) return;
    }
  }

  // A focused button's row and the rows of the buttons before and after it stay rendered, so Tab and
  // Shift+Tab always find the next button, however fast they are pressed. Only near the view: focus left
  // far away is given up rather than rendering everything between.
  const FOCUS_REACH = 100; // rows

  function widenToFocus(records, first, last) {
    const focused = document.activeElement;
    const at = focused ? records.findIndex((record) => record.row.contains(focused)) : -1;
    if (at < 0 || at < first - FOCUS_REACH || at > last + FOCUS_REACH) return [first, last];
    let before = at - 1;
    while (before > 0 && !records[before].button && at - before < FOCUS_REACH) before--;
    let after = at + 1;
    while (after < records.length - 1 && !records[after].button && after - at < FOCUS_REACH) after++;
    return [Math.min(first, Math.max(0, before)), Math.max(last, Math.min(records.length - 1, after))];
  }

  const positionsTable = keyedTable('positions-body', 'pos-count', 'positions-empty', 5, (symbol) => handleClosePosition(symbol));
  const ordersTable = keyedTable('orders-body', 'ord-count', 'orders-empty', 10, (chainId) => handleCancelOrder(chainId));

  function clearTable(table) {
    table.body.replaceChildren();
    table.rows.clear();
    table.keys = [];
    fitRowsToView(table);
    if (table === ordersTable) ordersStale.arrangement = true;
    setText(table.count, '0');
    table.empty.classList.remove('hidden');
  }

  // A new row starts hidden: the next fit shows it if it is in view, so rows far from the view are never
  // rendered at all.
  function newRecord(table) {
    const row = document.createElement('tr');
    row.hidden = true;
    const cells = [];
    for (let i = 0; i < table.cellCount; i++) cells.push(row.appendChild(document.createElement('td')));
    return { row, cells, texts: [], notes: cells.map(() => ''), classes: cells.map(() => ''), button: null, actionArg: null, height: 0 };
  }

  // A cell's text with an optional note on a line of its own under it (the whole note on hover).
  function fillCell(cell, text, note) {
    cell.textContent = text;
    if (!note) {
      cell.removeAttribute('title');
      return;
    }
    const line = document.createElement('span');
    line.className = 'cell-note';
    line.textContent = note;
    cell.appendChild(line);
    cell.title = note;
  }

  // A view is { rowClass, cells: [[text, class, note?], ...] without the action cell, action: null or
  // { label, cls, arg } }.
  function drawRecord(table, record, view) {
    setClass(record.row, view.rowClass);
    view.cells.forEach(([text, cls, note = ''], i) => {
      if (record.texts[i] !== text || record.notes[i] !== note) {
        if (record.notes[i] !== note) {
          record.height = 0; // a note line changes the row's height
          table.needsFit = true;
        }
        fillCell(record.cells[i], text, note);
        record.texts[i] = text;
        record.notes[i] = note;
      }
      if (record.classes[i] !== cls) record.cells[i].className = record.classes[i] = cls;
    });
    const actionCell = record.cells[table.cellCount - 1];
    setClass(actionCell, 'act');
    const action = view.action;
    if (Boolean(action) !== Boolean(record.button)) {
      record.height = 0; // so does a button
      table.needsFit = true;
    }
    if (action && (!record.button || record.button.className !== action.cls)) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = action.cls;
      button.textContent = action.label;
      button.addEventListener('click', () => table.onAction(record.actionArg));
      actionCell.replaceChildren(button);
      record.button = button;
    } else if (!action && record.button) {
      actionCell.replaceChildren();
      record.button = null;
    }
    record.actionArg = action ? action.arg : null;
  }

  // Puts the records of `keys` into the body in that order, moving only rows that are out of place,
  // and drops the rows of keys no longer shown.
  function arrangeRows(table, keys) {
    if (keys.length !== table.keys.length || keys.some((key, i) => key !== table.keys[i])) table.needsFit = true;
    table.keys = keys;
    const wanted = new Set(keys);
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
  }

  function showCount(table, count) {
    setText(table.count, String(count));
    table.empty.classList.toggle('hidden', count > 0);
  }

  function positionView(p) {
    const code = p.positionKey && p.positionKey.positionCode ? String(p.positionKey.positionCode) : '';
    const symbol = p.symbol ? String(p.symbol) : code || '?';
    const qty = isNum(p.quantity) ? p.quantity : 0;
    return {
      rowClass: '',
      cells: [
        [symbol, ''],
        [fmtQty(qty), 'num ' + (qty >= 0 ? 'positive' : 'negative')],
        [fmt(p.cost), 'num'],
        [fmt(p.costBasis), 'num'],
      ],
      action: qty !== 0 ? { label: 'Close', cls: 'btn-close', arg: symbol } : null,
    };
  }

  // A position's key: its position code, else its symbol; a repeated key gets its occurrence number.
  function positionKeys(list) {
    const seen = new Map();
    return list.map((p) => {
      const code = p.positionKey && p.positionKey.positionCode ? String(p.positionKey.positionCode) : '';
      const base = code ? 'code:' + code : 'symbol:' + (p.symbol ? String(p.symbol) : '');
      const n = (seen.get(base) || 0) + 1;
      seen.set(base, n);
      return n === 1 ? base : `${base}#${n}`;
    });
  }

  function updatePositions(positions) {
    const list = Array.isArray(positions) ? positions.filter((p) => p) : [];
    const table = positionsTable;
    showCount(table, list.length);
    if (list.length === 0) {
      if (table.rows.size) clearTable(table);
      return;
    }
    const keys = positionKeys(list);
    list.forEach((p, i) => {
      let record = table.rows.get(keys[i]);
      if (!record) table.rows.set(keys[i], (record = newRecord(table)));
      drawRecord(table, record, positionView(p));
    });
    arrangeRows(table, keys);
    if (table.needsFit) fitRowsToView(table);
  }

  function handleClosePosition(symbol) {
    const qty = cachedPositions.get(symbol.toUpperCase());
    const side = isNum(qty) && qty > 0 ? 'SELL' : 'BUY';
    return closeSymbolPosition(symbol, 1.0, side, 0.05, null);
  }

  function orderKey(order) {
    if (order.orderChainId !== null && order.orderChainId !== undefined && order.orderChainId !== '') {
      return String(order.orderChainId);
    }
    if (order.orderId !== null && order.orderId !== undefined && order.orderId !== '') return String(order.orderId);
    return '';
  }

  const timeText = (order) => String(order.transactionTime || order.issueTime || '');
  const isFinal = (order) => FINAL_STATUSES.has(order.status);

  // What the orders table needs redone since it was last drawn. The history changes with every
  // state, the table only in the next animation frame.
  const ordersStale = {
    keys: new Set(), // orders whose row shows something else now
    arrangement: true, // an order came, went, or changed its time: sort again
    profit: true, // a fill that takes part in the profit changed: match the lots again
  };
  let ordersNewestFirst = [];
  let profitByKey = new Map();
  // The shell sends the order list apart from the state, and only when it changed: until then every state
  // holds the very list merged last, and merging it again would change nothing.
  let mergedList = null;

  function clearSessionOrders() {
    sessionOrders.clear();
    mergedList = null;
    ordersStale.keys.clear();
    ordersStale.arrangement = true;
    ordersStale.profit = true;
  }

  // A final order's filled lot for FIFO matching, or null when it fills nothing.
  function filledLeg(order, effect) {
    if (!order.instrument || !isFinal(order) || !isNum(order.averagePrice)) return null;
    const leg = Array.isArray(order.legs) && order.legs.length ? order.legs[0] : null;
    if (!leg || leg.positionEffect !== effect) return null;
    const filled = Math.abs(isNum(order.filledQuantity) ? order.filledQuantity : 0);
    return filled > 0 ? filled : null;
  }

  // Everything of an order that the profit computation reads; '' when the order takes no part.
  function fillSignature(order) {
    const effect = filledLeg(order, 'OPENING') !== null ? 'O' : filledLeg(order, 'CLOSING') !== null ? 'C' : '';
    if (!effect) return '';
    return [effect, order.instrument, order.side, order.averagePrice, order.filledQuantity, timeText(order)].join('\u0000');
  }

  const SHOWN_FIELDS = ['instrument', 'side', 'type', 'quantity', 'limitPrice', 'averagePrice', 'status', 'rejectReason', 'orderChainId'];

  function sameRow(a, b) {
    return SHOWN_FIELDS.every((f) => a[f] === b[f]) && timeText(a) === timeText(b);
  }

  // Two values read from JSON hold the same data.
  function sameData(a, b) {
    if (a === b) return true;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    for (const key of keys) {
      if (!Object.hasOwn(b, key) || !sameData(a[key], b[key])) return false;
    }
    return true;
  }

  // Adds a state's orders to the session history (latest data wins, the entry keeps its place) and
  // notes what the table has to redo. An order that did not change keeps the entry it has: states
  // come many times a second with every order in them, and a fresh copy of each one kept until the
  // next state is garbage that only the engine's rare full collections take back.
  function mergeOrders(orders) {
    if (!Array.isArray(orders) || orders === mergedList) return;
    mergedList = orders;
    for (const order of orders) {
      if (!order) continue;
      const key = orderKey(order);
      if (!key) continue;
      const before = sessionOrders.get(key);
      if (before && sameData(before, order)) continue;
      sessionOrders.set(key, order);
      if (!before || timeText(before) !== timeText(order)) ordersStale.arrangement = true;
      if ((before ? fillSignature(before) : '') !== fillSignature(order)) ordersStale.profit = true;
      if (!before || !sameRow(before, order)) ordersStale.keys.add(key);
    }
  }

  // Realised profit per closing order, first in, first out. Walking the history in time order,
  // a closing order only consumes lots of the opposite side that were opened before it.
  function realisedProfit(entriesAscending) {
    const openLots = new Map(); // instrument -> [{ price, remaining, long }]
    const pnlByChain = new Map();
    for (const [key, order] of entriesAscending) {
      const opened = filledLeg(order, 'OPENING');
      if (opened !== null) {
        if (!openLots.has(order.instrument)) openLots.set(order.instrument, []);
        const long = order.side === 'BUY' ? true : order.side === 'SELL' ? false : null; // null: side unknown
        openLots.get(order.instrument).push({ price: order.averagePrice, remaining: opened, long });
        continue;
      }
      let toFill = filledLeg(order, 'CLOSING');
      if (toFill === null) continue;
      const covering = order.side === 'BUY'; // a BUY closes short lots, anything else long lots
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
        if (lot.remaining <= 0.0001) lots.splice(i, 1);
        else i++;
      }
      pnlByChain.set(key, total);
    }
    return pnlByChain;
  }

  function formatTime(text) {
    if (!text) return '--';
    const date = new Date(text);
    return Number.isNaN(date.getTime()) ? '--' : date.toLocaleTimeString();
  }

  // Time texts compared as the locale compares them; one collator instead of a lookup per comparison.
  const timeOrder = new Intl.Collator().compare;

  // The history's entries by time text; equal texts keep the history's order (the sort is stable).
  function sortedEntries(newestFirst) {
    const entries = [...sessionOrders.entries()].map(([key, order]) => ({ key, order, time: timeText(order) }));
    entries.sort(newestFirst ? (a, b) => timeOrder(b.time, a.time) : (a, b) => timeOrder(a.time, b.time));
    return entries;
  }

  function orderView(record, key, order) {
    const final = isFinal(order);
    const side = order.side ? String(order.side) : '?';
    let pnlCell = ['--', 'num'];
    if (profitByKey.has(key)) {
      const pnl = profitByKey.get(key);
      pnlCell = [(pnl >= 0 ? '+' : '') + fixed2(pnl), 'num pnl ' + (pnl >= 0 ? 'positive' : 'negative')];
    }
    // The time text is formatted once per order, not on every drawing.
    const time = timeText(order);
    if (record.time !== time) {
      record.time = time;
      record.timeShown = formatTime(time);
    }
    const chainId = order.orderChainId;
    const cancellable = chainId !== null && chainId !== undefined && chainId !== '' && !final;
    return {
      rowClass: final ? 'final' : '',
      cells: [
        [order.instrument ? String(order.instrument) : '?', ''],
        [side, side === 'BUY' ? 'buy' : 'sell'],
        [order.type ? String(order.type) : '?', ''],
        [fmtQty(Math.abs(isNum(order.quantity) ? order.quantity : 0)), 'num'],
        [fmt(order.limitPrice), 'num'],
        [fmt(order.averagePrice), 'num'],
        pnlCell,
        // A refused order carries the broker's reason.
        [order.status ? String(order.status) : '?', '', order.rejectReason ? String(order.rejectReason) : ''],
        [record.timeShown, ''],
      ],
      action: cancellable ? { label: 'Cancel', cls: 'btn-cancel', arg: String(chainId) } : null,
    };
  }

  function updateOrders() {
    const table = ordersTable;
    const stale = ordersStale;
    if (stale.arrangement) ordersNewestFirst = sortedEntries(true).map((e) => e.key);
    if (stale.profit) {
      const profit = realisedProfit(sortedEntries(false).map((e) => [e.key, e.order]));
      for (const key of new Set([...profit.keys(), ...profitByKey.keys()])) {
        if (profit.get(key) !== profitByKey.get(key)) stale.keys.add(key);
      }
      profitByKey = profit;
    }

    showCount(table, sessionOrders.size);
    if (sessionOrders.size === 0) {
      if (table.rows.size) clearTable(table);
    } else {
      for (const key of stale.keys) {
        const record = table.rows.get(key);
        if (record && sessionOrders.has(key)) drawRecord(table, record, orderView(record, key, sessionOrders.get(key)));
      }
      if (stale.arrangement) {
        for (const key of ordersNewestFirst) {
          if (table.rows.has(key)) continue;
          const record = newRecord(table);
          table.rows.set(key, record);
          drawRecord(table, record, orderView(record, key, sessionOrders.get(key)));
        }
        arrangeRows(table, ordersNewestFirst);
      }
      if (table.needsFit) fitRowsToView(table);
    }
    stale.keys.clear();
    stale.arrangement = false;
    stale.profit = false;
  }

  async function handleCancelOrder(orderChainId) {
    try {
      await invoke('cancel_order', { orderChainId });
    } catch (e) {
      setBarStatus(failure('Cancel error: ', e));
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Themes
  // ---------------------------------------------------------------------------------------------

  function applyTheme(name) {
    if (!name || name === 'default') document.documentElement.removeAttribute('data-theme');
    else document.documentElement.setAttribute('data-theme', name);
    const index = THEMES.indexOf(name || 'default');
    currentThemeIndex = index < 0 ? 0 : index;
  }

  function cycleTheme() {
    const name = THEMES[(currentThemeIndex + 1) % THEMES.length];
    applyTheme(name);
    invoke('save_theme', { theme: name }).catch((e) => console.error('Failed to save theme:', e));
    setBarStatus('Theme: ' + THEME_LABELS[name]);
  }

  // ---------------------------------------------------------------------------------------------
  // Hotkey overview
  // ---------------------------------------------------------------------------------------------

  let splashTimer = null;
  let splashArmTimer = null;
  let splashFadeTimer = null;
  let splashKeyListener = null;

  function splashRow(key, description) {
    const row = document.createElement('div');
    row.className = 'splash-row';
    const keyEl = document.createElement('span');
    keyEl.className = 'splash-key';
    keyEl.textContent = key;
    const actionEl = document.createElement('span');
    actionEl.className = 'splash-action';
    actionEl.textContent = description;
    row.append(keyEl, actionEl);
    return row;
  }

  function splashTitle(text) {
    const title = document.createElement('div');
    title.className = 'splash-col-title';
    title.textContent = text;
    return title;
  }

  function disarmSplash() {
    clearTimeout(splashTimer);
    clearTimeout(splashArmTimer);
    if (splashKeyListener) document.removeEventListener('keydown', splashKeyListener);
    splashKeyListener = null;
  }

  function showSplash() {
    disarmSplash();
    clearTimeout(splashFadeTimer);

    $('splash-app-keys').replaceChildren(splashTitle('App'), ...APP_KEYS.map(([k, d]) => splashRow(k, d)));

    const tradeRows = [...hotkeyMap.values()].map((binding) => {
      const action = String(binding.action);
      let description = Object.hasOwn(actionLabels, action) ? actionLabels[action] : action;
      if (isNum(binding.quantity) && binding.quantity !== 0) description += ` (${binding.quantity})`;
      return splashRow(String(binding.key), description);
    });
    if (tradeRows.length === 0) tradeRows.push(splashRow('', 'No hotkeys configured'));
    $('splash-trade-keys').replaceChildren(splashTitle('Trading'), ...tradeRows);

    splash.classList.remove('fade-out', 'hidden');
    splashOpen = true;
    splashTimer = setTimeout(dismissSplash, 4000);
    // Registered after the key router, so the router still sees the overview open for this key.
    splashArmTimer = setTimeout(() => {
      splashKeyListener = (event) => {
        event.preventDefault();
        dismissSplash();
      };
      document.addEventListener('keydown', splashKeyListener);
    }, 50);
  }

  function dismissSplash() {
    if (!splashOpen) return;
    splashOpen = false;
    disarmSplash();
    splash.classList.add('fade-out');
    splashFadeTimer = setTimeout(() => {
      splash.classList.add('hidden');
      splash.classList.remove('fade-out');
    }, 300);
  }

  // ---------------------------------------------------------------------------------------------
  // Resize handle between the two tables
  // ---------------------------------------------------------------------------------------------

  function setUpResizeHandle() {
    const handle = $('resize-handle');
    const mainArea = $('main-area');
    const positions = $('positions-section');
    const orders = $('orders-section');
    let drag = null;

    handle.addEventListener('mousedown', (event) => {
      event.preventDefault();
      const usable = mainArea.clientHeight - handle.offsetHeight;
      if (usable <= 0) return;
      drag = {
        startY: event.clientY,
        usable,
        positionsShare: positions.offsetHeight / usable,
        ordersShare: orders.offsetHeight / usable,
      };
      handle.classList.add('dragging');
      document.body.style.cursor = 'ns-resize';
      document.body.style.userSelect = 'none';
    });

    document.addEventListener('mousemove', (event) => {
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

    document.addEventListener('mouseup', () => {
      if (!drag) return;
      drag = null;
      handle.classList.remove('dragging');
      document.body.style.cursor = '';
      document.body.style.userSelect = '';
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Start-up
  // ---------------------------------------------------------------------------------------------

  function wireControls() {
    document.addEventListener('keydown', onKeyDown);
    // A button clicked with the mouse must not keep the focus: a later Enter or Space would click it again
    // (a second order from SEND, a Disconnect from Connect) instead of reaching the hotkeys.
    document.addEventListener(
      'click',
      (event) => {
        const button = event.target instanceof Element ? event.target.closest('button') : null;
        if (button && event.detail > 0) button.blur();
      },
      true,
    );
    connectBtn.addEventListener('click', () => (connected ? handleDisconnect() : handleConnect()));
    accountSelect.addEventListener('change', onAccountChosen);

    cfgBroker.addEventListener('change', () => showBrokerGroup(cfgBroker.value));
    $('cfg-pass-toggle').addEventListener('click', togglePasswordVisibility);
    $('cfg-cancel').addEventListener('click', closeConfigModal);
    $('config-form').addEventListener('submit', (event) => {
      event.preventDefault();
      saveConfig();
    });

    buyBtn.addEventListener('click', () => setOrderSide('BUY'));
    sellBtn.addEventListener('click', () => setOrderSide('SELL'));
    typeSelect.addEventListener('change', applyOrderType);
    applyOrderType();
    symbolInput.addEventListener('input', onSymbolInput);
    symbolInput.addEventListener('keydown', onSymbolKeyDown);
    suggestionBtn.addEventListener('click', takeSuggestion);
    // A selector chosen with the mouse gives the focus back, as buttons do, so hotkeys work at once.
    for (const select of barSelects) {
      select.addEventListener('pointerdown', () => { select.dataset.pointer = '1'; });
      select.addEventListener('keydown', () => { delete select.dataset.pointer; });
      select.addEventListener('change', () => {
        if (select.dataset.pointer) select.blur();
        delete select.dataset.pointer;
      });
    }
    sendBtn.addEventListener('click', handlePlaceOrder);

    setUpResizeHandle();

    const listen = (name, handler) =>
      Promise.resolve(api.listen(name, handler)).catch((e) => console.error(`Failed to listen to ${name}:`, e));
    listen('connection-status', (event) => onConnectionStatus(event && event.payload));
    listen('state-update', (event) => onStateUpdate(event && event.payload));
    listen('hotkeys-updated', () => loadHotkeys());
    listen('status-message', (event) => setStatus(String(event && event.payload)));
  }

  async function init() {
    await loadHotkeys();

    try {
      const config = await invoke('get_config');
      setBrokerSelector(config);
      if (config.theme) applyTheme(String(config.theme));
    } catch (e) {
      console.error('Failed to load theme:', e);
    }

    showSplash();

    try {
      const payload = await invoke('get_state');
      if (payload && payload.connected === true && payload.state) {
        connected = true;
        currentBrokerLabel = brokerDisplayName(cfgBroker.value);
        showConnectedControls();
        setStatus(currentBrokerLabel);
        applyState(payload.state);
      }
    } catch (e) {
      console.error('init failed:', e);
    }
  }

  wireControls();
  init();
})();
