// Asks a window to close as a window manager does when the user clicks its close button: a
// WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, sent to the client that made the window.
// The test displays have no window manager, and none of Debian's small X tools sends this message,
// so this speaks the few requests it needs of the X protocol itself (over the display's local
// socket, which the test's Xvfb serves without authorisation).

import net from "node:net";

export function pad4(n) {
  return (4 - (n % 4)) % 4;
}

// A connection that hands out the server's bytes as they come, in whole lengths asked for.
function openDisplay(display) {
  const number = String(display).replace(/^:/, "").split(".")[0];
  const socket = net.createConnection(`/tmp/.X11-unix/X${number}`);
  let buffered = Buffer.alloc(0);
  let want = null;
  const flush = () => {
    if (!want || buffered.length < want.size) return;
    const taken = buffered.subarray(0, want.size);
    buffered = buffered.subarray(want.size);
    const { resolve } = want;
    want = null;
    resolve(taken);
  };
  socket.on("data", (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    flush();
  });
  const failed = new Promise((_, reject) => socket.once("error", reject));
  failed.catch(() => {});
  return {
    ready: new Promise((resolve) => socket.once("connect", resolve)),
    write: (bytes) => socket.write(bytes),
    read: (size) =>
      Promise.race([
        new Promise((resolve) => {
          want = { size, resolve };
          flush();
        }),
        failed,
      ]),
    end: () => socket.end(),
  };
}

// One reply (its 32 bytes, the rest as `body`), or the server's error for the request; events that
// come first are passed over (a faked key press makes the server announce its keyboard mapping).
export async function reply(conn, what) {
  for (;;) {
    const head = await conn.read(32);
    if (head[0] === 0) throw new Error(`X error ${head[1]} for ${what}`);
    // a generic event carries more than 32 bytes, as a reply does
    const extra = head[0] === 1 || (head[0] & 0x7f) === 35 ? head.readUInt32LE(4) * 4 : 0;
    const body = extra > 0 ? await conn.read(extra) : Buffer.alloc(0);
    if (head[0] === 1) return Object.assign(head, { body });
  }
}

async function internAtom(conn, name) {
  const bytes = Buffer.from(name, "latin1");
  const request = Buffer.alloc(8 + bytes.length + pad4(bytes.length));
  request.writeUInt8(16, 0); // InternAtom
  request.writeUInt8(0, 1); // only-if-exists: no
  request.writeUInt16LE(request.length / 4, 2);
  request.writeUInt16LE(bytes.length, 4);
  bytes.copy(request, 8);
  conn.write(request);
  return (await reply(conn, `InternAtom ${name}`)).readUInt32LE(8);
}

/**
 * A connection to `display` past its setup; `setup` holds the server's setup block (after its
 * first 8 bytes).
 */
export async function connectDisplay(display) {
  const conn = openDisplay(display);
  await conn.ready;
  try {
    const request = Buffer.alloc(12);
    request.write("l", 0, "latin1"); // little-endian
    request.writeUInt16LE(11, 2); // protocol 11.0, no authorisation
    conn.write(request);
    const head = await conn.read(8);
    const rest = head.readUInt16LE(6) * 4;
    conn.setup = await conn.read(rest);
    if (head[0] !== 1) throw new Error(`the X server refused the connection (${head[0]})`);
    return conn;
  } catch (e) {
    conn.end();
    throw e;
  }
}

/** GetInputFocus: its reply comes after every request sent before it was handled (or its error). */
export async function roundTrip(conn, what) {
  const sync = Buffer.alloc(4);
  sync.writeUInt8(43, 0);
  sync.writeUInt16LE(1, 2);
  conn.write(sync);
  await reply(conn, what);
}

/** Sends WM_DELETE_WINDOW to the top-level window `windowId` on `display`. */
export async function requestWindowClose(display, windowId) {
  const conn = await connectDisplay(display);
  try {
    const protocols = await internAtom(conn, "WM_PROTOCOLS");
    const deleteWindow = await internAtom(conn, "WM_DELETE_WINDOW");
    const send = Buffer.alloc(44);
    send.writeUInt8(25, 0); // SendEvent
    send.writeUInt8(0, 1); // propagate: no
    send.writeUInt16LE(11, 2);
    send.writeUInt32LE(windowId, 4);
    send.writeUInt32LE(0, 8); // no event mask: to the window's own client
    send.writeUInt8(33, 12); // ClientMessage
    send.writeUInt8(32, 13); // format 32
    send.writeUInt32LE(windowId, 16);
    send.writeUInt32LE(protocols, 20);
    send.writeUInt32LE(deleteWindow, 24);
    send.writeUInt32LE(0, 28); // CurrentTime
    conn.write(send);
    await roundTrip(conn, "SendEvent");
  } finally {
    conn.end();
  }
}
