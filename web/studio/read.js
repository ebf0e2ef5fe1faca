// Clips and animated pictures into the show's frames, each already on the
// 320x200 screen. A video's container is read by Mediabunny and its pictures
// decoded by the browser (WebCodecs' VideoDecoder), only those that the show
// frames show taken onto the screen, in a worker of the page's where it can
// (demux.js, worker.js), the screens moved to the page as they come; a video
// that no demuxer here reads goes through a <video> element played at its own
// speed; an animated GIF, WebP or PNG through WebCodecs' ImageDecoder. The pace and the frame times are
// celimport's, asked of the module.
import { screenOf, upright } from './decode.js';
import { decodeScreens, openClip, openInput } from './demux.js';
import { clipPace, commonMs, framesFor, frameTime, periodsForRate, placement, speedForPeriods } from './wasm.js';

function ascii(bytes, at, n) { return String.fromCharCode.apply(null, bytes.subarray(at, at + n)); }

// What the bytes hold: {kind: 'picture', type} for an animated GIF, WebP or
// PNG, {kind: 'video'} for a clip (one whose container Mediabunny reads, or
// one named as a video for the browser to play), or null for a still.
export async function sniff(bytes, name) {
  if (ascii(bytes, 0, 6) === 'GIF87a' || ascii(bytes, 0, 6) === 'GIF89a') return { kind: 'picture', type: 'image/gif' };
  if (ascii(bytes, 0, 4) === 'RIFF' && ascii(bytes, 8, 4) === 'WEBP') {
    // only an extended WebP with its animation chunk moves
    return ascii(bytes, 12, 4) === 'VP8X' && (bytes[20] & 2) ? { kind: 'picture', type: 'image/webp' } : null;
  }
  if (bytes[0] === 0x89 && ascii(bytes, 1, 3) === 'PNG') {
    // an animated PNG says so in its acTL chunk, before the first IDAT
    for (let at = 8; at + 8 <= bytes.length;) {
      const length = ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
      const type = ascii(bytes, at + 4, 4);
      if (type === 'acTL') return { kind: 'picture', type: 'image/png' };
      if (type === 'IDAT' || type === 'IEND') break;
      at += 12 + length;
    }
    return null;
  }
  const input = openInput(bytes);
  try {
    if ((await input.canRead()) && (await input.getPrimaryVideoTrack())) return { kind: 'video' };
  } catch (e) {
    // not a container that Mediabunny reads
  } finally {
    input.dispose();
  }
  return /\.(webm|mp4|m4v|mov|mkv|ogv|ogg|avi)$/i.test(name) ? { kind: 'video' } : null;
}

// Whether a picture moves: a GIF of one frame is a still for celpress's reader.
export async function moving(found, bytes) {
  if (!found || found.kind !== 'picture' || found.type !== 'image/gif') return !!found;
  if (typeof ImageDecoder === 'undefined') return false;
  const decoder = new ImageDecoder({ data: bytes, type: found.type });
  try {
    await decoder.tracks.ready;
    await decoder.completed;
    return decoder.tracks.selectedTrack.frameCount > 1;
  } catch (e) {
    return false;  // celpress's reader says what is wrong with it
  } finally {
    decoder.close();
  }
}

// The pace of a clip of the given rate into it: the periods a show frame
// lasts and the speed the show stores.
function paced(clip, rate) {
  clip.rate = rate > 0 ? rate : null;
  clip.periods = periodsForRate(rate);
  clip.speed = speedForPeriods(clip.periods);
}

// An animated picture through WebCodecs' ImageDecoder: the durations of its
// pictures give the pace (the most common one, as celimport takes it), and
// show frame k shows the last picture that began by the middle of its time.
async function readAnimation(clip, fit, progress) {
  if (typeof ImageDecoder === 'undefined') throw new Error('this browser has no ImageDecoder for animated pictures');
  const decoder = new ImageDecoder({ data: clip.bytes, type: clip.type });
  try {
    await decoder.tracks.ready;
    await decoder.completed;
    const count = decoder.tracks.selectedTrack.frameCount;
    const starts = [];
    const lengths = [];
    let at = 0;
    for (let i = 0; i < count; ++i) {
      const { image } = await decoder.decode({ frameIndex: i });
      const ms = Math.round((image.duration || 0) / 1000);
      image.close();
      starts.push(at);
      at += ms / 1000;
      lengths.push(ms / 1000);
    }
    const common = commonMs(lengths);
    const end = at > starts[starts.length - 1] ? at : starts[starts.length - 1] + common / 1000;
    paced(clip, common > 0 ? 1000 / common : 0);
    const total = framesFor(end, clip.periods);
    let shown = -1, screen = null, place = null;
    for (let k = 0; k < total && !clip.stopped; ++k) {
      const t = frameTime(k, clip.periods);
      let index = 0;
      while (index + 1 < starts.length && starts[index + 1] <= t) ++index;
      if (index !== shown) {
        const { image } = await decoder.decode({ frameIndex: index });
        if (!place) place = placement(image.displayWidth, image.displayHeight, fit);
        screen = screenOf(image, image.displayWidth, image.displayHeight, place, 0);
        image.close();
        shown = index;
      }
      clip.frames.push(screen);
      progress(k + 1, total);
    }
  } finally {
    decoder.close();
  }
}

// The decoding worker's script: the page's own (entry.js), started from a
// Blob URL of its text, as the page is one file that fetches nothing.
let workerText = null;
let workerUrl = null;

export function workerScript(text) {
  workerText = text;
}

// A clip opened in the decoding worker: {facts, screens, close, worker}, as
// onPage gives; {facts: null} when no demuxer or decoder there takes it; null
// when no worker can decode it here (the page then decodes it itself).
function inWorker(bytes) {
  if (!workerText || typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined') {
    return Promise.resolve(null);
  }
  let worker;
  try {
    if (!workerUrl) workerUrl = URL.createObjectURL(new Blob([workerText], { type: 'text/javascript' }));
    worker = new Worker(workerUrl);
  } catch (e) {
    return Promise.resolve(null);
  }
  let ended = false;
  const close = () => {
    ended = true;
    worker.onmessage = worker.onerror = null;
    worker.terminate();
  };
  const failure = (data) => new Error(data.message);
  return new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => {
      if (data.type === 'error') {
        close();
        reject(failure(data));
      } else if (data.type === 'unable' || !data.facts) {
        close();
        resolve(data.type === 'unable' ? null : { facts: null });
      } else {
        resolve({ facts: data.facts, screens, close, worker: true });
      }
    };
    // the worker's script did not run here
    worker.onerror = (e) => {
      e.preventDefault();
      close();
      resolve(null);
    };
    worker.postMessage({ type: 'open', bytes });
  });

  // The screens, as each screen comes out of the worker; the worker ends
  // when each says stop.
  function screens(times, place, each) {
    return new Promise((resolve, reject) => {
      let screen = null;
      worker.onmessage = ({ data }) => {
        if (ended) return;
        if (data.type === 'frame') {
          if (data.screen) screen = data.screen;
          let more = false;
          try {
            more = each(screen);
          } catch (e) {
            close();
            reject(e);
            return;
          }
          if (!more) {
            close();
            resolve();
          }
        } else if (data.type === 'done') {
          resolve();
        } else if (data.type === 'error') {
          close();
          reject(failure(data));
        }
      };
      worker.onerror = (e) => {
        e.preventDefault();
        close();
        reject(new Error('the decoding stopped: ' + (e.message || 'the worker failed')));
      };
      worker.postMessage({ type: 'decode', times, place });
    });
  }
}

// The same clip opened and decoded on the page's own thread.
async function onPage(bytes) {
  const clip = await openClip(bytes);
  if (!clip) return { facts: null };
  return { facts: clip.facts, screens: (times, place, each) => decodeScreens(clip, times, place, each),
           close: clip.close, worker: false };
}

// A video whose container Mediabunny reads, its pictures decoded by the
// browser's VideoDecoder, in the decoding worker where it can. The packets'
// times (their data left unread) give the pace and the frames; then only the
// pictures that the frames show are turned upright and put on the screen,
// each once. pacedAt(frames) is told the frames to come once the pace is known.
// False when no demuxer here reads it or the browser has no decoder for its
// codec.
async function readDemuxed(clip, fit, progress, pacedAt) {
  const source = (await inWorker(clip.bytes)) || (await onPage(clip.bytes));
  if (!source.facts) return false;
  try {
    const { starts, last, turn, width, height } = source.facts;
    const first = starts[0];
    const { rate, end } = clipPace(starts.map((t) => t - first), last);
    paced(clip, rate);
    clip.length = end;
    const total = framesFor(end, clip.periods);
    // the upright picture, as celimport turns it before fitting
    const place = placement(...upright(width, height, turn), fit);
    clip.turn = turn;
    clip.worker = source.worker;
    const times = [];
    for (let k = 0; k < total; ++k) times.push(first + frameTime(k, clip.periods));
    if (pacedAt) pacedAt(total);
    let k = 0;
    await source.screens(times, place, (screen) => {
      // a frame before the first picture shows the first one, when it comes
      if (screen) clip.frames.push(screen);
      progress(++k, total);
      return !clip.stopped;
    });
    if (!clip.frames.length) throw new Error('no picture of it was decoded');
    return true;
  } finally {
    source.close();
  }
}

function once(target, event) {
  return new Promise((resolve, reject) => {
    const ok = () => { target.removeEventListener('error', bad); resolve(); };
    const bad = () => { target.removeEventListener(event, ok); reject(new Error('the browser could not play it')); };
    target.addEventListener(event, ok, { once: true });
    target.addEventListener('error', bad, { once: true });
  });
}

// Show frame k shows the last picture that began by the middle of its time:
// the pictures come in order of their times to take(screen, seconds), then
// end().
function sampler(clip, total, progress) {
  let held = null, k = 0;
  const emit = () => {
    clip.frames.push(held);
    progress(++k, total);
  };
  return {
    // false once the show has all its frames
    take(screen, seconds) {
      while (held && k < total && frameTime(k, clip.periods) < seconds && !clip.stopped) emit();
      if (k >= total || clip.stopped) return false;
      held = screen;
      return true;
    },
    end() {
      while (held && k < total && !clip.stopped) emit();
    },
  };
}

// Any other video the browser plays, through a <video> element played muted
// at its own speed: each picture is taken as it is presented
// (requestVideoFrameCallback), with the time it shows. The pace is the most
// common gap between the first pictures taken.
async function readVideo(clip, fit, progress) {
  const video = document.createElement('video');
  if (!video.requestVideoFrameCallback) throw new Error('this browser cannot hand the page a video\'s pictures');
  const url = URL.createObjectURL(new Blob([clip.bytes], { type: clip.mime || '' }));
  try {
    video.muted = true;
    video.preload = 'auto';
    video.playsInline = true;
    video.style.cssText = 'position: fixed; left: 0; top: 0; width: 2px; height: 2px; opacity: 0; pointer-events: none';
    document.body.appendChild(video);
    video.src = url;
    await once(video, 'loadeddata');
    const duration = video.duration;
    if (!(duration > 0) || !Number.isFinite(duration)) throw new Error('the video does not say how long it is');
    // the element shows its pictures upright already
    const place = placement(video.videoWidth, video.videoHeight, fit);
    const grab = () => screenOf(video, video.videoWidth, video.videoHeight, place, 0);
    const PROBE = 12;  // pictures taken before the pace is known
    // the first picture, shown before playing: the first one presented may
    // already be the second (times are the element's, from 0)
    const early = [{ t: video.currentTime, screen: grab() }];
    let take = null;
    const start = () => {
      const { rate } = clipPace(early.map((e) => e.t - early[0].t), 0);
      paced(clip, rate);
      clip.length = duration;
      take = sampler(clip, framesFor(duration, clip.periods), progress);
      for (const e of early) take.take(e.screen, e.t);
      early.length = 0;
    };
    await new Promise((resolve, reject) => {
      const frame = (now, meta) => {
        if (clip.stopped) { video.pause(); resolve(); return; }
        const screen = grab();
        if (!take) {
          early.push({ t: meta.mediaTime, screen });
          if (early.length >= PROBE) start();
        } else if (!take.take(screen, meta.mediaTime)) {
          video.pause();
          resolve();
          return;
        }
        video.requestVideoFrameCallback(frame);
      };
      video.requestVideoFrameCallback(frame);
      video.addEventListener('ended', () => resolve(), { once: true });
      video.addEventListener('error', () => reject(new Error('the browser could not play it')), { once: true });
      video.play().catch(reject);
    });
    if (!take) start();
    take.end();
  } finally {
    video.removeAttribute('src');
    video.load();
    video.remove();
    URL.revokeObjectURL(url);
  }
}

// The clip's frames for the fit given; clip.reader says who read its
// container: 'mediabunny', 'video-element' or 'image-decoder'; clip.worker
// whether the decoding worker decoded it. pacedAt(frames), when given, is
// told the frames to come as soon as a demuxed clip's pace is known.
export async function readFrames(clip, fit, progress, pacedAt) {
  clip.worker = false;
  if (clip.kind === 'video') {
    clip.reader = 'mediabunny';
    if (!(await readDemuxed(clip, fit, progress, pacedAt))) {
      clip.reader = 'video-element';
      clip.turn = 0;
      await readVideo(clip, fit, progress);
    }
  } else {
    clip.reader = 'image-decoder';
    clip.turn = 0;
    await readAnimation(clip, fit, progress);
  }
}
