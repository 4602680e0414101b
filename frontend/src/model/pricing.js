// Prices as the trader sees them: cents, quotes, and the limit prices derived from a quote.
import { isNum } from '../helpers/text.js';

// Rounds to cents with halves up, on the decimal value a trader sees (1.005 -> 1.01), not on
// its binary approximation. toPrecision(15) also drops the noise of sums like 10.1 - 0.05.
export function roundCents(x) {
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

export const fixed2 = (x) => roundCents(x).toFixed(2);
export const fmt = (v) => (isNum(v) ? fixed2(v) : '--');
export const fmtQty = (v) => (isNum(v) ? v : 0).toFixed(1);

// The quote's price on one side, falling back to the last price when it is missing or 0. A price of
// 0 (or below) is no price: an offset on top of it would make an order at the offset alone.
export function sidePrice(quote, field) {
  const value = quote[field];
  if (isNum(value) && value > 0) return value;
  return isNum(quote.last) && quote.last > 0 ? quote.last : null;
}

// A quote whose price for this side is there but 0 (or below), e.g. 0 / 0 / 0: a broken quote, where a
// missing price only means that the broker sent none.
export function pricelessQuote(quote, field) {
  return !!quote && (isNum(quote[field]) || isNum(quote.last)) && sidePrice(quote, field) === null;
}

// Limit price from a quote: bid + offset to buy, ask - offset to sell; null without one.
export function limitPrice(quote, side, offset) {
  if (!quote) return null;
  const base = sidePrice(quote, side === 'BUY' ? 'bid' : 'ask');
  if (base === null) return null;
  return roundCents(side === 'BUY' ? base + offset : base - offset);
}

// The quote line's parts as [tag, class, text]; none without a quote or without any price in it.
export function quoteParts(quote) {
  if (!quote) return [];
  const { bid, ask, last } = quote;
  const parts = [];
  if (isNum(bid)) parts.push(['span', 'bid', fixed2(bid)]);
  if (isNum(bid) && isNum(ask)) parts.push(['span', 'quote-sep', ' / ']);
  if (isNum(ask)) parts.push(['span', 'ask', fixed2(ask)]);
  if (isNum(last)) parts.push(['div', 'last', 'Last: ' + fixed2(last)]);
  return parts;
}
