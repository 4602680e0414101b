// Positions: their row keys and the side that closes them.
import { isNum } from '../helpers/text.js';

// A position's key: its position code, else its symbol; a repeated key gets its occurrence number.
export function positionKeys(list) {
  const seen = new Map();
  return list.map((p) => {
    const code = p.positionKey && p.positionKey.positionCode ? String(p.positionKey.positionCode) : '';
    const base = code ? 'code:' + code : 'symbol:' + (p.symbol ? String(p.symbol) : '');
    const n = (seen.get(base) || 0) + 1;
    seen.set(base, n);
    return n === 1 ? base : `${base}#${n}`;
  });
}

// A long position is closed by selling; a short one, or none known, by buying.
export const closingSide = (quantity) => (isNum(quantity) && quantity > 0 ? 'SELL' : 'BUY');
