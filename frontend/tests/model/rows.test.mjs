// The virtual table's geometry and the position keys under Node's own test runner.
import test from 'node:test';
import assert from 'node:assert/strict';
import { rowsNearView, hiddenHeights, widenToFocus, nextButtonRow } from '../../src/model/rowWindow.js';
import { positionKeys } from '../../src/model/positions.js';

const rows = (n, height = 20) => Array(n).fill(height);

test('the rows rendered are those within one view height (at least 200 px) of the view', () => {
  const cases = [
    ['the top of a long table', rows(1000), 0, 100, [0, 14]], // 0..300 px
    ['scrolled down', rows(1000), 2000, 400, [80, 139]], // 1600..2800 px
    ['scrolled to the end', rows(100), 1700, 300, [70, 99]],
    ['a short table', rows(3), 0, 500, [0, 2]],
    ['an empty table', [], 0, 500, [0, -1]],
    ['rows of other heights', [50, 10, 10, 300, 10], 300, 0, [3, 4]], // 100..500 px
  ];
  for (const [what, heights, scrollTop, viewHeight, expected] of cases) {
    assert.deepEqual(rowsNearView(heights, scrollTop, viewHeight), expected, what);
  }
  assert.deepEqual(hiddenHeights([5, 10, 20, 40], 1, 2), [5, 40]);
  assert.deepEqual(hiddenHeights([5, 10], 0, -1), [0, 15]);
});

test('the rows from the focused button to the buttons before and after it stay rendered', () => {
  const buttonsAt = (...rowsWithButtons) => (i) => rowsWithButtons.includes(i);
  const cases = [
    ['no focus', 500, buttonsAt(), -1, 0, 14, [0, 14]],
    ['the next button below the rendered rows', 500, buttonsAt(10, 40), 10, 0, 14, [0, 40]],
    ['the button before, above the rendered rows', 500, buttonsAt(20, 60, 65), 60, 50, 70, [20, 70]],
    ['focus far from the view is given up', 500, buttonsAt(300), 300, 0, 14, [0, 14]],
    ['no button after: up to the reach', 500, buttonsAt(10), 10, 0, 14, [0, 110]],
    ['the last rows', 50, buttonsAt(40, 45), 45, 30, 49, [30, 49]],
  ];
  for (const [what, count, hasButton, at, first, last, expected] of cases) {
    assert.deepEqual(widenToFocus(count, hasButton, at, first, last), expected, what);
  }
});

test('the next button is found at any distance in either direction, or none', () => {
  const hasButton = (i) => [3, 700, 1999].includes(i);
  assert.equal(nextButtonRow(2000, hasButton, 3, 1), 700);
  assert.equal(nextButtonRow(2000, hasButton, 700, 1), 1999);
  assert.equal(nextButtonRow(2000, hasButton, 1999, 1), -1);
  assert.equal(nextButtonRow(2000, hasButton, 1999, -1), 700);
  assert.equal(nextButtonRow(2000, hasButton, 3, -1), -1);
});

test('positions are keyed by position code, else symbol, and repeats are numbered', () => {
  assert.deepEqual(positionKeys([
    { symbol: 'AAPL', positionKey: { positionCode: 'P1' } },
    { symbol: 'AAPL' },
    { symbol: 'AAPL' },
    { symbol: 'MSFT', positionKey: { positionCode: 'P1' } },
    {},
  ]), ['code:P1', 'symbol:AAPL', 'symbol:AAPL#2', 'code:P1#2', 'symbol:']);
});
