// Cross-check of our engine against TFLite's own runtime (its WebAssembly
// build with XNNPACK, from the npm package @tensorflow/tfjs-tflite).
//
//   node tools/xcheck/xcheck.mjs --fxmodel build/bin/fxmodel --photos build/testdata
//        [--fxanalysis build/bin/fxanalysis] [--models node_modules/@mediapipe]
//        [--work DIR] [--only NAME] [--verbose]
//
// For every case (a photograph, a rectangle of it, a model) it box-filters the
// rectangle to the model's input size and saves it as a PNG; fxmodel runs that
// picture pixel for pixel and TFLite runs the same bytes, prepared as fxmodel
// documents it (segmentation: byte * (1/255) in float32; face: byte * 2/255 - 1).
//
// The segmentation networks end in a custom operator (Convolution2DTransposeBias,
// a 2x2 stride-2 transposed convolution) that this runtime cannot run. The
// checker therefore cuts the network before it, compares the tensor that feeds
// it with the same tensor of our engine (fxmodel --tensor), and applies the cut
// operators (that one and the final Logistic) in double precision to TFLite's
// tensor, with the weights read from the model file, to get the reference mask.
//
// With --fxanalysis, the analysis stage too: photographs the tuning never saw
// become hand-off images (raw RGBA, bottom row first, as the analysis worker
// receives them), fxanalysis analyses them as consecutive frames of one stage,
// and the same post-processing (smoothing with the previous frame, rounding to
// mask bytes) is applied in float32 to TFLite's masks; both the network output
// and the final mask bytes must agree.
//
// Exit status: 0 when every figure is within its tolerance, 1 when one is not,
// 77 (skip) when the runtime or the photographs are missing outside CI
// (CI=true turns those into failures).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const SKIP = 77;
const inCi = process.env.CI === 'true';
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// Tolerances. The two runtimes sum in different orders (XNNPACK blocks its
// sums differently from our fixed order), so outputs differ by rounding only,
// grown through about 100 layers. Both sides are deterministic (our engine is
// bit-exact on every CPU; WebAssembly arithmetic is fully specified and the
// build used is single-threaded), so the figures are the same on every
// machine. Seen on the photographs below: mask probabilities within 2.6e-4,
// raw tensors within 2e-5 of their largest magnitude (that magnitude is 20
// to 95 for the features before the transposed convolution, 110 to 300 for
// the face outputs), face probabilities within 1e-6. A real fault (a wrong weight,
// tap, padding or activation) moves probabilities by 1e-2 or more.
const TOL = {
  probMaxAbs: 1e-3,     // mask probabilities, face probability
  featRelMax: 1e-4,     // max |diff| / max |reference| of a raw tensor
  maskAgree: 0.995,     // fraction of pixels on the same side of 0.5
  boxMaxAbs: 1e-3,      // decoded face box, in crop units (0..1)
  // Mask bytes of the stage: probabilities within 1e-3 move a byte by at most
  // one step (smoothing can grow a difference at most 2.3 times); a byte
  // differs only where the value lies near a rounding boundary. Seen on the
  // stage's photographs: probabilities within 5.2e-5, bytes at most 1 apart,
  // 99.99 % of them identical.
  byteMaxAbs: 1,
  byteAgree: 0.99,      // fraction of identical mask bytes
  poseLogitRelMax: 1e-3,   // pose segmentation logits, relative to the largest
  poseProbMaxAbs: 1e-2,    // pose segmentation probabilities
};

function fail(msg) {
  console.error(`xcheck: ${msg}`);
  process.exit(1);
}
function skipOrFail(msg) {
  if (inCi) fail(`${msg} (CI=true: required)`);
  console.log(`xcheck: SKIP: ${msg}`);
  process.exit(SKIP);
}

// ---------------------------------------------------------------- arguments
const args = { models: path.join(repo, 'node_modules/@mediapipe'), verbose: false };
for (let i = 2; i < process.argv.length; ++i) {
  const a = process.argv[i];
  if (a === '--verbose') { args.verbose = true; continue; }
  if (!a.startsWith('--') || i + 1 >= process.argv.length) fail(`bad argument ${a}`);
  args[a.slice(2)] = process.argv[++i];
}
if (!args.fxmodel || !args.photos) {
  fail('usage: xcheck.mjs --fxmodel PATH --photos DIR [--fxanalysis PATH] [--models DIR] [--work DIR] [--only NAME] [--verbose]');
}

// ---------------------------------------------------------------- PNG files
const crcTable = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(buf) {
  let c = -1;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

// 8-bit grey, grey+alpha, RGB or RGBA, not interlaced: to RGBA8.
function readPng(file) {
  const buf = fs.readFileSync(file);
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error(`${file}: not a PNG`);
  let pos = 8, w = 0, h = 0, type = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos), kind = buf.toString('latin1', pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + len);
    if (kind === 'IHDR') {
      w = body.readUInt32BE(0); h = body.readUInt32BE(4); type = body[9];
      if (body[8] !== 8 || body[12] !== 0) throw new Error(`${file}: only 8-bit, non-interlaced PNG`);
    } else if (kind === 'IDAT') idat.push(body);
    else if (kind === 'IEND') break;
    pos += 12 + len;
  }
  const channels = { 0: 1, 4: 2, 2: 3, 6: 4 }[type];
  if (!channels) throw new Error(`${file}: PNG colour type ${type} not handled`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = w * channels, px = Buffer.alloc(stride * h);
  for (let y = 0; y < h; ++y) {
    const f = raw[y * (stride + 1)], src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? px[y * stride + x - channels] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? px[(y - 1) * stride + x - channels] : 0;
      let p;
      switch (f) {
        case 0: p = 0; break;
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) >> 1; break;
        case 4: {
          const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`${file}: bad PNG filter ${f}`);
      }
      px[y * stride + x] = (src[x] + p) & 0xff;
    }
  }
  const rgba = Buffer.alloc(w * h * 4);
  for (let i = 0; i < w * h; ++i) {
    const s = px.subarray(i * channels, (i + 1) * channels);
    const grey = channels < 3;
    rgba[i * 4] = s[0];
    rgba[i * 4 + 1] = grey ? s[0] : s[1];
    rgba[i * 4 + 2] = grey ? s[0] : s[2];
    rgba[i * 4 + 3] = channels === 2 ? s[1] : channels === 4 ? s[3] : 255;
  }
  return { w, h, rgba };
}

function writePng(file, img) {
  const rows = Buffer.alloc((img.w * 3 + 1) * img.h);
  for (let y = 0; y < img.h; ++y)
    for (let x = 0; x < img.w; ++x)
      for (let c = 0; c < 3; ++c) rows[y * (img.w * 3 + 1) + 1 + x * 3 + c] = img.rgba[(y * img.w + x) * 4 + c];
  const chunk = (kind, body) => {
    const head = Buffer.alloc(8), tail = Buffer.alloc(4);
    head.writeUInt32BE(body.length, 0);
    head.write(kind, 4, 'latin1');
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(img.w, 0);
  ihdr.writeUInt32BE(img.h, 4);
  ihdr[8] = 8; ihdr[9] = 2;  // 8-bit RGB
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]));
}

// Rectangle [x, y, w, h] of a picture, box-filtered to w x h (opaque: alpha
// is dropped, as the analyser sees RGB).
function prepare(img, rect, w, h) {
  const [rx, ry, rw, rh] = rect;
  const out = { w, h, rgba: Buffer.alloc(w * h * 4) };
  for (let oy = 0; oy < h; ++oy) {
    const y0 = ry + Math.floor((oy * rh) / h), y1 = Math.max(y0 + 1, ry + Math.floor(((oy + 1) * rh) / h));
    for (let ox = 0; ox < w; ++ox) {
      const x0 = rx + Math.floor((ox * rw) / w), x1 = Math.max(x0 + 1, rx + Math.floor(((ox + 1) * rw) / w));
      for (let c = 0; c < 3; ++c) {
        let sum = 0;
        for (let y = y0; y < y1; ++y) for (let x = x0; x < x1; ++x) sum += img.rgba[(y * img.w + x) * 4 + c];
        out.rgba[(oy * w + ox) * 4 + c] = Math.round(sum / ((y1 - y0) * (x1 - x0)));
      }
      out.rgba[(oy * w + ox) * 4 + 3] = 255;
    }
  }
  return out;
}

// The largest centred rectangle of the model's aspect ratio.
function centred(img, w, h) {
  const s = Math.min(img.w / w, img.h / h);
  const cw = Math.round(w * s), ch = Math.round(h * s);
  return [Math.floor((img.w - cw) / 2), Math.floor((img.h - ch) / 2), cw, ch];
}

// ---------------------------------------------------------------- TFLite files
// Just enough of the FlatBuffer schema to find operators, tensors and buffers.
class Tflite {
  constructor(bytes) {
    this.b = bytes;
    this.dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const model = this.u32(0);
    this.subgraph = this.tables(model, 2)[0];
    this.buffers = this.tables(model, 4);
    this.codes = this.tables(model, 1).map((c) => {
      const custom = this.field(c, 1);
      const dep = this.field(c, 0) ? this.dv.getInt8(this.field(c, 0)) : 0;
      const code = this.field(c, 3) ? this.dv.getInt32(this.field(c, 3), true) : 0;
      return custom ? `custom:${this.string(custom)}` : `builtin:${Math.max(dep, code)}`;
    });
    this.tensors = this.tables(this.subgraph, 0).map((t) => ({
      shape: this.ints(t, 0),
      type: this.field(t, 1) ? this.dv.getInt8(this.field(t, 1)) : 0,
      buffer: this.field(t, 2) ? this.u32(this.field(t, 2)) : 0,
      name: this.field(t, 3) ? this.string(this.field(t, 3)) : '',
    }));
    this.outputs = this.ints(this.subgraph, 2);
    this.ops = this.tables(this.subgraph, 3).map((o) => ({
      code: this.codes[this.field(o, 0) ? this.u32(this.field(o, 0)) : 0],
      inputs: this.ints(o, 1),
      outputs: this.ints(o, 2),
      custom: this.field(o, 5) ? this.bytes(o, 5) : null,
    }));
  }
  u32(p) { return this.dv.getUint32(p, true); }
  field(t, i) {
    const vt = t - this.dv.getInt32(t, true);
    const at = 4 + 2 * i;
    if (at >= this.dv.getUint16(vt, true)) return 0;
    const off = this.dv.getUint16(vt + at, true);
    return off ? t + off : 0;
  }
  vector(t, i) {
    const p = this.field(t, i);
    if (!p) return { at: 0, n: 0 };
    const v = p + this.u32(p);
    return { at: v + 4, n: this.u32(v) };
  }
  tables(t, i) {
    const { at, n } = this.vector(t, i);
    return Array.from({ length: n }, (_, k) => at + 4 * k + this.u32(at + 4 * k));
  }
  ints(t, i) {
    const { at, n } = this.vector(t, i);
    return Array.from({ length: n }, (_, k) => this.dv.getInt32(at + 4 * k, true));
  }
  bytes(t, i) {
    const { at, n } = this.vector(t, i);
    return this.b.subarray(at, at + n);
  }
  string(p) {
    const s = p + this.u32(p);
    return Buffer.from(this.b.subarray(s + 4, s + 4 + this.u32(s))).toString();
  }
  // Float values of a constant tensor (float32, float16, or a DEQUANTIZE of a
  // float16 constant), in the file's order.
  constant(id) {
    const t = this.tensors[id];
    const data = this.bytes(this.buffers[t.buffer], 0);
    if (data.length) {
      const dv = new DataView(data.buffer, data.byteOffset, data.byteLength);
      if (t.type === 0) return Float64Array.from({ length: data.length / 4 }, (_, k) => dv.getFloat32(4 * k, true));
      if (t.type === 1) return Float64Array.from({ length: data.length / 2 }, (_, k) => half(dv.getUint16(2 * k, true)));
      throw new Error(`tensor ${id}: type ${t.type}`);
    }
    const producer = this.ops.find((o) => o.outputs.includes(id));
    if (producer && producer.code === 'builtin:6') return this.constant(producer.inputs[0]);
    throw new Error(`tensor ${id} is not a constant`);
  }
}
function half(h) {
  const e = (h >> 10) & 31, m = h & 1023, s = h & 0x8000 ? -1 : 1;
  if (e === 0) return s * m * 2 ** -24;
  if (e === 31) return m ? NaN : s * Infinity;
  return s * (1 + m / 1024) * 2 ** (e - 15);
}

// Cuts a segmentation network before its Convolution2DTransposeBias: returns
// the shortened file (the op's input as the output) and the cut tail, which
// must be that op and a Logistic.
function cutBeforeTransposeConv(model) {
  const k = model.ops.findIndex((o) => o.code === 'custom:Convolution2DTransposeBias');
  if (k < 0) return null;
  const tail = model.ops.slice(k);
  const [conv, logistic] = tail;
  if (tail.length !== 2 || logistic.code !== 'builtin:14' || logistic.inputs[0] !== conv.outputs[0])
    throw new Error('unexpected operators after the transposed convolution');
  const outputs = model.vector(model.subgraph, 2);
  if (outputs.n !== 1 || model.dv.getInt32(outputs.at, true) !== logistic.outputs[0])
    throw new Error('the Logistic is not the only output');
  for (const id of conv.inputs.slice(1)) model.constant(id);  // weights must not come from the cut part
  const bytes = Uint8Array.from(model.b);
  const dv = new DataView(bytes.buffer);
  const ops = model.vector(model.subgraph, 3);
  dv.setUint32(ops.at - 4, k, true);                          // operators: the first k
  dv.setInt32(outputs.at, conv.inputs[0], true);              // output: the op's input
  const opts = conv.custom && conv.custom.length >= 12
    ? new DataView(conv.custom.buffer, conv.custom.byteOffset, 12) : null;
  const [, kh, kw, cin] = model.tensors[conv.inputs[1]].shape;
  return {
    bytes,
    featureShape: model.tensors[conv.inputs[0]].shape,  // [1, h, w, cin]
    weights: model.constant(conv.inputs[1]),  // [cout, kh, kw, cin]
    bias: model.constant(conv.inputs[2]),
    kh, kw, cin,
    strideW: opts ? opts.getInt32(4, true) : 0,
    strideH: opts ? opts.getInt32(8, true) : 0,
    outShape: model.tensors[logistic.outputs[0]].shape,
  };
}

// The cut tail in double precision: transposed convolution (kernel = stride,
// so every output pixel takes exactly one input pixel), then the logistic.
function tailInDouble(cut, feat, inH, inW) {
  const [, oh, ow, cout] = cut.outShape;
  const { kh, kw, cin, weights, bias } = cut;
  if (cut.strideH !== kh || cut.strideW !== kw || oh !== inH * kh || ow !== inW * kw)
    throw new Error(`transposed convolution ${kh}x${kw} stride ${cut.strideH}x${cut.strideW}: not handled`);
  const out = new Float64Array(oh * ow * cout);
  for (let y = 0; y < oh; ++y)
    for (let x = 0; x < ow; ++x)
      for (let co = 0; co < cout; ++co) {
        const iy = Math.floor(y / kh), ix = Math.floor(x / kw), ky = y % kh, kx = x % kw;
        let s = bias[co];
        for (let ci = 0; ci < cin; ++ci)
          s += feat[(iy * inW + ix) * cin + ci] * weights[((co * kh + ky) * kw + kx) * cin + ci];
        out[(y * ow + x) * cout + co] = 1 / (1 + Math.exp(-s));
      }
  return out;
}

// ---------------------------------------------------------------- the runtime
async function loadRuntime() {
  const require = createRequire(path.join(repo, 'package.json'));
  let dir;
  try {
    dir = path.join(path.dirname(require.resolve('@tensorflow/tfjs-tflite/package.json')), 'wasm');
  } catch {
    skipOrFail('@tensorflow/tfjs-tflite is not installed (npm ci)');
  }
  // The Emscripten module of the SIMD build, given its binary directly (it is
  // built for browsers and would fetch it otherwise).
  const sandbox = { console, WebAssembly, performance, TextDecoder, setTimeout, clearTimeout };
  vm.createContext(sandbox);
  vm.runInContext(fs.readFileSync(path.join(dir, 'tflite_web_api_cc_simd.js'), 'utf8') +
    '\nthis.factory = tflite_web_api_ModuleFactory;', sandbox);
  const log = [];
  const M = await sandbox.factory({
    wasmBinary: fs.readFileSync(path.join(dir, 'tflite_web_api_cc_simd.wasm')),
    print: (s) => log.push(s), printErr: (s) => log.push(s),
  });
  return {
    log,
    open(bytes) {
      const p = M._malloc(bytes.length);
      M.HEAPU8.set(bytes, p);
      const r = M.TFLiteWebModelRunner.CreateFromBufferAndOptions(p, bytes.length,
        { numThreads: -1, enableProfiling: false, maxProfilingBufferEntries: 1024 });
      if (!r.ok()) throw new Error(`TFLite: ${r.errorMessage()}\n${log.join('\n')}`);
      const runner = r.value();
      const list = (v) => Array.from({ length: v.size() }, (_, i) => v.get(i));
      return {
        inputs: list(runner.GetInputs()),
        run() {
          if (!runner.Infer()) throw new Error('TFLite: inference failed');
          return list(runner.GetOutputs()).map((t) => Float64Array.from(t.data()));
        },
      };
    },
  };
}

// ---------------------------------------------------------------- our engine
function fxmodel(...a) {
  return execFileSync(args.fxmodel, a, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}
function readF32(file) {
  const b = fs.readFileSync(file);
  return Float64Array.from({ length: b.length / 4 }, (_, k) => b.readFloatLE(4 * k));
}
// The engine's tensor feeding its TransposeConv (the op's input field).
function engineFeatureTensor(name) {
  const ops = Number(/ops (\d+)/.exec(fxmodel('info', name))[1]);
  const rows = fxmodel('info', name, ...Array.from({ length: ops }, (_, i) => ['--op', String(i)]).flat());
  const row = rows.split("\n").find((l) => /^op \d+: .* TransposeConv /.test(l));
  return Number(/^op \d+: -?\d+, (\d+),/.exec(row)[1]);
}

// ---------------------------------------------------------------- figures
function diff(a, b) {
  if (a.length !== b.length) throw new Error(`sizes differ: ${a.length} and ${b.length}`);
  let max = 0, sum = 0, ref = 0;
  for (let i = 0; i < a.length; ++i) {
    const d = Math.abs(a[i] - b[i]);
    if (!(d <= max)) max = d;  // NaN counts as the largest
    sum += d;
    ref = Math.max(ref, Math.abs(b[i]));
  }
  return { max, mean: sum / a.length, rel: max / Math.max(ref, 1e-30) };
}
function mask(a, b) {
  let agree = 0, onA = 0, onB = 0;
  for (let i = 0; i < a.length; ++i) {
    agree += (a[i] >= 0.5) === (b[i] >= 0.5);
    onA += a[i] >= 0.5;
    onB += b[i] >= 0.5;
  }
  return { agree: agree / a.length, ours: onA / a.length, theirs: onB / a.length };
}
// Best anchor of the short-range face detector: probability and box
// (x0, y0, x1, y1 in 0..1 of the crop), anchors as the model was trained.
function bestFace(reg, score) {
  let best = -1, p = 0;
  for (let i = 0; i < 896; ++i) {
    const q = 1 / (1 + Math.exp(-Math.min(100, Math.max(-100, score[i]))));
    if (q > p) { p = q; best = i; }
  }
  const cell = best < 512 ? best >> 1 : (best - 512) / 6 | 0, g = best < 512 ? 16 : 8;
  const ax = ((cell % g) + 0.5) / g, ay = (Math.floor(cell / g) + 0.5) / g;
  const r = reg.subarray(best * 16, best * 16 + 4);
  const cx = r[0] / 128 + ax, cy = r[1] / 128 + ay, w = r[2] / 128, h = r[3] / 128;
  return { anchor: best, p, box: [cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2] };
}

// ---------------------------------------------------------------- cases
// The byte range of a file packed into a package, as its loader script lists
// it (the same rule as fxconvert --loader).
function packed(dir, data, loader, member) {
  const text = fs.readFileSync(path.join(dir, loader), 'utf8');
  const bytes = fs.readFileSync(path.join(dir, data));
  const entries = [...text.matchAll(/\{\s*"filename"\s*:\s*"([^"]*)"\s*,\s*"start"\s*:\s*(\d+)\s*,\s*"end"\s*:\s*(\d+)\s*\}/g)]
    .filter((m) => m[1].split('/').pop() === member);
  const total = /"remote_package_size"\s*:\s*(\d+)/.exec(text);
  if (entries.length !== 1 || !total || Number(total[1]) !== bytes.length) fail(`${loader}: no single entry for ${member}`);
  return new Uint8Array(bytes.subarray(Number(entries[0][2]), Number(entries[0][3])));
}

// Pose networks: every output the table keeps is compared with TFLite's of
// the same name: boxes, scores and landmarks relative to their largest
// magnitude, the presence probability as a probability, the segmentation
// logits as probabilities and as a mask. Seen: boxes, scores and landmarks
// within 1e-5 of their largest magnitude, presence within 5e-7, masks 100 %
// the same. The segmentation logits reach about 1000 in magnitude, so the
// same relative rounding (within 1.3e-4 of the largest) moves a logit near 0
// by up to 0.01 and its probability by up to 2.5e-3: hence their own
// tolerances below.
const POSE_OUTPUTS = {
  kPoseDet224: ['Identity', 'Identity_1'],
  kPoseLandmark256: ['Identity', 'Identity_1', 'Identity_2'],
};

const MODELS = {
  kPersonSeg256: { file: 'selfie_segmentation/selfie_segmentation.tflite', w: 256, h: 256 },
  kPersonSeg144: { file: 'selfie_segmentation/selfie_segmentation_landscape.tflite', w: 256, h: 144 },
  kFaceDet128: { file: 'face_detection/face_detection_short_range.tflite', w: 128, h: 128, face: true },
  kPoseDet224: { pack: ['pose', 'pose_solution_packed_assets.data', 'pose_solution_packed_assets_loader.js',
    'pose_detection.tflite'], w: 224, h: 224, pose: true, signed: true },
  kPoseLandmark256: { file: 'pose/pose_landmark_lite.tflite', w: 256, h: 256, pose: true },
};
// Photographs the project's tests do not tune on, then the three it does.
// A rectangle of null means the largest centred one of the model's aspect;
// 'whole' the whole picture, squeezed to the input as fxmodel does with it.
const CASES = [
  ['camera.png', null, ['kPersonSeg256', 'kPersonSeg144']],
  ['camera.png', [200, 40, 180, 180], ['kFaceDet128']],
  ['motorcycle_left.png', null, ['kPersonSeg256', 'kPersonSeg144', 'kFaceDet128']],
  ['ihc.png', null, ['kPersonSeg256', 'kFaceDet128']],
  ['color.png', null, ['kPersonSeg144']],
  ['coins.png', null, ['kPersonSeg256']],
  ['astronaut.png', null, ['kPersonSeg256', 'kPersonSeg144']],
  ['astronaut.png', [150, 30, 200, 200], ['kFaceDet128']],
  ['coffee.png', null, ['kPersonSeg256', 'kPersonSeg144']],
  ['coffee.png', 'whole', ['kPersonSeg256', 'kPersonSeg144']],
  ['chelsea.png', null, ['kPersonSeg256', 'kPersonSeg144', 'kFaceDet128']],
  ['chelsea.png', 'whole', ['kPersonSeg256', 'kPersonSeg144']],
  // People: whole pictures for the detector, crops around one person for
  // the landmark network.
  ['basketball1.png', null, ['kPoseDet224']],
  ['basketball1.png', 'whole', ['kPoseDet224']],
  ['basketball1.png', [0, 80, 400, 400], ['kPoseLandmark256']],
  ['basketball1.png', [240, 0, 400, 400], ['kPoseLandmark256']],
  ['camera.png', 'whole', ['kPoseDet224', 'kPoseLandmark256']],
  ['astronaut.png', 'whole', ['kPoseDet224', 'kPoseLandmark256']],
];

// Stage cases: photographs no tuning saw, at both analysis sizes. Each new
// photograph is a cut; the repeated one is the same shot, smoothed.
const STAGE_PHOTOS = ['basketball1.png', 'messi5.jpg', 'messi5.jpg', 'motorcycle_left.png'];

const missing = [...new Set([...CASES.map((c) => c[0]), ...(args.fxanalysis ? STAGE_PHOTOS : [])])].filter((f) => !fs.existsSync(path.join(args.photos, f)));
if (missing.length) skipOrFail(`photographs missing in ${args.photos}: ${missing.join(' ')} (scripts/fetch-testdata.sh)`);
if (!fs.existsSync(args.fxmodel)) fail(`no ${args.fxmodel}`);

const started = performance.now();
const rt = await loadRuntime();
const work = args.work ?? fs.mkdtempSync(path.join(os.tmpdir(), 'xcheck-'));
fs.mkdirSync(work, { recursive: true });
const nets = {};
for (const [name, m] of Object.entries(MODELS)) {
  const bytes = m.pack ? packed(path.join(args.models, m.pack[0]), ...m.pack.slice(1))
    : new Uint8Array(fs.readFileSync(path.join(args.models, m.file)));
  const model = new Tflite(bytes);
  const cut = m.face || m.pose ? null : cutBeforeTransposeConv(model);
  if (m.pose) m.outputIndex = POSE_OUTPUTS[name].map((n) => {
    const k = model.outputs.findIndex((t) => model.tensors[t].name === n);
    if (k < 0) fail(`${name}: TFLite model has no output ${n}`);
    return k;
  });
  const net = rt.open(cut ? cut.bytes : model.b);
  const shape = net.inputs[0].shape.split(',').map(Number);
  if (shape.join() !== [1, m.h, m.w, 3].join()) fail(`${name}: TFLite input ${shape} is not 1,${m.h},${m.w},3`);
  nets[name] = { ...m, cut, net, featureTensor: cut ? engineFeatureTensor(name) : -1 };
}

let bad = 0;
const row = (label, figures, ok) => {
  if (!ok) ++bad;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${label.padEnd(42)} ${figures}`);
};
const e = (x) => x.toExponential(1);
for (const [photo, rect, names] of CASES) {
  const img = readPng(path.join(args.photos, photo));
  for (const name of names) {
    if (args.only && args.only !== name) continue;
    const n = nets[name];
    const where = rect === 'whole' ? [0, 0, img.w, img.h] : rect ?? centred(img, n.w, n.h);
    const input = prepare(img, where, n.w, n.h);
    const how = rect === 'whole' ? 'whole' : rect ? 'crop' : 'centre';
    const stem = path.join(work, `${path.parse(photo).name}-${how}-${name}`);
    writePng(`${stem}.png`, input);
    fxmodel('run', name, '--in', `${stem}.png`, '--raw', `${stem}.out.f32`);
    const ours = readF32(`${stem}.out.f32`);

    const x = n.net.inputs[0].data();
    for (let i = 0; i < n.w * n.h; ++i)
      for (let c = 0; c < 3; ++c) {
        const v = input.rgba[i * 4 + c];
        x[i * 3 + c] = n.face || n.signed ? Math.fround(Math.fround(v * Math.fround(2 / 255)) - 1) : Math.fround(v * Math.fround(1 / 255));
      }
    const theirs = n.net.run();
    const label = `${photo} ${how} ${name}`;

    if (n.pose) {
      let at = 0, ok = true;
      const figures = [];
      for (const k of n.outputIndex) {
        const t = theirs[k];
        const d = diff(ours.subarray(at, at + t.length), t);
        let extra = '';
        if (t.length === n.w * n.h) {  // segmentation logits: compared as probabilities
          const sig = (a) => a.map((v) => 1 / (1 + Math.exp(-v)));
          const a = sig(ours.subarray(at, at + t.length)), b = sig(t);
          const mk = mask(a, b), p = diff(a, b);
          extra = ` probabilities max ${e(p.max)} agree ${(100 * mk.agree).toFixed(3)}% person ${(100 * mk.ours).toFixed(2)}%`;
          ok &&= mk.agree >= TOL.maskAgree && p.max <= TOL.poseProbMaxAbs && d.rel <= TOL.poseLogitRelMax;
        } else if (t.length === 1) {  // presence, a probability
          ok &&= d.max <= TOL.probMaxAbs;
        } else {
          ok &&= d.rel <= TOL.featRelMax;
        }
        figures.push(`${t.length}: max ${e(d.max)} (rel ${e(d.rel)})${extra}`);
        at += t.length;
      }
      if (at !== ours.length) fail(`${label}: ours has ${ours.length} values, TFLite ${at}`);
      row(label, figures.join('; '), ok);
      continue;
    }

    if (n.face) {
      const [reg, score] = theirs;
      const d = diff(ours, [...reg, ...score]);
      const a = bestFace(ours.subarray(0, 896 * 16), ours.subarray(896 * 16));
      const b = bestFace(reg, score);
      const box = Math.max(...a.box.map((v, i) => Math.abs(v - b.box[i])));
      const ok = d.rel <= TOL.featRelMax && Math.abs(a.p - b.p) <= TOL.probMaxAbs &&
        (a.anchor === b.anchor ? box <= TOL.boxMaxAbs : Math.abs(a.p - b.p) <= TOL.probMaxAbs);
      row(label, `raw max ${e(d.max)} (rel ${e(d.rel)}) mean ${e(d.mean)}; best anchor ${a.anchor}/${b.anchor} ` +
        `p ${a.p.toFixed(6)}/${b.p.toFixed(6)} box diff ${e(box)} ` +
        `[${b.box.map((v) => v.toFixed(3)).join(' ')}]`, ok);
      continue;
    }

    // The tensor before the cut, then the whole network.
    const [, fh, fw] = n.cut.featureShape;
    fxmodel('run', name, '--in', `${stem}.png`, '--raw', `${stem}.feat.f32`, '--tensor', String(n.featureTensor));
    const ourFeat = readF32(`${stem}.feat.f32`);
    const f = diff(ourFeat, theirs[0]);
    const ref = tailInDouble(n.cut, theirs[0], fh, fw);
    const d = diff(ours, ref);
    const m = mask(ours, ref);
    // Our own tail on our own features: the engine's last two ops alone.
    const own = diff(ours, tailInDouble(n.cut, ourFeat, fh, fw));
    const ok = f.rel <= TOL.featRelMax && d.max <= TOL.probMaxAbs && m.agree >= TOL.maskAgree &&
      own.max <= TOL.probMaxAbs;
    row(label, `features max ${e(f.max)} (rel ${e(f.rel)}) mean ${e(f.mean)}; mask max ${e(d.max)} ` +
      `mean ${e(d.mean)} agree ${(100 * m.agree).toFixed(3)}% person ${(100 * m.ours).toFixed(2)}%/` +
      `${(100 * m.theirs).toFixed(2)}%; tail ${e(own.max)}`, ok);
  }
}
// ---------------------------------------------------------------- the stage
// The stage's post-processing of one frame's mask in float32, as the stage
// does it: smoothing with the previous frame's smoothed mask (none for the
// first frame of a size), then bytes rounded half away from zero, bottom row
// first. Returns the smoothed mask and the bytes.
const f32 = Math.fround;
function postProcess(net, previous, w, h) {
  const m = Float32Array.from(net);
  if (previous) {
    const k35 = f32(0.35), k65 = f32(0.65);
    for (let i = 0; i < m.length; ++i) {
      const v = m[i], p = previous[i];
      const a = f32(Math.abs(f32(f32(2 * v) - 1)));
      m[i] = f32(p + f32(f32(v - p) * f32(k35 + f32(k65 * a))));
    }
  }
  const bytes = new Uint8Array(w * h);
  for (let y = 0; y < h; ++y)
    for (let x = 0; x < w; ++x) {
      const v = m[y * w + x];
      bytes[(h - 1 - y) * w + x] = v > 0 ? (v < 1 ? Math.round(f32(v * 255)) : 255) : 0;
    }
  return { m, bytes };
}
// The stage's judgement of a cut: a 16-bin histogram of the frame's luma (the
// 64 brightness bins of the analysis, four to a bin) further from the last
// published frame's than 0.1 (half the L1 distance of the normalised
// histograms). The first frame after a cut is not smoothed with the previous.
function shotHistogram(rgba, w, h) {
  const bins = new Array(16).fill(0), k = f32(1 / 255);
  for (let i = 0; i < w * h; ++i) {
    const r = f32(rgba[i * 4] * k), g = f32(rgba[i * 4 + 1] * k), b = f32(rgba[i * 4 + 2] * k);
    const luma = f32(f32(f32(f32(0.2126) * r) + f32(f32(0.7152) * g)) + f32(f32(0.0722) * b));
    const scaled = f32(luma * 64);
    const bin = scaled > 0 ? Math.min(Math.trunc(scaled), 63) : 0;
    ++bins[bin >> 2];
  }
  return { bins, total: w * h };
}
function isCut(a, b) {
  if (!a || !b) return false;
  let sum = 0;
  for (let i = 0; i < 16; ++i) sum += Math.abs(a.bins[i] / a.total - b.bins[i] / b.total);
  return f32(sum * 0.5) > f32(0.1);
}
function byteFigures(a, b) {
  let max = 0, same = 0;
  for (let i = 0; i < a.length; ++i) {
    const d = Math.abs(a[i] - b[i]);
    max = Math.max(max, d);
    same += d === 0;
  }
  return { max, same: same / a.length };
}

if (args.fxanalysis && (!args.only || args.only === 'stage')) {
  if (!fs.existsSync(args.fxanalysis)) fail(`no ${args.fxanalysis}`);
  for (const h of [144, 256]) {
    const w = 256, name = h === 144 ? 'kPersonSeg144' : 'kPersonSeg256', n = nets[name];
    const dir = path.join(work, `stage-${h}`);
    fs.mkdirSync(dir, { recursive: true });
    const files = STAGE_PHOTOS.map((photo, k) => {
      const file = path.join(dir, `handoff-${k}.rgba`);
      execFileSync(args.fxanalysis, ['handoff', path.join(args.photos, photo), '--height', String(h), '--out', file],
        { stdio: ['ignore', 'pipe', 'pipe'] });
      return file;
    });
    const results = execFileSync(args.fxanalysis, ['run', '--height', String(h), '--out', dir, ...files],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim().split('\n');
    let oursPrev = null, theirsPrev = null, histPrev = null;
    STAGE_PHOTOS.forEach((photo, k) => {
      // TFLite on the hand-off bytes: rows flipped to top first, byte * (1/255).
      const rgba = fs.readFileSync(files[k]);
      const hist = shotHistogram(rgba, w, h);
      if (isCut(hist, histPrev)) oursPrev = theirsPrev = null;
      histPrev = hist;
      const x = n.net.inputs[0].data();
      for (let y = 0; y < h; ++y)
        for (let i = 0; i < w; ++i)
          for (let c = 0; c < 3; ++c) x[(y * w + i) * 3 + c] = f32(rgba[((h - 1 - y) * w + i) * 4 + c] * f32(1 / 255));
      const [, fh, fw] = n.cut.featureShape;
      const ref = tailInDouble(n.cut, n.net.run()[0], fh, fw);
      const ourNet = readF32(path.join(dir, `${k}.net.f32`));
      const ourBytes = new Uint8Array(fs.readFileSync(path.join(dir, `${k}.mask.u8`)));
      const d = diff(ourNet, ref), m = mask(ourNet, ref);
      // Our post-processing replayed here on our own network output must give
      // our bytes exactly; on TFLite's output, bytes within the tolerance.
      const own = postProcess(ourNet, oursPrev, w, h), theirs = postProcess(ref, theirsPrev, w, h);
      const exact = byteFigures(own.bytes, ourBytes), b = byteFigures(theirs.bytes, ourBytes);
      oursPrev = own.m;
      theirsPrev = theirs.m;
      const ok = d.max <= TOL.probMaxAbs && m.agree >= TOL.maskAgree && exact.max === 0 &&
        b.max <= TOL.byteMaxAbs && b.same >= TOL.byteAgree;
      row(`stage ${photo} 256x${h} frame ${k}`, `mask max ${e(d.max)} agree ${(100 * m.agree).toFixed(3)}% ` +
        `person ${(100 * m.ours).toFixed(2)}%/${(100 * m.theirs).toFixed(2)}%; bytes max ${b.max} ` +
        `same ${(100 * b.same).toFixed(3)}%; replay ${exact.max === 0 ? 'exact' : `differs by ${exact.max}`}`, ok);
      if (args.verbose) console.log(`     ${results[k]}`);
    });
  }
}

if (args.verbose) console.log(rt.log.join('\n'));
console.log(`xcheck: ${bad ? `${bad} case(s) out of tolerance` : 'all within tolerance'} ` +
  `(${((performance.now() - started) / 1000).toFixed(1)} s; ours/TFLite where two figures are given)`);
if (!args.work) fs.rmSync(work, { recursive: true, force: true });
process.exit(bad ? 1 : 0);
