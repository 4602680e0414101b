// Where a key press goes: the overview, the dialog, a selector, a text box, a hotkey or a page key.
import { invoke } from '../helpers/api.js';
import { keyString } from '../model/keys.js';
import { session } from '../model/session.js';
import { dropStartupOverview, isOverviewOpen, showSplash } from './overview.js';
import { isConfigOpen, openConfigModal, closeConfigModal } from './configDialog.js';
import { releaseBarSelect } from './barSelects.js';
import { hotkeyFor, dispatchHotkey } from './hotkeys.js';
import { cycleTheme } from './themes.js';
import { handleConnect, handleDisconnect, handleRefresh } from './connection.js';
import { symbolInput, setOrderSide, autoFillPrice } from './orderBar.js';

function isEditable(el) {
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT');
}

export function onKeyDown(event) {
  if (isOverviewOpen()) return; // the overview's own listener takes the key
  dropStartupOverview();

  if (event.key === 'Escape') {
    event.preventDefault();
    if (isConfigOpen()) closeConfigModal();
    else openConfigModal();
    return;
  }
  if (event.ctrlKey && event.key === 'w') {
    event.preventDefault();
    invoke('close_window').catch(() => {});
    return;
  }
  if (isConfigOpen()) return;
  releaseBarSelect(event);
  if (isEditable(document.activeElement)) return;

  const combo = keyString(event);
  const binding = combo !== null ? hotkeyFor(combo) : undefined;
  if (binding !== undefined) {
    event.preventDefault();
    // A held key must not send an order per auto-repeat.
    if (!event.repeat) dispatchHotkey(binding);
    return;
  }

  switch (event.key) {
    case '?':
      event.preventDefault();
      showSplash();
      break;
    case 't':
      event.preventDefault();
      cycleTheme();
      break;
    case 'c':
      if (!session.connected && !event.repeat) handleConnect();
      break;
    case 'd':
      if (session.connected && !event.repeat) handleDisconnect();
      break;
    case 'b':
    case 's':
      if (session.connected) {
        event.preventDefault();
        const side = event.key === 'b' ? 'BUY' : 'SELL';
        setOrderSide(side);
        autoFillPrice(side);
        symbolInput.focus();
      }
      break;
    case 'r':
      if (session.connected) {
        event.preventDefault();
        handleRefresh();
      }
      break;
    default:
      break;
  }
}
