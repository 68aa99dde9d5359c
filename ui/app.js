// The page shown in the bridge's window. It holds no business logic: it renders the state
// document the bridge's controller publishes and forwards the operator's actions to it. What the
// operator types into the PIN, e-mail and password fields stays in those fields and leaves the
// page only inside the pair or sign-in action.

// The host's message handler: postMessage({command, args}) runs a host command,
// postMessage({action, …}) an operator action of the controller.
const HANDLER = 'velantrix';

const listeners = new Map();

function channel() {
  const handler = window.webkit?.messageHandlers?.[HANDLER];
  if (!handler) throw 'Keine Verbindung zum Programm (Nachrichtenkanal fehlt).';
  return handler;
}

// Calls a host command by name with an object of named arguments. Resolves with the JSON
// result; rejects with the command's error string, unchanged.
export async function invoke(command, args = {}) {
  try {
    return await channel().postMessage({ command, args });
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
}

// Sends one operator action to the controller. Resolves with its answer ({ok: true},
// {ok: false, error} or, for getState, the state document).
export async function act(action, fields = {}) {
  try {
    return await channel().postMessage({ action, ...fields });
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
}

// Registers a listener for a host event; returns a function that removes it again.
export function listen(event, callback) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(callback);
  return () => listeners.get(event)?.delete(callback);
}

// The host delivers every event here. An event without a listener is lost on purpose:
// events are neither queued nor repeated.
function deliver(event, payload) {
  for (const callback of [...(listeners.get(event) ?? [])]) {
    try {
      callback(payload);
    } catch (error) {
      console.error(`Fehler im Empfänger für ${event}:`, error);
    }
  }
}

Object.defineProperty(window, '__velantrixDeliver', { value: deliver });
window.velantrix = Object.freeze({ invoke, listen, act });

// ---------------------------------------------------------------------------------------------
// Rendering

const $ = (id) => document.getElementById(id);
const SVG = 'http://www.w3.org/2000/svg';
const SCREENS = { loading: 'loading-screen', pairing: 'pairing-screen', login: 'login-screen', main: 'main-screen' };
const SETTING_KEYS = ['gdtInDir', 'gdtOutDir', 'gdtEncoding', 'senderId', 'receiverId'];
const REQUIRED_SETTINGS = ['gdtInDir', 'gdtOutDir', 'senderId', 'receiverId'];
const LEVEL_SYMBOLS = { success: 'i-check-circle', error: 'i-shield', warning: 'i-shield' };
const PIN_LENGTH = 6;

let state = null;

function symbol(id) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVG, 'use');
  use.setAttribute('href', `#${id}`);
  svg.append(use);
  return svg;
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function showError(box, text) {
  box.hidden = !text;
  setText(box.querySelector('.error-text'), text ?? '');
}

// A field the operator is typing in keeps what they typed: the document that answers an edit
// may be older than the next keystroke. It catches up when the field loses the focus.
function setFieldValue(field, value) {
  if (document.activeElement === field || field.value === value) return;
  field.value = value;
}

function onlyDigits(text) {
  return text.replace(/[^0-9]/g, '').slice(0, PIN_LENGTH);
}

function renderPairing(s) {
  showError($('pairing-error'), s.pairingError);
  const pin = $('pin');
  const button = $('pair-button');
  setText(button, s.pairingLoading ? 'Kopple...' : 'Gerät koppeln');
  button.disabled = s.pairingLoading || pin.value.length !== PIN_LENGTH;
  const signedIn = s.user != null;
  $('pairing-logout').hidden = !signedIn;
  $('pin-clear').hidden = signedIn;
}

function renderLogin(s) {
  showError($('login-error'), s.loginError);
  $('login-button').disabled = s.loginLoading;
}

function renderHeader(s) {
  const badge = $('watch-badge');
  badge.classList.toggle('watching', s.isWatching);
  setText($('watch-text'), s.isWatching ? 'Überwachung läuft' : 'Watcher inaktiv');
  const codes = s.lastExportedAbbreviations ?? [];
  $('codes-badge').hidden = codes.length === 0;
  setText($('codes'), codes.join(', '));

  const banner = $('banner');
  banner.hidden = s.staleBannerMessage == null;
  setText($('banner-text'), s.staleBannerMessage ?? '');
}

// Edits sent to the bridge that no document has shown yet, by setting. Until one does, a
// document carries an older value (it left the bridge before the edit arrived there) and must
// not overwrite what the operator typed; a refused edit lets the document win again.
const pendingEdits = new Map();

function renderConfig(s) {
  for (const key of SETTING_KEYS) {
    const value = s.settings[key] ?? '';
    if (pendingEdits.has(key)) {
      if (pendingEdits.get(key) !== value) continue;
      pendingEdits.delete(key);
    }
    setFieldValue($(key), value);
  }
  setFieldValue($('practiceId'), s.practiceId);
  setText($('saved-note'), s.configSaved ? '✓ Gespeichert' : '');
  setText($('save-config'), s.configSaved ? 'Gespeichert!' : 'Konfiguration speichern');

  // The autostart switch exists only where the bridge knows about autostart.
  const known = typeof s.launchAtLogin === 'boolean';
  $('launch-row').hidden = !known;
  if (known) $('launchAtLogin').checked = s.launchAtLogin;
}

// Log rows by entry id: a new document adds the rows of new entries and drops those that fell
// out, so 50 rows are kept however many lines arrive.
const logRows = new Map();

function logRow(entry) {
  const row = document.createElement('li');
  row.className = `log-row log-${entry.type}`;
  row.dataset.id = entry.id;
  const time = document.createElement('span');
  time.className = 'log-time';
  time.textContent = `[${entry.timestamp}]`;
  const text = document.createElement('span');
  text.className = 'log-text';
  text.textContent = entry.text;
  row.append(time, text);
  const level = LEVEL_SYMBOLS[entry.type];
  if (level) {
    const mark = symbol(level);
    mark.classList.add('log-symbol');
    row.append(mark);
  }
  return row;
}

function renderLog(entries) {
  const list = $('log-list');
  const wanted = new Set(entries.map((entry) => entry.id));
  for (const [id, row] of logRows) {
    if (!wanted.has(id)) {
      row.remove();
      logRows.delete(id);
    }
  }
  let previous = null;
  for (const entry of entries) {
    let row = logRows.get(entry.id);
    if (!row) {
      row = logRow(entry);
      logRows.set(entry.id, row);
    }
    const expectedPlace = previous ? previous.nextSibling : list.firstChild;
    if (expectedPlace !== row) list.insertBefore(row, expectedPlace);
    previous = row;
  }
  list.hidden = entries.length === 0;
  $('log-empty').hidden = entries.length !== 0;
}

function render() {
  if (!state) return;
  const shown = SCREENS[state.screen] ?? SCREENS.loading;
  for (const id of Object.values(SCREENS)) {
    const screen = $(id);
    if (screen.hidden !== (id !== shown)) screen.hidden = id !== shown;
  }
  document.body.dataset.screen = state.screen;
  renderPairing(state);
  renderLogin(state);
  renderHeader(state);
  renderConfig(state);
  renderLog(state.logs ?? []);
}

function applyState(document) {
  if (!document || typeof document !== 'object') return;
  state = document;
  render();
}

// ---------------------------------------------------------------------------------------------
// Operator actions

function report(answer) {
  if (answer && answer.ok === false) console.error('Aktion abgelehnt:', answer.error);
  return answer;
}

function wirePairing() {
  const pin = $('pin');
  // Digits only, as typed; the controller cleans the PIN again.
  pin.addEventListener('input', () => {
    const digits = onlyDigits(pin.value);
    if (digits !== pin.value) pin.value = digits;
    if (state) renderPairing(state);
  });
  $('pairing-form').addEventListener('submit', (event) => {
    event.preventDefault();
    if ($('pair-button').disabled) return;
    act('pair', { pin: pin.value }).then(report);
  });
  $('pin-clear').addEventListener('click', () => {
    pin.value = '';
    if (state) renderPairing(state);
    pin.focus();
  });
  $('pairing-logout').addEventListener('click', () => act('logout').then(report));
  $('to-login').addEventListener('click', () => act('showEmailLogin', { value: true }).then(report));
}

function wireLogin() {
  const form = $('login-form');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!form.reportValidity()) return;
    act('login', { email: $('email').value, password: $('password').value }).then(report);
  });
  $('to-pairing').addEventListener('click', () => act('showEmailLogin', { value: false }).then(report));
}

function markMissing(key, missing) {
  const field = $(key);
  field.classList.toggle('invalid', missing);
  if (missing) field.setAttribute('aria-invalid', 'true');
  else field.removeAttribute('aria-invalid');
  $(`${key}-hint`).hidden = !missing;
}

function wireConfig() {
  for (const key of SETTING_KEYS) {
    const field = $(key);
    // Typing sends every edit; a change that comes without typing (autofill, a cleared field)
    // arrives as 'change' and is sent unless it was sent already.
    let sent = null;
    const send = () => {
      if (field.value === sent) return;
      sent = field.value;
      if (REQUIRED_SETTINGS.includes(key) && field.value !== '') markMissing(key, false);
      const value = field.value;
      pendingEdits.set(key, value);
      act('setSetting', { key, value }).then((answer) => {
        if (report(answer)?.ok === false && pendingEdits.get(key) === value) pendingEdits.delete(key);
      });
    };
    field.addEventListener('input', send);
    field.addEventListener('change', send);
    field.addEventListener('focus', () => {
      sent = field.value;
    });
    // Out of the field, it shows the bridge's value again.
    field.addEventListener('blur', () => state && renderConfig(state));
  }
  $('config-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const missing = REQUIRED_SETTINGS.filter((key) => $(key).value.trim() === '');
    for (const key of REQUIRED_SETTINGS) markMissing(key, missing.includes(key));
    if (missing.length) {
      $(missing[0]).focus();
      return;
    }
    const settings = Object.fromEntries(SETTING_KEYS.map((key) => [key, $(key).value]));
    for (const [key, value] of Object.entries(settings)) pendingEdits.set(key, value);
    act('saveConfig', { settings }).then((answer) => {
      if (report(answer)?.ok === false) pendingEdits.clear();
    });
  });
  $('launchAtLogin').addEventListener('change', (event) => {
    act('setLaunchAtLogin', { value: event.target.checked }).then((answer) => {
      // Refused: the switch shows what the bridge holds.
      if (report(answer)?.ok === false && state) renderConfig(state);
    });
  });
}

function wireMain() {
  $('disconnect').addEventListener('click', () => act('disconnect').then(report));
  $('main-logout').addEventListener('click', () => act('logout').then(report));
  $('dismiss-banner').addEventListener('click', () => act('dismissBanner').then(report));
  $('test-paste').addEventListener('click', () => act('testPaste').then(report));
  $('clear-log').addEventListener('click', () => act('clearLog').then(report));
}

wirePairing();
wireLogin();
wireConfig();
wireMain();

// Every change comes as a pushed document; the current one is asked for once, so a change made
// before the page listened is not lost. A pushed document is never older than that answer.
let pushed = false;
listen('bridge-state', (document) => {
  pushed = true;
  applyState(document);
});
act('getState').then((document) => {
  if (!pushed && document && document.screen) applyState(document);
});
