// The hotkey overview ("?", and at start-up): the page's own keys and the trader's hotkeys.
import { $ } from '../helpers/dom.js';
import { isNum } from '../helpers/text.js';
import { hotkeyBindings } from './hotkeys.js';

const splash = $('hotkey-splash');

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

let splashOpen = false;
let splashTimer = null;
let splashArmTimer = null;
let splashFadeTimer = null;
let splashKeyListener = null;

export const isOverviewOpen = () => splashOpen;

// Until start-up shows the overview, its overlay is up with empty columns and "Press any key to dismiss"
// while keys already act (a slow start can make that seconds). A key pressed then takes the overlay down as
// it says, and start-up no longer puts the overview over a page the trader is already working in, where it
// would swallow the next key.
let startupOverviewWanted = true;

export function dropStartupOverview() {
  if (!startupOverviewWanted) return;
  startupOverviewWanted = false;
  if (!splashOpen) splash.classList.add('hidden');
}

export function showStartupOverview() {
  if (startupOverviewWanted) showSplash();
}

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

export function showSplash() {
  startupOverviewWanted = false;
  disarmSplash();
  clearTimeout(splashFadeTimer);

  $('splash-app-keys').replaceChildren(splashTitle('App'), ...APP_KEYS.map(([k, d]) => splashRow(k, d)));

  const tradeRows = hotkeyBindings().map((binding) => {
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
