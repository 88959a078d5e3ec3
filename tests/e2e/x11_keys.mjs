// Presses a key on a display as a keyboard would, through the server's XTEST extension: the key
// goes to the window that has the keyboard focus, a native dialog as well as the page. The test
// displays have no window manager and Debian's small X tools send no key, so this speaks the few
// requests it needs of the X protocol itself, as x11_close.mjs does.

import { connectDisplay, pad4, reply, roundTrip } from "./x11_close.mjs";

const KEYSYMS = { Return: 0xff0d, Escape: 0xff1b, Tab: 0xff09 };

async function extensionOpcode(conn, name) {
  const bytes = Buffer.from(name, "latin1");
  const request = Buffer.alloc(8 + bytes.length + pad4(bytes.length));
  request.writeUInt8(98, 0); // QueryExtension
  request.writeUInt16LE(request.length / 4, 2);
  request.writeUInt16LE(bytes.length, 4);
  bytes.copy(request, 8);
  conn.write(request);
  const head = await reply(conn, `QueryExtension ${name}`);
  if (head[8] !== 1) throw new Error(`the X server has no ${name} extension`);
  return head[9];
}

async function keycodeOf(conn, keysym) {
  const min = conn.setup[26];
  const max = conn.setup[27];
  const request = Buffer.alloc(8);
  request.writeUInt8(101, 0); // GetKeyboardMapping
  request.writeUInt16LE(2, 2);
  request.writeUInt8(min, 4);
  request.writeUInt8(max - min + 1, 5);
  conn.write(request);
  const head = await reply(conn, "GetKeyboardMapping");
  const perKey = head[1];
  const syms = head.body;
  for (let i = 0; i * 4 < syms.length; i++) {
    if (syms.readUInt32LE(i * 4) === keysym) return min + Math.floor(i / perKey);
  }
  throw new Error(`no key gives the keysym 0x${keysym.toString(16)}`);
}

function fakeInput(opcode, type, keycode) {
  const request = Buffer.alloc(36);
  request.writeUInt8(opcode, 0);
  request.writeUInt8(2, 1); // XTestFakeInput
  request.writeUInt16LE(9, 2);
  request.writeUInt8(type, 4); // 2 KeyPress, 3 KeyRelease
  request.writeUInt8(keycode, 5);
  return request; // time CurrentTime, root None, no position, core device
}

/** Presses and releases the key named `key` ("Return", "Escape", "Tab") on `display`. */
export async function pressKey(display, key) {
  const conn = await connectDisplay(display);
  try {
    const opcode = await extensionOpcode(conn, "XTEST");
    const keycode = await keycodeOf(conn, KEYSYMS[key]);
    conn.write(fakeInput(opcode, 2, keycode));
    conn.write(fakeInput(opcode, 3, keycode));
    await roundTrip(conn, `XTestFakeInput ${key}`);
  } finally {
    conn.end();
  }
}

/** The window that has the keyboard focus on `display` (its id). */
export async function inputFocus(display) {
  const conn = await connectDisplay(display);
  try {
    const request = Buffer.alloc(4);
    request.writeUInt8(43, 0); // GetInputFocus
    request.writeUInt16LE(1, 2);
    conn.write(request);
    return (await reply(conn, "GetInputFocus")).readUInt32LE(8);
  } finally {
    conn.end();
  }
}

/**
 * Gives `windowId` the keyboard focus, as a window manager does for a dialog that opens (the test
 * displays have none, and a program without one may not take the focus itself).
 */
export async function focusWindow(display, windowId) {
  const conn = await connectDisplay(display);
  try {
    const request = Buffer.alloc(12);
    request.writeUInt8(42, 0); // SetInputFocus
    request.writeUInt8(2, 1); // revert to the parent
    request.writeUInt16LE(3, 2);
    request.writeUInt32LE(windowId, 4);
    request.writeUInt32LE(0, 8); // CurrentTime
    conn.write(request);
    await roundTrip(conn, "SetInputFocus");
  } finally {
    conn.end();
  }
}
