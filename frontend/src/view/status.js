// The status texts: the toolbar's, for the connection and the page as a whole; the order log's, beside it; and
// the order bar's, for the last order action. A failure is shown in the error colour.
import { $, setCappedText } from '../helpers/dom.js';

const statusText = $('status-text');
const logStatus = $('log-status');
const obStatus = $('ob-status');

// A failure stays in the error colour until the next status text replaces it.
export const setStatus = (text, isError = false) => {
  setCappedText(statusText, text);
  statusText.classList.toggle('error', isError);
};

export const setBarStatus = (text, isError = false) => {
  setCappedText(obStatus, text);
  obStatus.classList.toggle('error', isError);
};

const LOG_FAILED = 'Order log write failed:';
const LOG_RECOVERED = 'Order log writing again';

// A "status-message" from the native side. An order log failure means orders go unrecorded while trading goes on:
// it stays in sight, whatever status texts come after it, until the log says it writes again.
export function showStatusMessage(text) {
  if (text.startsWith(LOG_FAILED)) {
    setCappedText(logStatus, text);
    return;
  }
  if (text.startsWith(LOG_RECOVERED)) setCappedText(logStatus, '');
  setStatus(text);
}
