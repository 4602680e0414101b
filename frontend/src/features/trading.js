// Closing a position, from a close hotkey or a position's Close button.
import { invokeDrawingAfter } from '../helpers/api.js';
import { limitPrice, pricelessQuote } from '../model/pricing.js';
import { market, positionClosingSide } from '../model/session.js';
import { setBarStatus, setBarFailure } from '../view/status.js';

const closingSymbols = new Set(); // upper-case symbols whose close is awaiting its answer

// Shared by the close hotkeys (`what` is the symbol or "half SYMBOL") and the Close button
// (`what` null: it shows nothing before the answer and its own failure text after). An answer says the broker
// took the closing order, not that it filled.
export async function closeSymbolPosition(symbol, fraction, side, offset, what) {
  const guardKey = symbol.toUpperCase();
  if (closingSymbols.has(guardKey)) return; // one close per symbol at a time
  const quote = market.prices.get(symbol);
  // Without any quote the close goes at market; a quote of 0 is a broken quote, not a market.
  if (pricelessQuote(quote, side === 'BUY' ? 'bid' : 'ask')) return setBarStatus('No price data');
  const price = limitPrice(quote, side, offset);
  if (price !== null && !(price > 0)) return setBarStatus('No price data');
  closingSymbols.add(guardKey);
  try {
    await invokeDrawingAfter('close_symbol_position', { symbol, fraction, price }, () => {
      if (what !== null) setBarStatus(price !== null ? `Closing ${what} @ ${price}...` : `Closing ${what}...`);
    });
    setBarStatus(fraction < 1 ? `Half close order sent: ${symbol}` : `Close order sent: ${symbol}`);
  } catch (e) {
    setBarFailure(what !== null ? 'Error: ' : 'Close error: ', e);
  } finally {
    closingSymbols.delete(guardKey);
  }
}

// A position's Close button: the whole position, 5 cents through the quote.
export function closeFromTable(symbol) {
  return closeSymbolPosition(symbol, 1.0, positionClosingSide(symbol.toUpperCase()), 0.05, null);
}
