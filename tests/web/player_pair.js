// The page that celhtml writes carries the browser player twice over:
// emscripten's loader (celshow.js) inline, and the player (celshow.wasm) in
// base64. Both must come from one link of the player: a loader from another
// link asks the module for imports and exports it does not have ("function
// import requires a callable"), and the page never starts. So this takes the
// pair out of a page that celhtml writes, loads it in node as the page does
// (player.js's instantiateWasm) and plays a one-frame show to its end through
// the loader's waits, on a clock of its own.
//   node player_pair.js CELHTML
'use strict';
const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const celhtml = process.argv[2];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'player-pair-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

// A run of four pixels, the end of the frame, the end of the show.
const tag = (t) => Buffer.from([t & 0xff, t >> 8]);
const kRunAt = 100;  // in pixel pairs
const kPixels = [7, 8, 9, 10];
const show = Buffer.concat([tag(0x3000), Buffer.from([kRunAt, 0, kPixels.length / 2, 0]), Buffer.from(kPixels),
                            tag(0x1000), tag(0x0000)]);
fs.writeFileSync(path.join(dir, 'show.anm'), show);
execFileSync(celhtml, [path.join(dir, 'show.anm'), path.join(dir, 'show.html')]);
const page = fs.readFileSync(path.join(dir, 'show.html'), 'utf8');

const wasm = /\n  wasm: "([A-Za-z0-9+/=]*)"/.exec(page);
assert.ok(wasm, 'the page holds the player in base64');
const scripts = [...page.matchAll(/<script>\n([\s\S]*?)\n<\/script>/g)].map((m) => m[1]);
const loaders = scripts.filter((s) => s.includes('var CelshowModule'));
assert.strictEqual(loaders.length, 1, 'the page holds one loader of the player');
const CelshowModule = new Function(loaders[0] + '\nreturn CelshowModule;')();

let now = 0;
let pending = null;
let status = null;
let frames = 0;
let printed = '';
const pc = {
  now: () => now,
  sleep: (when, key, wakeUp) => { pending = { when, wakeUp }; },
  passTime: () => false,  // every wait suspends the program, as the page's first ones do
  takeKey: () => -1,
  keyWaiting: () => false,
  frame: (pass, frame, result) => { if (result > 0) frames += 1; },
  ended: (s) => { status = s; },
  // a show without sound: the page's sound calls have nothing to do
  sound: () => {},
  soundPace: () => -1,
  soundPlay: () => {},
  soundStart: () => {},
  soundStop: () => {},
};

CelshowModule({
  pc,
  print: (text) => { printed += text + '\n'; },
  printErr: (text) => { printed += text + '\n'; },
  instantiateWasm: (imports, done) => {
    WebAssembly.instantiate(Buffer.from(wasm[1], 'base64'), imports)
        .then((r) => done(r.instance))
        .catch((e) => { console.error('the loader and the player do not fit:', e.message); process.exit(1); });
    return {};
  },
}).then((inst) => {
  assert.strictEqual(inst._web_screen_width(), 320);
  assert.strictEqual(inst._web_screen_height(), 200);
  inst.FS.writeFile('/show.anm', show);
  // FIRST leaves the graphics mode on with the last frame showing
  inst._web_main(inst.allocateUTF8(['celshow', '/show.anm', '0', 'FIRST'].join('\n')));
  // each wait of the program ends when the clock reaches it; a show that never
  // ended would stop waiting with nothing pending
  while (status === null && pending) {
    const p = pending;
    pending = null;
    now = Math.max(now, p.when);
    p.wakeUp();
  }
  assert.strictEqual(status, 0, 'celshow ended with status 0; it said: ' + printed);
  assert.strictEqual(frames, 1);
  assert.strictEqual(inst._web_mode(), 0x13);
  const vram = inst.HEAPU8.subarray(inst._web_vram(), inst._web_vram() + inst._web_vram_bytes());
  assert.deepStrictEqual([...vram.subarray(2 * kRunAt - 1, 2 * kRunAt + kPixels.length + 1)],
                         [0, ...kPixels, 0]);
  console.log('the page\'s loader and player fit and played the show');
}).catch((e) => { console.error(e); process.exit(1); });
