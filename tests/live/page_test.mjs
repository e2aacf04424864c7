// fxhost live's page in Debian's chromium, headless, through playwright-core:
// the controls built from what the plugin reports, a dragged slider, an
// option, a snapshot against fxhost render, two pages in step, hot reload
// and the plugin's log. Every wait is for a condition on the page.
// Environment: FXHOST, LCD, PERSON, ODD (a library whose factory logs and
// makes no effect), NO_INSTANCE (a plugin that never instantiates), NO_ENTRY
// (a library with no plugMain), PICTURE, PICTURE_DIFF, WORK (scratch
// folder), SHOT (optional screenshot path).
import { chromium } from "playwright-core";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";

const env = process.env;
const work = env.WORK;
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });
const watched = path.join(work, "watched.so");
fs.copyFileSync(env.LCD, watched);

const LIMIT = 90000;  // ms: generous, for a loaded machine
const device = "lavfi:testsrc2=size=320x180:rate=30";
const host = spawn(env.FXHOST, ["live", watched, "--in", env.PICTURE, "--in", device, "--port", "0", "--record-dir", work],
                   { stdio: ["ignore", "pipe", "pipe"] });
let stderr = "";
host.stderr.on("data", (d) => { stderr += d; });
const url = await new Promise((resolve, reject) => {
  let out = "";
  host.stdout.on("data", (d) => {
    out += d;
    const m = out.match(/http:\/\/\S+/);
    if (m) resolve(m[0]);
  });
  host.on("exit", (code) => reject(new Error(`fxhost exited (${code}): ${stderr}`)));
});

const state = async () => (await fetch(url + "api/state")).json();
const browser = await chromium.launch({
  executablePath: env.CHROMIUM || "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
let failed = false;
try {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 800 } });
  const a = await context.newPage();
  const b = await context.newPage();
  a.setDefaultTimeout(LIMIT);
  b.setDefaultTimeout(LIMIT);
  await a.goto(url);
  await b.goto(url);

  // Controls: one per parameter the plugin reports, of the right kind, with
  // the plugin's names, groups, element names and display texts.
  const checkControls = async (page, known) => {
    const s = await state();
    await page.waitForFunction((n) => document.querySelectorAll(".param").length === n, s.params.length);
    for (const p of s.params) {
      const row = page.locator(`.param[data-name="${p.name}"]`);
      assert.equal(await row.getAttribute("data-kind"), p.kind, p.name);
      assert.equal(await row.locator("xpath=ancestor::fieldset").getAttribute("data-group"), p.group, p.name);
      if (p.kind === "option")
        assert.deepEqual(await row.locator("option").allTextContents(), p.elements.map((e) => e.name), p.name);
      // Sliders show the plugin's own text; menus and switches no number.
      await page.waitForFunction(([n, t]) =>
        document.querySelector(`.param[data-name="${CSS.escape(n)}"] .display`).textContent === t,
        [p.name, p.kind === "slider" ? p.display : ""]);
    }
    for (const [name, kind] of known) {
      assert.ok(s.params.some((p) => p.name === name && p.kind === kind), `${name} (${kind}) listed`);
    }
    return s;
  };
  const lcd = await checkControls(a, [["Pixel Size", "slider"], ["Level", "slider"], ["Dither", "slider"],
    ["Pixel Grid", "slider"], ["Screen", "option"], ["Invert", "switch"], ["Scanlines", "slider"],
    ["Auto Level", "switch"], ["Mix", "slider"]]);
  assert.equal(lcd.params.length, 9);
  // The input chooser names a file by its base name, a device as written.
  assert.deepEqual(await a.locator("#source option").allTextContents(), [path.basename(env.PICTURE), device]);
  await a.locator("#info dd[data-field=ID]").filter({ hasText: lcd.plugin.id }).waitFor();

  // The streamed picture as the page shows it (its green channel).
  const frameOf = (page) => page.evaluate(() => {
    const img = document.getElementById("view");
    const c = document.createElement("canvas");
    const w = img.naturalWidth, h = img.naturalHeight;
    c.width = w; c.height = h;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    return Array.from(g.getImageData(0, 0, w, h).data.filter((_, i) => i % 4 === 1));
  });
  await a.waitForFunction(() => document.getElementById("view").naturalWidth > 0);
  const before = await frameOf(a);
  if (env.SHOT) await a.screenshot({ path: env.SHOT });

  // Drag Pixel Size to the right end: the label follows with the plugin's text.
  const slider = a.locator('.param[data-name="Pixel Size"] input[type=range]');
  const box = await slider.boundingBox();
  await a.mouse.move(box.x + box.width * 0.45, box.y + box.height / 2);
  await a.mouse.down();
  for (let i = 1; i <= 10; ++i) await a.mouse.move(box.x + box.width * (0.45 + 0.06 * i), box.y + box.height / 2);
  await a.mouse.up();
  await a.waitForFunction(() => document.querySelector('.param[data-name="Pixel Size"] .display').textContent === "24.0 px");
  // ... and the other page shows it too.
  await b.waitForFunction(() => document.querySelector('.param[data-name="Pixel Size"] .display').textContent === "24.0 px");
  // The picture changes with it: the cells move all over the picture.
  let changed = 0;
  for (const deadline = Date.now() + LIMIT; Date.now() < deadline;) {
    const now = await frameOf(a);
    changed = now.filter((v, i) => Math.abs(v - before[i]) > 24).length / now.length;
    if (changed > 0.05) break;
    await a.waitForTimeout(200);
  }
  assert.ok(changed > 0.05, `the streamed picture changed (${changed})`);

  // An option in one page shows in the other.
  await a.locator('.param[data-name="Screen"] select').selectOption({ label: "Amber" });
  await b.waitForFunction(() => {
    const s = document.querySelector('.param[data-name="Screen"] select');
    return s.options[s.selectedIndex].textContent === "Amber";
  });
  // A switch: Auto Level off, then the snapshot against fxhost render.
  await b.locator('.param[data-name="Auto Level"] input[type=checkbox]').uncheck();
  await a.waitForFunction(() => !document.querySelector('.param[data-name="Auto Level"] input').checked);
  for (let s = await state(); ; s = await state()) {
    const v = (n) => s.params.find((p) => p.name === n).value;
    if (v("Auto Level") === 0 && v("Screen") === 3) break;
    await a.waitForTimeout(100);
  }
  const s = await state();
  const pixelSize = s.params.find((p) => p.name === "Pixel Size").value;
  const [download] = await Promise.all([a.waitForEvent("download"), a.locator("#snapshot").click()]);
  const snap = path.join(work, "snapshot.png");
  await download.saveAs(snap);
  const ref = path.join(work, "render.png");
  execFileSync(env.FXHOST, ["render", env.LCD, "--in", env.PICTURE, "--out", ref, "--frames", "5",
    "--param", `Pixel Size=${pixelSize}`, "--param", "Screen=Amber", "--param", "Auto Level=0"]);
  execFileSync(env.PICTURE_DIFF, [snap, ref, "2", "0.999"], { stdio: "inherit" });

  // Hot reload of files that cannot take over: each leaves the plugin
  // running and the page says why.
  const frameNow = async () => (await state()).frame;
  const refusals = [
    ["a text file", () => fs.writeFileSync(watched, "not a library\n"), "reload failed"],
    ["a library cut short (a rebuild still writing it)", () => {
      const whole = fs.readFileSync(env.LCD);
      fs.writeFileSync(watched, whole.subarray(0, Math.floor(whole.length / 2)));
    }, "is cut short or still being written"],
    ["a library with no plugMain", () => fs.copyFileSync(env.NO_ENTRY, watched), "exports no plugMain"],
    ["a plugin that will not instantiate", () => fs.copyFileSync(env.NO_INSTANCE, watched), "refused to instantiate"],
  ];
  for (const [what, put, message] of refusals) {
    put();
    await a.locator("#error").filter({ hasText: message }).waitFor();
    await b.locator("#error").filter({ hasText: "the previous plugin keeps running" }).waitFor();
    const f0 = await frameNow();
    for (let f = await frameNow(); f <= f0 + 5; f = await frameNow()) await a.waitForTimeout(100);
    const now = await state();
    assert.equal(now.plugin.id, lcd.plugin.id, what);
    assert.equal(now.params.length, 9, what);
    assert.equal(await a.locator(".param").count(), 9, what);
  }

  // A library that writes a log line as it makes its instance: the line
  // reaches the log panel, and the earlier error is gone.
  fs.copyFileSync(env.ODD, watched);
  await a.locator("#log").filter({ hasText: "odd factory ran" }).waitFor();
  await a.waitForFunction(() => document.getElementById("error").textContent === "");

  // The other plugin copied over the file: its parameters replace the old ones.
  fs.copyFileSync(env.PERSON, watched);
  const personId = execFileSync(env.FXHOST, ["info", env.PERSON]).toString().match(/unique id\s+(\S+)/)[1];
  await a.waitForFunction((id) => document.querySelector("#info dd[data-field=ID]").textContent === id, personId);
  await checkControls(a, [["View", "option"], ["Tint", "option"], ["Background", "slider"], ["Sync", "option"], ["Mix", "slider"],
    ["Person", "option"], ["Edge Soft", "slider"], ["Blur", "slider"]]);
  await checkControls(b, []);
  assert.equal(await a.locator("#error").textContent(), "");
  console.log("page test: all checks passed");
} catch (e) {
  failed = true;
  console.error(e);
  console.error("fxhost stderr:\n" + stderr);
} finally {
  await browser.close();
  host.kill("SIGTERM");
  await new Promise((r) => (host.exitCode !== null ? r() : host.on("exit", r)));
}
process.exit(failed ? 1 : 0);
