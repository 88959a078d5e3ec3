// The page's side of the native bridge: window.tamsorelHost. Injected by the shell at document
// creation, after qwebchannel.js; `__tamsorelTestHooks` and `__tamsorelAppOrigin` (the program's
// own origin, the only one given the host object) are set by the shell around this text.
(function () {
  "use strict";
  if (window.tamsorelHost) return;
  if (location.origin !== __tamsorelAppOrigin) return;

  let bridge = null;
  const waiting = [];
  const pending = new Map();
  let nextCall = 1;
  const listeners = new Map(); // event name -> Set of handlers
  const dragHandlers = new Set();
  const closeHandlers = new Set();

  function withBridge(fn) {
    if (bridge) fn(bridge);
    else waiting.push(fn);
  }

  function decode(json) {
    try {
      return JSON.parse(json);
    } catch (_) {
      return json;
    }
  }

  // One native call: `method` of the bridge object with a call id first; the answer comes back
  // through the `replied` signal.
  function call(method, ...args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      withBridge((b) => b[method](id, ...args));
    });
  }

  // A command's value arrives packed (src/core/app/packed_json.h): every array carries a marker,
  // 1 for an array as it is, 0 for a table of objects with one key list and their values row
  // after row. Unpacking gives exactly the value plain JSON would.
  function unpack(v) {
    if (Array.isArray(v)) {
      if (v[0] === 0) {
        const keys = v[1];
        const width = keys.length;
        const rows = (v.length - 2) / width;
        const out = new Array(rows);
        for (let r = 0, j = 2; r < rows; r++) {
          const row = {};
          for (let c = 0; c < width; c++) row[keys[c]] = unpack(v[j++]);
          out[r] = row;
        }
        return out;
      }
      const out = new Array(v.length - 1);
      for (let i = 1; i < v.length; i++) out[i - 1] = unpack(v[i]);
      return out;
    }
    if (v !== null && typeof v === "object") {
      for (const key of Object.keys(v)) v[key] = unpack(v[key]);
    }
    return v;
  }

  function onReplied(id, ok, json, packed) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok) p.reject(decode(json));
    else if (json === "") p.resolve(undefined);
    else if (packed) p.resolve(unpack(JSON.parse(json)));
    else p.resolve(decode(json));
  }

  function onEvent(name, json) {
    const set = listeners.get(name);
    if (!set) return;
    const payload = decode(json);
    for (const handler of [...set]) {
      try {
        handler({ event: name, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function onDragDrop(json) {
    const e = decode(json);
    for (const handler of [...dragHandlers]) {
      try {
        handler(e);
      } catch (err) {
        console.error(err);
      }
    }
  }

  // `mayStay`: the window's own close (its close button), which a handler may refuse by
  // resolving with false; a signal's close is never refused.
  function onCloseRequested(token, mayStay) {
    const runs = [...closeHandlers].map((h) => {
      try {
        return Promise.resolve(h({ mayStay }));
      } catch (e) {
        return Promise.reject(e);
      }
    });
    Promise.allSettled(runs).then((results) => {
      const refused = mayStay && results.some((r) => r.status === "fulfilled" && r.value === false);
      withBridge((b) => (refused ? b.closeRefused(token) : b.closeReady(token)));
    });
  }

  function connect() {
    if (!(window.qt && window.qt.webChannelTransport)) {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(window.qt.webChannelTransport, (channel) => {
      const b = channel.objects.tamsorelBridge;
      b.replied.connect(onReplied);
      b.eventEmitted.connect(onEvent);
      b.dragDropped.connect(onDragDrop);
      b.closeRequested.connect(onCloseRequested);
      bridge = b;
      b.ready();
      for (const fn of waiting.splice(0)) fn(b);
    });
  }

  function subscribe(set, handler) {
    set.add(handler);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      set.delete(handler);
    };
  }

  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);

  const host = {
    invoke(name, args) {
      if (isBytes(args)) return call("invoke", String(name), "", true);
      return call("invoke", String(name), JSON.stringify(args ?? {}), false);
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const unlisten = subscribe(listeners.get(name), handler);
      return new Promise((resolve) => withBridge(() => resolve(unlisten)));
    },
    convertFileSrc(path) {
      return "asset://localhost" + String(path).split("/").map(encodeURIComponent).join("/").replace(/^(?!\/)/, "/");
    },
    onDragDrop(handler) {
      const unlisten = subscribe(dragHandlers, handler);
      return new Promise((resolve) => withBridge(() => resolve(unlisten)));
    },
    onCloseRequested(handler) {
      const unlisten = subscribe(closeHandlers, handler);
      return new Promise((resolve) => withBridge(() => resolve(unlisten)));
    },
    dialog: {
      open: (options) => call("dialogOpen", JSON.stringify(options ?? {})),
      save: (options) => call("dialogSave", JSON.stringify(options ?? {})),
      message: (text, options) => call("dialogMessage", "message", String(text), JSON.stringify(options ?? {})),
      ask: (text, options) => call("dialogMessage", "ask", String(text), JSON.stringify(options ?? {})),
      confirm: (text, options) => call("dialogMessage", "confirm", String(text), JSON.stringify(options ?? {})),
      choose: (text, options) => call("dialogMessage", "choose", String(text), JSON.stringify(options ?? {})),
    },
    opener: {
      openUrl: (url) => call("openUrl", String(url)),
      revealItemInDir: (path) => call("revealItemInDir", String(path)),
    },
  };

  if (__tamsorelTestHooks) {
    host.test = {
      queueDialogAnswers: (answers) => call("testQueueDialogAnswers", JSON.stringify(answers ?? [])),
      dialogLog: () => call("testDialogLog"),
      simulateDrag: (paths, position, drop) =>
        call("testSimulateDrag", JSON.stringify(paths ?? []), position?.x ?? 10, position?.y ?? 10, drop !== false),
      closeWindow: () => call("testCloseWindow"),
    };
  }

  Object.freeze(host.dialog);
  Object.freeze(host.opener);
  if (host.test) Object.freeze(host.test);
  Object.defineProperty(window, "tamsorelHost", { value: Object.freeze(host), writable: false, configurable: false });

  // Links to the web open in the default program: a primary-button click not handled by the
  // page, without Meta or Alt, on a link with target _blank or with Ctrl or Shift held.
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!a) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(a.href, location.href);
    } catch (_) {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    host.opener.openUrl(url.href).catch((err) => console.error(err));
  });

  connect();
})();
