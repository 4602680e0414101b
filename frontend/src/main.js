// The whole user interface of Tallomir. The page reaches the native side only through
// window.__TALLOMIR__ (invoke a command, listen to an event). Every text that comes from the
// broker, the configuration or an error is put into the page as text, never as mark-up.
'use strict';
import { nativeApi, invoke, listen } from './helpers/api.js';
import { showStatusMessage } from './view/status.js';
import { wireConnectButton, onConnectionStatus, resumeConnection } from './features/connection.js';
import { wireAccountSelect } from './features/account.js';
import { wireConfigDialog, setBrokerSelector } from './features/configDialog.js';
import { wireOrderBar } from './features/orderBar.js';
import { wireBarSelects } from './features/barSelects.js';
import { loadHotkeys } from './features/hotkeys.js';
import { onKeyDown } from './features/keyRouting.js';
import { onStateUpdate } from './features/delivery.js';
import { applyTheme } from './features/themes.js';
import { showStartupOverview } from './features/overview.js';
import { setUpResizeHandle } from './features/resize.js';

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
  wireConnectButton();
  wireAccountSelect();
  wireConfigDialog();
  wireOrderBar();
  wireBarSelects();
  setUpResizeHandle();

  listen('connection-status', (event) => onConnectionStatus(event && event.payload));
  listen('state-update', (event) => onStateUpdate(event && event.payload, event && event.listRevision));
  listen('hotkeys-updated', () => loadHotkeys());
  listen('status-message', (event) => showStatusMessage(String(event && event.payload)));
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

  showStartupOverview();

  try {
    resumeConnection(await invoke('get_state'));
  } catch (e) {
    console.error('init failed:', e);
  }
}

if (nativeApi()) {
  wireControls();
  init();
} else {
  console.error('tallomir: the native API is missing; the page cannot work');
}
