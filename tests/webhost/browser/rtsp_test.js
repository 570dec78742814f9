// RTSP cameras in a real browser: a page plays an RTSP camera through the
// control (PlayVideo with an rtsp:// address), H.264 on the stream path,
// H.265 through the host's composed pictures; the camera's credentials
// never reach the page.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { World, waitFor, startRtspCamera, stopProgram, canvasDigest } = require("./harness");

const USER = "viewer";
const PASSWORD = "Rtsp-pw-7q3zK9";

// A page with one 320x180 control (not playing) whose WebSocket traffic is
// kept: every message the page receives, text or binary.
async function openPage(world) {
  const context = await world.context();
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  const received = [];
  page.on("websocket", (ws) => ws.on("framereceived", (frame) => received.push(frame.payload)));
  await page.goto(world.tokenUsed ? world.url.replace(/#.*/, "") : world.url);
  world.tokenUsed = true;
  await page.waitForSelector("body[data-ready='1']", { timeout: 20000 });
  await page.evaluate(async () => {
    for (const v of views) if (v) await v.destroy();
    const div = document.createElement("div");
    div.style.width = "320px";
    div.style.height = "180px";
    document.body.prepend(div);
    window.ctl = await LumvaraControl.create(div);
    window.codecs = new Set();
    const take = window.ctl._unit.bind(window.ctl);
    window.ctl._unit = (unit, bytes) => {
      window.codecs.add(unit.codec);
      take(unit, bytes);
    };
  });
  return { page, received };
}


// The password in any form a request could carry it: as typed, and inside
// an HTTP Basic credential.
function leaks(received) {
  const needles = [PASSWORD, Buffer.from(USER + ":" + PASSWORD).toString("base64")];
  return received.filter((payload) => {
    const text = typeof payload === "string" ? payload : Buffer.from(payload).toString("latin1");
    return needles.some((n) => text.includes(n));
  }).length;
}

test("RTSP cameras in chromium", async (t) => {
  const world = await new World().start();
  t.after(() => world.stop());

  for (const c of [
    // H.264: the page decodes the camera's own frames.
    { video: "h264", delivery: "stream", codec: 1 },
    // H.265: the page cannot decode it; the control asks for composed pictures.
    { video: "h265", delivery: "composed", codec: 3 },
  ]) {
    await t.test(c.video + " camera: " + c.delivery + " path, the picture moves, no password in the page", async () => {
      const camera = await startRtspCamera(world.dir, { video: c.video, user: USER, pwd: PASSWORD });
      const { page, received } = await openPage(world);
      try {
        assert.equal(await page.evaluate(() => window.ctl.delivery), "stream");
        const rc = await page.evaluate(([u, p, url]) => window.ctl.PlayVideo(u, p, url, 0, 0, 0),
          [USER, PASSWORD, camera.url]);
        assert.equal(rc, 0);
        await waitFor(() => page.evaluate((n) => window.ctl.paints > n, 5), 15000, "pictures");
        assert.equal(await page.evaluate(() => window.ctl.delivery), c.delivery);
        assert.ok(await page.evaluate((codec) => window.codecs.has(codec), c.codec), "units of codec " + c.codec);
        const first = await canvasDigest(page);
        await waitFor(async () => (await canvasDigest(page)) !== first, 5000, "a changing picture");
        const delay = await page.evaluate(() => window.ctl.lastFrameDelay);
        assert.ok(delay > 0 && delay < 1000, "frame → paint " + delay + " ms");
        if (c.delivery === "composed") {
          assert.equal(await page.evaluate(() => window.ctl.overlayCanvas), null);
        }
        assert.ok(received.length > 10);
        assert.equal(leaks(received), 0, "messages holding the password");
      } finally {
        await page.close();
        await stopProgram(camera.child);
      }
    });
  }
});
