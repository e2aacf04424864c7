// The live page: plain HTML, CSS and JavaScript, served as is.
#include "host/live/live_server.h"

namespace host::live {

const char* const kPageHtml = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>fxhost live</title>
<style>
  :root { color-scheme: dark; --bg:#17181b; --panel:#222428; --line:#34373d; --text:#e6e6e6; --dim:#9aa0a6; --accent:#7fd17f; --bad:#ff7b72; }
  * { box-sizing: border-box; }
  body { margin:0; font:14px/1.4 system-ui, sans-serif; background:var(--bg); color:var(--text); }
  header { display:flex; gap:12px; align-items:center; padding:8px 14px; border-bottom:1px solid var(--line); flex-wrap:wrap; }
  header h1 { font-size:16px; margin:0 12px 0 0; }
  main { display:grid; grid-template-columns: minmax(0,1fr) 340px; gap:12px; padding:12px; }
  @media (max-width: 900px) { main { grid-template-columns: 1fr; } }
  .stage { background: repeating-conic-gradient(#666 0 25%, #999 0 50%) 0 0/16px 16px; border:1px solid var(--line); }
  #view { display:block; width:100%; height:auto; }
  section { background:var(--panel); border:1px solid var(--line); border-radius:6px; padding:8px 10px; margin-bottom:12px; }
  section h2 { font-size:13px; text-transform:uppercase; letter-spacing:.06em; color:var(--dim); margin:0 0 6px; }
  fieldset { border:1px solid var(--line); border-radius:4px; margin:0 0 8px; padding:4px 8px 8px; }
  legend { color:var(--dim); font-size:12px; }
  .param { display:grid; grid-template-columns: 1fr auto; gap:2px 8px; margin:6px 0; align-items:center; }
  .param .display { color:var(--accent); font-variant-numeric: tabular-nums; }
  .param input[type=range], .param select { grid-column: 1 / span 2; width:100%; }
  button, select, a.button { background:#2e3137; color:var(--text); border:1px solid var(--line); border-radius:4px; padding:4px 10px; font:inherit; text-decoration:none; cursor:pointer; }
  button.on { background:#8a2b2b; }
  #error { color:var(--bad); white-space:pre-wrap; }
  #error:empty { display:none; }
  #log { max-height:180px; overflow:auto; margin:0; font:12px/1.35 ui-monospace, monospace; white-space:pre-wrap; }
  dl { display:grid; grid-template-columns:auto 1fr; gap:2px 10px; margin:0; }
  dt { color:var(--dim); } dd { margin:0; overflow-wrap:anywhere; }
  #status { color:var(--dim); }
</style>
</head>
<body>
<header>
  <h1 id="title">fxhost live</h1>
  <label>Input <select id="source"></select></label>
  <a id="snapshot" class="button" href="/api/snapshot" download="fxhost-snapshot.png">Snapshot</a>
  <button id="record">Record</button>
  <button id="reset">Reset to defaults</button>
  <span id="status"></span>
</header>
<main>
  <div>
    <div class="stage"><img id="view" alt="live output"></div>
    <div id="error" role="alert"></div>
    <section>
      <h2>Figures</h2>
      <dl>
        <dt>frames/s</dt><dd id="fps">-</dd>
        <dt>plugin call</dt><dd><span id="callMedian">-</span> median, <span id="callWorst">-</span> worst (last seconds)</dd>
        <dt>analysis results/s</dt><dd id="analysis">-</dd>
        <dt>frame</dt><dd id="frame">0</dd>
        <dt>viewers</dt><dd id="viewers">0</dd>
        <dt>recording</dt><dd id="recording">off</dd>
      </dl>
    </section>
    <section>
      <h2>Plugin log</h2>
      <pre id="log"></pre>
    </section>
  </div>
  <div>
    <section><h2>Parameters</h2><div id="params"></div></section>
    <section><h2>Plugin</h2><dl id="info"></dl></section>
  </div>
</main>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
let generation = -1, state = null, lastLog = 0, holding = null;

function post(path, body) {
  return fetch(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) })
    .then(async (r) => { if (!r.ok) { const j = await r.json().catch(() => ({})); $("status").textContent = j.error || r.statusText; } });
}

// One request in flight per parameter; the newest value goes next.
const sending = new Map();
function sendParam(name, value) {
  const s = sending.get(name);
  if (s) { s.next = value; return; }
  const entry = { next: undefined };
  sending.set(name, entry);
  const go = (v) => post("/api/param", { name, value: v }).finally(() => {
    if (entry.next !== undefined) { const n = entry.next; entry.next = undefined; go(n); } else sending.delete(name);
  });
  go(value);
}

function control(p) {
  const row = document.createElement("div");
  row.className = "param";
  row.dataset.name = p.name;
  row.dataset.kind = p.kind;
  const label = document.createElement("label");
  label.className = "name";
  label.textContent = p.name;
  const display = document.createElement("span");
  display.className = "display";
  row.append(label, display);
  let input;
  if (p.kind === "slider") {
    input = document.createElement("input");
    input.type = "range"; input.min = "0"; input.max = "1"; input.step = "0.001";
    if (p.type === 13 && p.range) { input.min = p.range[0]; input.max = p.range[1]; input.step = "1"; }
    input.addEventListener("pointerdown", () => { holding = p.name; });
    input.addEventListener("pointerup", () => { holding = null; });
    input.addEventListener("input", () => sendParam(p.name, Number(input.value)));
    input.addEventListener("change", () => { holding = null; });
  } else if (p.kind === "switch") {
    input = document.createElement("input");
    input.type = "checkbox";
    input.addEventListener("change", () => sendParam(p.name, input.checked ? 1 : 0));
    label.prepend(input);
  } else if (p.kind === "option") {
    input = document.createElement("select");
    for (const e of p.elements || []) {
      const o = document.createElement("option");
      o.value = String(e.value); o.textContent = e.name;
      input.append(o);
    }
    input.addEventListener("change", () => sendParam(p.name, Number(input.value)));
  } else if (p.kind === "event") {
    input = document.createElement("button");
    input.textContent = p.name;
    input.addEventListener("click", () => sendParam(p.name, 1));
  } else {
    input = document.createElement("span");
  }
  input.classList.add("control");
  if (p.kind !== "switch") row.append(input);
  return row;
}

function build(s) {
  const root = $("params");
  root.textContent = "";
  const groups = new Map();
  for (const p of s.params) {
    const g = p.group || "";
    if (!groups.has(g)) {
      const fs = document.createElement("fieldset");
      fs.className = "group"; fs.dataset.group = g;
      const lg = document.createElement("legend");
      lg.textContent = g || "Parameters";
      fs.append(lg);
      root.append(fs);
      groups.set(g, fs);
    }
    groups.get(g).append(control(p));
  }
  const info = $("info");
  info.textContent = "";
  const pl = s.plugin || {};
  const caps = pl.caps || {};
  const rows = [["name", pl.name], ["ID", pl.id], ["version", pl.version || "-"], ["type", pl.type], ["API", pl.api],
    ["capabilities", `set time ${caps.setTime ? "yes" : "no"}, inputs ${caps.minInputs}..${caps.maxInputs}, top-left textures ${caps.topLeftTextures ? "yes" : "no"}`],
    ["description", pl.description || ""], ["about", pl.about || ""], ["file", pl.file], ["GL", pl.gl]];
  for (const [k, v] of rows) {
    const dt = document.createElement("dt"); dt.textContent = k;
    const dd = document.createElement("dd"); dd.textContent = v === undefined ? "" : String(v); dd.dataset.field = k;
    info.append(dt, dd);
  }
  $("title").textContent = "fxhost live: " + (pl.name || "");
  const src = $("source");
  src.textContent = "";
  s.sources.forEach((n, i) => { const o = document.createElement("option"); o.value = String(i); o.textContent = n; src.append(o); });
}

function apply(s) {
  state = s;
  if (s.generation !== generation) { generation = s.generation; build(s); }
  for (const p of s.params) {
    const row = document.querySelector(`.param[data-name="${CSS.escape(p.name)}"]`);
    if (!row) continue;
    // Only sliders show the plugin's text: a menu or a switch shows its state itself.
    row.querySelector(".display").textContent = p.kind === "slider" ? p.display : "";
    const input = row.querySelector(".control");
    if (p.kind === "slider" && holding !== p.name && !sending.has(p.name)) input.value = String(p.value);
    if (p.kind === "switch") input.checked = p.value >= 0.5;
    if (p.kind === "option" && !sending.has(p.name)) input.value = String(p.value);
  }
  const f = s.figures;
  $("fps").textContent = f.fps.toFixed(1) + " (of " + s.fps + ")";
  $("callMedian").textContent = f.callMedianMs.toFixed(2) + " ms";
  $("callWorst").textContent = f.callWorstMs.toFixed(2) + " ms";
  $("analysis").textContent = f.analysisPerSecond === null ? "-" : f.analysisPerSecond.toFixed(1);
  $("frame").textContent = String(s.frame);
  $("viewers").textContent = String(f.viewers);
  $("source").value = String(s.source);
  const r = s.recording;
  $("record").textContent = r.on ? "Stop recording" : "Record";
  $("record").classList.toggle("on", r.on);
  $("recording").textContent = r.on ? `${r.file} (${r.frames} frames)` : (r.note || "off");
  $("error").textContent = s.error;
  const log = $("log");
  for (const l of s.log) {
    if (l.seq <= lastLog) continue;
    lastLog = l.seq;
    log.append(l.text + "\n");
  }
  if (log.childNodes.length > 400) log.removeChild(log.firstChild);
}

$("reset").addEventListener("click", () => post("/api/reset", {}));
$("record").addEventListener("click", () => post("/api/record", { on: !(state && state.recording.on) }));
$("source").addEventListener("change", () => post("/api/source", { index: Number($("source").value) }));

function connect() {
  const es = new EventSource("/api/events");
  es.onmessage = (e) => { $("status").textContent = ""; apply(JSON.parse(e.data)); };
  es.onerror = () => { $("status").textContent = "reconnecting..."; };
}
// The picture reconnects by itself when the stream drops.
function stream() {
  const img = $("view");
  img.onerror = () => setTimeout(() => { img.src = "/stream.mjpg?t=" + Date.now(); }, 1000);
  img.src = "/stream.mjpg";
}
fetch("/api/state").then((r) => r.json()).then(apply).finally(() => { connect(); stream(); });
</script>
</body>
</html>
)PAGE";

}  // namespace host::live
