// Load and abuse on the web host, beside one well-behaved page in Debian's
// chromium:
//   - a page that stops reading while it keeps asking for pictures and
//     calling (the host must drop it, not buffer for it),
//   - a page that floods calls, valid and malformed, thousands a second
//     (every request answered or refused, nothing queued without bound),
//   - PAGES pages of CONTROLS controls each, connecting and leaving
//     (cleanly, by vanishing, or control by control) for the whole run.
// Meanwhile the good page must keep painting and its calls must be
// answered; the host's RSS, descriptors and threads are sampled and must
// come back to where they started. Prints every figure; exits 1 when a
// bound is broken or the good page starves.
//   node load.js [--minutes M] [--pages 8] [--controls 16] [--play 2]
// Needs LUMVARA_BUILD_DIR (scripts/webhost-load sets it).
"use strict";

const fs = require("node:fs");
const { World, waitFor } = require("./harness");
const { RawPage, sessionCookie } = require("./raw_page");

function options() {
  const o = { minutes: 10, pages: 8, controls: 16, play: 2 };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, "");
    if (!(key in o) || argv[i + 1] === undefined) {
      console.error("usage: load.js [--minutes M] [--pages N] [--controls N] [--play N]");
      process.exit(2);
    }
    o[key] = Number(argv[i + 1]);
  }
  return o;
}

// What the host may grow by between the start and the end of the run (after
// every abusive page has gone and the host has settled), and while it runs.
const BOUNDS = {
  rssEndMiB: 24,       // allocator arenas and caches keep some memory
  fdsEnd: 4,
  threadsEnd: 2,
  rssSlopeMiBPerMin: 4,  // over the run's second half; runs of 3 minutes or more
  paintGapSeconds: 5,  // the good page paints at least this often
  callSeconds: 5,      // and its calls are answered within this
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function sample(pid) {
  const status = fs.readFileSync("/proc/" + pid + "/status", "utf8");
  const rss = Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
  return {
    t: Date.now(),
    rss,
    fds: fs.readdirSync("/proc/" + pid + "/fd").length,
    threads: fs.readdirSync("/proc/" + pid + "/task").length,
  };
}

// Least-squares slope of y over t, per minute.
function slope(points, key) {
  if (points.length < 3) return 0;
  const n = points.length;
  const mt = points.reduce((a, p) => a + p.t, 0) / n;
  const my = points.reduce((a, p) => a + p[key], 0) / n;
  let num = 0;
  let den = 0;
  for (const p of points) {
    num += (p.t - mt) * (p[key] - my);
    den += (p.t - mt) ** 2;
  }
  return den === 0 ? 0 : (num / den) * 60000;
}

const counts = {
  stalledPages: 0, stalledDropped: 0,
  floodSent: 0, floodAnswered: 0, floodBusy: 0, floodPages: 0,
  churnPages: 0, churnControls: 0, churnRefused: 0, churnPictures: 0, churnLeaves: [0, 0, 0],
  goodCalls: 0, goodCallMaxMs: 0, goodPaintGapMaxMs: 0,
};
const failures = [];

// (a) Asks for pictures and calls the control while never reading. The host
// drops it once its bound is reached; another one takes its place.
async function stalledPages(world, cookie, running) {
  while (running()) {
    let page;
    try {
      page = await RawPage.open(world.port, cookie);
    } catch {
      await sleep(200);
      continue;
    }
    counts.stalledPages++;
    const created = await page.request({ op: "create", width: 1280, height: 720 });
    if (!created.ok) {
      page.vanish();
      await sleep(500);
      continue;
    }
    const control = created.result.control;
    await page.request({ op: "playDemo", control });
    page.stopReading();
    const started = Date.now();
    while (running() && !page.closed) {
      page.send({ op: "drawn", control });
      // An unknown name comes back in the answer: 8 KiB out for each request.
      page.send({ op: "call", id: page.nextId++, control, name: "N".repeat(8192), args: [] });
      await sleep(2);
    }
    if (page.closed) counts.stalledDropped++;
    else page.vanish();
    if (page.closed && Date.now() - started < 100) await sleep(100);
  }
}

// (b) Thousands of messages a second, reading everything the host sends: a
// mix of good calls, wrong calls and messages that are not requests at all.
async function floodPage(world, cookie, running) {
  while (running()) {
    let page;
    try {
      page = await RawPage.open(world.port, cookie);
    } catch {
      await sleep(200);
      continue;
    }
    counts.floodPages++;
    page.onanswer = (m) => {
      counts.floodAnswered++;
      if (!m.ok && /^busy/.test(m.error)) counts.floodBusy++;
    };
    const created = await page.request({ op: "create", width: 320, height: 180 });
    if (!created.ok) {
      page.vanish();
      await sleep(500);
      continue;
    }
    const control = created.result.control;
    const bad = [
      "{", "[]", "null", "{\"op\":\"call\"}", "{\"op\":7,\"id\":1}", "\"x\"".repeat(100),
      "{\"id\":1,\"op\":\"nope\"}", "{\"id\":-1,\"op\":\"call\",\"control\":" + control + ",\"name\":1}",
      "[".repeat(1000),
    ];
    while (running() && !page.closed) {
      for (let i = 0; i < 50; i++) {
        const k = counts.floodSent++ % 5;
        if (k === 0) page.send({ op: "call", id: page.nextId++, control, name: "GetVersion", args: [] });
        else if (k === 1) page.send({ op: "call", id: page.nextId++, control, name: "PlayVideo", args: ["x"] });
        else if (k === 2) page.send({ op: "put", id: page.nextId++, control, name: "RecFileLen", value: "ten" });
        else if (k === 3) page.send({ op: "call", id: page.nextId++, control: 999, name: "GetVersion", args: [] });
        else page.sendText(bad[(counts.floodSent / 5 | 0) % bad.length]);
      }
      await sleep(10);
    }
    page.vanish();
  }
}

// (c) One of the pages that come and go: every control created, some
// playing the camera until a picture arrives, then gone in one of three ways.
async function churnPage(world, cookie, o, index, running) {
  let round = 0;
  while (running()) {
    let page;
    try {
      page = await RawPage.open(world.port, cookie);
    } catch {
      await sleep(100);
      continue;
    }
    counts.churnPages++;
    page.onpicture = (control) => {
      counts.churnPictures++;
      page.send({ op: "drawn", control });
    };
    const answers = await Promise.all(Array.from({ length: o.controls },
      () => page.request({ op: "create", width: 320, height: 180 }).catch(() => ({ ok: false }))));
    const controls = answers.filter((a) => a.ok).map((a) => a.result.control);
    counts.churnControls += controls.length;
    counts.churnRefused += answers.length - controls.length;
    const playing = controls.slice(0, o.play);
    const before = page.pictures;
    await Promise.all(playing.map((control) => page.request({ op: "playDemo", control }).catch(() => null)));
    const deadline = Date.now() + 5000;
    while (playing.length && page.pictures === before && !page.closed && Date.now() < deadline) await sleep(20);
    await sleep(500 + ((index * 397 + round * 211) % 1500));
    const how = (index + round) % 3;
    counts.churnLeaves[how]++;
    if (how === 0) {
      page.close();
    } else if (how === 1) {
      page.vanish();
    } else {
      await Promise.all(controls.map((control) => page.request({ op: "destroy", control }).catch(() => null)));
      page.close();
    }
    await new Promise((r) => (page.closed ? r() : page.onclose.push(r)));
    round++;
  }
}

// The good page: the demo page's first view keeps painting, and GetVersion
// keeps being answered.
async function watchGoodPage(page, running) {
  let lastPaints = await page.evaluate(() => views[0].paints);
  let lastChange = Date.now();
  while (running()) {
    const t0 = Date.now();
    const answered = await Promise.race([
      page.evaluate(() => views[0].GetVersion().then(() => true, () => false)),
      sleep(BOUNDS.callSeconds * 1000).then(() => false),
    ]);
    const ms = Date.now() - t0;
    counts.goodCalls++;
    counts.goodCallMaxMs = Math.max(counts.goodCallMaxMs, ms);
    if (!answered) failures.push("the good page's call was not answered within " + BOUNDS.callSeconds + " s");
    const paints = await page.evaluate(() => views[0].paints);
    const now = Date.now();
    if (paints !== lastPaints) {
      lastPaints = paints;
      lastChange = now;
    }
    counts.goodPaintGapMaxMs = Math.max(counts.goodPaintGapMaxMs, now - lastChange);
    if (now - lastChange > BOUNDS.paintGapSeconds * 1000) {
      failures.push("the good page painted nothing for " + BOUNDS.paintGapSeconds + " s");
      lastChange = now;
    }
    await sleep(250);
  }
}

function report(samples, baseline, settled, o) {
  const peak = (k) => Math.max(...samples.map((s) => s[k]));
  const half = samples.filter((s) => s.t >= samples[0].t + (samples[samples.length - 1].t - samples[0].t) / 2);
  const rows = [
    ["RSS MiB", "rss", BOUNDS.rssEndMiB],
    ["descriptors", "fds", BOUNDS.fdsEnd],
    ["threads", "threads", BOUNDS.threadsEnd],
  ];
  console.log("\nhost figures over %s min (%d samples):", o.minutes, samples.length);
  console.log("  %s  %s  %s  %s  %s  %s", "what".padEnd(12), "start".padStart(8), "peak".padStart(8),
    "end".padStart(8), "end-start".padStart(10), "slope/min (2nd half)".padStart(21));
  for (const [name, key, bound] of rows) {
    const grow = settled[key] - baseline[key];
    const s = slope(half, key);
    console.log("  %s  %s  %s  %s  %s  %s", name.padEnd(12), baseline[key].toFixed(1).padStart(8),
      peak(key).toFixed(1).padStart(8), settled[key].toFixed(1).padStart(8), grow.toFixed(1).padStart(10),
      s.toFixed(2).padStart(21));
    if (grow > bound) failures.push(name + " grew by " + grow.toFixed(1) + " (bound " + bound + ")");
  }
  const rssSlope = slope(half, "rss");
  if (o.minutes >= 3 && rssSlope > BOUNDS.rssSlopeMiBPerMin) {
    failures.push("RSS still grows by " + rssSlope.toFixed(2) + " MiB/min (bound " + BOUNDS.rssSlopeMiBPerMin + ")");
  }
  console.log("\nstalled pages: %d opened, %d dropped by the host", counts.stalledPages, counts.stalledDropped);
  console.log("flood: %d messages sent over %d pages (%d/s), %d answers, %d refused busy", counts.floodSent,
    counts.floodPages, Math.round(counts.floodSent / (o.minutes * 60)), counts.floodAnswered, counts.floodBusy);
  console.log("churn: %d pages, %d controls created, %d refused, %d pictures; left by close/vanish/destroy %s",
    counts.churnPages, counts.churnControls, counts.churnRefused, counts.churnPictures, counts.churnLeaves.join("/"));
  console.log("good page: %d calls, slowest answer %d ms, longest paint gap %d ms, %d paints",
    counts.goodCalls, counts.goodCallMaxMs, counts.goodPaintGapMaxMs, counts.goodPaints);
}

async function main() {
  const o = options();
  const world = await new World().start({
    hostArgs: ["--max-pages", String(o.pages + 4)],
    camsimArgs: ["--max-connections", String(o.pages * o.play + 8)],
  });
  const pid = world.webhost.pid;
  let ok = false;
  try {
    const cookie = await sessionCookie(world.port, world.token);
    const context = await (await world.browser()).newContext({ viewport: { width: 1280, height: 900 } });
    await context.addCookies([{ name: "lumvara_session", value: cookie, url: "http://127.0.0.1:" + world.port }]);
    const good = await context.newPage();
    good.on("pageerror", (e) => console.error("good page error:", e.message));
    await good.goto("http://127.0.0.1:" + world.port + "/");
    await good.waitForSelector("body[data-ready='1']", { timeout: 20000 });
    await waitFor(() => good.evaluate(() => views[0] && views[0].paints > 3), 20000, "the good page's pictures");
    const startPaints = await good.evaluate(() => views[0].paints);
    const baseline = sample(pid);
    console.log("baseline: RSS %s MiB, %d descriptors, %d threads", baseline.rss.toFixed(1), baseline.fds,
      baseline.threads);

    const samples = [baseline];
    const end = Date.now() + o.minutes * 60000;
    const running = () => Date.now() < end && failures.length === 0;
    const sampler = (async () => {
      let next = Date.now() + 10000;
      while (running()) {
        await sleep(1000);
        const s = sample(pid);
        samples.push(s);
        if (Date.now() >= next) {
          next += 10000;
          console.log("%s s: RSS %s MiB, %d descriptors, %d threads", Math.round((s.t - baseline.t) / 1000),
            s.rss.toFixed(1), s.fds, s.threads);
        }
      }
    })();
    const jobs = [sampler, watchGoodPage(good, running), stalledPages(world, cookie, running),
      floodPage(world, cookie, running)];
    for (let i = 0; i < o.pages; i++) jobs.push(churnPage(world, cookie, o, i, running));
    await Promise.all(jobs.map((j) => j.catch((e) => failures.push("a load job failed: " + e.stack))));
    counts.goodPaints = (await good.evaluate(() => views[0].paints)) - startPaints;

    // Every abusive page has gone: the host comes back to where it started.
    let settled = sample(pid);
    const settleUntil = Date.now() + 30000;
    while (Date.now() < settleUntil &&
           (settled.threads > baseline.threads + BOUNDS.threadsEnd || settled.fds > baseline.fds + BOUNDS.fdsEnd)) {
      await sleep(250);
      settled = sample(pid);
    }
    samples.push(settled);
    report(samples, baseline, settled, o);
    if (counts.churnPages === 0 || counts.floodSent === 0) failures.push("the load did not run");
    if (counts.stalledDropped === 0) failures.push("the host never dropped the page that stopped reading");
    ok = failures.length === 0;
  } finally {
    await world.stop();
  }
  for (const f of [...new Set(failures)]) console.log("FAIL: " + f);
  console.log(ok ? "PASS" : "FAILED");
  process.exit(ok ? 0 : 1);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
