// The two status texts: the toolbar's, for the connection and the page as a whole, and the order bar's,
// for the last order action.
import { $, setCappedText } from '../helpers/dom.js';

const statusText = $('status-text');
const obStatus = $('ob-status');

// A failure stays in the error colour until the next status text replaces it.
export const setStatus = (text, isError = false) => {
  setCappedText(statusText, text);
  statusText.classList.toggle('error', isError);
};

export const setBarStatus = (text) => setCappedText(obStatus, text);
