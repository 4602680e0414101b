// Key strings under Node's own test runner: the names hotkeys are configured with.
import test from 'node:test';
import assert from 'node:assert/strict';
import { keyString } from '../../src/model/keys.js';

test('a key press is named with its modifiers in a fixed order and letters upper-cased', () => {
  const cases = [
    [{ key: 'a' }, 'A'],
    [{ key: 'A', shiftKey: true }, 'Shift+A'],
    [{ key: 'F1' }, 'F1'],
    [{ key: '1', ctrlKey: true, altKey: true }, 'Ctrl+Alt+1'],
    [{ key: 'x', shiftKey: true, altKey: true, ctrlKey: true }, 'Ctrl+Alt+Shift+X'],
    [{ key: 'ArrowUp', altKey: true }, 'Alt+ArrowUp'],
    [{ key: 'é' }, 'é'],
    [{ key: 'Shift', shiftKey: true }, null],
    [{ key: 'Control', ctrlKey: true }, null],
  ];
  for (const [event, expected] of cases) assert.equal(keyString(event), expected, JSON.stringify(event));
});
