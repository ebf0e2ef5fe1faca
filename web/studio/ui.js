// What the page shows of the studio: the status line, the console, the list
// of pictures, and the show at a glance (a strip of its frames, a plot of
// its changes).
import { editNote } from './edit.js';
import { $, SHOW_NAME, studio } from './model.js';
import { periodMs } from './wasm.js';

// The console as a terminal shows it: a carriage return goes back to the
// start of the line, and what follows writes over it.
function terminal(text) {
  const lines = [];
  for (const line of text.split('\n')) {
    let shown = '';
    line.split('\r').forEach((p, i) => { shown = i === 0 ? p : p + shown.slice(p.length); });
    lines.push(shown.replace(/\s+$/, ''));
  }
  return lines.join('\n').replace(/^\n+/, '');
}

// remove(name): the user leaves a picture out
export function render(remove) {
  const { clip, cells, show, now } = studio;
  const status = $('studio-status');
  status.classList.toggle('error', now.status === 'error');
  const reading = clip && clip.reading;
  $('stop').hidden = !reading;
  if (reading) status.textContent = 'Reading ' + clip.name + ': frame ' + (clip.done || 0) + ' of ' +
    (clip.total || '?') + '\u2026';
  else if (now.status === 'compiling') status.textContent = 'Compiling ' + (clip ? clip.name : cells.size + ' pictures') + '\u2026';
  else if (now.status === 'error') status.textContent = now.message +
    (show.bytes ? ' \u2014 the show made before stays.' : '');
  else if (now.status === 'ready') status.textContent = show.cells + ' cells, ' + show.bytes.length + ' bytes, ' +
    show.speed + ' ms a frame, ' + (show.colour ? 'in colour.' : 'in greys.') + (clip && !clip.complete ? ' Reading was stopped: the frames read so far make the show.' : '');
  else status.textContent = 'Pick pictures or drop them on the page.';
  const pre = $('studio-console');
  pre.textContent = terminal(now.console);
  pre.scrollTop = pre.scrollHeight;  // the latest lines in sight
  $('save-anm').disabled = $('save-gif').disabled = $('save-webm').disabled = $('save-page').disabled = !show.bytes;
  editNote();
  $('glance').hidden = !show.bytes;
  const list = $('cell-list');
  list.textContent = '';
  const order = now.status === 'ready' ? show.names.slice(0, Math.min(show.names.length, cells.size)) : [];
  const names = clip ? [clip.name] : order.length === cells.size ? order : [...cells.keys()].sort();
  for (const name of names) {
    const li = document.createElement('li');
    li.textContent = name;
    const button = document.createElement('button');
    button.textContent = '\u00d7';
    button.title = 'Leave ' + name + ' out';
    button.addEventListener('click', () => remove(name));
    li.appendChild(button);
    list.appendChild(li);
  }
}

// --- the show at a glance -------------------------------------------------------

const STRIP_MOST = 48;                       // frames in the strip at most, evenly spaced
const THUMB_WIDTH = 96, THUMB_HEIGHT = 72;   // the screen at 4:3
const glance = { frames: [], strip: [], shown: 0, generation: 0, ready: Promise.resolve(null) };

export function glanceState() {
  return { frames: glance.frames.map((f) => ({ frame: f.frame, time: f.time, pairs: f.pairs, damaged: f.damaged })),
           strip: glance.strip.map((f) => f.frame), shown: glance.shown };
}

export function glanceReady() { return glance.ready.then(() => glanceState()); }

// The frames of the show made last as the player draws them: the pixel
// pairs that each changed (the first against the black screen of the mode
// set), and pictures of evenly spaced ones for the strip, kept as colour
// indices and colours (a second playing, so that a long show keeps no more).
export function look() {
  const mine = ++glance.generation;
  const files = [{ name: SHOW_NAME, bytes: studio.show.bytes }];
  const speed = parseInt($('speed').value, 10);
  const pace = Number.isFinite(speed) ? speed : 0;
  glance.ready = (async () => {
    const frames = [];
    let before = null;
    await window.celshow.frames(files, pace, (f) => {
      const now = f.indices;
      if (!before) before = new Uint8Array(now.length);
      let pairs = 0;
      for (let i = 0; i < now.length; i += 2) if (now[i] !== before[i] || now[i + 1] !== before[i + 1]) ++pairs;
      before.set(now);
      frames.push({ frame: f.frame, time: f.time, pairs, damaged: f.damaged });
    });
    if (mine !== glance.generation) return glance.ready;
    const used = Math.min(frames.length, STRIP_MOST);
    const picks = new Set();
    for (let c = 0; c < used; ++c) picks.add(used === 1 ? 1 : 1 + Math.round(c * (frames.length - 1) / (used - 1)));
    const strip = [];
    await window.celshow.frames(files, pace, (f) => {
      if (picks.has(f.frame)) {
        strip.push({ frame: f.frame, time: f.time, damaged: f.damaged, width: f.width, height: f.height,
                     indices: f.indices.slice(), colours: f.colours.slice() });
      }
    });
    if (mine !== glance.generation) return glance.ready;
    glance.frames = frames;
    glance.strip = strip;
    glance.shown = 0;
    drawStrip();
    drawPlot();
    return glanceState();
  })().catch((err) => {
    console.warn('the strip could not be made: ' + (err && err.message ? err.message : err));
    return null;
  });
  return glance.ready;
}

function drawStrip() {
  const list = $('strip');
  list.textContent = '';
  const picture = document.createElement('canvas');
  for (const f of glance.strip) {
    picture.width = f.width;
    picture.height = f.height;
    const pctx = picture.getContext('2d');
    const image = pctx.createImageData(f.width, f.height);
    const table = new Uint32Array(f.colours.slice(0, 4 * 256).buffer);
    const pixels = new Uint32Array(image.data.buffer);
    for (let i = 0; i < pixels.length; ++i) pixels[i] = table[f.indices[i]];
    pctx.putImageData(image, 0, 0);
    const thumb = document.createElement('canvas');
    thumb.width = THUMB_WIDTH;
    thumb.height = THUMB_HEIGHT;
    const tctx = thumb.getContext('2d');
    tctx.imageSmoothingEnabled = true;
    tctx.imageSmoothingQuality = 'high';
    tctx.drawImage(picture, 0, 0, THUMB_WIDTH, THUMB_HEIGHT);
    const button = document.createElement('button');
    button.dataset.frame = String(f.frame);
    button.title = 'Frame ' + f.frame + ' at ' + (f.time / 1000).toFixed(3) + ' s' + (f.damaged ? ' (damaged)' : '');
    if (f.damaged) button.classList.add('damaged');
    const label = document.createElement('span');
    label.textContent = String(f.frame);
    button.append(thumb, label);
    button.addEventListener('click', () => showFrame(f));
    const li = document.createElement('li');
    li.appendChild(button);
    list.appendChild(li);
  }
}

// Stops the show and shows one of its frames on the player's screen.
function showFrame(f) {
  glance.shown = f.frame;
  for (const b of $('strip').querySelectorAll('button')) b.classList.toggle('shown', b.dataset.frame === String(f.frame));
  drawPlot();
  return window.celshow.still({ width: f.width, height: f.height, indices: f.indices, colours: f.colours });
}

// Shows frame n of the strip on the player's screen.
export function showStripFrame(n) {
  const f = glance.strip.find((s) => s.frame === n);
  if (!f) return Promise.reject(new Error('frame ' + n + ' is not in the strip'));
  return showFrame(f);
}

// The pixel pairs that each frame changed, for as long as it stays; a
// damaged frame in red, the frame shown from the strip in white.
export function drawPlot() {
  const canvas = $('change-plot');
  const scale = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(canvas.clientWidth * scale));
  canvas.height = Math.max(1, Math.round(canvas.clientHeight * scale));
  const ctx = canvas.getContext('2d');
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  const w = canvas.clientWidth, h = canvas.clientHeight;
  ctx.clearRect(0, 0, w, h);
  const frames = glance.frames;
  if (!frames.length) return;
  const n = frames.length;
  const last = n > 1 ? frames[n - 1].time - frames[n - 2].time : periodMs();
  const length = frames[n - 1].time + last;
  const peak = frames.reduce((most, f) => Math.max(most, f.pairs), 1);
  const top = 14, bottom = h - 14;
  const X = (ms) => (w - 1) * ms / length;
  const Y = (pairs) => bottom - (bottom - top) * pairs / peak;
  const end = (i) => (i + 1 < n ? frames[i + 1].time : length);
  ctx.beginPath();
  ctx.moveTo(X(0), Y(0));
  frames.forEach((f, i) => { ctx.lineTo(X(f.time), Y(f.pairs)); ctx.lineTo(X(end(i)), Y(f.pairs)); });
  ctx.lineTo(X(length), Y(0));
  ctx.closePath();
  ctx.fillStyle = 'rgba(90, 140, 220, 0.35)';
  ctx.fill();
  ctx.beginPath();
  frames.forEach((f, i) => { ctx.lineTo(X(f.time), Y(f.pairs)); ctx.lineTo(X(end(i)), Y(f.pairs)); });
  ctx.strokeStyle = '#5b8fd9';
  ctx.lineWidth = 1.5;
  ctx.stroke();
  for (const f of frames) {
    const mark = f.damaged ? '#ff4040' : f.frame === glance.shown ? '#ffffff' : null;
    if (!mark) continue;
    ctx.fillStyle = mark;
    ctx.fillRect(Math.floor(X(f.time)), top, 2, bottom - top);
  }
  ctx.fillStyle = '#aaa';
  ctx.font = '10px sans-serif';
  ctx.textBaseline = 'top';
  ctx.fillText('pixel pairs changed per frame: at most ' + peak + ', ' + n + ' frames', 2, 1);
  ctx.textBaseline = 'bottom';
  ctx.textAlign = 'right';
  ctx.fillText((length / 1000).toFixed(2) + ' s', w - 2, h);
  ctx.textAlign = 'left';
  ctx.fillText('0', 2, h);
}
