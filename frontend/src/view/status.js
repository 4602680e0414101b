// The status texts: the toolbar's, for the connection and the page as a whole; the order log's, beside it; and
// the order bar's, for the last order action. A failure is shown in the error colour; an order whose outcome
// is not known in a colour of its own.
import { $, setCappedText } from '../helpers/dom.js';
import { errText, failure } from '../helpers/text.js';

const statusText = $('status-text');
const logStatus = $('log-status');
const obStatus = $('ob-status');

// A failure stays in the error colour until the next status text replaces it.
export const setStatus = (text, isError = false) => {
  setCappedText(statusText, text);
  statusText.classList.toggle('error', isError);
};

// Whether the order bar's status line shows a note about a click that sent nothing (see setBarClickNote).
let clickNoteShown = false;

export const setBarStatus = (text, isError = false) => {
  setCappedText(obStatus, text);
  obStatus.classList.toggle('error', isError);
  obStatus.classList.remove('unknown');
  clickNoteShown = false;
};

// A note that a click sent nothing. It is about that click only: once a later click sends something, the note
// goes, also when what that sends shows nothing of its own (a cancel that went), lest it read as the later
// click's outcome.
export function setBarClickNote(text) {
  setBarStatus(text);
  clickNoteShown = true;
}

export function clearBarClickNote() {
  if (clickNoteShown) setBarStatus('');
}

// An order command that failed. A refusal reads `prefix` and its text, in the error colour. An order whose
// outcome is not known (the broker may have taken it) is no error: read as one, it would have the trader send
// it again. It reads "Not confirmed: " and its text, in the colour of neither success nor failure, and stays,
// as any status does, until the trader's next action replaces it.
export function setBarFailure(prefix, e) {
  if (e && e.outcomeUnknown === true) {
    setBarStatus('Not confirmed: ' + errText(e));
    obStatus.classList.add('unknown');
  } else {
    setBarStatus(failure(prefix, e), true);
  }
}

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
