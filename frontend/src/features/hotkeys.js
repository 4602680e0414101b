// The trader's hotkeys: their bindings as configured, and what each action does.
import { invoke, invokeDrawingAfter } from '../helpers/api.js';
import { isNum } from '../helpers/text.js';
import { limitPrice } from '../model/pricing.js';
import { session, market, positionClosingSide } from '../model/session.js';
import { setBarStatus, setBarFailure } from '../view/status.js';
import { orderBarSymbol, boxedQuantity, fillQtyFromBP } from './orderBar.js';
import { closeSymbolPosition } from './trading.js';

let hotkeyMap = new Map(); // key string -> binding, in configuration order

export const hotkeyFor = (combo) => hotkeyMap.get(combo);
export const hotkeyBindings = () => [...hotkeyMap.values()];

export async function loadHotkeys() {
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

function hotkeyQuantity(binding) {
  if (isNum(binding.quantity) && binding.quantity !== 0) return binding.quantity;
  const boxed = boxedQuantity();
  return Number.isNaN(boxed) ? 0 : boxed;
}

export function dispatchHotkey(binding) {
  const symbol = orderBarSymbol();
  if (!symbol) return setBarStatus('Enter symbol first');
  if (!session.connected) return setBarStatus('Not connected');
  const offset = isNum(binding.price_offset) ? binding.price_offset : 0;

  switch (binding.action) {
    case 'close_position':
      return closeSymbolPosition(symbol, 1.0, positionClosingSide(symbol), offset, symbol);
    case 'close_half':
      return closeSymbolPosition(symbol, 0.5, positionClosingSide(symbol), offset, `half ${symbol}`);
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
    price = limitPrice(market.prices.get(symbol), side, offset);
    if (price === null || !(price > 0)) return setBarStatus('No price data');
  }
  // Taken by the broker is not filled: the fill shows in the order's row.
  const [doing, done] = side === 'BUY' ? ['Buying', 'Buy order sent:'] : ['Selling', 'Sell order sent:'];
  const what = price === null ? `${quantity} ${symbol}` : `${quantity} ${symbol} @ ${price}`;
  try {
    await invokeDrawingAfter('place_order', { symbol, side, orderType, quantity, price, tif: 'DAY' },
      () => setBarStatus(`${doing} ${what}...`));
    setBarStatus(`${done} ${what}`);
  } catch (e) {
    setBarFailure('Error: ', e);
  }
}
