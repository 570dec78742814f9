// The stream path in a real browser: the page decodes the camera's own
// frames with WebCodecs; the composed path stays where WebCodecs is missing.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const net = require("node:net");
const { World, waitFor, canvasDigest } = require("./harness");

// The frames the camera sends for an SD recording, read straight from the
// simulator: the payload of each frame.
function cameraRecording(port, name) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1");
    const chunks = [];
    socket.setTimeout(10000, () => socket.destroy(new Error("the camera did not finish")));
    socket.on("connect", () => socket.write("GET /livestream.cgi?user=admin&pwd=secret&streamid=4&filename=" + name +
      "&offset=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    socket.on("data", (d) => chunks.push(d));
    socket.on("error", reject);
    socket.on("close", () => {
      const bytes = Buffer.concat(chunks);
      const payloads = [];
      let at = bytes.indexOf(Buffer.from([0x55, 0xaa, 0x15, 0xa8]));
      while (at >= 0 && at + 32 <= bytes.length) {
        const length = bytes.readUInt32LE(at + 16);
        if (at + 32 + length > bytes.length) break;
        payloads.push(bytes.subarray(at + 32, at + 32 + length));
        at += 32 + length;
      }
      resolve(payloads);
    });
  });
}

const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

// A page of the world's context with one control of `size` playing the
// demo camera; `before` runs in the page before lumvara.js (an init script).
async function openView(world, { width = 320, height = 180, before, play = true } = {}) {
  const context = await world.context();
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  if (before) await page.addInitScript(before);
  // The launch token is good for one exchange; later pages share the
  // session cookie it gave.
  await page.goto(world.tokenUsed ? world.url.replace(/#.*/, "") : world.url);
  world.tokenUsed = true;
  await page.waitForSelector("body[data-ready='1']", { timeout: 20000 });
  await page.evaluate(async ([w, h, play]) => {
    // The demo page's own views go; one view of a fixed size remains.
    for (const v of views) if (v) await v.destroy();
    const div = document.createElement("div");
    div.style.width = w + "px";
    div.style.height = h + "px";
    document.body.prepend(div);
    window.ctl = await LumvaraControl.create(div);
    window.units = [];
    const take = window.ctl._unit.bind(window.ctl);
    window.ctl._unit = (unit, bytes) => {
      window.units.push({ sequence: unit.sequence, key: unit.key, catchUp: unit.catchUp, codec: unit.codec, at: performance.now() });
      if (window.hashes) {
        window.hashes.push(crypto.subtle.digest("SHA-256", bytes.slice()).then((d) =>
          Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, "0")).join("")));
      }
      if (window.units.length > 2000) window.units.splice(0, 1000);
      take(unit, bytes);
    };
    if (play) await window.ctl.playDemo();
  }, [width, height, play]);
  return page;
}


test("the stream path in chromium", async (t) => {
  // A key frame every 2 s at 25 frames a second.
  const world = await new World().start({ camsimArgs: ["--gop", "50"] });
  t.after(() => world.stop());

  await t.test("WebCodecs present: the stream path is chosen and the picture moves", async () => {
    const page = await openView(world);
    try {
      assert.equal(await page.evaluate(() => window.ctl.delivery), "stream");
      await waitFor(() => page.evaluate(() => window.ctl.paints > 5), 15000, "pictures");
      const first = await canvasDigest(page);
      await waitFor(async () => (await canvasDigest(page)) !== first, 5000, "a changing picture");
      const delay = await page.evaluate(() => window.ctl.lastFrameDelay);
      assert.ok(delay > 0 && delay < 1000, "frame → paint " + delay + " ms");
      // Every unit arrived in order, none skipped.
      const seqs = await page.evaluate(() => window.units.filter((u) => !u.catchUp).map((u) => u.sequence));
      for (let i = 1; i < seqs.length; i++) assert.equal(seqs[i], seqs[i - 1] + 1);
    } finally {
      await page.close();
    }
  });

  await t.test("the page's WebAssembly converter gives the JavaScript converter's bytes; a grid's tile uses it", async () => {
    const page = await openView(world);
    try {
      const results = await page.evaluate(async () => {
        const { sampleMap, scaleI420, yuvTables, scaleModuleLoaded, WasmScaler } = LumvaraControl._converters;
        const module = await scaleModuleLoaded();
        if (!module) return null;
        // Picture size, part shown (sx, sy, sw, sh), mirror, view size, range.
        const cases = [
          { name: "2:1, a grid's tile", pic: [640, 360], part: [0, 0, 640, 360], mirror: 0, view: [320, 180] },
          { name: "2:1 mirrored both ways", pic: [640, 360], part: [0, 0, 640, 360], mirror: 3, view: [320, 180] },
          { name: "2:1 from an odd column, full range", pic: [640, 360], part: [33, 10, 600, 300], mirror: 0,
            view: [300, 150], full: true },
          { name: "odd sizes, a width not a multiple of 8", pic: [352, 288], part: [0, 0, 352, 288], mirror: 0,
            view: [117, 95] },
          { name: "larger than the picture", pic: [64, 48], part: [0, 0, 64, 48], mirror: 1, view: [203, 77] },
          { name: "one column", pic: [64, 48], part: [0, 0, 64, 48], mirror: 0, view: [1, 20] },
        ];
        const out = [];
        let seed = 12345;
        const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
        for (const c of cases) {
          const [W, H] = c.pic;
          const [w, h] = c.view;
          // Planes with padded strides, behind a few bytes of something else.
          const ys = W + 16;
          const cs = W / 2 + 8;
          const layout = [{ offset: 7, stride: ys }, { offset: 7 + ys * H, stride: cs },
            { offset: 7 + ys * H + cs * H / 2, stride: cs }];
          const size = layout[2].offset + cs * H / 2;
          const picture = new Uint8Array(size);
          for (let i = 0; i < size; i++) picture[i] = random();
          const map = sampleMap(W, H, ...c.part, c.mirror, w, h);
          const tables = yuvTables(!!c.full);
          const mine = new Uint8ClampedArray(4 * w * h);
          scaleI420(picture, layout, map, tables, mine);
          const scaler = new WasmScaler(module);
          scaler.prepare(size, map, tables).set(picture);
          const theirs = scaler.convert(layout).data;
          let differing = 0;
          for (let i = 0; i < mine.length; i++) if (mine[i] !== theirs[i]) differing++;
          out.push({ name: c.name, differing, length: theirs.length, expected: mine.length });
        }
        return out;
      });
      assert.ok(results, "the WebAssembly converter loads in the page");
      for (const r of results) {
        assert.equal(r.length, r.expected, r.name);
        assert.equal(r.differing, 0, r.name + ": bytes differ");
      }
      // A 320 x 180 view of the 640 x 360 camera converts with it.
      await waitFor(() => page.evaluate(() => window.ctl.paints > 3), 15000, "pictures");
      assert.equal(await page.evaluate(() => window.ctl._scaler instanceof LumvaraControl._converters.WasmScaler), true);
    } finally {
      await page.close();
    }
  });

  await t.test("a view that resizes keeps its picture until the next one comes", async () => {
    const page = await openView(world);
    try {
      await waitFor(() => page.evaluate(() => window.ctl.paints > 3), 15000, "pictures");
      // Read the canvas right after the control's own resize handling (the
      // observers run in the order they were made, in one task, so no
      // picture can land in between).
      const inked = await page.evaluate(() => new Promise((resolve) => {
        const element = window.ctl.canvas.parentElement;
        const observer = new ResizeObserver(() => {
          const c = window.ctl.canvas;
          if (c.width !== 240) return;  // the first call reports the size it has
          observer.disconnect();
          const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
          let lit = 0;
          for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 60) lit++;
          resolve(lit / (d.length / 4));
        });
        observer.observe(element);
        element.style.width = "240px";
        element.style.height = "135px";
      }));
      assert.ok(inked > 0.3, "share of the resized view still showing the picture: " + inked);
    } finally {
      await page.close();
    }
  });

  await t.test("a page joining mid-group paints the resent group and catches up without waiting for a key frame", async () => {
    const page = await openView(world);
    try {
      await waitFor(() => page.evaluate(() => window.ctl.paints > 3), 15000, "pictures");
      // Half a group after a key frame: the next one is a second away.
      await waitFor(() => page.evaluate(() => {
        const live = window.units.filter((u) => !u.catchUp);
        const lastKey = live.map((u) => u.key).lastIndexOf(true);
        return lastKey >= 0 && live.length - lastKey >= 22;
      }), 10000, "the middle of a group");
      // Joined: the first picture, and the first live picture after the
      // resent group (the page has caught up with the camera).
      const result = await page.evaluate(() => new Promise((resolve) => {
        const start = performance.now();
        const before = window.units.length;
        let first = 0;
        let firstSequence = -1;
        window.ctl.onpaint = (sequence) => {
          if (!first) {
            first = performance.now() - start;
            firstSequence = sequence;
          }
          const joined = window.units.slice(before);
          const live = joined.find((u) => !u.catchUp);
          if (!live || sequence < live.sequence) return;
          window.ctl.onpaint = null;
          const resent = joined.filter((u) => u.catchUp);
          resolve({ first, ms: performance.now() - start, resent: resent.length,
            firstResent: resent.some((u) => u.sequence === firstSequence),
            liveIsKey: live.key });
        };
        window.ctl._rejoin();
      }));
      // The milliseconds are the benchmark's figure (webhost_bench.js join).
      console.log("joined mid-group: first picture %s ms, caught up %s ms, %d units resent",
        result.first.toFixed(1), result.ms.toFixed(1), result.resent);
      assert.ok(result.resent >= 20, "the host resent the group so far (" + result.resent + " units)");
      assert.ok(result.firstResent, "the first picture painted after joining is one of the resent group's");
      assert.equal(result.liveIsKey, false, "caught up on the group's own pictures, before the camera's next key frame");
    } finally {
      await page.close();
    }
  });

  await t.test("a stalled page is skipped to the next key frame; the host holds no more than its bound", async () => {
    const page = await openView(world);
    try {
      await waitFor(() => page.evaluate(() => window.ctl.paints > 3), 15000, "pictures");
      // The page's thread is busy for 1.5 s: nothing is painted meanwhile.
      const mark = await page.evaluate(() => {
        const before = window.units.length;
        const end = Date.now() + 1500;
        while (Date.now() < end) { /* busy */ }
        return before;
      });
      await waitFor(() => page.evaluate((m) => window.units.slice(m).some((u) => u.key && !u.catchUp), mark), 10000,
        "a key frame after the stall");
      const stats = await page.evaluate(() => window.ctl._c.request({ op: "streamStats", control: window.ctl.controlId }));
      assert.ok(stats.skips >= 1, "skipped " + stats.skips + " times");
      assert.ok(stats.heldBytesPeak <= stats.boundBytes, stats.heldBytesPeak + " bytes held, bound " + stats.boundBytes);
      // After the gap the page went on at a key frame: the first unit past
      // the skipped numbers is a key frame.
      const seqs = await page.evaluate((m) => window.units.slice(m).filter((u) => !u.catchUp), mark);
      const gap = seqs.findIndex((u, i) => i > 0 && u.sequence !== seqs[i - 1].sequence + 1);
      assert.ok(gap > 0, "units were skipped");
      assert.equal(seqs[gap].key, true);
      const paints = await page.evaluate(() => window.ctl.paints);
      await waitFor(() => page.evaluate((p) => window.ctl.paints > p + 5, paints), 5000, "pictures again");
    } finally {
      await page.close();
    }
  });

  await t.test("MJPEG SD playback reaches the page byte for byte", async () => {
    const name = "20261210073000_003.mjpg";
    const sent = (await cameraRecording(world.cameraPort, name)).map(sha256);
    assert.equal(sent.length, 25);
    const page = await openView(world, { play: false });
    try {
      const rc = await page.evaluate(([port, file]) => {
        window.hashes = [];
        return window.ctl.SdRecordFilePlay("admin", "secret", "127.0.0.1", port, file, 3);
      }, [world.cameraPort, name]);
      assert.equal(rc, 0);
      await waitFor(() => page.evaluate((n) => window.hashes.length >= n, sent.length), 10000, "every picture");
      const received = await page.evaluate(() => Promise.all(window.hashes));
      assert.deepEqual(received, sent);
      assert.ok(await page.evaluate(() => window.units.every((u) => u.codec === 2 && u.key)));
      await waitFor(() => page.evaluate(() => window.ctl.paints >= 20), 5000, "painted pictures");
    } finally {
      await page.close();
    }
  });

  await t.test("WebCodecs switched off: the composed path", async () => {
    const page = await openView(world, { before: () => { delete window.VideoDecoder; } });
    try {
      assert.equal(await page.evaluate(() => window.ctl.delivery), "composed");
      await waitFor(() => page.evaluate(() => window.ctl.paints > 3), 15000, "composed pictures");
      assert.equal(await page.evaluate(() => window.units.length), 0);
    } finally {
      await page.close();
    }
  });
});
