// The colour themes, cycled with `t` and kept in the configuration.
import { invoke } from '../helpers/api.js';
import { setBarStatus } from '../view/status.js';

const THEMES = ['default', 'terminal', 'cyberpunk', 'blood', 'metal'];
const THEME_LABELS = {
  default: 'Default',
  terminal: 'Terminal Green',
  cyberpunk: 'Neon Cyberpunk',
  blood: 'Blood Red',
  metal: 'Metal',
};

let currentThemeIndex = 0;

export function applyTheme(name) {
  if (!name || name === 'default') document.documentElement.removeAttribute('data-theme');
  else document.documentElement.setAttribute('data-theme', name);
  const index = THEMES.indexOf(name || 'default');
  currentThemeIndex = index < 0 ? 0 : index;
}

export function cycleTheme() {
  const name = THEMES[(currentThemeIndex + 1) % THEMES.length];
  applyTheme(name);
  invoke('save_theme', { theme: name }).catch((e) => console.error('Failed to save theme:', e));
  setBarStatus('Theme: ' + THEME_LABELS[name]);
}
