// The compiler's module (celstudio.js and its WebAssembly): celpress's code,
// the show library and celimport's rules. Each compile runs in an instance of
// its own, as each run of celpress is a process of its own; one instance made
// at boot lives as long as the page and answers the questions of time: the
// retrace period, a clip's pace, the frames a clip fills.

let wasmModule = null;
let clock = null;
let hooksFor = () => ({});

export function base64Bytes(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// Compiles the module once; the clock's instance answers from then on. An
// instance calls the page through the hooks that hooks(decoded) makes (the
// scaler, the player's files, the pictures the browser decoded, a clip's
// frames).
export async function load(hooks) {
  hooksFor = hooks;
  wasmModule = await WebAssembly.compile(base64Bytes(window.CELSTUDIO.wasm));
  clock = await instance(() => {});
}

// A fresh instance of the compiler; its console goes to sink; decoded: the
// PNG and JPEG cells that the browser decoded for it.
export function instance(sink, decoded = []) {
  return window.CelstudioModule({
    studio: hooksFor(decoded),
    print: (text) => sink(text + '\n'),
    printErr: (text) => console.warn(text),
    instantiateWasm: (imports, done) => {
      WebAssembly.instantiate(wasmModule, imports).then((i) => done(i));
      return {};
    },
  });
}

// --- time on the screen, as celimport counts it -----------------------------
// A show frame lasts a whole number of retrace periods and shows the source
// as it is at the middle of that time: the show library's rules.

export function periodMs() { return clock._studio_period_ms(); }
export function stillsPace() { return clock._studio_stills_pace(); }
export function periodsForRate(fps) { return clock._studio_periods_for_rate(fps); }
export function periodsForSpeed(ms) { return clock._studio_periods_for_speed(ms); }
export function speedForPeriods(periods) { return clock._studio_speed_for_periods(periods); }
export function frameTime(k, periods) { return clock._studio_frame_time(k, periods); }
export function framesFor(seconds, periods) { return clock._studio_frames_for(seconds, periods); }
export function framesInOrder(count, pingpong) { return clock._studio_frames_in_order(count, pingpong ? 1 : 0); }

function withDoubles(values, call) {
  const at = clock._malloc(8 * Math.max(1, values.length) + 16);
  try {
    new Float64Array(clock.HEAPU8.buffer, at, values.length).set(values);
    return call(at, at + 8 * values.length);
  } finally {
    clock._free(at);
  }
}

// A clip's frame rate and end as celimport reads a video's: from its
// pictures' starts (seconds in order, the first at 0) and the last one's
// length (0 when the container does not say).
export function clipPace(starts, lastSeconds) {
  return withDoubles(starts, (at, out) => {
    clock._studio_clip_pace(at, starts.length, lastSeconds > 0 ? lastSeconds : 0, out);
    const [rate, end] = new Float64Array(clock.HEAPU8.buffer, out, 2);
    return { rate, end };
  });
}

// The most common of the lengths (seconds) by the millisecond; 0 for none.
export function commonMs(lengths) {
  return withDoubles(lengths, (at) => clock._studio_common_ms(at, lengths.length));
}

// Where a picture of width x height lands on the screen for the fit:
// [sx, sy, sw, sh, dx, dy, dw, dh], the part of it shown and where.
export function placement(width, height, fit) {
  const at = clock._malloc(32);
  const mode = clock.allocateUTF8(fit);
  const ok = clock._studio_place(width, height, mode, at);
  const place = ok ? Array.from(new Int32Array(clock.HEAPU8.buffer, at, 8)) : null;
  clock._free(at);
  clock._free(mode);
  if (!place) throw new Error('the clip has no pixels');
  return place;
}
