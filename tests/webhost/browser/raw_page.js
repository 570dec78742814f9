// A page's WebSocket without a browser: the handshake, framing and the host's
// messages by hand, so a test can do what no well-behaved page does (stop
// reading, send thousands of messages at once, vanish without a close).
"use strict";

const crypto = require("node:crypto");
const net = require("node:net");

// The session cookie for the launch token (good for one exchange).
function sessionCookie(port, token) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1");
    let data = "";
    socket.on("connect", () => socket.write(
      "POST /session HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: " + token.length +
      "\r\nConnection: close\r\n\r\n" + token));
    socket.on("data", (d) => {
      data += d.toString("latin1");
      if (data.includes("\r\n\r\n")) socket.destroy();
    });
    socket.on("error", reject);
    socket.on("close", () => {
      const m = /\r\nset-cookie: lumvara_session=([0-9a-f]+)/i.exec(data);
      if (m) resolve(m[1]);
      else reject(new Error("no session cookie: " + data.split("\r\n")[0]));
    });
  });
}

function frame(opcode, payload) {
  const mask = crypto.randomBytes(4);
  const n = payload.length;
  const head = n < 126 ? Buffer.alloc(2) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  head[0] = 0x80 | opcode;
  if (n < 126) {
    head[1] = 0x80 | n;
  } else if (n < 65536) {
    head[1] = 0x80 | 126;
    head.writeUInt16BE(n, 2);
  } else {
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  const body = Buffer.from(payload);
  for (let i = 0; i < n; i++) body[i] ^= mask[i & 3];
  return Buffer.concat([head, mask, body]);
}

class RawPage {
  // Opens /ws with the session cookie; resolves once the host has accepted,
  // or rejects with the host's status line.
  static open(port, cookie) {
    return new Promise((resolve, reject) => {
      const page = new RawPage();
      const socket = net.connect(port, "127.0.0.1");
      page.socket = socket;
      let head = Buffer.alloc(0);
      let upgraded = false;
      socket.setNoDelay(true);
      socket.on("connect", () => socket.write(
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
        "Sec-WebSocket-Key: " + crypto.randomBytes(16).toString("base64") + "\r\nSec-WebSocket-Version: 13\r\n" +
        "Origin: http://127.0.0.1:" + port + "\r\nCookie: lumvara_session=" + cookie + "\r\n\r\n"));
      socket.on("data", (d) => {
        if (upgraded) return page._data(d);
        head = Buffer.concat([head, d]);
        const end = head.indexOf("\r\n\r\n");
        if (end < 0) return;
        const status = head.subarray(0, head.indexOf("\r\n")).toString("latin1");
        if (!/^HTTP\/1\.1 101/.test(status)) {
          socket.destroy();
          return reject(new Error("upgrade refused: " + status));
        }
        upgraded = true;
        resolve(page);
        if (head.length > end + 4) page._data(head.subarray(end + 4));
      });
      socket.on("error", (e) => { if (!upgraded) reject(e); });
      socket.on("close", () => {
        page.closed = true;
        if (!upgraded) reject(new Error("closed before the upgrade"));
        for (const { reject: r } of page.waiting.values()) r(new Error("closed"));
        page.waiting.clear();
        for (const f of page.onclose) f();
      });
    });
  }

  constructor() {
    this.buffer = Buffer.alloc(0);
    this.fragments = [];
    this.nextId = 1;
    this.waiting = new Map();  // id -> {resolve, reject}
    this.closed = false;
    this.onclose = [];
    this.onpicture = null;     // (controlId, bytes) for every binary message
    this.onanswer = null;      // (message) for every answer, awaited or not
    this.pictures = 0;
    this.bytesReceived = 0;
  }

  _data(d) {
    this.bytesReceived += d.length;
    this.buffer = this.buffer.length ? Buffer.concat([this.buffer, d]) : d;
    for (;;) {
      const b = this.buffer;
      if (b.length < 2) return;
      let n = b[1] & 0x7f;
      let at = 2;
      if (n === 126) {
        if (b.length < 4) return;
        n = b.readUInt16BE(2);
        at = 4;
      } else if (n === 127) {
        if (b.length < 10) return;
        n = Number(b.readBigUInt64BE(2));
        at = 10;
      }
      if (b.length < at + n) return;
      const fin = (b[0] & 0x80) !== 0;
      const opcode = b[0] & 0x0f;
      const payload = b.subarray(at, at + n);
      this.buffer = b.subarray(at + n);
      if (opcode === 9) {
        this._write(frame(10, payload));
      } else if (opcode === 8) {
        this.socket.end();
      } else if (opcode === 0 || opcode === 1 || opcode === 2) {
        if (opcode !== 0) this.fragmentOp = opcode;
        this.fragments.push(Buffer.from(payload));
        if (fin) {
          const message = Buffer.concat(this.fragments);
          this.fragments = [];
          this._message(this.fragmentOp, message);
        }
      }
    }
  }

  _message(opcode, bytes) {
    if (opcode === 2) {
      this.pictures++;
      if (this.onpicture && bytes.length >= 4) this.onpicture(bytes.readUInt32LE(0), bytes);
      return;
    }
    const message = JSON.parse(bytes.toString("utf8"));
    if (message.id === undefined) return;
    if (this.onanswer) this.onanswer(message);
    const waiter = this.waiting.get(message.id);
    if (!waiter) return;
    this.waiting.delete(message.id);
    waiter.resolve(message);
  }

  _write(bytes) {
    if (!this.closed && !this.socket.destroyed) this.socket.write(bytes);
  }

  // Sends a text message as it is (any string, JSON or not).
  sendText(text) { this._write(frame(1, Buffer.from(text))); }
  send(message) { this.sendText(JSON.stringify(message)); }

  // Sends a request with the next id; resolves with the host's answer
  // ({id, ok, result | error}).
  request(message) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      if (this.closed) return reject(new Error("closed"));
      this.waiting.set(id, { resolve, reject });
      this.send(Object.assign({ id }, message));
    });
  }

  // Stops reading: the host's messages pile up in the sockets' buffers.
  stopReading() { this.socket.pause(); }

  // A close frame, then the end of the connection.
  close() {
    this._write(frame(8, Buffer.from([0x03, 0xe8])));
    this.socket.end();
  }

  // Gone without a word, like a killed tab.
  vanish() { this.socket.destroy(); }
}

module.exports = { RawPage, sessionCookie };
