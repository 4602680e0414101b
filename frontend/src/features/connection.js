// Connecting, disconnecting and refreshing, and what the page shows of the connection.
import { $, blurIfInside } from '../helpers/dom.js';
import { invoke } from '../helpers/api.js';
import { failure } from '../helpers/text.js';
import { session, clearMarket, clearSessionOrders } from '../model/session.js';
import { forgetDrawn } from '../view/drawnParts.js';
import { setStatus, setBarStatus } from '../view/status.js';
import { setBrokerSelector, chosenBroker } from './configDialog.js';
import { accountSelect, clearAccounts } from './account.js';
import { orderBar } from './orderBar.js';
import { clearTables } from './tables.js';
import { applyState, resetDelivery } from './delivery.js';

const connectBtn = $('connect-btn');
const statusDot = $('status-dot');

const BROKER_NAMES = { dxtrade: 'dxTrade', ibkr: 'IBKR' };
const brokerDisplayName = (type) => (Object.hasOwn(BROKER_NAMES, type) ? BROKER_NAMES[type] : type);

let connectInFlight = false;
let disconnectInFlight = false;

export async function handleConnect() {
  // A second Connect while one is on its way would open a second broker session.
  if (connectInFlight || disconnectInFlight) return;
  connectInFlight = true;
  connectBtn.disabled = true;
  try {
    const config = await invoke('get_config');
    session.brokerLabel = brokerDisplayName(setBrokerSelector(config));
    setStatus(`Connecting to ${session.brokerLabel}\u2026`);
    // On success the command emits "connection-status" first, whose handler does the rest.
    await invoke('connect');
  } catch (e) {
    setStatus(failure('Error: ', e), true);
    connectBtn.disabled = false;
  } finally {
    connectInFlight = false;
  }
}

export async function handleDisconnect() {
  if (disconnectInFlight) return;
  disconnectInFlight = true;
  connectBtn.disabled = true;
  clearSessionOrders();
  try {
    await invoke('disconnect');
  } catch (e) {
    setStatus(failure('Error: ', e), true);
  } finally {
    connectBtn.disabled = false;
    disconnectInFlight = false;
  }
}

export async function handleRefresh() {
  setStatus('Refreshing\u2026');
  try {
    await invoke('refresh');
    setStatus('Refreshed');
  } catch (e) {
    setStatus(failure('Refresh error: ', e), true);
  }
}

function showConnectedControls() {
  statusDot.className = 'connected';
  connectBtn.textContent = 'Disconnect';
  connectBtn.className = 'connected';
  orderBar.classList.remove('hidden');
  accountSelect.classList.remove('hidden');
}

export function onConnectionStatus(payload) {
  session.connected = !!(payload && payload.connected === true);
  if (session.connected) {
    // The label of the broker this connection was opened with; a dialog edit since then
    // (saved or cancelled) does not rename the running connection.
    if (!session.brokerLabel) session.brokerLabel = brokerDisplayName(chosenBroker());
    showConnectedControls();
    setStatus(session.brokerLabel);
    connectBtn.disabled = false;
    return;
  }

  statusDot.className = 'disconnected';
  session.brokerLabel = '';
  // A connection that dropped by itself says why ("Disconnected: {reason}"), as a failure.
  const status = payload && typeof payload.status === 'string' && payload.status.startsWith('Disconnected') ? payload.status : 'Disconnected';
  setStatus(status, status !== 'Disconnected');
  connectBtn.textContent = 'Connect';
  connectBtn.className = '';
  connectBtn.disabled = false;
  blurIfInside(orderBar);
  orderBar.classList.add('hidden');
  accountSelect.classList.add('hidden');

  setBarStatus('');
  clearAccounts();
  resetDelivery();
  clearMarket();
  forgetDrawn();
  clearTables();
}

// At start-up: a connection the native side already holds (the page was loaded again) is shown with its state.
export function resumeConnection(payload) {
  if (!(payload && payload.connected === true && payload.state)) return;
  session.connected = true;
  session.brokerLabel = brokerDisplayName(chosenBroker());
  showConnectedControls();
  setStatus(session.brokerLabel);
  applyState(payload.state);
}

export function wireConnectButton() {
  connectBtn.addEventListener('click', () => (session.connected ? handleDisconnect() : handleConnect()));
}
