// The studio: pictures in, a show out. The pictures are compiled by
// celpress's own code in WebAssembly (celstudio.js and its module, one
// instance per compile as one process per run of celpress); the show plays at
// once in the page's player (player.js) and can be saved as the animation
// file, as a one-file page, as a GIF or as a WebM. This module drives the
// others: the compile, the options, the page's controls and window.celstudio.
import { decodePicture, scale } from './decode.js';
import { editNote, saved } from './edit.js';
import { $, SHOW_NAME, pacingOf, state, studio } from './model.js';
import { moving, readFrames, sniff } from './read.js';
import { bytesBase64, download, gif, output, page, webm } from './save.js';
import { readSound } from './sound.js';
import { drawPlot, glanceReady, look, render as draw, showStripFrame } from './ui.js';
import { base64Bytes, framesInOrder, instance, load, periodMs, stillsPace } from './wasm.js';

const FITS = ['fit', 'fill', 'stretch'];
const TYPE_PNG = 7, TYPE_JPEG = 8;  // the file types that the browser decodes
const GREYS = ['luma', 'max'];  // or null: colour, as celimport makes it by default

// What the compile makes of the pictures' colours (studio.cpp's Look): the
// brightest channel's greys, the luminance's, or colour (the luminance's
// greys from grey pictures).
function colours() { return studio.grey === 'max' ? 0 : studio.grey === 'luma' ? 1 : 2; }

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// The text of a script of the page as it was written into it.
function scriptText(id) {
  return $(id).text.replace(/^\n/, '').replace(/\n$/, '');
}

// The player's files, as the compiler needs them to write a one-file page.
function asset(which) {
  if (which === 0) return new TextEncoder().encode(window.CELSTUDIO.page);
  if (which === 1) return new TextEncoder().encode(scriptText('player-js'));
  if (which === 2) return new TextEncoder().encode(scriptText('celshow-js'));
  return base64Bytes(window.CELSHOW_EMBED.wasm);
}

// What an instance of the compiler calls in the page.
function hooks(decoded) {
  return {
    scale,
    asset,
    decoded: (bytes) => decoded.find((d) => sameBytes(d.bytes, bytes)) || null,
    // transparent parts over black, as celimport lays them; celpress leaves the opacity out
    overBlack: studio.grey !== 'max',
    frame: (heap, index, out) => heap.set(studio.clip.frames[index], out),
  };
}

let generation = 0;
let settling = [];  // resolved when the compile under way (or the next) ends

function settle() {
  const s = settling;
  settling = [];
  s.forEach((done) => done(state()));
}

function render() { draw(leaveOut); }

function leaveOut(name) {
  if (studio.clip && studio.clip.name === name) studio.clip.stopped = true, studio.clip = null;
  studio.cells.delete(name);
  compile();
}

function settings() {
  return { pingpong: $('pingpong').checked, diff: $('diff').value.trim() || '0', fit: $('fit').value };
}

// Reads the clip's frames for the fit given (again when the fit changes),
// and, for a video, its sound as long as the frames read last.
async function readClip(clip, fit) {
  clip.frames = [];
  clip.stopped = false;
  clip.fit = fit;
  clip.reading = true;
  render();
  const soundFor = (frames) => readSound(clip.bytes, frames * clip.periods * periodMs() / 1000);
  // the sound read while the worker decodes the pictures, as long as the frames to come
  let early = null;
  try {
    await readFrames(clip, fit, (done, total) => {
      clip.done = done;
      clip.total = total;
      render();
    }, (frames) => {
      early = { frames, sound: soundFor(frames) };
      early.sound.catch(() => {});  // awaited below unless the frames come out fewer
    });
    clip.sound = null;
    clip.opus = null;
    if (clip.kind === 'video') {
      const sound = await (early && early.frames === clip.frames.length ? early.sound : soundFor(clip.frames.length));
      if (sound) {
        clip.sound = sound.ogg;
        clip.opus = sound.opus;
      }
    }
  } finally {
    clip.reading = false;
  }
  clip.complete = !clip.stopped;
}

// Compiles the pictures; a failure of the page itself (not of a picture) is
// reported as the compile's error, and what was made before stays.
function compile() {
  const mine = generation + 1;
  return compileNow().catch((err) => {
    if (mine !== generation) return state();
    studio.now.status = 'error';
    studio.now.message = 'The compile failed: ' + (err && err.message ? err.message : err);
    render();
    settle();
    return state();
  });
}

async function compileNow() {
  const mine = ++generation;
  const { show, now, cells } = studio;
  if (cells.size === 0 && !studio.clip) {
    show.bytes = null;
    show.cells = 0;
    show.names = [];
    now.status = 'empty';
    now.message = '';
    now.console = '';
    render();
    settle();
    return state();
  }
  now.status = 'compiling';
  now.message = '';
  render();
  let text = '';
  const decoded = [];
  const { pingpong, diff, fit } = settings();
  const clip = studio.clip;
  if (clip && (clip.fit !== fit || !clip.frames)) {
    await readClip(clip, fit);
    if (clip !== studio.clip) return state();
  }
  const inst = await instance((t) => { text += t; }, decoded);
  if (mine !== generation) return state();
  if (clip) return compileClip(inst, mine, () => text);
  const list = [...cells.values()];
  for (const cell of list) {
    const type = inst.ccall('studio_file_type', 'number', ['string'], [cell.name]);
    if (type === TYPE_PNG || type === TYPE_JPEG) {
      if (!cell.decoded) cell.decoded = await decodePicture(cell.bytes);
      decoded.push(cell.decoded);
    }
  }
  if (mine !== generation) return state();
  inst.FS.mkdir('/cells');
  for (const cell of list) inst.FS.writeFile('/cells/' + cell.name, cell.bytes);
  // the pace the show stores: the user's, else a second a picture
  const speed = pacingOf(stillsPace());
  let code;
  try {
    code = inst.ccall('studio_compile', 'number', ['number', 'string', 'string', 'number', 'number'],
                      [pingpong ? 1 : 0, diff, fit, colours(), speed]);
  } catch (e) {
    // the run ended the way celpress ends one (its box is on the console)
    if (!e || e.name !== 'ExitStatus') throw e;
    code = e.status;
  }
  now.console = text;
  if (code === 0) {
    show.bytes = inst.FS.readFile('/ANIMFILE.ANM');
    show.cells = inst._studio_cells();
    show.names = [];
    for (let i = 0; i < show.cells; ++i) show.names.push(inst.UTF8ToString(inst._studio_cell_name(i)));
    show.speed = stillsPace();
    show.sound = false;
    show.colour = inst._studio_colour() === 1;
    now.status = 'ready';
    render();
    await play();
  } else {
    const box = /FATAL ERROR \[\d+\]:  .*?(?=\s*\u2588)/.exec(text);
    const said = inst.UTF8ToString(inst._studio_message());
    now.status = 'error';
    now.message = said || (box ? box[0] : 'the compile stopped with code ' + code);
    render();
  }
  if (mine === generation) settle();
  return state();
}

// The clip's frames into a show, at the clip's pace.
async function compileClip(inst, mine, text) {
  const { show, now, clip } = studio;
  const { pingpong, diff } = settings();
  const count = clip.frames.length;
  const speed = pacingOf(clip.speed);
  // the sound goes with the clip's own pace: at another one it would not keep in step
  const sound = clip.sound && speed === clip.speed ? clip.sound : null;
  const at = sound ? inst._malloc(sound.length) : 0;
  if (sound) inst.HEAPU8.set(sound, at);
  // the length of what was read
  const length = Math.round(1000 * Math.min(clip.length || 0, count * clip.periods * periodMs() / 1000));
  let code;
  try {
    code = count ? inst.ccall('studio_compile_frames', 'number',
                              ['number', 'number', 'string', 'number', 'number', 'string', 'number', 'number', 'number'],
                              [count, pingpong ? 1 : 0, diff, colours(), speed, clip.name, length,
                               at, sound ? sound.length : 0]) : -1;
  } catch (e) {
    if (!e || e.name !== 'ExitStatus') throw e;
    code = e.status;
  }
  now.console = text();
  if (code === 0) {
    show.bytes = inst.FS.readFile('/ANIMFILE.ANM');
    show.cells = framesInOrder(count, pingpong);
    show.names = [clip.name];
    show.speed = clip.speed;
    show.sound = !!sound;
    show.colour = inst._studio_colour() === 1;
    now.status = 'ready';
    render();
    await play();
  } else {
    now.status = 'error';
    now.message = clip.name + ': ' + (count ? inst.UTF8ToString(inst._studio_message()) ||
      'the compile stopped with code ' + code : 'no frame was read');
    render();
  }
  if (mine === generation) settle();
  return state();
}

function play() {
  const { show } = studio;
  if (!show.bytes) return Promise.resolve();
  if (studio.chosenSpeed === null) $('speed').value = String(show.speed);
  look();
  return window.celshow.play([{ name: SHOW_NAME, bytes: show.bytes }]);
}

// A picture's name as a name in the compiler's folder: the last part of it,
// as a file of a script's making may hold what no file name on a disk holds.
function cellName(name) {
  const last = String(name).split('/').pop().replace(/\0/g, '_');
  return last === '' || last === '.' || last === '..' ? '_' + last : last;
}

async function addFiles(list) {
  const files = Array.from(list);
  if (!files.length) return state();
  const { now, cells } = studio;
  now.status = 'compiling';
  render();
  let read;
  try {
    read = await Promise.all(files.map(async (f) => ({ name: cellName(f.name), mime: f.type,
                                                       bytes: new Uint8Array(await f.arrayBuffer()) })));
    for (const f of read) {
      const found = await sniff(f.bytes, f.name);
      if (await moving(found, f.bytes)) Object.assign(f, found);
    }
  } catch (err) {
    now.status = 'error';
    now.message = 'A picture could not be read: ' + (err && err.message ? err.message : err);
    render();
    settle();
    return state();
  }
  // a clip is the show's only material, as for celimport
  const clips = read.filter((f) => f.kind);
  if (clips.length > 1 || (clips.length && read.length > 1)) {
    now.status = 'error';
    now.message = clips[0].name + ': a video or animated picture must be the only input';
    render();
    settle();
    return state();
  }
  if (studio.clip) studio.clip.stopped = true;
  if (clips.length) {
    cells.clear();
    studio.clip = Object.assign(clips[0], { frames: null });
  } else {
    studio.clip = null;
    for (const f of read) cells.set(f.name, f);
  }
  return compile();
}

// A save from the save area: the file, or the reason it was not made next to
// the fields. saving: the last one asked for by a button.
let saving = Promise.resolve();
async function saveAs(make, name, type) {
  const said = $('edit-message');
  try {
    const bytes = await make();
    said.textContent = '';
    if (bytes) download(bytes, name, type);
  } catch (err) {
    said.textContent = err && err.message ? err.message : String(err);
  }
}

function options(o) {
  o = o || {};
  let again = false;
  let replay = false;
  if ('fit' in o) {
    if (!FITS.includes(o.fit)) throw new Error('fit is one of ' + FITS.join(', '));
    $('fit').value = o.fit;
    again = true;
  }
  if ('pingpong' in o) { $('pingpong').checked = !!o.pingpong; again = true; }
  if ('diff' in o) { $('diff').value = String(o.diff); again = true; }
  if ('grey' in o) {
    const grey = o.grey === undefined ? null : o.grey;
    if (grey !== null && !GREYS.includes(grey)) throw new Error('grey is one of ' + GREYS.join(', ') + ', or null');
    studio.grey = grey;
    $('grey').value = studio.grey || 'colour';
    again = true;
  }
  if ('speed' in o) {
    // null: the material's pace again
    studio.chosenSpeed = o.speed === null || o.speed === undefined ? null : String(o.speed);
    if (studio.chosenSpeed !== null) $('speed').value = studio.chosenSpeed;
    // the speed is the pace the show stores: the show is made again
    again = true;
  }
  if ('repeat' in o) { $('repeat').value = o.repeat === null || o.repeat === undefined ? '' : String(o.repeat); replay = true; }
  if (again) return compile();
  if (replay && studio.show.bytes) return play().then(state);
  return Promise.resolve(state());
}

async function boot() {
  await load(hooks);
  studio.show.speed = stillsPace();
  await window.celshow.ready;
  $('stage').after($('glance'));  // the strip and the plot under the player
  if (window.ResizeObserver) new ResizeObserver(() => drawPlot()).observe($('change-plot'));
  $('caption').textContent = 'The show plays here once pictures are compiled. ' +
    'Esc ends the show; any other key plays it again.';
  $('cells').addEventListener('change', (e) => {
    addFiles(e.target.files).finally(() => { e.target.value = ''; });
  });
  // Pictures dropped anywhere on the page are cells, never a show for the player.
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    e.stopPropagation();
    document.body.classList.remove('dragging');
    if (e.dataTransfer && e.dataTransfer.files.length) addFiles(e.dataTransfer.files);
  }, true);
  window.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); }, true);
  window.addEventListener('dragleave', () => document.body.classList.remove('dragging'), true);
  $('clear').addEventListener('click', () => {
    if (studio.clip) studio.clip.stopped = true;
    studio.clip = null;
    studio.cells.clear();
    compile();
  });
  // a long clip stops being read: the frames read so far make the show
  $('stop').addEventListener('click', () => { if (studio.clip) studio.clip.stopped = true; });
  $('grey').addEventListener('change', () => {
    studio.grey = GREYS.includes($('grey').value) ? $('grey').value : null;
    compile();
  });
  for (const id of ['pingpong', 'diff', 'fit']) $(id).addEventListener('change', () => compile());
  // the speed is the pace the show stores: the show is made again
  $('speed').addEventListener('change', () => { studio.chosenSpeed = $('speed').value; compile(); });
  $('repeat').addEventListener('change', () => play());
  $('save-anm').addEventListener('click', () => { saving = saveAs(saved, SHOW_NAME, 'application/octet-stream'); });
  $('save-gif').addEventListener('click', () => { saving = saveAs(gif, 'ANIMFILE.GIF', 'image/gif'); });
  for (const id of ['edit-from', 'edit-to', 'edit-reverse']) {
    $(id).addEventListener('input', () => { $('edit-message').textContent = ''; editNote(); });
  }
  $('save-webm').hidden = typeof VideoEncoder === 'undefined';
  $('save-webm').addEventListener('click', async () => {
    try {
      const w = await webm();
      if (w) download(w, 'ANIMFILE.webm', 'video/webm');
    } catch (err) {
      studio.now.status = 'error';
      studio.now.message = 'The WebM was not written: ' + (err && err.message ? err.message : err);
      render();
    }
  });
  $('save-page').addEventListener('click', () => { saving = saveAs(page, 'ANIMFILE.html', 'text/html'); });
  render();
}

const api = {
  // {fit, pingpong, diff, grey ('luma', 'max', or null for colour, the
  // default), speed, repeat}: the show is made again; resolves with the state
  options,
  state,
  // the show made last, in base64 ('' before any): 'anm' the animation
  // file, 'gif' the GIF celexport writes of it, 'html' its one-file page,
  // 'webm' a video of it by the browser's encoder ('' without one)
  output: (kind) => output(kind || 'anm'),
  // the one-file page of it, in base64
  page: () => page().then((p) => (p ? bytesBase64(p) : '')),
  // resolves once the last save that a button asked for is done (or refused)
  saving: () => saving.then(() => true),
  // resolves with the state when the next compile ends
  next: () => new Promise((done) => settling.push(done)),
  // the show at a glance, once its strip and plot are drawn: {frames:
  // [{frame, time, pairs, damaged}], strip: [frame numbers], shown}
  glance: glanceReady,
  // shows frame n of the strip on the player's screen
  showFrame: showStripFrame,
};
// the studio on the page; in the decoding worker the same script is that worker (entry.js)
if (typeof document !== 'undefined') {
  api.ready = boot().catch((err) => {
    $('studio-status').textContent = 'The studio could not start: ' + err.message;
    throw err;
  });
  window.celstudio = api;
}
