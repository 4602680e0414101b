// The configuration dialog (Esc): the broker and its connection settings.
import { $, blurIfInside } from '../helpers/dom.js';
import { invoke } from '../helpers/api.js';
import { failure, textOf } from '../helpers/text.js';
import { setStatus } from '../view/status.js';

const configModal = $('config-modal');
const cfgBroker = $('cfg-broker');
const cfgError = $('cfg-error');

let configModalOpen = false;
let configOpenSeq = 0;

export const isConfigOpen = () => configModalOpen;
export const chosenBroker = () => cfgBroker.value;

function showBrokerGroup(type) {
  $('cfg-dxtrade-fields').classList.toggle('hidden', type !== 'dxtrade');
  $('cfg-ibkr-fields').classList.toggle('hidden', type === 'dxtrade');
}

export function setBrokerSelector(config) {
  const type = (config && config.broker_type) || 'dxtrade';
  cfgBroker.value = type;
  showBrokerGroup(type);
  return type;
}

export async function openConfigModal() {
  const seq = ++configOpenSeq;
  configModalOpen = true; // keys go nowhere while the dialog is on its way
  try {
    const config = await invoke('get_config');
    if (seq !== configOpenSeq) return;
    setBrokerSelector(config);
    $('cfg-url').value = textOf(config.base_url);
    $('cfg-user').value = textOf(config.username);
    // A locked keyring gives the user name only after its prompt: the box says so, and saving it empty keeps it.
    $('cfg-user').placeholder = config.username_note ? String(config.username_note) : 'username';
    $('cfg-pass').value = textOf(config.password);
    $('cfg-gateway').value = textOf(config.gateway_address);
    $('cfg-client-id').value = textOf(config.client_id);
    $('cfg-account').value = textOf(config.account_id);
    $('cfg-allow-live').checked = config.allow_live === true;
  } catch (e) {
    if (seq !== configOpenSeq) return;
    console.error('Failed to load config:', e);
  }
  cfgError.textContent = '';
  configModal.classList.remove('hidden');
  // The first field the trader can see: the hidden broker group's fields would swallow Enter.
  const fields = configModal.querySelectorAll('#cfg-dxtrade-fields input, #cfg-ibkr-fields input');
  const first = [...fields].find((field) => field.getClientRects().length > 0);
  if (first) first.focus();
}

export function closeConfigModal() {
  configOpenSeq++;
  configModalOpen = false;
  blurIfInside(configModal);
  configModal.classList.add('hidden');
}

const MAX_CLIENT_ID = 2147483647;

// The Client ID box as a whole number from 0 to 2^31-1, or null when empty; throws otherwise.
function readClientId() {
  const box = $('cfg-client-id');
  if (box.validity.badInput) throw new Error(`Client ID must be a whole number from 0 to ${MAX_CLIENT_ID}`);
  const text = box.value.trim();
  if (text === '') return null;
  if (!/^\d+$/.test(text) || Number(text) > MAX_CLIENT_ID) {
    throw new Error(`Client ID must be a whole number from 0 to ${MAX_CLIENT_ID}`);
  }
  return Number(text);
}

async function saveConfig() {
  const saveBtn = $('cfg-save');
  if (saveBtn.disabled) return;
  let config;
  try {
    config = {
      broker_type: cfgBroker.value,
      base_url: $('cfg-url').value.trim(),
      username: $('cfg-user').value.trim(),
      password: $('cfg-pass').value, // as typed; empty keeps the stored password
      gateway_address: $('cfg-gateway').value.trim(),
      client_id: readClientId(),
      account_id: $('cfg-account').value.trim(),
      allow_live: $('cfg-allow-live').checked,
    };
  } catch (e) {
    showSaveFailure(e);
    return;
  }
  saveBtn.disabled = true;
  try {
    // A text answer says what the save had to do besides saving (an unreadable file kept aside).
    const note = await invoke('save_config', { config });
    setStatus(typeof note === 'string' ? note : 'Config saved');
    closeConfigModal();
  } catch (e) {
    showSaveFailure(e);
  } finally {
    saveBtn.disabled = false;
  }
}

// In the status text as before, and inside the dialog, which covers the status text.
function showSaveFailure(e) {
  const text = failure('Save failed: ', e);
  setStatus(text, true);
  cfgError.textContent = text;
}

function togglePasswordVisibility() {
  const box = $('cfg-pass');
  box.type = box.type === 'password' ? 'text' : 'password';
  $('cfg-pass-toggle').classList.toggle('showing', box.type === 'text');
}

export function wireConfigDialog() {
  cfgBroker.addEventListener('change', () => showBrokerGroup(cfgBroker.value));
  $('cfg-pass-toggle').addEventListener('click', togglePasswordVisibility);
  $('cfg-cancel').addEventListener('click', closeConfigModal);
  $('config-form').addEventListener('submit', (event) => {
    event.preventDefault();
    saveConfig();
  });
}
