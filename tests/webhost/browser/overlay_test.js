// The stream path's overlay in a real browser: the page's own view (the
// decoded picture placed by the control's geometry, the control's overlay
// canvas above it) against the control's own picture as the host composes
// it (composedPicture, lossless). The camera goes silent after a few
// seconds, so both show its last frame.
//
// Tolerance: the page decodes and converts the picture to RGB with the
// browser's code, the host with the library's, and each scales it with its
// own filter: the mean difference of a colour channel stays under 4 and
// fewer than 2 % of the channels differ by more than 64. The overlay's own
// pixels (the focus frame, the refusal's message area) match exactly.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { World, waitFor } = require("./harness");

// The view sizes tried: one the browser converts the 640 x 360 pictures
// for, and a grid's tile (at most half the picture's pixels), for which
// the page converts them itself.
const SIZES = [
  { width: 400, height: 300, pageConverts: false },
  { width: 320, height: 180, pageConverts: true },
];
const WIDTH = SIZES[0].width;
const HEIGHT = SIZES[0].height;

// A 400 x 300 view of its own in a fresh page of the world's context.
async function openView(world, width = WIDTH, height = HEIGHT) {
  const context = await world.context();
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.goto(world.tokenUsed ? world.url.replace(/#.*/, "") : world.url);
  world.tokenUsed = true;
  await page.waitForSelector("body[data-ready='1']", { timeout: 20000 });
  await page.evaluate(async ([w, h]) => {
    for (const v of views) if (v) await v.destroy();
    const div = document.createElement("div");
    div.style.width = w + "px";
    div.style.height = h + "px";
    document.body.prepend(div);
    window.ctl = await LumvaraControl.create(div);
    window.lastUnit = 0;
    window.overlayBytes = [];
    const overlay = window.ctl._overlay.bind(window.ctl);
    window.ctl._overlay = (message) => {
      window.overlayBytes.push(Math.floor(message.png.length * 3 / 4));
      overlay(message);
    };
    const take = window.ctl._unit.bind(window.ctl);
    window.ctl._unit = (unit, bytes) => {
      window.lastUnit = performance.now();
      take(unit, bytes);
    };
  }, [width, height]);
  return page;
}

// The page's view and the control's picture, compared in the page.
async function compareViews(page, withPixels = false) {
  return page.evaluate(async (withPixels) => {
    const ctl = window.ctl;
    const view = new OffscreenCanvas(ctl.canvas.width, ctl.canvas.height);
    const v = view.getContext("2d");
    v.drawImage(ctl.canvas, 0, 0);
    v.drawImage(ctl.overlayCanvas, 0, 0, view.width, view.height);
    const mine = v.getImageData(0, 0, view.width, view.height).data;
    // What the overlay shows inside the frame: texts, time stamp, messages.
    const layer = ctl.overlayCanvas.getContext("2d").getImageData(1, 1, view.width - 2, view.height - 2).data;
    let drawn = 0;
    for (let i = 3; i < layer.length; i += 4) if (layer[i] > 0) drawn++;
    const composed = await ctl.composedPicture();
    const bitmap = await createImageBitmap(composed.picture);
    const reference = new OffscreenCanvas(bitmap.width, bitmap.height);
    const r = reference.getContext("2d");
    r.drawImage(bitmap, 0, 0);
    const theirs = r.getImageData(0, 0, bitmap.width, bitmap.height).data;
    if (bitmap.width !== view.width || bitmap.height !== view.height) {
      return { size: [view.width, view.height, bitmap.width, bitmap.height] };
    }
    let total = 0;
    let far = 0;
    let largest = 0;
    for (let i = 0; i < mine.length; i++) {
      if (i % 4 === 3) continue;
      const d = Math.abs(mine[i] - theirs[i]);
      total += d;
      if (d > 64) far++;
      if (d > largest) largest = d;
    }
    const channels = (mine.length / 4) * 3;
    const at = (data, x, y) => Array.from(data.slice((y * view.width + x) * 4, (y * view.width + x) * 4 + 3));
    const h = view.height;
    const w = view.width;
    return {
      drawn, mean: total / channels, farShare: far / channels, largest,
      frame: { mine: [at(mine, 0, h >> 1), at(mine, w >> 1, 0)], theirs: [at(theirs, 0, h >> 1), at(theirs, w >> 1, 0)] },
      centre: { mine: at(mine, w >> 1, h >> 1), theirs: at(theirs, w >> 1, h >> 1) },
      yellow: [yellow(mine), yellow(theirs)],
      mine: withPixels ? Array.from(mine) : null, theirs: withPixels ? Array.from(theirs) : null,
    };
    // Pixels that look like the refusal's yellow text.
    function yellow(data) {
      let n = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 200 && data[i + 1] > 200 && data[i + 2] < 60) n++;
      return n;
    }
  }, withPixels);
}

test("the stream path's overlay in chromium", async (t) => {
  // Every live connection goes silent after 2.4 s of frames (the demo page's
  // own views take connections too).
  const silence = [];
  for (let i = 0; i < 24; i++) silence.push("--fault", "action=silence,cgi=livestream.cgi,after=60");
  const world = await new World().start({ camsimArgs: ["--gop", "50"].concat(silence) });
  t.after(() => world.stop());

  for (const { width: WIDTH, height: HEIGHT, pageConverts } of SIZES) await t.test("texts, time stamp, focus frame and mirror: the page's view is the control's picture, " + WIDTH + "x" + HEIGHT, async () => {
    const page = await openView(world, WIDTH, HEIGHT);
    try {
      assert.equal(await page.evaluate(() => window.ctl.delivery), "stream");
      await page.evaluate(async () => {
        await window.ctl.playDemo();
        await window.ctl.SetOsd("Gate 7");
        await window.ctl.SetFlip(1);
      });
      await page.mouse.click(60, 60);  // inside the view: the focus frame turns red
      await waitFor(() => page.evaluate(() => window.ctl.paints > 10 && window.ctl.overlaySerial > 0), 15000,
        "pictures and an overlay");
      // The camera has gone silent and both sides show its last frame.
      await waitFor(() => page.evaluate(() => window.lastUnit > 0 && performance.now() - window.lastUnit > 700), 15000,
        "the camera's silence");
      await waitFor(() => page.evaluate(() => window.ctl._geometry && window.ctl._geometry.mirror === 1), 5000,
        "the mirrored geometry");
      const result = await compareViews(page, true);
      assert.ok(!result.size, "sizes " + JSON.stringify(result.size));
      assert.equal(await page.evaluate(() => !!window.ctl._converted), pageConverts,
        "the page converts the pictures itself");
      const sizes = await page.evaluate(() => window.overlayBytes);
      console.log("overlays sent: %d, PNG bytes %s", sizes.length, sizes.join(" "));
      console.log("stream view vs control's picture: mean %s, %s %% of channels over 64, largest %d",
        result.mean.toFixed(2), (100 * result.farShare).toFixed(2), result.largest);
      assert.deepEqual(result.frame.mine, [[255, 0, 0], [255, 0, 0]], "the red focus frame on the page");
      assert.deepEqual(result.frame.theirs, [[255, 0, 0], [255, 0, 0]], "the red focus frame in the control");
      assert.ok(result.drawn > 300, "texts and time stamp in the overlay (" + result.drawn + " pixels)");
      assert.ok(result.mean < 4, "mean difference " + result.mean.toFixed(2));
      assert.ok(result.farShare < 0.02, (100 * result.farShare).toFixed(2) + " % of channels over 64");
      // Mirrored: the page's view is far from its own left-right flip.
      const flipped = result.mine.slice();
      for (let y = 0; y < HEIGHT; y++) {
        for (let x = 0; x < WIDTH; x++) {
          for (let c = 0; c < 3; c++) flipped[(y * WIDTH + x) * 4 + c] = result.mine[(y * WIDTH + WIDTH - 1 - x) * 4 + c];
        }
      }
      let away = 0;
      for (let i = 0; i < flipped.length; i++) if (i % 4 !== 3) away += Math.abs(flipped[i] - result.theirs[i]);
      assert.ok(away / (WIDTH * HEIGHT * 3) > 2 * result.mean + 4, "a flipped view would not match");
    } finally {
      await page.close();
    }
  });

  await t.test("a refusal text covers the video: the page's view is the control's picture", async () => {
    const page = await openView(world);
    try {
      await page.evaluate((port) => window.ctl.PlayVideo("admin", "wrong", "127.0.0.1", port, 10, 0),
        world.cameraPort);
      await waitFor(() => page.evaluate(() => window.ctl.overlayCanvas !== null && window.ctl._geometry &&
        !window.ctl._geometry.video), 15000, "the message area in the overlay");
      let result = null;
      await waitFor(async () => {
        result = await compareViews(page);
        return !result.size && result.yellow[0] > 30;
      }, 10000, "the refusal text on the page");
      assert.ok(result.yellow[1] > 30, "the refusal text in the control");
      assert.equal(result.largest, 0, "the opaque overlay is the whole view, pixel for pixel");
    } finally {
      await page.close();
    }
  });
});
