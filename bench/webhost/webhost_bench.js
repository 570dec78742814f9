// Web host figures, printed (not a test). The simulator streams pre-encoded
// H.264 files (made here with ffmpeg: 25 fps, a key frame every 2 s), so the
// camera costs the host what a real one does: nothing but the socket.
//   640   one 640x360 view on the stream path: camera frame reaching the
//         player -> painted, median and p99 (goal <= 20 / <= 50 ms)
//   720   one 1280x720 view of a 1280x720 camera (goal <= 30 / <= 70 ms)
//   grid  16 views of the 640x360 camera in one page, a 4x4 grid of 320x180
//         tiles, stream path: paints per second per view (goal >= 24), the
//         host's CPU (goal <= 2 % of a core per view) and Chromium's
//   fallback  9 such views on the composed path (WebCodecs switched off):
//         paints per second per view (goal >= 20), CPU as above
//   join  one 640x360 view rejoining the stream 20 times at random points of
//         the group: joining -> first picture painted, and -> caught up (the
//         first live picture after the resent group painted), median and
//         largest (goal: the first picture <= 200 ms)
//   rtsp  one 640x360 view of an RTSP camera (the RTSP test server of
//         tests/rtsp, GStreamer, 640x360 H.264 at 25 fps) beside one view of
//         the simulator in the same run: camera frame -> painted, median and
//         p99 of each
//   rtspgrid  16 views of that RTSP camera in one page (4x4 grid of 320x180
//         tiles), as grid, after the simulator's grid in the same run; the
//         RTSP server's CPU printed too
// Each run prints the load average: the figures depend on what else the
// machine does.
//   LUMVARA_BUILD_DIR=build/normal NODE_PATH=tests/webhost/browser/node_modules \
//     node bench/webhost/webhost_bench.js [SECONDS] [RUNS]
// RUNS is a comma list of 640, 720, grid, fallback, join, rtsp and rtspgrid
// (default the first four).
// LUMVARA_WEBHOST runs another build of the host and
// LUMVARA_BENCH_PAGE_SCRIPT=FILE has the page load FILE as its lumvara.js:
// with both, two versions can be compared on the same machine load.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { World, waitFor, startRtspCamera, stopProgram } =
  require(path.join(__dirname, "../../tests/webhost/browser/harness.js"));

const seconds = Number(process.argv[2] || 10);
const runs = (process.argv[3] || "640,720,grid,fallback").split(",");

function cpuSeconds(pid) {
  try {
    const fields = fs.readFileSync("/proc/" + pid + "/stat", "utf8").split(") ")[1].split(" ");
    return (Number(fields[11]) + Number(fields[12])) / 100;  // utime + stime
  } catch {
    return 0;  // gone meanwhile
  }
}

// Every process under this one whose name says chromium: the browser and
// its renderer, GPU and utility processes.
function chromiumPids() {
  const parent = new Map();
  const name = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync("/proc/" + entry + "/stat", "utf8");
      name.set(Number(entry), stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")));
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch { /* gone */ }
  }
  const mine = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) || 0) if (p === process.pid) return true;
    return false;
  };
  return [...name.keys()].filter((pid) => /chrom/i.test(name.get(pid)) && mine(pid));
}

// CPU seconds of Chromium's processes by kind (browser, renderer, gpu-process, ...).
function chromiumCpu() {
  const byKind = {};
  for (const pid of chromiumPids()) {
    let kind = "browser";
    try {
      const m = /--type=([a-z-]+)/.exec(fs.readFileSync("/proc/" + pid + "/cmdline", "utf8"));
      if (m) kind = m[1];
    } catch { /* gone */ }
    byKind[kind] = (byKind[kind] || 0) + cpuSeconds(pid);
  }
  return byKind;
}

function cpuShare(before, after, wall) {
  const kinds = Object.keys(after);
  const total = kinds.reduce((sum, k) => sum + after[k] - (before[k] || 0), 0);
  const parts = kinds.map((k) => `${k} ${(100 * (after[k] - (before[k] || 0)) / wall).toFixed(0)} %`).join(", ");
  return `${(100 * total / wall).toFixed(0)} % of a core (${parts})`;
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

function spread(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return `median ${percentile(sorted, 0.5).toFixed(1)} ms, p90 ${percentile(sorted, 0.9).toFixed(1)} ms, ` +
    `p99 ${percentile(sorted, 0.99).toFixed(1)} ms`;
}

function loadAverage() {
  return fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}

// A pre-encoded camera: width x height, 25 fps, a key frame every 50.
function encodedCamera(dir, width, height) {
  const file = path.join(dir, `camera-${width}x${height}.h264`);
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc2=size=${width}x${height}:rate=25`,
    "-t", "20", "-c:v", "libx264", "-profile:v", "baseline", "-preset", "veryfast", "-tune", "zerolatency",
    "-g", "50", "-bf", "0", "-pix_fmt", "yuv420p", "-f", "h264", file]);
  return file;
}

// A page with `count` views of width x height CSS pixels in rows of
// `perRow`, each playing the demo camera, or with `rtsp` ({ url, user,
// pwd }) that RTSP camera; resolves once every view paints.
async function openViews(world, count, width, height, perRow, rtsp) {
  const context = await world.context();
  const page = await context.newPage();
  await page.goto("http://127.0.0.1:" + world.port + "/lumvara.js");
  if (!world.exchanged) {
    await page.evaluate((token) => fetch("/session", { method: "POST", body: token }), world.token);
    world.exchanged = true;
  }
  await page.setContent(`<body style='margin:0;display:grid;grid-template-columns:repeat(${perRow},${width}px)'></body>`);
  // LUMVARA_BENCH_PAGE_SCRIPT loads another lumvara.js than the host's (to
  // compare two versions of the page's side with one host).
  const script = process.env.LUMVARA_BENCH_PAGE_SCRIPT;
  if (script) {
    await page.route("**/lumvara.js", (route) =>
      route.fulfill({ body: fs.readFileSync(script, "utf8"), contentType: "text/javascript" }));
  }
  await page.addScriptTag({ url: "http://127.0.0.1:" + world.port + "/lumvara.js" });
  await page.evaluate(async ([n, w, h, rtsp]) => {
    window.delays = [];
    window.ctls = [];
    for (let i = 0; i < n; i++) {
      const div = document.createElement("div");
      div.style.cssText = "width:" + w + "px;height:" + h + "px";
      document.body.append(div);
      const ctl = await LumvaraControl.create(div);
      ctl.onpaint = (seq, hostDelay, frameDelay) => {
        if (frameDelay > 0) window.delays.push(frameDelay);
      };
      window.ctls.push(ctl);
      if (rtsp) await ctl.PlayVideo(rtsp.user, rtsp.pwd, rtsp.url, 0, 0, 0);
      else await ctl.playDemo();
    }
  }, [count, width, height, rtsp || null]);
  await waitFor(() => page.evaluate(() => window.ctls.every((c) => c.paints > 5)), 90000, "pictures in every view");
  return page;
}

async function delayRun(world, width, height, goal, rtsp) {
  const page = await openViews(world, 1, width, height, 1, rtsp);
  const delivery = await page.evaluate(() => window.ctls[0].delivery);
  await page.evaluate(() => { window.delays = []; });
  const load = loadAverage();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const delays = await page.evaluate(() => window.delays);
  await page.close();
  const camera = rtsp ? "RTSP" : "simulator";
  console.log(`${camera} camera frame -> painted, ${width}x${height} camera and view, ${delivery} path: ` +
    `${delays.length} pictures, ` +
    `${spread(delays)} (goal: ${goal}); load ${load}`);
}

async function joinRun(world, times) {
  const page = await openViews(world, 1, 640, 360, 1);
  await page.evaluate(() => {
    const ctl = window.ctls[0];
    window.units = [];
    const take = ctl._unit.bind(ctl);
    ctl._unit = (unit, bytes) => {
      window.units.push({ sequence: unit.sequence, catchUp: unit.catchUp });
      take(unit, bytes);
    };
  });
  const first = [];
  const caughtUp = [];
  const resent = [];
  const load = loadAverage();
  for (let i = 0; i < times; i++) {
    // Somewhere in the 2 s group.
    await new Promise((r) => setTimeout(r, 300 + Math.random() * 1700));
    const result = await page.evaluate(() => new Promise((resolve) => {
      const ctl = window.ctls[0];
      const start = performance.now();
      const before = window.units.length;
      let firstMs = 0;
      ctl.onpaint = (sequence) => {
        if (!firstMs) firstMs = performance.now() - start;
        const joined = window.units.slice(before);
        const live = joined.find((u) => !u.catchUp);
        if (!live || sequence < live.sequence) return;
        ctl.onpaint = null;
        resolve({ first: firstMs, ms: performance.now() - start, resent: joined.filter((u) => u.catchUp).length });
      };
      ctl._rejoin();
    }));
    first.push(result.first);
    caughtUp.push(result.ms);
    resent.push(result.resent);
  }
  await page.close();
  const sorted = (values) => values.slice().sort((a, b) => a - b);
  const line = (values) => `median ${percentile(sorted(values), 0.5).toFixed(1)}, largest ${Math.max(...values).toFixed(1)} ms`;
  console.log(`join: ${times} rejoins of a 640x360 view at random points of a 50-picture group, stream path: ` +
    `first picture ${line(first)} (goal <= 200 ms); caught up ${line(caughtUp)}; ` +
    `${percentile(sorted(resent), 0.5)} pictures resent (median); load ${load}`);
}

// With `rtsp`, the views play that RTSP camera and `rtsp.pid` is its server.
async function gridRun(world, count, label, goal, rtsp) {
  const page = await openViews(world, count, 320, 180, 4, rtsp);
  const cameraPid = rtsp ? rtsp.pid : world.camsim.pid;
  const delivery = await page.evaluate(() => window.ctls[0].delivery);
  const start = await page.evaluate(() => {
    window.delays = [];
    return { paints: window.ctls.map((c) => c.paints), bytes: LumvaraControl.bytesReceived };
  });
  const host0 = cpuSeconds(world.webhost.pid);
  const cam0 = cpuSeconds(cameraPid);
  const chromium0 = chromiumCpu();
  const load0 = loadAverage();
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const end = await page.evaluate(() => ({ paints: window.ctls.map((c) => c.paints), bytes: LumvaraControl.bytesReceived,
    delays: window.delays }));
  const wall = (Date.now() - t0) / 1000;
  const host = (cpuSeconds(world.webhost.pid) - host0) / wall;
  const cam = (cpuSeconds(cameraPid) - cam0) / wall;
  const chromium = cpuShare(chromium0, chromiumCpu(), wall);
  await page.close();
  const rates = end.paints.map((p, i) => (p - start.paints[i]) / wall).sort((a, b) => a - b);
  console.log(`${label}: ${count} views of 320x180 (640x360 ${rtsp ? "RTSP " : ""}camera, 25 fps), ${delivery} path: ` +
    `paints/s per view ` +
    `min ${rates[0].toFixed(1)}, median ${percentile(rates, 0.5).toFixed(1)}, max ${rates[rates.length - 1].toFixed(1)} ` +
    `(goal >= ${goal})`);
  console.log(`  host CPU ${(100 * host).toFixed(1)} % of a core, ${(100 * host / count).toFixed(2)} % per view ` +
    `(goal <= 2 % per view on the stream path); Chromium ${chromium}; ` +
    `${rtsp ? "RTSP server" : "simulator"} ${(100 * cam).toFixed(1)} %; ${((end.bytes - start.bytes) / wall / 1e6).toFixed(2)} MB/s on the socket; ` +
    `load ${load0} -> ${loadAverage()}`);
  console.log(`  camera frame -> painted: ${spread(end.delays)}`);
}

(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "lumvara-bench-"));
  try {
    const file360 = encodedCamera(dir, 640, 360);
    // Sixteen views are sixteen live connections.
    const camera360 = ["--live-file", file360, "--max-connections", "20"];
    if (runs.includes("640") || runs.includes("grid") || runs.includes("join")) {
      const world = await new World().start({ camsimArgs: camera360 });
      try {
        if (runs.includes("640")) await delayRun(world, 640, 360, "median <= 20, p99 <= 50");
        if (runs.includes("grid")) await gridRun(world, 16, "grid", 24);
        if (runs.includes("join")) await joinRun(world, 20);
      } finally {
        await world.stop();
      }
    }
    if (runs.includes("720")) {
      const world = await new World().start({ camsimArgs: ["--live-file", encodedCamera(dir, 1280, 720)] });
      try {
        await delayRun(world, 1280, 720, "median <= 30, p99 <= 70");
      } finally {
        await world.stop();
      }
    }
    if (runs.includes("fallback")) {
      const world = await new World().start({ camsimArgs: camera360, composed: true });
      try {
        await gridRun(world, 9, "fallback", 20);
      } finally {
        await world.stop();
      }
    }
    if (runs.includes("rtsp") || runs.includes("rtspgrid")) {
      const world = await new World().start({ camsimArgs: camera360 });
      // Long enough for the views to open and the run to end: every client
      // plays the clip from its start.
      const server = await startRtspCamera(dir, { video: "h264", size: "640x360", rate: 25, seconds: seconds + 120,
        user: "bench", pwd: "bench-pw" });
      const rtsp = { url: server.url, user: "bench", pwd: "bench-pw", pid: server.child.pid };
      try {
        if (runs.includes("rtsp")) {
          await delayRun(world, 640, 360, "median <= 20, p99 <= 50", null);
          await delayRun(world, 640, 360, "median <= 20, p99 <= 50", rtsp);
        }
        if (runs.includes("rtspgrid")) {
          await gridRun(world, 16, "simulator grid", 24, null);
          await gridRun(world, 16, "rtsp grid", 24, rtsp);
        }
      } finally {
        await stopProgram(server.child);
        await world.stop();
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });
