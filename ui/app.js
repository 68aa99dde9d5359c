// The page shown in the bridge's window. It holds no business logic: it renders what the
// host and the core publish and forwards the operator's actions as host commands.

// The host's message handler: postMessage({command, args}) answers with the command's JSON
// result or rejects with its error text.
const HANDLER = 'velantrix';

const listeners = new Map();

// Calls a host command by name with an object of named arguments. Resolves with the JSON
// result; rejects with the command's error string, unchanged.
export async function invoke(command, args = {}) {
  const handler = window.webkit?.messageHandlers?.[HANDLER];
  if (!handler) throw 'Keine Verbindung zum Programm (Nachrichtenkanal fehlt).';
  try {
    return await handler.postMessage({ command, args });
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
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
window.velantrix = Object.freeze({ invoke, listen });

const SVG = 'http://www.w3.org/2000/svg';

function circularArrows() {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '40');
  svg.setAttribute('height', '40');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of ['M4 12a8 8 0 0 1 13.7-5.6', 'M18 2.5v4h-4', 'M20 12a8 8 0 0 1-13.7 5.6', 'M6 21.5v-4h4']) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

function loadingScreen() {
  const screen = document.createElement('div');
  screen.className = 'loading-screen';
  screen.setAttribute('role', 'status');
  screen.setAttribute('aria-label', 'Wird geladen');
  const symbol = circularArrows();
  symbol.classList.add('loading-symbol');
  screen.append(symbol);
  return screen;
}

document.getElementById('root').replaceChildren(loadingScreen());
