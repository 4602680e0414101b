// The order bar: the symbol box with its lookup, name, borrow badge and quote line; side, type, quantity,
// price and time in force; SEND; and the bar's status line.
import { $, setText, setClass, setCappedText } from '../helpers/dom.js';
import { invoke } from '../helpers/api.js';
import { readDecimal, isNum } from '../helpers/text.js';
import { fixed2, sidePrice, pricelessQuote, quoteParts } from '../model/pricing.js';
import { session, market } from '../model/session.js';
import { setBarStatus, setBarFailure } from '../view/status.js';

export const orderBar = $('order-bar');
export const symbolInput = $('ob-symbol');
const borrowBadge = $('ob-borrow');
const symbolName = $('ob-symbol-name');
const suggestionBtn = $('ob-suggestion');
const quoteLine = $('ob-quote');
const buyBtn = $('ob-buy');
const sellBtn = $('ob-sell');
export const typeSelect = $('ob-type');
const qtyInput = $('ob-qty');
const priceInput = $('ob-price');
export const tifSelect = $('ob-tif');
const sendBtn = $('ob-send');

export function orderBarSymbol() {
  return symbolInput.value.trim().toUpperCase();
}

// The quantity box as a number; NaN when it holds none.
export const boxedQuantity = () => readDecimal(qtyInput.value);

export function setOrderSide(side) {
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
  setCappedText(symbolName, '');
  clearBorrowBadge();
  quoteLine.replaceChildren();
  displayedSymbol = null;
}

function clearSuggestion() {
  suggestion = null;
  setCappedText(suggestionBtn, '');
  suggestionBtn.classList.add('hidden');
}

function offerSuggestion(query, symbol, description, borrowStatus) {
  suggestion = { query, symbol, description, borrowStatus };
  setCappedText(suggestionBtn, description ? `${symbol} \u2014 ${description}?` : `${symbol}?`);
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
    if (stillAsked()) setCappedText(symbolName, '');
    return;
  }
  if (!stillAsked()) return;
  clearSuggestion();
  if (!result) {
    setCappedText(symbolName, '');
    clearBorrowBadge();
    return;
  }
  const symbol = result.symbol ? String(result.symbol) : query.toUpperCase();
  // A prefix search answers with its first match: for "aa" that may be AAPL. Orders go to the box,
  // so another symbol is only offered, never shown as the box's instrument.
  if (symbol.toUpperCase() !== query.toUpperCase()) {
    setCappedText(symbolName, '');
    clearBorrowBadge();
    offerSuggestion(query, symbol, result.description, result.borrow_status);
    return;
  }
  showLookedUp(symbol, result.description, result.borrow_status);
}

function showLookedUp(symbol, description, borrowStatus) {
  updateSymbolDisplay(symbol, description, borrowStatus);
  if (session.connected) invoke('subscribe_quotes', { symbols: [symbol] }).catch(() => {});
}

function updateSymbolDisplay(symbol, description, borrowStatus) {
  setCappedText(symbolName, description ? String(description) : symbol);
  if (borrowStatus) setBorrowBadge(String(borrowStatus));
  else clearBorrowBadge();
  displayedSymbol = symbol.toUpperCase();
  updateQuoteDisplay(symbol);
}

// States come many times a second with every quote in them: the line's elements stay while its parts
// are the same kinds, and only a text that changed is written, so a state that moves nothing on the
// line does not lay out or repaint it.
function updateQuoteDisplay(symbol) {
  const parts = quoteParts(market.prices.get(symbol));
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

// A state's quotes: the box's symbol's quote line.
export function drawBoxQuote() {
  const symbol = orderBarSymbol();
  if (symbol && market.prices.has(symbol)) updateQuoteDisplay(symbol);
}

export function updateBorrowFromInstruments(instruments) {
  const symbol = orderBarSymbol();
  if (!symbol) return;
  const instrument = instruments.find((i) => i && i.symbol === symbol);
  if (!instrument || !instrument.additionalFields || typeof instrument.additionalFields !== 'object') return;
  const fields = instrument.additionalFields;
  const easy = fields.VELOCITY_EASY_TO_BORROW === 'true' || fields.VISION_EASY_TO_BORROW === 'true';
  setBorrowBadge(easy ? 'ETB' : 'HTB');
}

// Keys b and s: the price a fill at market would cost on that side.
export function autoFillPrice(side) {
  const symbol = orderBarSymbol();
  if (!symbol) return;
  const quote = market.prices.get(symbol);
  if (!quote) return;
  const field = side === 'BUY' ? 'ask' : 'bid';
  const price = sidePrice(quote, field);
  if (price === null) {
    if (pricelessQuote(quote, field)) setBarStatus('No price data');
    return;
  }
  priceInput.value = fixed2(price);
}

// The buying-power hotkeys: the quantity that `fraction` of the buying power buys at the ask.
export function fillQtyFromBP(fraction) {
  const symbol = orderBarSymbol();
  if (!symbol) return setBarStatus('Enter symbol first');
  const bp = market.metrics ? market.metrics.stockBuyingPower : null;
  if (!isNum(bp) || bp <= 0) return setBarStatus('No buying power data');
  const quote = market.prices.get(symbol);
  const price = quote ? sidePrice(quote, 'ask') : null;
  if (price === null || !(price > 0)) return setBarStatus('No price data');
  const qty = Math.floor((bp * fraction) / price);
  if (qty <= 0) return setBarStatus('Qty too small');
  qtyInput.value = String(qty);
  setBarStatus(`${Math.round(fraction * 100)}% BP = ${qty} shares @ $${fixed2(price)}`);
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
    setBarFailure('Error: ', e);
  } finally {
    sendBtn.disabled = false;
  }
}

export function wireOrderBar() {
  buyBtn.addEventListener('click', () => setOrderSide('BUY'));
  sellBtn.addEventListener('click', () => setOrderSide('SELL'));
  typeSelect.addEventListener('change', applyOrderType);
  applyOrderType();
  symbolInput.addEventListener('input', onSymbolInput);
  symbolInput.addEventListener('keydown', onSymbolKeyDown);
  suggestionBtn.addEventListener('click', takeSuggestion);
  sendBtn.addEventListener('click', handlePlaceOrder);
}
