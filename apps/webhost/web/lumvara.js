// lumvara.js: Lumvara camera controls in a web page, hosted by lumvara-webhost.
//
//   const ctl = await LumvaraControl.create(element);
//   ctl.onMessageNotify = (lType, lParame) => { ... };
//   ctl.addEventListener("MessageNotify", e => console.log(e.detail.lType));
//   await ctl.PlayVideo("admin", "", "127.0.0.1", 8081, 0, 0);   // 0
//   ctl.RecFileLen = 10;                                          // written to the control
//   ctl.destroy();
//
// Every method of the control keeps its own name and returns a Promise of its
// result; properties are read from a mirror the host keeps current, and
// written through to the control; events arrive as DOM events (detail holds
// the arguments by name) and through on<Event> handlers.
(function (global) {
  "use strict";

  // A picture message: control id, picture number (uint32 each), when the
  // host took the pixels and when the camera frame they show reached the
  // player (float64 ms since the epoch each, 0 for no frame), then the JPEG.
  const PICTURE_HEADER = 24;

  // An access-unit message (the stream path): uint32 0 (a picture message
  // starts with its control id, never 0), control id, unit number (uint32
  // each), codec (1 H.264, 2 JPEG, 3 H.265), flags (1 key frame, 2 resent to a page
  // that joined), camera zone (int8), a zero byte, camera time (uint32),
  // width and height (uint16 each, 0 when unknown), when the frame reached
  // the player (float64 ms since the epoch), then the unit's bytes.
  const STREAM_HEADER = 32;
  const CODEC_H264 = 1;
  const CODEC_JPEG = 2;
  const CODEC_H265 = 3;

  // The stream path needs WebCodecs with H.264 in software (a secure
  // context: a page from 127.0.0.1 or https). Asked once per page.
  let streamSupport = null;
  function streamSupported() {
    if (!streamSupport) {
      streamSupport = (async () => {
        if (typeof global.VideoDecoder !== "function" || typeof global.EncodedVideoChunk !== "function") return false;
        try {
          const answer = await global.VideoDecoder.isConfigSupported(
            { codec: "avc1.42E01E", hardwareAcceleration: "prefer-software", optimizeForLatency: true });
          return !!answer.supported;
        } catch (e) {
          return false;
        }
      })();
    }
    return streamSupport;
  }

  // The codec string of an H.264 key frame: "avc1." and the profile,
  // constraint flags and level of its sequence parameter set; null when it
  // has none.
  function avcCodecOf(bytes) {
    for (let i = 0; i + 6 < bytes.length; i++) {
      if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1 && (bytes[i + 3] & 0x1f) === 7) {
        const hex = (b) => b.toString(16).padStart(2, "0");
        return "avc1." + hex(bytes[i + 4]) + hex(bytes[i + 5]) + hex(bytes[i + 6]);
      }
    }
    return null;
  }

  // The page's own 4:2:0 to RGB conversion, Rec. 601, video range (what
  // cameras send) or full range: 16.16 fixed-point coefficients (luma
  // scale, luma offset, V into red, U and V out of green, U into blue),
  // which the WebAssembly converter takes as they are, and the JavaScript
  // converter's tables made from them, so both give the same bytes.
  function yuvCoefficients(fullRange) {
    const ky = fullRange ? 1 : 255 / 219;
    const kc = fullRange ? 1 : 255 / 224;
    return Int32Array.of(Math.round(ky * 65536), fullRange ? 0 : 16, Math.round(1.402 * kc * 65536),
      Math.round(0.344136 * kc * 65536), Math.round(0.714136 * kc * 65536), Math.round(1.772 * kc * 65536));
  }
  function yuvTables(fullRange) {
    const k = yuvCoefficients(fullRange);
    const t = { k, L: new Int32Array(256), RV: new Int32Array(256), GU: new Int32Array(256), GV: new Int32Array(256),
      BU: new Int32Array(256) };
    for (let i = 0; i < 256; i++) {
      t.L[i] = k[0] * (i - k[1]) + 32768;
      t.RV[i] = k[2] * (i - 128);
      t.GU[i] = k[3] * (i - 128);
      t.GV[i] = k[4] * (i - 128);
      t.BU[i] = k[5] * (i - 128);
    }
    return t;
  }
  const VIDEO_RANGE = yuvTables(false);
  const FULL_RANGE = yuvTables(true);

  // Where each pixel of a w x h view of the part (sx, sy, sw, sh) of a
  // width x height picture takes its samples, mirrored left-right
  // (mirror & 1) and upside down (mirror & 2): for each column the two luma
  // columns around its centre and the chroma column (x0, x1, cx), for each
  // row the two luma rows (y0, y1); chroma comes from row y1 / 2.
  function sampleMap(width, height, sx, sy, sw, sh, mirror, w, h) {
    const cols = new Int32Array(w * 3);
    for (let x = 0; x < w; x++) {
      const c = (mirror & 1) ? w - 1 - x : x;
      const at = Math.min(width - 1, Math.max(0, sx + (c + 0.5) * sw / w - 0.5));
      const x0 = Math.floor(at);
      const x1 = Math.min(width - 1, x0 + 1);
      cols[3 * x] = x0;
      cols[3 * x + 1] = x1;
      cols[3 * x + 2] = x1 >> 1;
    }
    const rows = new Int32Array(h * 2);
    for (let y = 0; y < h; y++) {
      const r = (mirror & 2) ? h - 1 - y : y;
      const at = Math.min(height - 1, Math.max(0, sy + (r + 0.5) * sh / h - 0.5));
      const y0 = Math.floor(at);
      rows[2 * y] = y0;
      rows[2 * y + 1] = Math.min(height - 1, y0 + 1);
    }
    return { cols, rows, w, h };
  }

  // Converts an I420 picture held in `bytes` with plane `layout` to `data`
  // (RGBA rows of map.w pixels) by the sample map: each pixel takes the
  // mean of its four luma samples and its chroma pair. The WebAssembly
  // converter (lumvara-scale.wasm) does the same, byte for byte.
  function scaleI420(bytes, layout, map, tables, data) {
    const { cols, rows, w, h } = map;
    const [yp, up, vp] = layout;
    const { L, RV, GU, GV, BU } = tables;
    let o = 0;
    for (let y = 0; y < h; y++) {
      const row0 = yp.offset + rows[2 * y] * yp.stride;
      const row1 = yp.offset + rows[2 * y + 1] * yp.stride;
      const urow = up.offset + (rows[2 * y + 1] >> 1) * up.stride;
      const vrow = vp.offset + (rows[2 * y + 1] >> 1) * vp.stride;
      for (let x = 0; x < w; x++) {
        const x0 = cols[3 * x];
        const x1 = cols[3 * x + 1];
        const cx = cols[3 * x + 2];
        const l = L[(bytes[row0 + x0] + bytes[row0 + x1] + bytes[row1 + x0] + bytes[row1 + x1] + 2) >> 2];
        const u = bytes[urow + cx];
        const v = bytes[vrow + cx];
        data[o] = (l + RV[v]) >> 16;
        data[o + 1] = (l - GU[u] - GV[v]) >> 16;
        data[o + 2] = (l + BU[u]) >> 16;
        data[o + 3] = 255;
        o += 4;
      }
    }
  }

  // The WebAssembly converter, fetched from beside this script and compiled
  // once per page; each view instantiates it with a memory of its own (a
  // view's picture is copied into it while another view converts). Where
  // WebAssembly, its SIMD or the file is missing, or the page's policy
  // forbids compiling it, views convert with scaleI420.
  const SCRIPT_URL = global.document && global.document.currentScript ? global.document.currentScript.src : null;
  let scaleModule = null;
  function scaleModuleLoaded() {
    if (!scaleModule) {
      scaleModule = (async () => {
        if (!SCRIPT_URL || typeof global.WebAssembly !== "object") return null;
        try {
          const reply = await fetch(new URL("lumvara-scale.wasm", SCRIPT_URL), { credentials: "same-origin" });
          if (!reply.ok) return null;
          return await global.WebAssembly.compile(await reply.arrayBuffer());
        } catch (e) {
          return null;
        }
      })();
    }
    return scaleModule;
  }

  const WASM_PAGE = 65536;

  // One view's WebAssembly converter: its memory holds the picture, the
  // sample map, the coefficients, a scratch row and the RGBA result.
  class WasmScaler {
    constructor(module) {
      this.memory = new global.WebAssembly.Memory({ initial: 1 });
      this.instance = new global.WebAssembly.Instance(module, { env: { memory: this.memory } });
      // The converter's own stack lies below its heap base; the rest is ours.
      this.base = (this.instance.exports.__heap_base.value + 15) & ~15;
      this.map = null;
      this.tables = null;
      this.image = null;
    }

    // Room for a picture of `size` bytes and the map's view; lays the map
    // and the coefficients out behind the picture when they change.
    prepare(size, map, tables) {
      const align = (n) => (n + 15) & ~15;
      const colsAt = align(this.base + size);
      const rowsAt = colsAt + map.cols.byteLength;
      const kAt = rowsAt + map.rows.byteLength;
      const scratchAt = align(kAt + 24);
      const outAt = align(scratchAt + 3 * map.w);
      const end = outAt + 4 * map.w * map.h;
      if (end > this.memory.buffer.byteLength) {
        this.memory.grow(Math.ceil((end - this.memory.buffer.byteLength) / WASM_PAGE));
        this.map = null;
      }
      if (this.map !== map || this.tables !== tables || this.colsAt !== colsAt) {
        new Int32Array(this.memory.buffer, colsAt, map.cols.length).set(map.cols);
        new Int32Array(this.memory.buffer, rowsAt, map.rows.length).set(map.rows);
        new Int32Array(this.memory.buffer, kAt, 6).set(tables.k);
        Object.assign(this, { map, tables, colsAt, rowsAt, kAt, scratchAt, outAt });
        this.image = new ImageData(new Uint8ClampedArray(this.memory.buffer, outAt, 4 * map.w * map.h), map.w, map.h);
      }
      return new Uint8Array(this.memory.buffer, this.base, size);
    }

    // Converts the picture copied into prepare's bytes with plane `layout`;
    // returns the ImageData over the result.
    convert(layout) {
      const [yp, up, vp] = layout;
      const at = this.base;
      this.instance.exports.lumvara_scale_i420(at + yp.offset, yp.stride, at + up.offset, up.stride, at + vp.offset,
        vp.stride, this.colsAt, this.rowsAt, this.map.w, this.map.h, this.kAt, this.scratchAt, this.outAt);
      return this.image;
    }
  }

  class Connection {
    constructor() {
      this.nextId = 1;
      this.pending = new Map();
      this.controls = new Map();
      this.surface = null;
      this.socket = null;
      this.closed = false;
      this.bytesReceived = 0;  // everything the host sent, for a page's own figures
    }

    // Exchanges a launch token found in the address's fragment for the
    // session cookie, then removes it from the address bar.
    static async exchangeToken() {
      const match = /(?:^#|&)token=([0-9a-f]{32})/.exec(location.hash);
      if (!match) return;
      history.replaceState(null, "", location.pathname + location.search);
      await fetch("/session", { method: "POST", body: match[1], credentials: "same-origin" });
    }

    async open() {
      await Connection.exchangeToken();
      const reply = await fetch("/surface.json", { credentials: "same-origin" });
      if (!reply.ok) throw new Error("lumvara: this page has no session with the host (" + reply.status + ")");
      this.surface = await reply.json();
      const scheme = location.protocol === "https:" ? "wss:" : "ws:";
      this.socket = new WebSocket(scheme + "//" + location.host + "/ws");
      this.socket.binaryType = "arraybuffer";
      await new Promise((resolve, reject) => {
        this.socket.onopen = resolve;
        this.socket.onerror = () => reject(new Error("lumvara: cannot reach the host"));
      });
      this.socket.onmessage = (m) => this.receive(m.data);
      this.socket.onclose = () => this.fail("lumvara: the host closed the connection");
    }

    fail(reason) {
      this.closed = true;
      for (const { reject } of this.pending.values()) reject(new Error(reason));
      this.pending.clear();
      for (const control of this.controls.values()) control._closed();
    }

    request(message) {
      if (this.closed) return Promise.reject(new Error("lumvara: the host connection is closed"));
      const id = this.nextId++;
      message.id = id;
      return new Promise((resolve, reject) => {
        this.pending.set(id, { resolve, reject });
        this.socket.send(JSON.stringify(message));
      });
    }

    post(message) {
      if (!this.closed && this.socket.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify(message));
    }

    receive(data) {
      this.bytesReceived += data instanceof ArrayBuffer ? data.byteLength : data.length;
      if (data instanceof ArrayBuffer) {
        if (data.byteLength < PICTURE_HEADER) return;
        const view = new DataView(data);
        if (view.getUint32(0, true) === 0) {
          if (data.byteLength < STREAM_HEADER) return;
          const target = this.controls.get(view.getUint32(4, true));
          if (!target) return;
          const flags = view.getUint8(13);
          target._unit({
            sequence: view.getUint32(8, true),
            codec: view.getUint8(12),
            key: (flags & 1) !== 0,
            catchUp: (flags & 2) !== 0,
            zone: view.getInt8(14),
            cameraTime: view.getUint32(16, true),
            width: view.getUint16(20, true),
            height: view.getUint16(22, true),
            frameMillis: view.getFloat64(24, true),
          }, new Uint8Array(data, STREAM_HEADER));
          return;
        }
        const control = this.controls.get(view.getUint32(0, true));
        if (control) {
          control._picture(view.getUint32(4, true), view.getFloat64(8, true), view.getFloat64(16, true),
            data.slice(PICTURE_HEADER));
        }
        return;
      }
      const message = JSON.parse(data);
      if (message.id !== undefined && message.id !== null) {
        const waiter = this.pending.get(message.id);
        if (!waiter) return;
        this.pending.delete(message.id);
        if (message.ok) waiter.resolve(message.result);
        else waiter.reject(new Error("lumvara: " + message.error));
        return;
      }
      const control = this.controls.get(message.control);
      if (!control) return;
      if (message.op === "event") control._event(message.name, message.args);
      else if (message.op === "property") control._property(message.name, message.value);
      else if (message.op === "overlay") control._overlay(message);
    }
  }

  let shared = null;   // the promise of the page's one connection
  let opened = null;   // the connection once open
  function connection() {
    if (!shared) {
      const c = new Connection();
      shared = c.open().then(() => { opened = c; return c; }, (e) => { shared = null; throw e; });
    }
    return shared;
  }

  function deviceSize(element) {
    const ratio = global.devicePixelRatio || 1;
    return {
      width: Math.max(1, Math.round(element.clientWidth * ratio)),
      height: Math.max(1, Math.round(element.clientHeight * ratio)),
    };
  }

  class LumvaraControl extends EventTarget {
    // Creates a control that fills `element` and resolves when it exists.
    static async create(element) {
      const c = await connection();
      const size = deviceSize(element);
      const created = await c.request({ op: "create", width: size.width, height: size.height });
      const control = new LumvaraControl(c, created.control, element, created.properties);
      c.controls.set(created.control, control);
      if (await streamSupported()) control._startStream();
      return control;
    }

    // The camera's SD-card recordings between two times ("YYYY-MM-DDTHH:MM"):
    // {ip, port, user, pwd, from, to} → [{name, size}].
    static async records(query) {
      const c = await connection();
      return c.request(Object.assign({ op: "records" }, query));
    }

    constructor(c, id, element, properties) {
      super();
      this._c = c;
      this._id = id;
      this._element = element;
      this._mirror = Object.assign({}, properties);
      this._handlers = {};
      this._drawing = false;
      this.paints = 0;           // pictures painted so far
      this.lastPaintDelay = 0;   // ms from the host taking a picture to its paint
      this.lastFrameDelay = 0;   // ms from its camera frame reaching the player to its paint; 0 for no frame
      this.onpaint = null;       // (sequence, delayMs, frameDelayMs) after each painted picture
      this._delivery = "composed";
      this._decoder = null;      // the stream path's VideoDecoder
      this._codec = null;
      this._needKey = true;      // the decoder waits for a key frame
      this._units = new Map();   // unit number → header, for units in the decoder
      this._jpegChain = Promise.resolve();
      this._geometry = null;     // the stream path's video placement, from the host's overlay
      this.overlayCanvas = null; // the stream path's overlay, over the video canvas
      this.overlaySerial = 0;    // of the overlay shown

      this.canvas = document.createElement("canvas");
      this.canvas.style.width = "100%";
      this.canvas.style.height = "100%";
      this.canvas.style.display = "block";
      this.canvas.style.outline = "none";  // the control draws its own focus frame
      this.canvas.tabIndex = 0;
      const size = deviceSize(element);
      this.canvas.width = size.width;
      this.canvas.height = size.height;
      element.appendChild(this.canvas);
      this._context = this.canvas.getContext("2d");
      this._wireInput();
      this._wireSurface();
    }

    get controlId() { return this._id; }
    // "stream": the page decodes the camera's own frames; "composed": the
    // host sends the control's composed picture as JPEG.
    get delivery() { return this._delivery; }
    // Bytes the host has sent this page so far (every control's).
    static get bytesReceived() { return opened ? opened.bytesReceived : 0; }

    _wireSurface() {
      const surface = this._c.surface;
      for (const m of surface.methods) {
        Object.defineProperty(this, m.name, {
          value: (...args) => this._call(m.name, args),
          enumerable: true,
        });
      }
      for (const p of surface.properties) {
        Object.defineProperty(this, p.name, {
          get: () => this._mirror[p.name],
          set: (v) => {
            this._mirror[p.name] = v;
            this._c.request({ op: "put", control: this._id, name: p.name, value: v }).catch((e) =>
              this.dispatchEvent(new CustomEvent("error", { detail: e })));
          },
          enumerable: true,
        });
      }
      for (const ev of surface.events) {
        Object.defineProperty(this, "on" + ev.name, {
          get: () => this._handlers[ev.name] || null,
          set: (f) => { this._handlers[ev.name] = typeof f === "function" ? f : null; },
          enumerable: true,
        });
      }
    }

    async _call(name, args) {
      if (name === "ShowMax") this._postScreen();
      const result = await this._c.request({ op: "call", control: this._id, name, args });
      if (name === "ShowMax") this._enterFullscreen();
      else if (name === "ShowNormal") this._leaveFullscreen();
      return result;
    }

    // Plays the camera the host was started with (its password stays there).
    playDemo() { return this._c.request({ op: "playDemo", control: this._id }); }

    // The control's property page drawn at width x height device pixels:
    // { caption, width, height, picture } with picture a JPEG Blob.
    async propertyPage(width = 400, height = 160) {
      const page = await this._c.request({ op: "propertyPage", control: this._id, width, height });
      const bytes = Uint8Array.from(atob(page.jpeg), (c) => c.charCodeAt(0));
      return { caption: page.caption, width: page.width, height: page.height,
               picture: new Blob([bytes], { type: "image/jpeg" }) };
    }

    destroy() {
      if (this._destroyed) return Promise.resolve();
      this._destroyed = true;
      this._closeDecoder();
      if (this._resize) this._resize.disconnect();
      this.canvas.remove();
      if (this.overlayCanvas) this.overlayCanvas.remove();
      this._c.controls.delete(this._id);
      return this._c.request({ op: "destroy", control: this._id }).catch(() => {});
    }

    _closed() {
      this._destroyed = true;
      this._closeDecoder();
    }

    // ---- The stream path ----

    // Tells the host this page decodes the camera's frames; sent again, it
    // rejoins: the host resends the frames since the last key frame.
    _startStream() {
      this._delivery = "stream";
      this._needKey = true;
      this._c.post({ op: "delivery", control: this._id, path: "stream" });
    }

    _rejoin() {
      this._closeDecoder();
      this._startStream();
    }

    _closeDecoder() {
      if (this._decoder && this._decoder.state !== "closed") this._decoder.close();
      this._decoder = null;
      this._units.clear();
    }

    _unit(unit, bytes) {
      if (this._destroyed || this._delivery !== "stream") return;
      if (unit.codec === CODEC_JPEG) return this._jpegUnit(unit, bytes);
      // The stream path decodes H.264 only: a camera that turns out to send
      // H.265 is shown through the host's composed pictures instead.
      if (unit.codec === CODEC_H265) return this._toComposed();
      if (unit.codec !== CODEC_H264) return;
      if (unit.key) {
        const codec = avcCodecOf(bytes);
        if (codec && (!this._decoder || codec !== this._codec)) this._openDecoder(codec);
        if (this._decoder) this._needKey = false;
      }
      if (this._needKey || !this._decoder) return;
      this._units.set(unit.sequence, unit);
      try {
        this._decoder.decode(new EncodedVideoChunk({ type: unit.key ? "key" : "delta", timestamp: unit.sequence, data: bytes }));
      } catch (e) {
        this._decoderFailed();
      }
    }

    _openDecoder(codec) {
      this._closeDecoder();
      this._codec = codec;
      try {
        this._decoder = new VideoDecoder({
          output: (frame) => this._paintFrame(frame),
          error: () => this._decoderFailed(),
        });
        this._decoder.configure({ codec, hardwareAcceleration: "prefer-software", optimizeForLatency: true });
      } catch (e) {
        this._decoderFailed();
      }
    }

    // A decoder that failed starts again from the host's copy of the frames
    // since the last key frame. One that keeps failing (a profile this
    // browser cannot decode) leaves the control on the composed path.
    _decoderFailed() {
      if (this._destroyed) return;
      const now = Date.now();
      this._failures = (this._failures || []).filter((t) => now - t < 10000);
      this._failures.push(now);
      if (this._failures.length > 3) return this._toComposed();
      this._rejoin();
    }

    // Leaves the stream path for good: the host sends composed pictures,
    // which carry the overlay themselves, so the overlay layer goes.
    _toComposed() {
      if (this._delivery !== "stream") return;
      this._closeDecoder();
      this._delivery = "composed";
      this._geometry = null;
      if (this.overlayCanvas) {
        this.overlayCanvas.remove();
        this.overlayCanvas = null;
      }
      this._c.post({ op: "delivery", control: this._id, path: "composed" });
    }

    // The frame is converted and scaled to the canvas by createImageBitmap,
    // off the page's thread; drawing a 2D canvas from a VideoFrame directly
    // does that work on the page's thread (about 3 ms for 640x360 to
    // 320x180 here), which a grid of views cannot afford. Pictures are
    // painted in the order they were decoded, one converting at a time and
    // at most one waiting: a picture decoded while the one before is still
    // converting takes the waiting one's place, which is closed unconverted,
    // so a page that falls behind spends nothing on pictures it would draw
    // over at once. Its unit needs no "painted" of its own: the host counts
    // every unit up to the sequence painted.
    _paintFrame(frame) {
      const unit = this._units.get(frame.timestamp);
      for (const sequence of this._units.keys()) {
        if (sequence <= frame.timestamp) this._units.delete(sequence);
        else break;
      }
      if (this._waitingFrame) this._waitingFrame.frame.close();
      this._waitingFrame = { frame, unit };
      if (this._converting) return;
      this._converting = true;
      const next = () => {
        const waiting = this._waitingFrame;
        this._waitingFrame = null;
        if (!waiting) {
          this._converting = false;
          return;
        }
        if (this._destroyed) {
          waiting.frame.close();
          this._converting = false;
          return;
        }
        // A view much smaller than the picture (a grid's tile) converts it
        // itself; a larger one leaves the conversion to the browser, off the
        // page's thread (its cost grows with the view, ours too, on it).
        const rect = waiting.frame.visibleRect;
        const own = waiting.frame.format === "I420" && rect &&
          2 * this.canvas.width * this.canvas.height <= rect.width * rect.height;
        const painted = own
          ? this._paintI420(waiting.frame)
          : this._placeVideo(waiting.frame, waiting.frame.displayWidth, waiting.frame.displayHeight)
            .then((picture) => {
              if (!this._destroyed) this._drawPlaced(picture);
              picture.bitmap.close();
            });
        painted.finally(() => waiting.frame.close())
          .catch(() => {})
          .then(() => {
            if (waiting.unit) this._unitPainted(waiting.unit);
            next();
          });
      };
      next();
    }

    // Paints a decoded I420 picture placed as _placeVideo places it,
    // converted and scaled here in one pass straight to the canvas's
    // pixels: Chromium's own conversion of a VideoFrame (createImageBitmap,
    // drawImage) costs about a millisecond a picture whatever the view's
    // size, which a grid of views cannot afford; the WebAssembly converter
    // about 0.05 ms for a 320x180 view of a 640x360 picture (the JavaScript
    // one, where WebAssembly is missing, about 0.8 ms).
    async _paintI420(frame) {
      const cw = this.canvas.width;
      const ch = this.canvas.height;
      const rect = frame.visibleRect;
      const width = rect.width;
      const height = rect.height;
      const place = this._placement(width, height);
      const key = [width, height, place.sx, place.sy, place.sw, place.sh, place.mirror, place.w, place.h].join();
      if (!this._sampleMap || this._sampleMapKey !== key) {
        this._sampleMap = sampleMap(width, height, place.sx, place.sy, place.sw, place.sh, place.mirror, place.w,
          place.h);
        this._sampleMapKey = key;
      }
      const map = this._sampleMap;
      const tables = frame.colorSpace && frame.colorSpace.fullRange ? FULL_RANGE : VIDEO_RANGE;
      const size = frame.allocationSize({ rect });
      if (this._scaler === undefined) {
        // Decided once per view: the WebAssembly converter where it loads.
        const module = await scaleModuleLoaded();
        try {
          this._scaler = module ? new WasmScaler(module) : null;
        } catch (e) {
          this._scaler = null;
        }
      }
      let image;
      let bytes = null;
      if (this._scaler) {
        try {
          bytes = this._scaler.prepare(size, map, tables);
        } catch (e) {
          // No room for a larger picture in its memory: this view converts
          // with JavaScript from now on.
          this._scaler = null;
        }
      }
      if (bytes) {
        const layout = await frame.copyTo(bytes, { rect });
        frame.close();  // back to the decoder's pool at once
        if (this._destroyed) return;
        image = this._scaler.convert(layout);
      } else {
        if (!this._frameBytes || this._frameBytes.length < size) this._frameBytes = new Uint8Array(size);
        const layout = await frame.copyTo(this._frameBytes, { rect });
        frame.close();
        if (this._destroyed) return;
        if (!this._image || this._image.width !== place.w || this._image.height !== place.h) {
          this._image = new ImageData(place.w, place.h);
        }
        scaleI420(this._frameBytes, layout, map, tables, this._image.data);
        image = this._image;
      }
      this._converted = image;
      const ctx = this._context;
      if (place.bars) {
        ctx.fillStyle = "#000";
        ctx.fillRect(0, 0, cw, ch);
      }
      ctx.putImageData(image, place.x, place.y);
    }

    _jpegUnit(unit, bytes) {
      this._jpegChain = this._jpegChain.then(async () => {
        if (this._destroyed) return;
        try {
          const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
          const picture = await this._placeVideo(bitmap, bitmap.width, bitmap.height).finally(() => bitmap.close());
          if (!this._destroyed) this._drawPlaced(picture);
          picture.bitmap.close();
        } catch (e) {
          // A picture that cannot be decoded is skipped; the next one follows.
        }
        this._unitPainted(unit);
      });
    }

    // The host counts what is painted: a page that falls behind is skipped
    // to the next key frame instead of being sent more.
    _unitPainted(unit) {
      this._c.post({ op: "painted", control: this._id, sequence: unit.sequence });
      requestAnimationFrame(() => {
        this.paints += 1;
        const now = Date.now();
        this.lastFrameDelay = unit.frameMillis > 0 ? now - unit.frameMillis : 0;
        this.lastPaintDelay = this.lastFrameDelay;
        if (this.onpaint) this.onpaint(unit.sequence, this.lastPaintDelay, this.lastFrameDelay);
      });
    }

    // ---- The stream path's overlay ----
    //
    // The host draws everything the control shows over its video (focus
    // frame, on-screen texts and time stamp, messages) into a transparent
    // layer the size of the view, with the geometry that places the video:
    // mirror, the part of the camera's picture shown, and where it goes.
    // The video canvas shows the decoded picture placed so; the overlay
    // canvas above it shows the layer.

    _overlay(message) {
      if (this._destroyed || this._delivery !== "stream") return;
      const bytes = Uint8Array.from(atob(message.png), (c) => c.charCodeAt(0));
      // In order: a later layer never loses to an earlier one still decoding.
      this._overlayChain = (this._overlayChain || Promise.resolve()).then(async () => {
        if (this._destroyed) return;
        let bitmap = null;
        try {
          bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }), { premultiplyAlpha: "premultiply" });
        } catch (e) {
          return;  // a layer that cannot be decoded is skipped; the next one follows
        }
        if (this._delivery !== "stream") return bitmap.close();  // left the stream path meanwhile
        const layer = this._overlayCanvas();
        if (layer.width !== bitmap.width || layer.height !== bitmap.height) {
          layer.width = bitmap.width;
          layer.height = bitmap.height;
        }
        const g = layer.getContext("2d");
        g.clearRect(0, 0, layer.width, layer.height);
        g.drawImage(bitmap, 0, 0);
        bitmap.close();
        this._geometry = message.geometry;
        this.overlaySerial = message.serial;
      });
    }

    // The overlay canvas: over the video canvas, the same size, taking no
    // input (the video canvas takes it).
    _overlayCanvas() {
      if (this.overlayCanvas) return this.overlayCanvas;
      const layer = document.createElement("canvas");
      Object.assign(layer.style, { position: "absolute", left: "0", top: "0", width: "100%", height: "100%",
        display: "block", pointerEvents: "none" });
      if (getComputedStyle(this._element).position === "static") this._element.style.position = "relative";
      this._element.appendChild(layer);
      this.overlayCanvas = layer;
      return layer;
    }

    // A decoded picture (width x height) cut and scaled, off the page's
    // thread, as the control lays it out: the shown part of the camera's
    // picture at the size of its destination on the video canvas. Before
    // the first geometry, and while the overlay covers the video area, the
    // whole picture at the canvas's size. Resolves with the bitmap and where
    // it goes.
    _placeVideo(image, width, height) {
      const place = this._placement(width, height);
      const done = (bitmap) => ({ bitmap, x: place.x, y: place.y, w: place.w, h: place.h, mirror: place.mirror,
        bars: place.bars });
      if (!place.bars) {
        return createImageBitmap(image, { resizeWidth: place.w, resizeHeight: place.h, resizeQuality: "low" }).then(done);
      }
      return createImageBitmap(image, place.sx, place.sy, place.sw, place.sh,
        { resizeWidth: place.w, resizeHeight: place.h, resizeQuality: "low" }).then(done);
    }

    // Where a decoded picture (width x height) goes on the video canvas and
    // which part of it: { x, y, w, h } on the canvas, { sx, sy, sw, sh } of
    // the picture, the mirror, and whether black bars surround it. Before
    // the first geometry, and while the overlay covers the video area, the
    // whole picture over the whole canvas.
    _placement(width, height) {
      const cw = this.canvas.width;
      const ch = this.canvas.height;
      const g = this._geometry;
      if (!g || !g.video) {
        return { x: 0, y: 0, w: cw, h: ch, sx: 0, sy: 0, sw: width, sh: height, mirror: 0, bars: false };
      }
      // The view may differ from the canvas for a moment while it resizes;
      // the picture may arrive at another size than the host saw.
      const sx = cw / g.width;
      const sy = ch / g.height;
      const kx = width / Math.max(1, g.picture[0]);
      const ky = height / Math.max(1, g.picture[1]);
      const [dx, dy, dw, dh] = g.destination;
      const [px, py, pw, ph] = g.source;
      return { x: Math.round(dx * sx), y: Math.round(dy * sy), w: Math.max(1, Math.round(dw * sx)),
        h: Math.max(1, Math.round(dh * sy)), sx: Math.round(px * kx), sy: Math.round(py * ky),
        sw: Math.max(1, Math.round(pw * kx)), sh: Math.max(1, Math.round(ph * ky)), mirror: g.mirror, bars: true };
    }

    // Draws a placed picture, mirrored as the control mirrors it, black
    // around it.
    _drawPlaced(picture) {
      const ctx = this._context;
      if (picture.bars) {
        ctx.fillStyle = "#000";
        ctx.fillRect(0, 0, this.canvas.width, this.canvas.height);
      }
      if (!picture.mirror) {
        ctx.drawImage(picture.bitmap, picture.x, picture.y, picture.w, picture.h);
        return;
      }
      ctx.save();
      ctx.translate(picture.x + ((picture.mirror & 1) ? picture.w : 0), picture.y + ((picture.mirror & 2) ? picture.h : 0));
      ctx.scale((picture.mirror & 1) ? -1 : 1, (picture.mirror & 2) ? -1 : 1);
      ctx.drawImage(picture.bitmap, 0, 0, picture.w, picture.h);
      ctx.restore();
    }

    // The control's own picture as the host composes it (video and all it
    // draws over it), losslessly: { width, height, picture } with picture a
    // PNG Blob. For comparing a page's view with the control's.
    async composedPicture() {
      const reply = await this._c.request({ op: "composedPicture", control: this._id });
      const bytes = Uint8Array.from(atob(reply.png), (c) => c.charCodeAt(0));
      return { width: reply.width, height: reply.height, picture: new Blob([bytes], { type: "image/png" }) };
    }

    _event(name, args) {
      const info = this._c.surface.events.find((e) => e.name === name);
      const detail = {};
      if (info) info.params.forEach((p, i) => { detail[p.name] = args[i]; });
      this.dispatchEvent(new CustomEvent(name, { detail }));
      const handler = this._handlers[name];
      if (handler) handler.apply(this, args);
    }

    _property(name, value) {
      this._mirror[name] = value;
      this.dispatchEvent(new CustomEvent("propertychange", { detail: { name, value } }));
    }

    async _picture(sequence, taken, frame, jpeg) {
      if (this._destroyed) return;
      if (this._delivery === "stream") {
        // Sent before the host heard the page's choice.
        this._c.post({ op: "drawn", control: this._id });
        return;
      }
      try {
        const bitmap = await createImageBitmap(new Blob([jpeg], { type: "image/jpeg" }));
        if (this.canvas.width !== bitmap.width || this.canvas.height !== bitmap.height) {
          this.canvas.width = bitmap.width;
          this.canvas.height = bitmap.height;
        }
        this._context.drawImage(bitmap, 0, 0);
        bitmap.close();
      } catch (e) {
        // A picture that cannot be decoded is skipped; the next one follows.
      }
      // Only once this picture is on the canvas may the host send the next
      // one, so a slow page never builds a queue; the host takes and
      // compresses it while the browser shows this one.
      this._c.post({ op: "drawn", control: this._id });
      requestAnimationFrame(() => {
        this.paints += 1;
        const now = Date.now();  // the clock the host stamps with (CLOCK_REALTIME)
        this.lastPaintDelay = now - taken;
        this.lastFrameDelay = frame > 0 ? now - frame : 0;
        if (this.onpaint) this.onpaint(sequence, this.lastPaintDelay, this.lastFrameDelay);
      });
    }

    _wireInput() {
      const canvas = this.canvas;
      const point = (e) => {
        const r = canvas.getBoundingClientRect();
        const sx = canvas.width / Math.max(1, r.width);
        const sy = canvas.height / Math.max(1, r.height);
        return { x: Math.max(0, Math.round((e.clientX - r.left) * sx)), y: Math.max(0, Math.round((e.clientY - r.top) * sy)) };
      };
      canvas.addEventListener("mousedown", (e) => {
        if (e.button !== 0 && e.button !== 2) return;
        canvas.focus();
        const p = point(e);
        this._c.post({ op: "mouse", control: this._id, x: p.x, y: p.y, button: e.button === 0 ? 1 : 3, clicks: 1 });
      });
      canvas.addEventListener("dblclick", (e) => {
        const p = point(e);
        this._c.post({ op: "mouse", control: this._id, x: p.x, y: p.y, button: 1, clicks: 2 });
      });
      canvas.addEventListener("contextmenu", (e) => e.preventDefault());
      canvas.addEventListener("keydown", (e) => {
        if (e.key === "Enter") this._c.post({ op: "key", control: this._id, key: 13 });
        else if (e.key === "Escape") this._c.post({ op: "key", control: this._id, key: 27 });
      });
      if (global.ResizeObserver) {
        this._resize = new ResizeObserver(() => {
          // While the element is full screen it shows the control's
          // full-screen view; the control keeps its own size under it (its
          // size handling would move the full-screen view to the element's
          // size). Leaving full screen resizes the element back, which
          // reports the size then.
          if (document.fullscreenElement === this._element) return;
          const size = deviceSize(this._element);
          // On the stream path the canvas follows the element. Resizing a
          // canvas clears it, so the picture shown is stretched over the
          // new size until the next one fills it: a view that resizes
          // (a scroll bar coming, a grid re-flowing) never flashes empty.
          if (this._delivery === "stream" && (this.canvas.width !== size.width || this.canvas.height !== size.height)) {
            const shown = document.createElement("canvas");
            shown.width = this.canvas.width;
            shown.height = this.canvas.height;
            shown.getContext("2d").drawImage(this.canvas, 0, 0);
            this.canvas.width = size.width;
            this.canvas.height = size.height;
            this._context.drawImage(shown, 0, 0, size.width, size.height);
          }
          this._c.post({ op: "resize", control: this._id, width: size.width, height: size.height });
        });
        this._resize.observe(this._element);
      }
    }

    // A full-screen view covers the page's screen, in device pixels.
    _postScreen() {
      const ratio = global.devicePixelRatio || 1;
      this._c.post({ op: "screen", control: this._id,
        width: Math.max(1, Math.round(screen.width * ratio)), height: Math.max(1, Math.round(screen.height * ratio)) });
    }

    _enterFullscreen() {
      if (document.fullscreenElement !== this._element && this._element.requestFullscreen) {
        this._element.requestFullscreen().catch(() => {});
        const left = () => {
          if (document.fullscreenElement === this._element) return;
          document.removeEventListener("fullscreenchange", left);
          // The user's Escape ends full screen as ShowNormal does.
          if (!this._destroyed) this._c.request({ op: "call", control: this._id, name: "ShowNormal", args: [] }).catch(() => {});
        };
        document.addEventListener("fullscreenchange", left);
      }
    }

    _leaveFullscreen() {
      if (document.fullscreenElement === this._element) document.exitFullscreen().catch(() => {});
    }
  }

  // The page's converters, for the browser tests that compare them.
  Object.defineProperty(LumvaraControl, "_converters", {
    value: { sampleMap, scaleI420, yuvTables, scaleModuleLoaded, WasmScaler },
  });
  global.LumvaraControl = LumvaraControl;
})(typeof window !== "undefined" ? window : globalThis);
