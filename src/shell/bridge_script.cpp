/*
 * Produces the text of the page's bridge script: a fixed script body, then two frozen globals the
 * host fills in, then, optionally, a guard against zoom shortcuts. The body sends each invoke as a
 * JSON frame with an increasing id over one /ipc WebSocket. It keeps each call in a pending map
 * until a frame with that id brings `ok` or `err`, and hands frames that carry a string `event` to
 * the listeners of that name. A call made while the socket is not open waits in the outbox, which
 * the next open flushes in order. After a close the script reconnects after 100 ms, doubling each
 * time up to 2 s, and each open resets the delay to 100 ms.
 */
#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace cv::shell {

namespace {

// Calls and events share one socket. A call sent on a socket that then
// closes is rejected: its answer went with that socket, and sending it again
// could run a command twice. Calls made while the socket is down wait for
// the next one.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__CORVALUNDE__) return;

  const socketUrl = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ipc';
  const LOST = 'the connection to Corvalunde was lost';
  const pending = new Map();   // call id -> { resolve, reject, frame, sent }
  const outbox = [];           // ids of calls waiting for an open socket
  const listeners = new Map(); // event name -> Map(listener id -> handler)
  let socket = null;
  let nextCall = 1;
  let nextListener = 1;
  let retryDelay = 100;

  // Byte arrays travel as lists of numbers, the form the host reads.
  const replacer = (key, value) => {
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (ArrayBuffer.isView(value) && !(value instanceof DataView)) return Array.from(value);
    return value;
  };

  function transmit(id) {
    const call = pending.get(id);
    if (!call) return;
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send(call.frame);
      call.sent = true;
    } else {
      outbox.push(id);
    }
  }

  function deliver(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload });
      } catch (err) {
        console.error(err);
      }
    }
  }

  function connect() {
    const ws = new WebSocket(socketUrl);
    socket = ws;
    ws.onopen = () => {
      retryDelay = 100;
      outbox.splice(0).forEach(transmit);
    };
    ws.onmessage = (e) => {
      if (typeof e.data !== 'string') return;
      let msg;
      try {
        msg = JSON.parse(e.data);
      } catch {
        return;
      }
      if (!msg || typeof msg !== 'object') return;
      if (typeof msg.event === 'string') {
        deliver(msg.event, msg.payload === undefined ? null : msg.payload);
        return;
      }
      const call = pending.get(msg.id);
      if (!call) return;
      pending.delete(msg.id);
      if ('err' in msg) call.reject(msg.err);
      else call.resolve(msg.ok === undefined ? null : msg.ok);
    };
    ws.onclose = () => {
      if (socket === ws) socket = null;
      for (const [id, call] of [...pending]) {
        if (call.sent) {
          pending.delete(id);
          call.reject(LOST);
        }
      }
      setTimeout(connect, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 2000);
    };
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      let frame;
      try {
        frame = JSON.stringify({ id, cmd: String(cmd), args: args == null ? {} : args }, replacer);
      } catch (err) {
        reject(String((err && err.message) || err));
        return;
      }
      pending.set(id, { resolve, reject, frame, sent: false });
      transmit(id);
    });
  }

  function listen(event, handler) {
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const handlers = listeners.get(name);
      if (!handlers) return;
      handlers.delete(id);
      if (handlers.size === 0) listeners.delete(name);
    });
  }

  function assetUrl(path) {
    return location.origin + '/asset/' + encodeURIComponent(String(path));
  }

  Object.defineProperty(window, '__CORVALUNDE__', {
    value: { invoke, listen, assetUrl },
    writable: true,
    configurable: true,
  });
  connect();

  // Links meant for a new window open in the system browser instead.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const anchor = e.composedPath().find((el) => el instanceof HTMLAnchorElement);
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    window.__CORVALUNDE__.invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });

  // Native dialogs in place of the browser's; alert does not block the script.
  const text = (message) => (message === undefined ? '' : String(message));
  window.alert = (message) => {
    window.__CORVALUNDE__.invoke('plugin:dialog|message', { message: text(message) }).catch((err) => console.error(err));
  };
  window.confirm = (message) => window.__CORVALUNDE__.invoke('plugin:dialog|confirm', { message: text(message) });
})();
)JS";

// The browser zooms on these only when the page lets the key or the wheel
// go by; a page zoom would push the layout past what it is made for.
constexpr std::string_view kZoomGuard = R"JS((() => {
  'use strict';
  const keys = new Set(['=', '+', '-', '_', '0']);
  const codes = new Set(['Equal', 'Minus', 'Digit0', 'NumpadAdd', 'NumpadSubtract', 'Numpad0']);
  window.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (keys.has(e.key) || codes.has(e.code))) e.preventDefault();
  }, { capture: true });
  window.addEventListener('wheel', (e) => {
    if (e.ctrlKey) e.preventDefault();
  }, { capture: true, passive: false });
})();
)JS";

}  // namespace

// Builds the result by plain concatenation, so the parts run in the order they are appended: the
// bridge first, then the two globals, then the zoom guard. The dumps use nlohmann's default error
// handling, so a field holding invalid UTF-8 makes this throw instead of returning a script.
std::string bridge_script(const PagePublished& published) {
  // JSON with every non-ASCII character escaped is a valid script literal.
  const nlohmann::ordered_json cloud = {{"url", published.cloud_url}, {"anonKey", published.cloud_anon_key}};
  // The body returns early when `__CORVALUNDE__` already exists, but that return ends only its own
  // function: on a second load the definitions appended below still run.
  std::string script(kScript);
  // With no writable flag the property is read-only, and Object.freeze keeps the page from
  // changing the fields inside it; configurable is what lets a repeated load redefine it instead
  // of failing.
  script += "Object.defineProperty(window, '__CORVALUNDE_CLOUD__', { value: Object.freeze(";
  script += cloud.dump(-1, ' ', true);
  script += "), configurable: true });\n";
  // An empty stun_url is published as an empty string, which leaves the choice of server to the
  // page.
  const nlohmann::ordered_json play = {{"stunUrl", published.stun_url}};
  script += "Object.defineProperty(window, '__CORVALUNDE_PLAY__', { value: Object.freeze(";
  script += play.dump(-1, ' ', true);
  script += "), configurable: true });\n";
  // Added last and only when zoom_hotkeys is false; its listeners run in the capture phase, and
  // the wheel listener is non-passive because a passive one cannot cancel the Ctrl+wheel zoom.
  if (!published.zoom_hotkeys) script += kZoomGuard;
  return script;
}

}  // namespace cv::shell
