// Prices under Node's own test runner: cent rounding as the trader reads decimals, and limit prices from quotes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { roundCents, fixed2, fmt, fmtQty, sidePrice, pricelessQuote, limitPrice, quoteParts } from '../../src/model/pricing.js';

test('cents are rounded half up on the decimal value shown, not its binary approximation', () => {
  const cases = [
    [1.005, 1.01], // 1.00499999... in binary
    [2.675, 2.68],
    [0.125, 0.13],
    [10.1 - 0.05, 10.05], // 10.049999999999999
    [1.004, 1],
    [-1.005, -1.01],
    [0, 0],
    [123456.785, 123456.79],
    [1e-7, 0], // written with an exponent
    [NaN, NaN],
    [null, null],
  ];
  for (const [input, expected] of cases) assert.deepEqual(roundCents(input), expected, `roundCents(${input})`);
  assert.equal(fixed2(1.005), '1.01');
  assert.equal(fmt(undefined), '--');
  assert.equal(fmt(Infinity), '--');
  assert.equal(fmtQty(null), '0.0');
});

test('a side price of 0 or less is no price: the last price stands in, else there is none', () => {
  const cases = [
    [{ bid: 10, ask: 11, last: 12 }, 'bid', 10],
    [{ bid: 0, ask: 11, last: 12 }, 'bid', 12],
    [{ bid: -1, last: 12 }, 'bid', 12],
    [{ ask: 11 }, 'bid', null],
    [{ bid: 0, ask: 0, last: 0 }, 'ask', null],
  ];
  for (const [quote, field, expected] of cases) assert.equal(sidePrice(quote, field), expected, JSON.stringify([quote, field]));

  // Priceless: some price was sent for the side and none of it is usable; a quote without the side is not.
  assert.equal(pricelessQuote({ bid: 0, ask: 0, last: 0 }, 'bid'), true);
  assert.equal(pricelessQuote({ bid: 0 }, 'bid'), true);
  assert.equal(pricelessQuote({ ask: 5 }, 'bid'), false);
  assert.equal(pricelessQuote(undefined, 'bid'), false);
});

test('a limit price is bid plus offset to buy and ask minus offset to sell, in cents', () => {
  const quote = { bid: 100.1, ask: 100.2, last: 100.15 };
  assert.equal(limitPrice(quote, 'BUY', 0.05), 100.15);
  assert.equal(limitPrice(quote, 'SELL', 0.05), 100.15);
  assert.equal(limitPrice({ bid: 1.0, ask: 1.01 }, 'BUY', 0.005), 1.01);
  assert.equal(limitPrice({ bid: 0, ask: 0, last: 0 }, 'BUY', 0.05), null, 'never a price made of the offset alone');
  assert.equal(limitPrice(undefined, 'BUY', 0.05), null);
});

test('the quote line shows what the quote holds', () => {
  assert.deepEqual(quoteParts({ bid: 1, ask: 2, last: 1.5 }), [
    ['span', 'bid', '1.00'], ['span', 'quote-sep', ' / '], ['span', 'ask', '2.00'], ['div', 'last', 'Last: 1.50'],
  ]);
  assert.deepEqual(quoteParts({ ask: 2 }), [['span', 'ask', '2.00']]);
  assert.deepEqual(quoteParts({}), []);
  assert.deepEqual(quoteParts(null), []);
});
