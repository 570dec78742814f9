// The host against pages that misbehave, through raw WebSockets: one that
// stops reading, one that sends faster than its control runs, one that
// leaves with its controls playing.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { World, waitFor } = require("./harness");
const { RawPage, sessionCookie } = require("./raw_page");

function hostFigures(pid) {
  return {
    fds: fs.readdirSync("/proc/" + pid + "/fd").length,
    threads: fs.readdirSync("/proc/" + pid + "/task").length,
  };
}

// Sends every message in one write, so the host reads them back to back.
function burst(page, messages) {
  const ids = [];
  for (const m of messages) {
    const id = page.nextId++;
    ids.push(id);
    page.send(Object.assign({ id }, m));
  }
  return ids;
}

test("the web host under abusive pages", async (t) => {
  const world = await new World().start();
  t.after(() => world.stop());
  const cookie = await sessionCookie(world.port, world.token);
  const pid = world.webhost.pid;

  await t.test("a page that stops reading is dropped, and another page is answered meanwhile", async () => {
    const stalled = await RawPage.open(world.port, cookie);
    const created = await stalled.request({ op: "create", width: 64, height: 64 });
    assert.ok(created.ok);
    const control = created.result.control;
    stalled.stopReading();
    const other = await RawPage.open(world.port, cookie);
    try {
      // An unknown name comes back in the answer: 8 KiB out for 8 KiB in,
      // until the host's queue for the page is full.
      const name = "N".repeat(8192);
      await waitFor(() => {
        for (let i = 0; i < 20 && !stalled.closed; i++) {
          stalled.send({ op: "call", id: stalled.nextId++, control, name, args: [] });
        }
        return stalled.closed;
      }, 30000, "the host to drop the page that stopped reading");
      const answer = await other.request({ op: "create", width: 64, height: 64 });
      assert.ok(answer.ok, JSON.stringify(answer));
      const version = await other.request({ op: "call", control: answer.result.control, name: "GetVersion" });
      assert.ok(version.ok, JSON.stringify(version));
    } finally {
      other.close();
      stalled.vanish();
    }
  });

  await t.test("requests beyond a control's queue are refused as busy, every one answered", async () => {
    const page = await RawPage.open(world.port, cookie);
    try {
      const created = await page.request({ op: "create", width: 64, height: 64 });
      const control = created.result.control;
      const answers = new Map();
      page.onanswer = (m) => answers.set(m.id, m);
      const cases = [
        { what: "calls", count: 1000, message: { op: "call", control, name: "GetVersion", args: [] } },
        { what: "record listings", count: 10, message: { op: "records", ip: "127.0.0.1", port: world.cameraPort,
          user: "admin", pwd: "secret", from: "2026-01-01T00:00", to: "2026-12-31T23:59" } },
      ];
      for (const c of cases) {
        const ids = burst(page, Array(c.count).fill(c.message));
        await waitFor(() => ids.every((id) => answers.has(id)), 30000, "every answer to the " + c.what);
        const busy = ids.filter((id) => !answers.get(id).ok && /^busy/.test(answers.get(id).error)).length;
        const others = ids.filter((id) => !answers.get(id).ok && !/^busy/.test(answers.get(id).error));
        assert.ok(busy > 0, c.what + ": none refused as busy");
        assert.ok(busy < c.count, c.what + ": all refused");
        assert.deepEqual(others.map((id) => answers.get(id).error), [], c.what + ": other errors");
      }
      const after = await page.request({ op: "call", control, name: "GetVersion", args: [] });
      assert.ok(after.ok, "a call after the burst: " + JSON.stringify(after));
    } finally {
      page.close();
    }
  });

  await t.test("a page is read no faster than its message rate, and every message is answered", async () => {
    const page = await RawPage.open(world.port, cookie);
    try {
      let answered = 0;
      page.onanswer = () => { answered++; };
      const started = Date.now();
      // Not requests of any control: each is answered at once with an error.
      const count = 3000;
      for (let i = 0; i < count; i++) page.send({ id: i + 1, op: "nope" });
      await waitFor(() => answered === count, 30000, "every answer");
      // 2000 a second after a burst of 500: at least 1.25 s.
      assert.ok(Date.now() - started >= 1000, "answered in " + (Date.now() - started) + " ms");
    } finally {
      page.close();
    }
  });

  await t.test("a client that asks to close is answered and closed, not kept open", async () => {
    const net = require("node:net");
    const socket = net.connect(world.port, "127.0.0.1");
    let data = "";
    socket.on("data", (d) => { data += d; });
    socket.write("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:" + world.port + "\r\nConnection: close\r\n\r\n");
    let ended = false;
    socket.on("end", () => { ended = true; });
    // The host's own timeout for an idle connection is 30 s.
    await waitFor(() => ended, 10000, "the host to close the connection");
    socket.destroy();
    assert.match(data, /^HTTP\/1\.1 204/);
  });

  await t.test("a page that vanishes with 16 controls playing leaves no thread or descriptor behind", async () => {
    // Whatever earlier pages left is gone first.
    const page0 = await RawPage.open(world.port, cookie);
    page0.close();
    await new Promise((r) => (page0.closed ? r() : page0.onclose.push(r)));
    let baseline = hostFigures(pid);
    await waitFor(() => {
      const now = hostFigures(pid);
      const settled = now.threads === baseline.threads && now.fds === baseline.fds;
      baseline = now;
      return settled && new Promise((r) => setTimeout(() => r(true), 300));
    }, 20000, "the host to settle");
    baseline = hostFigures(pid);

    const page = await RawPage.open(world.port, cookie);
    page.onpicture = (control) => page.send({ op: "drawn", control });
    const created = await Promise.all(Array.from({ length: 16 }, () => page.request({ op: "create", width: 64, height: 64 })));
    assert.ok(created.every((a) => a.ok));
    const controls = created.map((a) => a.result.control);
    const played = await Promise.all(controls.slice(0, 4).map((control) => page.request({ op: "playDemo", control })));
    assert.ok(played.every((a) => a.ok && a.result === 0), JSON.stringify(played));
    await waitFor(() => page.pictures >= 4, 15000, "pictures");
    const busy = hostFigures(pid);
    assert.ok(busy.threads >= baseline.threads + 16, "16 control threads: " + JSON.stringify([baseline, busy]));
    page.vanish();
    await waitFor(() => {
      const now = hostFigures(pid);
      return now.threads <= baseline.threads && now.fds <= baseline.fds;
    }, 20000, "threads and descriptors back to " + JSON.stringify(baseline));
  });
});
