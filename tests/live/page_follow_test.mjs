// fxhost live's page in Debian's chromium (playwright-core), on what a page
// left open meets: windows of any size and outputs of any shape (the picture
// stays inside the window, the figures in view), a page of another origin
// that tries to frame it, and fxhost restarted under it (with the same
// plugin, then another). Every wait is for a condition on the page.
// Environment: FXHOST, LCD, PERSON, WORK (scratch folder).
import { chromium } from "playwright-core";
import { spawn, execFileSync } from "node:child_process";
import http from "node:http";
import fs from "node:fs";
import assert from "node:assert/strict";

const env = process.env;
fs.rmSync(env.WORK, { recursive: true, force: true });
fs.mkdirSync(env.WORK, { recursive: true });
const LIMIT = 90000;  // ms: generous, for a loaded machine
const running = new Set();

// Starts fxhost live; resolves with its address once printed.
async function startLive(plugin, args) {
  const proc = spawn(env.FXHOST, ["live", plugin, "--record-dir", env.WORK, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  running.add(proc);
  let stderr = "";
  proc.stderr.on("data", (d) => { stderr += d; });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/http:\/\/\S+/);
      if (m) resolve(m[0]);
    });
    proc.on("exit", (code) => reject(new Error(`fxhost exited (${code}): ${stderr}`)));
  });
  return { proc, url, port: Number(new URL(url).port), stderr: () => stderr };
}
async function stopLive(live) {
  if (live.proc.exitCode === null) {
    const gone = new Promise((r) => live.proc.on("exit", r));
    live.proc.kill("SIGTERM");
    await gone;
  }
  running.delete(live.proc);
}
const pluginName = (lib) => execFileSync(env.FXHOST, ["info", lib]).toString().match(/name\s+(.+)/)[1].trim();

const browser = await chromium.launch({
  executablePath: env.CHROMIUM || "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
let failed = false;
try {
  // 1. The picture inside the window at every window size, for every shape.
  const windows = [[1280, 800], [1920, 1080], [800, 1200]];
  for (const [w, h] of [[640, 480], [640, 360], [360, 640]]) {
    const live = await startLive(env.LCD, ["--port", "0", "--size", `${w}x${h}`]);
    for (const [vw, vh] of windows) {
      const what = `${w}x${h} output in a ${vw}x${vh} window`;
      const context = await browser.newContext({ viewport: { width: vw, height: vh } });
      const page = await context.newPage();
      page.setDefaultTimeout(LIMIT);
      const refused = [];
      page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) refused.push(m.text()); });
      await page.goto(live.url);
      await page.waitForFunction(() => document.getElementById("view").naturalWidth > 0 &&
                                       document.querySelectorAll(".param").length > 0);
      const got = await page.evaluate(() => {
        const box = (id) => { const r = document.getElementById(id).getBoundingClientRect();
                              return { x: r.x, y: r.y, w: r.width, h: r.height }; };
        return { view: box("view"), fps: box("fps"), recording: box("recording"),
                 iw: document.documentElement.clientWidth, ih: document.documentElement.clientHeight };
      });
      const v = got.view;
      const inside = (b) => b.x >= 0 && b.y >= 0 && b.x + b.w <= got.iw + 0.5 && b.y + b.h <= got.ih + 0.5;
      assert.ok(inside(v), `${what}: the picture ${JSON.stringify(v)} lies inside ${got.iw}x${got.ih}`);
      // The picture's own shape (borders aside), and no postage stamp.
      assert.ok(Math.abs((v.w - 2) * h - (v.h - 2) * w) <= 2 * Math.max(w, h), `${what}: aspect ${v.w}x${v.h}`);
      assert.ok(v.w > got.iw * 0.3 || v.h > got.ih * 0.3, `${what}: the picture is ${v.w}x${v.h}`);
      if (vw === 1280 && vh === 800) {
        assert.ok(inside(got.fps), `${what}: the figures are in view`);
        assert.ok(inside(got.recording), `${what}: the recording status is in view`);
      }
      assert.deepEqual(refused, [], `${what}: the page runs under its own policy`);
      await context.close();
    }
    await stopLive(live);
  }

  // 2. A page of another origin on this machine puts ours in a frame: the
  // browser refuses to show it there, so nothing in it can be clicked.
  {
    const live = await startLive(env.LCD, ["--port", "0", "--size", "320x180"]);
    const framer = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end(`<!doctype html><iframe id="f" src="${live.url}" width="800" height="600"></iframe>`);
    });
    await new Promise((r) => framer.listen(0, "127.0.0.1", r));
    const page = await browser.newPage();
    page.setDefaultTimeout(LIMIT);
    const blocked = [];
    page.on("console", (m) => { if (/frame-ancestors|X-Frame-Options/.test(m.text())) blocked.push(m.text()); });
    await page.goto(`http://127.0.0.1:${framer.address().port}/`);
    const deadline = Date.now() + LIMIT;
    while (blocked.length === 0 && Date.now() < deadline) await page.waitForTimeout(100);
    assert.ok(blocked.length > 0, "the browser reports the refused frame");
    const child = page.frames().find((f) => f !== page.mainFrame());
    const controls = child ? await child.locator("#record").count().catch(() => 0) : 0;
    assert.equal(controls, 0, "no control of ours is in the frame");
    await page.close();
    framer.close();
    await stopLive(live);
  }

  // 3. fxhost restarted under an open page: "fxhost stopped" while none
  // answers, then the new one's picture and controls.
  {
    let live = await startLive(env.LCD, ["--port", "0", "--size", "320x180"]);
    const port = String(live.port);
    const page = await browser.newPage();
    page.setDefaultTimeout(LIMIT);
    await page.goto(live.url);
    await page.waitForFunction(() => document.getElementById("view").naturalWidth === 320);
    // The input menu: "Input" for an effect, "Input A" for a mixer (it
    // chooses the mixer's first input), none for a source, which takes none.
    const restarts = [[env.LCD, "240x240", 240, "Input "], [env.PERSON, "200x300", 200, "Input "],
                      [env.SOURCE, "160x90", 160, null], [env.MIXER, "200x100", 200, "Input A "]];
    for (const [plugin, size, width, menu] of restarts) {
      await stopLive(live);
      await page.waitForFunction(() => !document.getElementById("stopped").hidden);
      live = await startLive(plugin, ["--port", port, "--size", size]);
      const started = Date.now();
      const name = pluginName(plugin);
      const params = (await (await fetch(live.url + "api/state")).json()).params.length;
      await page.waitForFunction(([n, count, wd]) =>
        document.getElementById("stopped").hidden &&
        document.getElementById("title").textContent === "fxhost live: " + n &&
        document.querySelectorAll(".param").length === count &&
        document.getElementById("view").naturalWidth === wd, [name, params, width]);
      const label = await page.evaluate(() => {
        const l = document.getElementById("source").parentElement;
        return l.hidden || l.offsetParent === null ? null : l.firstChild.textContent;
      });
      assert.equal(label, menu, `${name}: the input menu`);
      console.log(`page test: the page followed a restart with ${name} in ${Date.now() - started} ms`);
    }
    await stopLive(live);
  }
  console.log("page follow test: all checks passed");
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  await browser.close();
  for (const proc of running) proc.kill("SIGTERM");
}
process.exit(failed ? 1 : 0);
