// The show made last in its other forms: the one-file page and the GIF, as
// celexport writes them, by celexport's own code in the compiler's module;
// and a WebM by the browser's encoder, put together by Mediabunny.
import { BufferTarget, EncodedAudioPacketSource, EncodedPacket, EncodedVideoPacketSource, Output,
         WebMOutputFormat } from 'mediabunny';

import { saved } from './edit.js';
import { $, SHOW_NAME, pacing, pacingOf, studio } from './model.js';
import { instance, periodMs, periodsForSpeed } from './wasm.js';

export function bytesBase64(bytes) {
  let raw = '';
  for (let i = 0; i < bytes.length; i += 0x8000) raw += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(raw);
}

// The one-file page of the show, as celexport writes it: at the speed typed,
// else at the show's stored pace.
export async function page() {
  const bytes = await saved();
  if (!bytes) return null;
  const inst = await instance(() => {});
  // the user's speed, else none: the page plays at the show's stored pace
  const speed = studio.chosenSpeed === null ? -1 : pacingOf(-1);
  const repeat = parseInt($('repeat').value, 10);
  const at = inst._malloc(bytes.length);
  inst.HEAPU8.set(bytes, at);
  const name = inst.allocateUTF8(SHOW_NAME);
  const text = inst._studio_page(name, at, bytes.length, speed, Number.isFinite(repeat) ? repeat : 0);
  return inst.HEAPU8.slice(text, text + inst._studio_page_length());
}

// The GIF of the show, as `celexport --speed S --repeat R` writes it: the
// speed the show plays at here and the repeat typed (once for none).
export async function gif() {
  const bytes = await saved();
  if (!bytes) return null;
  const inst = await instance(() => {});
  const repeat = parseInt($('repeat').value, 10);
  const at = inst._malloc(bytes.length);
  inst.HEAPU8.set(bytes, at);
  const code = inst._studio_gif(at, bytes.length, Math.max(0, pacing()),
                                Number.isFinite(repeat) && repeat > 0 ? repeat : 1);
  if (code !== 0) throw new Error('the GIF was not written: ' + inst.UTF8ToString(inst._studio_gif_message()));
  const gifAt = inst._studio_gif_bytes();
  return inst.HEAPU8.slice(gifAt, gifAt + inst._studio_gif_length());
}

const WEBM_WIDTH = 960, WEBM_HEIGHT = 720, WEBM_SCALE = 3;

// The WebM of the show made last, as celexport's WebM is made (960x720, each
// 5 rows of the screen as 6), at the pace it plays at here, through the
// browser's VideoEncoder, with the clip's sound (its Opus packets as they
// are) where the show keeps the clip's pace; null where the browser has no
// video encoder.
export async function webm() {
  const { show, clip } = studio;
  if (!show.bytes || typeof VideoEncoder === 'undefined') return null;
  let config = null;
  for (const codec of ['vp09.00.10.08', 'vp8']) {
    const c = { codec, width: WEBM_WIDTH, height: WEBM_HEIGHT, bitrate: 4000000, latencyMode: 'quality' };
    if ((await VideoEncoder.isConfigSupported(c)).supported) { config = c; break; }
  }
  if (!config) return null;
  const speed = Math.max(0, pacing());
  const periods = periodsForSpeed(speed);
  const packets = [];
  let failure = null;
  const encoder = new VideoEncoder({
    output: (chunk, meta) => packets.push({ packet: EncodedPacket.fromEncodedChunk(chunk), meta }),
    error: (e) => { failure = e; },
  });
  encoder.configure(config);
  // the screen's pictures as they come, each kept until the next one says how long it stayed
  const rgba = new Uint32Array(WEBM_WIDTH * WEBM_HEIGHT);
  const rows = [], columns = [];
  for (let y = 0; y < WEBM_HEIGHT; ++y) rows.push(Math.floor(y * 5 / (6 * WEBM_SCALE)));
  for (let x = 0; x < WEBM_WIDTH; ++x) columns.push(Math.floor(x / WEBM_SCALE));
  let lastKey = -Infinity, end = 0;
  // a picture of the screen (its colour indices and colours, as the show
  // keeps them) made at the video's size and handed to the encoder
  const put = (frame, untilMs) => {
    const table = new Uint32Array(frame.colours.buffer);
    for (let y = 0; y < WEBM_HEIGHT; ++y) {
      const from = rows[y] * 320, to = y * WEBM_WIDTH;
      for (let x = 0; x < WEBM_WIDTH; ++x) rgba[to + x] = table[frame.indices[from + columns[x]]];
    }
    const keyFrame = frame.ms - lastKey >= 2000;
    if (keyFrame) lastKey = frame.ms;
    const picture = new VideoFrame(rgba, { format: 'RGBX', codedWidth: WEBM_WIDTH, codedHeight: WEBM_HEIGHT,
                                           timestamp: Math.round(frame.ms * 1000),
                                           duration: Math.round((untilMs - frame.ms) * 1000) });
    encoder.encode(picture, { keyFrame });
    picture.close();
  };
  const pictures = [];
  await window.celshow.frames([{ name: SHOW_NAME, bytes: show.bytes }], speed, (f) => {
    pictures.push({ ms: f.time, indices: f.indices.slice(), colours: f.colours.slice(0, 4 * 256) });
    end = f.time + periods * periodMs();
  });
  for (let i = 0; i < pictures.length && !failure; ++i) {
    put(pictures[i], i + 1 < pictures.length ? pictures[i + 1].ms : end);
    pictures[i] = null;
    while (encoder.encodeQueueSize > 2 && !failure) {
      await new Promise((resolve) => encoder.addEventListener('dequeue', resolve, { once: true }));
    }
  }
  if (!failure) await encoder.flush().catch((e) => { failure = e; });
  encoder.close();
  if (failure) throw failure;

  const output = new Output({ format: new WebMOutputFormat(), target: new BufferTarget() });
  const video = new EncodedVideoPacketSource(config.codec === 'vp8' ? 'vp8' : 'vp9');
  output.addVideoTrack(video);
  const opus = show.sound && clip && clip.opus;
  const audio = opus ? new EncodedAudioPacketSource('opus') : null;
  if (audio) output.addAudioTrack(audio);
  await output.start();
  // the pictures and the sound that falls within them, in the order of their times
  const sound = opus ? opus.packets.filter((p) => p.timestamp * 1000 < end) : [];
  let v = 0, a = 0;
  while (v < packets.length || a < sound.length) {
    if (a >= sound.length || (v < packets.length && packets[v].packet.timestamp <= sound[a].timestamp)) {
      await video.add(packets[v].packet, v === 0 ? packets[v].meta : undefined);
      ++v;
    } else {
      await audio.add(sound[a], a === 0 ? opus.meta : undefined);
      ++a;
    }
  }
  video.close();
  if (audio) audio.close();
  await output.finalize();
  return new Uint8Array(output.target.buffer);
}

export function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

// The show made last in one of its forms, in base64 ('' before any), as the
// save area saves it (trimmed and reversed as asked; the WebM never).
export async function output(kind) {
  if (kind === 'anm') {
    const bytes = await saved();
    return bytes ? bytesBase64(bytes) : '';
  }
  if (kind === 'html' || kind === 'gif' || kind === 'webm') {
    const p = kind === 'html' ? await page() : kind === 'gif' ? await gif() : await webm();
    return p ? bytesBase64(p) : '';
  }
  throw new Error('output takes anm, gif, html or webm');
}
