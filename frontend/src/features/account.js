// The toolbar's account selector and the line that describes the current account.
import { $, setText } from '../helpers/dom.js';
import { invoke } from '../helpers/api.js';
import { failure } from '../helpers/text.js';
import { clearSessionOrders, knownAccountId } from '../model/session.js';
import { setStatus } from '../view/status.js';

export const accountSelect = $('account-select');
const accountDesc = $('account-desc');

export function updateAccountInfo(account) {
  if (!account) return;
  const parts = [];
  if (account.accountCode) parts.push(String(account.accountCode));
  parts.push(account.paperMoney === true ? 'Paper' : 'Live');
  if (Array.isArray(account.tradeAssetTypes) && account.tradeAssetTypes.length) {
    parts.push(account.tradeAssetTypes.join('/'));
  }
  if (account.currency) parts.push(String(account.currency));
  setText(accountDesc, parts.join(' \u00b7 '));
}

export function updateAccountSelect(accounts, current) {
  if (!Array.isArray(accounts) || accounts.length === 0) return;
  const ids = accounts.map((a) => String(a.id)).join(',');
  if (accountSelect.dataset.ids !== ids) {
    const options = accounts.map((a) => {
      const label = [String(a.id), a.accountCode ? String(a.accountCode) : '', a.paperMoney === true ? 'Paper' : 'Live']
        .filter((part) => part !== '')
        .join(' \u00b7 ');
      return new Option(label, String(a.id));
    });
    accountSelect.replaceChildren(...options);
    accountSelect.dataset.ids = ids;
  }
  if (current && accountSelect.value !== String(current.id)) accountSelect.value = String(current.id);
}

async function onAccountChosen() {
  const accountId = accountSelect.value;
  if (!accountId) return;
  clearSessionOrders();
  setStatus('Switching\u2026');
  try {
    await invoke('switch_account', { accountId });
  } catch (e) {
    setStatus(failure('Switch failed: ', e), true);
    if (knownAccountId() !== null) accountSelect.value = knownAccountId();
  }
}

// The connection is gone: no accounts to choose from.
export function clearAccounts() {
  accountSelect.replaceChildren();
  delete accountSelect.dataset.ids;
  accountDesc.textContent = '';
}

export function wireAccountSelect() {
  accountSelect.addEventListener('change', onAccountChosen);
}
