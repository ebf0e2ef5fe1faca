// The studio: pictures in, a show out. The pictures are compiled by
// celpress's own code in WebAssembly (celstudio.js and its module, one
// instance per compile as one process per run of celpress); the show plays at
// once in the page's player (player.js) and can be saved as the animation
// file or as a one-file page.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const data = window.CELSTUDIO;
  const FITS = ['fit', 'fill', 'stretch'];
  const TYPE_PNG = 7, TYPE_JPEG = 8;        // the file types that the browser decodes
  const LARGEST = 16384;                     // a side longer than this is not decoded
  const SHOW_NAME = 'ANIMFILE.ANM';          // celpress's default output name
  const GREYS = ['luma', 'max'];

  // --- time on the screen, as celimport counts it -----------------------------
  // A show frame lasts a whole number of retrace periods and shows the source
  // as it is at the middle of that time: the show library's rules, asked of an
  // instance of the compiler that lives as long as the page (made at boot).
  let clock = null;
  let PERIOD_MS = NaN;                       // a retrace period
  let STILL_SPEED = NaN;                     // the pace of pictures given one by one, as from celimport
  function periodsForRate(fps) { return clock._studio_periods_for_rate(fps); }
  function periodsForSpeed(ms) { return clock._studio_periods_for_speed(ms); }
  function speedForPeriods(periods) { return clock._studio_speed_for_periods(periods); }
  function frameTime(k, periods) { return clock._studio_frame_time(k, periods); }
  function framesFor(seconds, periods) { return clock._studio_frames_for(seconds, periods); }
  function framesInOrder(count, pingpong) { return clock._studio_frames_in_order(count, pingpong ? 1 : 0); }

  function base64Bytes(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  function bytesBase64(bytes) {
    let raw = '';
    for (let i = 0; i < bytes.length; i += 0x8000) raw += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(raw);
  }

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
    if (which === 0) return new TextEncoder().encode(data.page);
    if (which === 1) return new TextEncoder().encode(scriptText('player-js'));
    if (which === 2) return new TextEncoder().encode(scriptText('celshow-js'));
    return base64Bytes(window.CELSHOW_EMBED.wasm);
  }

  // The console as a terminal shows it: a carriage return goes back to the
  // start of the line, and what follows writes over it.
  function terminal(text) {
    const lines = [];
    for (const line of text.split('\n')) {
      let shown = '';
      for (const piece of line.split('\r').map((p, i) => [p, i])) {
        const [p, i] = piece;
        shown = i === 0 ? p : p + shown.slice(p.length);
      }
      lines.push(shown.replace(/\s+$/, ''));
    }
    return lines.join('\n').replace(/^\n+/, '');
  }

  // --- decoding and scaling by the browser ------------------------------------

  async function decodePicture(bytes) {
    try {
      const bitmap = await createImageBitmap(new Blob([bytes]),
        { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const { width, height } = bitmap;
      if (width > LARGEST || height > LARGEST) {
        bitmap.close();
        return { bytes, error: width + 'x' + height + ' is larger than the page decodes (' + LARGEST + ' pixels a side)' };
      }
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      bitmap.close();
      return { bytes, width, height, rgba: ctx.getImageData(0, 0, width, height).data };
    } catch (e) {
      return { bytes, error: 'the browser could not decode it (' + (e && e.message ? e.message : e) + ')' };
    }
  }

  function scale(heap, rgb, width, height, source, screen, out) {
    const from = document.createElement('canvas');
    from.width = width;
    from.height = height;
    const fctx = from.getContext('2d');
    const picture = fctx.createImageData(width, height);
    const px = picture.data;
    for (let i = 0, o = rgb; i < px.length; i += 4, o += 3) {
      px[i] = heap[o];
      px[i + 1] = heap[o + 1];
      px[i + 2] = heap[o + 2];
      px[i + 3] = 255;
    }
    fctx.putImageData(picture, 0, 0);
    const to = document.createElement('canvas');
    to.width = 320;
    to.height = 200;
    const tctx = to.getContext('2d');
    tctx.fillStyle = '#000';
    tctx.fillRect(0, 0, to.width, to.height);
    tctx.imageSmoothingEnabled = true;
    tctx.imageSmoothingQuality = 'high';
    tctx.drawImage(from, source[0], source[1], source[2], source[3], screen[0], screen[1], screen[2], screen[3]);
    const shown = tctx.getImageData(0, 0, to.width, to.height).data;
    for (let i = 0, o = out; i < shown.length; i += 4, o += 3) {
      heap[o] = shown[i];
      heap[o + 1] = shown[i + 1];
      heap[o + 2] = shown[i + 2];
    }
  }

  // --- clips and animated pictures --------------------------------------------
  // One video, or one picture of several frames, is read by the browser's own
  // decoders into the show's frames, each already on the 320x200 screen.

  function ascii(bytes, at, n) { return String.fromCharCode.apply(null, bytes.subarray(at, at + n)); }

  // What the bytes hold, by their first bytes: 'gif', 'webp' or 'png' with
  // their animation, 'video', or null for anything else.
  function sniff(bytes, name) {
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
    if ((bytes[0] === 0x1a && bytes[1] === 0x45 && bytes[2] === 0xdf && bytes[3] === 0xa3) ||
        ascii(bytes, 4, 4) === 'ftyp' || ascii(bytes, 0, 4) === 'OggS' ||
        /\.(webm|mp4|m4v|mov|mkv|ogv|ogg|avi)$/i.test(name)) return { kind: 'video' };
    return null;
  }

  // The weights of an area filter along one side: every source pixel that a
  // screen pixel covers, by how much of it is covered.
  function areaTaps(from, count, to) {
    const taps = [];
    const step = count / to;
    for (let i = 0; i < to; ++i) {
      const a = i * step, b = (i + 1) * step;
      const row = [];
      for (let j = Math.floor(a); j < Math.min(Math.ceil(b), count); ++j) {
        const w = Math.min(b, j + 1) - Math.max(a, j);
        if (w > 0) row.push(from + j, w / step);
      }
      taps.push(row);
    }
    return taps;
  }

  // The screen of a frame: the part of the source that fit.h shows, laid
  // over black at its own size (as celimport's background), then scaled into
  // its place on the 320x200 screen: averaged over the area each screen pixel
  // covers when shrinking, as celimport shrinks, and by the canvas when
  // enlarging.
  function onScreen(source, width, height, place) {
    const [sx, sy, sw, sh, dx, dy, dw, dh] = place;
    const rgb = new Uint8Array(320 * 200 * 3);
    const shrink = dw <= sw && dh <= sh;
    const canvas = document.createElement('canvas');
    canvas.width = shrink ? width : 320;
    canvas.height = shrink ? height : 200;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    if (!shrink) {
      ctx.drawImage(source, sx, sy, sw, sh, dx, dy, dw, dh);
      const px = ctx.getImageData(0, 0, 320, 200).data;
      for (let i = 0, o = 0; i < px.length; i += 4, o += 3) {
        rgb[o] = px[i];
        rgb[o + 1] = px[i + 1];
        rgb[o + 2] = px[i + 2];
      }
      return rgb;
    }
    ctx.drawImage(source, 0, 0, width, height);
    const px = ctx.getImageData(sx, sy, sw, sh).data;
    // across, then down
    const across = new Float32Array(dw * sh * 3);
    const columns = areaTaps(0, sw, dw);
    for (let y = 0; y < sh; ++y) {
      for (let x = 0; x < dw; ++x) {
        const taps = columns[x];
        let r = 0, g = 0, b = 0;
        for (let t = 0; t < taps.length; t += 2) {
          const i = (y * sw + taps[t]) * 4, w = taps[t + 1];
          r += px[i] * w;
          g += px[i + 1] * w;
          b += px[i + 2] * w;
        }
        const o = (y * dw + x) * 3;
        across[o] = r;
        across[o + 1] = g;
        across[o + 2] = b;
      }
    }
    const rows = areaTaps(0, sh, dh);
    for (let y = 0; y < dh; ++y) {
      const taps = rows[y];
      for (let x = 0; x < dw; ++x) {
        let r = 0, g = 0, b = 0;
        for (let t = 0; t < taps.length; t += 2) {
          const i = (taps[t] * dw + x) * 3, w = taps[t + 1];
          r += across[i] * w;
          g += across[i + 1] * w;
          b += across[i + 2] * w;
        }
        const o = ((dy + y) * 320 + dx + x) * 3;
        rgb[o] = Math.min(255, Math.round(r));
        rgb[o + 1] = Math.min(255, Math.round(g));
        rgb[o + 2] = Math.min(255, Math.round(b));
      }
    }
    return rgb;
  }

  async function placement(width, height, fit) {
    const inst = await instance(() => {}, []);
    const at = inst._malloc(32);
    const mode = inst.allocateUTF8(fit);
    const ok = inst._studio_place(width, height, mode, at);
    const place = ok ? Array.from(new Int32Array(inst.HEAPU8.buffer, at, 8)) : null;
    inst._free(at);
    inst._free(mode);
    if (!place) throw new Error('the clip has no pixels');
    return place;
  }

  // Where a clip's reading stands, for the status line.
  function progress(clip, done, total) {
    clip.done = done;
    clip.total = total;
    render();
  }

  // An animated picture through WebCodecs' ImageDecoder: the durations of its
  // pictures give the pace (the most common one, as celimport takes it), and
  // show frame k shows the last picture that began by the middle of its time.
  async function readAnimation(clip, fit) {
    if (typeof ImageDecoder === 'undefined') throw new Error('this browser has no ImageDecoder for animated pictures');
    const decoder = new ImageDecoder({ data: clip.bytes, type: clip.type });
    try {
      await decoder.tracks.ready;
      await decoder.completed;
      const count = decoder.tracks.selectedTrack.frameCount;
      const starts = [];
      const tally = new Map();
      let at = 0;
      for (let i = 0; i < count; ++i) {
        const { image } = await decoder.decode({ frameIndex: i });
        const ms = Math.round((image.duration || 0) / 1000);
        image.close();
        starts.push(at);
        at += ms / 1000;
        if (ms > 0) tally.set(ms, (tally.get(ms) || 0) + 1);
      }
      let common = 0, most = 0;
      for (const [ms, n] of [...tally].sort((a, b) => a[0] - b[0])) if (n > most) { common = ms; most = n; }
      const end = at > starts[starts.length - 1] ? at : starts[starts.length - 1] + common / 1000;
      clip.periods = periodsForRate(common > 0 ? 1000 / common : 0);
      clip.speed = speedForPeriods(clip.periods);
      clip.rate = common > 0 ? 1000 / common : null;
      const total = framesFor(end, clip.periods);
      let shown = -1, screen = null, place = null;
      for (let k = 0; k < total && !clip.stopped; ++k) {
        const t = frameTime(k, clip.periods);
        let index = 0;
        while (index + 1 < starts.length && starts[index + 1] <= t) ++index;
        if (index !== shown) {
          const { image } = await decoder.decode({ frameIndex: index });
          if (!place) place = await placement(image.displayWidth, image.displayHeight, fit);
          screen = onScreen(image, image.displayWidth, image.displayHeight, place);
          image.close();
          shown = index;
        }
        clip.frames.push(screen);
        progress(clip, k + 1, total);
      }
    } finally {
      decoder.close();
    }
  }

  // --- videos ----------------------------------------------------------------
  // A WebM (or Matroska) or MP4 file is taken apart here, which is no
  // codec: its video samples go to the browser's own decoder through
  // WebCodecs, each with its time. Any other video the browser plays goes
  // through a <video> element, played and taken picture by picture as each
  // is presented.

  const EBML_MASTERS = new Set([0x18538067, 0x1549A966, 0x1654AE6B, 0xAE, 0xE0, 0x55B0, 0x1F43B675]);

  // A variable-length number of EBML at at: [value, length], the marker bit
  // kept for an element's id; an unknown size is -1.
  function vint(bytes, at, id) {
    const first = bytes[at];
    if (first === undefined || first === 0) return null;
    let length = 1;
    while (!(first & (0x80 >> (length - 1)))) ++length;
    if (at + length > bytes.length) return null;
    let value = id ? first : first & (0xff >> length);
    let ones = value === (0xff >> length);
    for (let i = 1; i < length; ++i) {
      value = value * 256 + bytes[at + i];
      if (bytes[at + i] !== 0xff) ones = false;
    }
    return [!id && ones ? -1 : value, length];
  }

  function uintOf(bytes, at, size) {
    let v = 0;
    for (let i = 0; i < size; ++i) v = v * 256 + bytes[at + i];
    return v;
  }

  function floatOf(bytes, at, size) {
    const view = new DataView(bytes.buffer, bytes.byteOffset + at, size);
    return size === 4 ? view.getFloat32(0) : size === 8 ? view.getFloat64(0) : 0;
  }

  // The tracks and the blocks of a WebM file: {scale (ns a tick), tracks:
  // [{number, type, codec, private, width, height, frameNs, matrix, range}]
  // (the matrix and range by their numbers in the file, 2 and 0 for none
  // said), blocks: [{track,
  // ns, key, data, durationNs}]}. What the file ends inside is left out.
  function demuxWebm(bytes) {
    const out = { scale: 1000000, tracks: [], blocks: [], durationTicks: 0 };
    let cluster = 0;
    const block = (at, end, key, durationTicks) => {
      const track = vint(bytes, at, false);
      if (!track || at + track[1] + 3 > end) return;
      const p = at + track[1];
      const rel = (bytes[p] << 24 >> 16) | bytes[p + 1];
      const flags = bytes[p + 2];
      if (flags & 0x06) return;  // laced: sound, which the page decodes whole
      out.blocks.push({ track: track[0], ticks: cluster + rel, key: key === null ? !!(flags & 0x80) : key,
                        data: bytes.subarray(p + 3, end), durationTicks });
    };
    for (let at = 0; at < bytes.length;) {
      const id = vint(bytes, at, true);
      if (!id) break;
      const size = vint(bytes, at + id[1], false);
      if (!size) break;
      const start = at + id[1] + size[1];
      const end = size[0] < 0 ? bytes.length : Math.min(bytes.length, start + size[0]);
      const tag = id[0];
      if (EBML_MASTERS.has(tag)) {
        if (tag === 0xAE) {
          out.tracks.push({ number: 0, type: 0, codec: '', private: null, width: 0, height: 0, frameNs: 0,
                            matrix: 2, range: 0 });
        }
        at = start;
        continue;
      }
      if (size[0] < 0 || start + size[0] > bytes.length) break;
      const track = out.tracks[out.tracks.length - 1];
      switch (tag) {
        case 0x2AD7B1: out.scale = uintOf(bytes, start, size[0]); break;
        case 0x4489: out.durationTicks = floatOf(bytes, start, size[0]); break;
        case 0xD7: if (track) track.number = uintOf(bytes, start, size[0]); break;
        case 0x83: if (track) track.type = uintOf(bytes, start, size[0]); break;
        case 0x86: if (track) track.codec = ascii(bytes, start, size[0]).replace(/\0+$/, ''); break;
        case 0x63A2: if (track) track.private = bytes.slice(start, end); break;
        case 0x23E383: if (track) track.frameNs = uintOf(bytes, start, size[0]); break;
        case 0xB0: if (track) track.width = uintOf(bytes, start, size[0]); break;
        case 0xBA: if (track) track.height = uintOf(bytes, start, size[0]); break;
        case 0x55B1: if (track) track.matrix = uintOf(bytes, start, size[0]); break;
        case 0x55B9: if (track) track.range = uintOf(bytes, start, size[0]); break;
        case 0xE7: cluster = uintOf(bytes, start, size[0]); break;
        case 0xA3: block(start, end, null, 0); break;
        case 0xA0: {
          // a block group: its block, a key picture unless it refers to another
          let inner = null, key = true, duration = 0;
          for (let q = start; q < end;) {
            const cid = vint(bytes, q, true);
            const csize = cid && vint(bytes, q + cid[1], false);
            if (!csize || csize[0] < 0) break;
            const cstart = q + cid[1] + csize[1];
            if (cid[0] === 0xA1) inner = [cstart, Math.min(end, cstart + csize[0])];
            else if (cid[0] === 0xFB) key = false;
            else if (cid[0] === 0x9B) duration = uintOf(bytes, cstart, csize[0]);
            q = cstart + csize[0];
          }
          if (inner) block(inner[0], inner[1], key, duration);
          break;
        }
        default: break;
      }
      at = end;
    }
    for (const t of out.tracks) t.frameNs = t.frameNs || 0;
    return out;
  }

  function hex2(v) { return (v < 16 ? '0' : '') + v.toString(16); }

  // The decoder's configuration of a WebM video track, or null.
  function videoConfig(track) {
    const config = { codedWidth: track.width, codedHeight: track.height };
    if (track.codec === 'V_VP8') config.codec = 'vp8';
    else if (track.codec === 'V_VP9') config.codec = 'vp09.00.10.08';
    else if (track.codec === 'V_AV1') {
      config.codec = 'av01.0.04M.08';
      if (track.private) config.description = track.private;
    } else if (track.codec === 'V_MPEG4/ISO/AVC' && track.private && track.private.length > 4) {
      const p = track.private;
      config.codec = 'avc1.' + hex2(p[1]) + hex2(p[2]) + hex2(p[3]);
      config.description = p;
    } else return null;
    return config;
  }

  // The pictures' starts (seconds from the first) and the last one's length
  // as a timeline: the pace from the most common gap between two pictures (by
  // the millisecond), and the end of the last picture, as celimport reads a video.
  function timeline(starts, lastSeconds) {
    const tally = new Map();
    for (let i = 0; i + 1 < starts.length; ++i) {
      const ms = Math.round((starts[i + 1] - starts[i]) * 1000);
      if (ms > 0 && ms < 86400e3) tally.set(ms, (tally.get(ms) || 0) + 1);
    }
    let common = 0, most = 0;
    for (const [ms, n] of [...tally].sort((x, y) => x[0] - y[0])) if (n > most) { common = ms; most = n; }
    const last = lastSeconds > 0 ? lastSeconds : common / 1000;
    let rate = common > 0 ? 1000 / common : 0;
    if (rate === 0 && last > 0 && starts.length > 1) rate = 1 / last;
    return { rate, end: starts[starts.length - 1] + last };
  }

  // Show frame k shows the last picture that began by the middle of its
  // time: the pictures come in order of their times to take(picture,
  // seconds, release), then end(); toScreen makes a picture's screen when a
  // frame first shows it.
  function sampler(clip, total, toScreen) {
    let held = null, screen = null, k = 0;
    const emit = async () => {
      if (!screen) screen = await toScreen(held.picture);
      clip.frames.push(screen);
      ++k;
      progress(clip, k, total);
    };
    return {
      // false once the show has all its frames
      async take(picture, seconds, release) {
        while (held && k < total && frameTime(k, clip.periods) < seconds && !clip.stopped) await emit();
        if (k >= total || clip.stopped) {
          release(picture);
          return false;
        }
        if (held) held.release(held.picture);
        held = { picture, release };
        screen = null;
        return true;
      },
      async end() {
        while (held && k < total && !clip.stopped) await emit();
        if (held) held.release(held.picture);
        held = null;
      },
    };
  }

  // The colours of a decoded picture as celimport's scaler takes them: its
  // planes of luma and chroma through the matrix that the file names (BT.601
  // when it names none, whatever the browser guesses) and the range it says
  // (limited unless full), each chroma sample spread over the pixels it
  // covers. Null for a layout of planes not known here (the browser then
  // draws it itself).
  async function frameCanvas(frame, track) {
    const formats = { I420: [2, 2, false], I420A: [2, 2, false], I422: [2, 1, false], I444: [1, 1, false],
                      NV12: [2, 2, true] };
    const f = formats[frame.format];
    if (!f) return null;
    const [sx, sy, interleaved] = f;
    const width = frame.visibleRect ? frame.visibleRect.width : frame.codedWidth;
    const height = frame.visibleRect ? frame.visibleRect.height : frame.codedHeight;
    const buffer = new Uint8Array(frame.allocationSize());
    const layout = await frame.copyTo(buffer);
    // MatrixCoefficients: 1 BT.709, 9 BT.2020; Range: 2 full
    const [kr, kb] = track.matrix === 1 ? [0.2126, 0.0722] : track.matrix === 9 ? [0.2627, 0.0593] : [0.299, 0.114];
    const kg = 1 - kr - kb;
    const full = track.range === 2;
    const ys = full ? 1 : 255 / 219, cs = full ? 1 : 255 / 224, y0 = full ? 0 : 16;
    const rv = 2 * (1 - kr) * cs, bu = 2 * (1 - kb) * cs;
    const gu = 2 * kb * (1 - kb) / kg * cs, gv = 2 * kr * (1 - kr) / kg * cs;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    const image = ctx.createImageData(width, height);
    const px = image.data;
    const [Y, U, V] = layout;
    for (let y = 0; y < height; ++y) {
      const yRow = Y.offset + y * Y.stride;
      const cy = Math.floor(y / sy);
      for (let x = 0; x < width; ++x) {
        const cx = Math.floor(x / sx);
        let u, v;
        if (interleaved) {
          const at = U.offset + cy * U.stride + 2 * cx;
          u = buffer[at] - 128;
          v = buffer[at + 1] - 128;
        } else {
          u = buffer[U.offset + cy * U.stride + cx] - 128;
          v = buffer[V.offset + cy * V.stride + cx] - 128;
        }
        const l = (buffer[yRow + x] - y0) * ys;
        const o = 4 * (y * width + x);
        px[o] = l + rv * v;          // the array clamps and rounds
        px[o + 1] = l - gu * u - gv * v;
        px[o + 2] = l + bu * u;
        px[o + 3] = 255;
      }
    }
    ctx.putImageData(image, 0, 0);
    return canvas;
  }

  // The video track of a WebM file in the decoder's terms: {track: {width,
  // height, matrix, range}, config, samples: [{us, key, data}] in the order
  // they are decoded, lastUs: the last picture's length}; null for none.
  function webmVideo(bytes) {
    if (!(bytes[0] === 0x1a && bytes[1] === 0x45)) return null;
    const file = demuxWebm(bytes);
    const track = file.tracks.find((t) => t.type === 1);
    if (!track) return null;
    const config = videoConfig(track);
    const blocks = file.blocks.filter((b) => b.track === track.number);
    if (!config || !blocks.length) return null;
    const us = (ticks) => ticks * file.scale / 1000;
    const last = blocks.reduce((m, b) => (b.ticks >= m.ticks ? b : m), blocks[0]);
    return { track, config, samples: blocks.map((b) => ({ us: us(b.ticks), key: b.key, data: b.data })),
             lastUs: last.durationTicks ? us(last.durationTicks) : track.frameNs / 1000 };
  }

  // The boxes of an MP4 (ISO base media) file inside [at, end): type -> [start, end) of each one's body.
  function boxes(bytes, at, end) {
    const found = [];
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
    while (at + 8 <= end) {
      let size = view.getUint32(at);
      const type = ascii(bytes, at + 4, 4);
      let body = at + 8;
      if (size === 1) {
        if (at + 16 > end) break;
        size = view.getUint32(at + 8) * 0x100000000 + view.getUint32(at + 12);
        body = at + 16;
      } else if (size === 0) {
        size = end - at;
      }
      if (size < body - at || at + size > end) break;
      found.push({ type, body, end: at + size });
      at += size;
    }
    return found;
  }

  // The first video track of an MP4 file, as webmVideo gives a WebM's; null
  // for none, for a fragmented file, or for a codec not handled here.
  function mp4Video(bytes) {
    if (ascii(bytes, 4, 4) !== 'ftyp') return null;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
    const child = (box, type) => box && boxes(bytes, box.body, box.end).find((b) => b.type === type);
    const moov = boxes(bytes, 0, bytes.length).find((b) => b.type === 'moov');
    if (!moov || child(moov, 'mvex')) return null;
    for (const trak of boxes(bytes, moov.body, moov.end).filter((b) => b.type === 'trak')) {
      const mdia = child(trak, 'mdia');
      const hdlr = child(mdia, 'hdlr');
      if (!hdlr || ascii(bytes, hdlr.body + 8, 4) !== 'vide') continue;
      const mdhd = child(mdia, 'mdhd');
      const scale = view.getUint32(mdhd.body + (bytes[mdhd.body] === 1 ? 20 : 12));
      const stbl = child(child(mdia, 'minf'), 'stbl');
      const stsd = child(stbl, 'stsd');
      if (!stsd || !scale) return null;
      // the sample entry: its size at 78 bytes, then its own boxes
      const entry = boxes(bytes, stsd.body + 8, stsd.end)[0];
      if (!entry) return null;
      const track = { width: view.getUint16(entry.body + 24), height: view.getUint16(entry.body + 26), matrix: 2, range: 0 };
      const inner = boxes(bytes, entry.body + 78, entry.end);
      const colr = inner.find((b) => b.type === 'colr' && ascii(bytes, b.body, 4) === 'nclx');
      if (colr) {
        track.matrix = view.getUint16(colr.body + 8);
        track.range = bytes[colr.body + 10] & 0x80 ? 2 : 0;
      }
      const config = { codedWidth: track.width, codedHeight: track.height };
      const avcC = inner.find((b) => b.type === 'avcC');
      const av1C = inner.find((b) => b.type === 'av1C');
      if ((entry.type === 'avc1' || entry.type === 'avc3') && avcC) {
        config.codec = 'avc1.' + hex2(bytes[avcC.body + 1]) + hex2(bytes[avcC.body + 2]) + hex2(bytes[avcC.body + 3]);
        config.description = bytes.slice(avcC.body, avcC.end);
      } else if (entry.type === 'vp09') {
        config.codec = 'vp09.00.10.08';
      } else if (entry.type === 'av01' && av1C) {
        config.codec = 'av01.0.04M.08';
        config.description = bytes.slice(av1C.body, av1C.end);
      } else {
        return null;
      }
      const table = (type) => child(stbl, type);
      const u32 = (at) => view.getUint32(at);
      const stsz = table('stsz'), stts = table('stts'), stsc = table('stsc');
      const stco = table('stco') || table('co64'), wide = !table('stco');
      if (!stsz || !stts || !stsc || !stco) return null;
      const count = u32(stsz.body + 8), fixed = u32(stsz.body + 4);
      const sizes = [];
      for (let i = 0; i < count; ++i) sizes.push(fixed || u32(stsz.body + 12 + 4 * i));
      const dts = [], lengths = [];
      for (let e = 0, t = 0, n = u32(stts.body + 4); e < n; ++e) {
        const times = u32(stts.body + 8 + 8 * e), delta = u32(stts.body + 12 + 8 * e);
        for (let i = 0; i < times && dts.length < count; ++i, t += delta) { dts.push(t); lengths.push(delta); }
      }
      const shift = new Array(count).fill(0);
      const ctts = table('ctts');
      if (ctts) {
        const signed = bytes[ctts.body] === 1;
        for (let e = 0, i = 0, n = u32(ctts.body + 4); e < n; ++e) {
          const times = u32(ctts.body + 8 + 8 * e);
          const offset = signed ? view.getInt32(ctts.body + 12 + 8 * e) : u32(ctts.body + 12 + 8 * e);
          for (let j = 0; j < times && i < count; ++j) shift[i++] = offset;
        }
      }
      let keys = null;
      const stss = table('stss');
      if (stss) {
        keys = new Set();
        for (let e = 0, n = u32(stss.body + 4); e < n; ++e) keys.add(u32(stss.body + 8 + 4 * e) - 1);
      }
      const chunks = [];
      for (let e = 0, n = u32(stco.body + 4); e < n; ++e) {
        chunks.push(wide ? u32(stco.body + 8 + 8 * e) * 0x100000000 + u32(stco.body + 12 + 8 * e) : u32(stco.body + 8 + 4 * e));
      }
      const runs = [];
      for (let e = 0, n = u32(stsc.body + 4); e < n; ++e) runs.push([u32(stsc.body + 8 + 12 * e) - 1, u32(stsc.body + 12 + 12 * e)]);
      const samples = [];
      for (let r = 0, i = 0; r < runs.length; ++r) {
        const to = r + 1 < runs.length ? runs[r + 1][0] : chunks.length;
        for (let c = runs[r][0]; c < to; ++c) {
          let at = chunks[c];
          for (let j = 0; j < runs[r][1] && i < count; ++j, ++i) {
            if (at + sizes[i] > bytes.length || dts[i] === undefined) return samples.length ? finish() : null;
            samples.push({ us: (dts[i] + shift[i]) * 1e6 / scale, key: keys ? keys.has(i) : true,
                           data: bytes.subarray(at, at + sizes[i]), length: lengths[i] * 1e6 / scale });
            at += sizes[i];
          }
        }
      }
      function finish() {
        const last = samples.reduce((m, x) => (x.us >= m.us ? x : m), samples[0]);
        return { track, config, samples, lastUs: last.length };
      }
      return samples.length ? finish() : null;
    }
    return null;
  }

  // A WebM or MP4 file through WebCodecs' VideoDecoder. False when the page
  // cannot decode it that way (another container, or a codec without a
  // decoder here).
  async function readDecoded(clip, fit) {
    if (typeof VideoDecoder === 'undefined') return false;
    const video = webmVideo(clip.bytes) || mp4Video(clip.bytes);
    if (!video || !video.samples[0].key) return false;
    const { track, config, samples } = video;
    if (!(await VideoDecoder.isConfigSupported(config)).supported) return false;
    const times = [...new Set(samples.map((b) => b.us))].sort((x, y) => x - y);
    const first = times[0];
    const { rate, end } = timeline(times.map((t) => (t - first) / 1e6), video.lastUs / 1e6);
    clip.rate = rate || null;
    clip.periods = periodsForRate(rate);
    clip.speed = speedForPeriods(clip.periods);
    clip.length = end;
    const total = framesFor(end, clip.periods);
    const place = await placement(track.width || 1, track.height || 1, fit);
    const take = sampler(clip, total, async (frame) => {
      const own = await frameCanvas(frame, track);
      return own ? onScreen(own, own.width, own.height, place) :
        onScreen(frame, frame.displayWidth, frame.displayHeight, place);
    });
    // the decoder's pictures, taken in turn between the blocks given to it
    const decoded = [];
    let failure = null, more = true;
    const decoder = new VideoDecoder({
      output: (frame) => decoded.push(frame),
      error: (e) => { failure = failure || e; },
    });
    const drain = async () => {
      while (decoded.length) {
        const frame = decoded.shift();
        if (!more) frame.close();
        else more = await take.take(frame, (frame.timestamp - Math.round(first)) / 1e6, (f) => f.close());
      }
    };
    try {
      decoder.configure(config);
      for (const b of samples) {
        if (!more || clip.stopped || failure) break;
        decoder.decode(new EncodedVideoChunk({ type: b.key ? 'key' : 'delta', timestamp: Math.round(b.us), data: b.data }));
        // a few pictures ahead at most: each one waiting holds a picture of the decoder's
        while (decoder.decodeQueueSize > 2 && !failure) {
          await new Promise((resolve) => decoder.addEventListener('dequeue', resolve, { once: true }));
        }
        await drain();
      }
      if (more && !clip.stopped && !failure) await decoder.flush().catch((e) => { failure = failure || e; });
      await drain();
      if (failure && !clip.frames.length) throw failure;
      await take.end();
    } finally {
      for (const frame of decoded) frame.close();
      if (decoder.state !== 'closed') decoder.close();
    }
    return true;
  }

  function once(target, event) {
    return new Promise((resolve, reject) => {
      const ok = () => { target.removeEventListener('error', bad); resolve(); };
      const bad = () => { target.removeEventListener(event, ok); reject(new Error('the browser could not play it')); };
      target.addEventListener(event, ok, { once: true });
      target.addEventListener('error', bad, { once: true });
    });
  }

  // Any other video, through a <video> element played muted at its own speed:
  // each picture is taken as it is presented (requestVideoFrameCallback),
  // with the time it shows. The pace is the most common gap between the
  // first pictures taken.
  async function readVideo(clip, fit) {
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
      const place = await placement(video.videoWidth, video.videoHeight, fit);
      const PROBE = 12;  // pictures taken before the pace is known
      // the first picture, shown before playing: the first one presented
      // may already be the second (times are the element's, from 0)
      const early = [{ t: video.currentTime, screen: onScreen(video, video.videoWidth, video.videoHeight, place) }];
      let take = null;
      const start = async (seconds) => {
        const { rate } = timeline(early.map((e) => e.t - early[0].t), 0);
        clip.rate = rate || null;
        clip.periods = periodsForRate(rate);
        clip.speed = speedForPeriods(clip.periods);
        clip.length = duration;
        take = sampler(clip, framesFor(duration, clip.periods), (screen) => screen);
        for (const e of early) await take.take(e.screen, e.t, () => {});
        early.length = 0;
        return seconds;
      };
      await new Promise((resolve, reject) => {
        const frame = async (now, meta) => {
          if (clip.stopped) { video.pause(); resolve(); return; }
          const screen = onScreen(video, video.videoWidth, video.videoHeight, place);
          if (!take) {
            early.push({ t: meta.mediaTime, screen });
            if (early.length >= PROBE) await start(meta.mediaTime);
          } else if (!(await take.take(screen, meta.mediaTime, () => {}))) {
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
      if (!take) await start(0);
      await take.end();
    } finally {
      video.removeAttribute('src');
      video.load();
      video.remove();
      URL.revokeObjectURL(url);
    }
  }

  // --- a clip's sound -----------------------------------------------------------
  // Decoded by the browser (decodeAudioData, at 48 kHz), cut as the pictures
  // are (from the first frame, as long as the frames last), and encoded as
  // Opus by WebCodecs' AudioEncoder into an Ogg stream: the show's sound as
  // celimport stores it.

  const SOUND_RATE = 48000;
  const OPUS_PRE_SKIP = 312;  // the encoder's lookahead at 48 kHz

  let oggTable = null;
  function oggCrc(bytes) {
    if (!oggTable) {
      oggTable = new Uint32Array(256);
      for (let i = 0; i < 256; ++i) {
        let r = i << 24;
        for (let j = 0; j < 8; ++j) r = r & 0x80000000 ? (r << 1) ^ 0x04c11db7 : r << 1;
        oggTable[i] = r >>> 0;
      }
    }
    let crc = 0;
    for (let i = 0; i < bytes.length; ++i) crc = ((crc << 8) ^ oggTable[((crc >>> 24) ^ bytes[i]) & 0xff]) >>> 0;
    return crc;
  }

  // Ogg pages of one packet each (a packet of Opus is far below the 65025
  // bytes of a page).
  function oggStream(packets) {
    const serial = 0x43454c53;  // 'CELS'
    const pages = [];
    packets.forEach((p, seq) => {
      const lacing = [];
      let left = p.data.length;
      while (left >= 255) { lacing.push(255); left -= 255; }
      lacing.push(left);
      const page = new Uint8Array(27 + lacing.length + p.data.length);
      const view = new DataView(page.buffer);
      page.set([0x4f, 0x67, 0x67, 0x53], 0);
      page[5] = (seq === 0 ? 2 : 0) | (seq === packets.length - 1 ? 4 : 0);
      view.setUint32(6, p.granule % 0x100000000, true);
      view.setUint32(10, Math.floor(p.granule / 0x100000000), true);
      view.setUint32(14, serial, true);
      view.setUint32(18, seq, true);
      page[26] = lacing.length;
      page.set(lacing, 27);
      page.set(p.data, 27 + lacing.length);
      view.setUint32(22, oggCrc(page), true);
      pages.push(page);
    });
    const all = new Uint8Array(pages.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of pages) { all.set(p, at); at += p.length; }
    return all;
  }

  // The clip's sound for a show of seconds: an Ogg Opus stream, or null for
  // a clip without sound (or a browser that cannot encode it).
  async function readSound(clip, seconds) {
    if (typeof AudioEncoder === 'undefined' || typeof OfflineAudioContext === 'undefined') return null;
    let decoded;
    try {
      decoded = await new OfflineAudioContext(1, 1, SOUND_RATE).decodeAudioData(clip.bytes.slice().buffer);
    } catch (e) {
      return null;  // no sound in it
    }
    const channels = decoded.numberOfChannels >= 2 ? 2 : 1;
    const length = Math.min(decoded.length, Math.round(seconds * SOUND_RATE));
    if (length <= 0) return null;
    const planes = [];
    for (let c = 0; c < channels; ++c) planes.push(decoded.getChannelData(c).subarray(0, length));
    const config = { codec: 'opus', sampleRate: SOUND_RATE, numberOfChannels: channels,
                     bitrate: channels === 2 ? 96000 : 64000 };
    if (!(await AudioEncoder.isConfigSupported(config)).supported) return null;
    const packets = [];
    let failure = null;
    const encoder = new AudioEncoder({
      output: (chunk) => {
        const data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        packets.push({ data, us: chunk.timestamp,
                       end: Math.round((chunk.timestamp + (chunk.duration || 0)) * SOUND_RATE / 1e6) });
      },
      error: (e) => { failure = e; },
    });
    encoder.configure(config);
    const STEP = 4800;  // 100 ms a piece
    for (let at = 0; at < length; at += STEP) {
      const n = Math.min(STEP, length - at);
      const data = new Float32Array(n * channels);
      for (let c = 0; c < channels; ++c) data.set(planes[c].subarray(at, at + n), c * n);
      const piece = new AudioData({ format: 'f32-planar', sampleRate: SOUND_RATE, numberOfFrames: n,
                                    numberOfChannels: channels, timestamp: Math.round(at * 1e6 / SOUND_RATE), data });
      encoder.encode(piece);
      piece.close();
    }
    await encoder.flush();
    encoder.close();
    if (failure || !packets.length) return null;
    const head = new Uint8Array(19);
    const hv = new DataView(head.buffer);
    head.set(new TextEncoder().encode('OpusHead'), 0);
    head[8] = 1;
    head[9] = channels;
    hv.setUint16(10, OPUS_PRE_SKIP, true);
    hv.setUint32(12, SOUND_RATE, true);
    const vendor = new TextEncoder().encode('celstudio');
    const tags = new Uint8Array(8 + 4 + vendor.length + 4);
    tags.set(new TextEncoder().encode('OpusTags'), 0);
    new DataView(tags.buffer).setUint32(8, vendor.length, true);
    tags.set(vendor, 12);
    // each page's granule: the samples decoded by its end, the pre-skip in them;
    // the last one ends the stream where the sound ends
    const stream = [{ data: head, granule: 0 }, { data: tags, granule: 0 }];
    packets.forEach((p, i) => stream.push({ data: p.data,
      granule: OPUS_PRE_SKIP + (i === packets.length - 1 ? length : Math.min(length, p.end)) }));
    // the packets and their head as they are, for a WebM of the show
    clip.opus = { head, packets: packets.map((p) => ({ data: p.data, us: p.us })), channels };
    return oggStream(stream);
  }

  // Reads the clip's frames for the fit given (again when the fit changes).
  async function readClip(clip, fit) {
    clip.frames = [];
    clip.stopped = false;
    clip.fit = fit;
    clip.reading = true;
    render();
    try {
      if (clip.kind === 'video') {
        clip.way = 'VideoDecoder';
        if (!(await readDecoded(clip, fit))) {
          clip.way = 'video';
          await readVideo(clip, fit);
        }
        // the sound of the frames read: the forward ones
        clip.opus = null;
        clip.sound = await readSound(clip, clip.frames.length * clip.periods * PERIOD_MS / 1000);
      } else {
        clip.way = 'ImageDecoder';
        await readAnimation(clip, fit);
      }
    } finally {
      clip.reading = false;
    }
    clip.complete = !clip.stopped;
  }

  // Whether a picture moves: a GIF of one frame is a still for celpress's reader.
  async function moving(found, bytes) {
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

  // --- the compiler -----------------------------------------------------------

  let wasmModule = null;

  // A fresh instance of the compiler; its console goes to sink.
  function instance(sink, decoded) {
    return CelstudioModule({
      studio: {
        scale,
        asset,
        decoded: (bytes) => decoded.find((d) => sameBytes(d.bytes, bytes)) || null,
        overBlack: settings().grey === 'luma',
        frame: (heap, index, out) => heap.set(clip.frames[index], out),
      },
      print: (text) => sink(text + '\n'),
      printErr: (text) => console.warn(text),
      instantiateWasm: (imports, done) => {
        WebAssembly.instantiate(wasmModule, imports).then((i) => done(i));
        return {};
      },
    });
  }

  // The studio's state: the pictures by name, and the last show made.
  const cells = new Map();     // name -> {name, bytes, decoded}
  let clip = null;             // or the one clip: {name, bytes, kind, type, frames, speed, ...}
  const show = { bytes: null, cells: 0, names: [], speed: STILL_SPEED, sound: false };
  const now = { status: 'empty', message: '', console: '' };
  let grey = 'luma';           // celimport's grey; 'max' is celpress's
  let chosenSpeed = null;      // the user's pace, or null for the material's
  let generation = 0;
  let settling = [];           // resolved when the compile under way (or the next) ends

  function state() {
    return { status: now.status, cells: show.cells, bytes: show.bytes ? show.bytes.length : 0, message: now.message,
             frames: show.cells, speed: show.bytes ? pacing() : null, sound: !!(show.bytes && show.sound),
             // how the clip's pictures were read: 'VideoDecoder', 'video' or 'ImageDecoder'
             reader: clip && show.bytes ? clip.way : null };
  }

  function settle() {
    const s = settling;
    settling = [];
    s.forEach((done) => done(state()));
  }

  function render() {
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
      show.speed + ' ms a frame.' + (clip && !clip.complete ? ' Reading was stopped: the frames read so far make the show.' : '');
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
      const remove = document.createElement('button');
      remove.textContent = '\u00d7';
      remove.title = 'Leave ' + name + ' out';
      remove.addEventListener('click', () => {
        if (clip && clip.name === name) clip.stopped = true, clip = null;
        cells.delete(name);
        compile();
      });
      li.appendChild(remove);
      list.appendChild(li);
    }
  }

  // The speed typed in the player's field, or -1 for none.
  function settings() {
    return {
      pingpong: $('pingpong').checked,
      diff: $('diff').value.trim() || '0',
      fit: $('fit').value,
      grey,
    };
  }

  // Compiles the pictures; a failure of the page itself (not of a picture) is
  // reported as the compile's error, and what was made before stays.
  function compile() {
    const mine = generation + 1;
    return compileNow().catch((err) => {
      if (mine !== generation) return state();
      now.status = 'error';
      now.message = 'The compile failed: ' + (err && err.message ? err.message : err);
      render();
      settle();
      return state();
    });
  }

  async function compileNow() {
    const mine = ++generation;
    if (cells.size === 0 && !clip) {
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
    if (clip && (clip.fit !== fit || !clip.frames)) {
      const reading = clip;
      await readClip(reading, fit);
      if (reading !== clip) return state();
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
    const speed = pacingOf(STILL_SPEED);
    let code;
    try {
      code = inst.ccall('studio_compile', 'number', ['number', 'string', 'string', 'number', 'number'],
                        [pingpong ? 1 : 0, diff, fit, grey === 'luma' ? 1 : 0, speed]);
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
      show.speed = STILL_SPEED;
      show.sound = false;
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
    const { pingpong, diff } = settings();
    const count = clip.frames.length;
    const speed = pacingOf(clip.speed);
    // the sound goes with the clip's own pace: at another one it would not keep in step
    const sound = clip.sound && speed === clip.speed ? clip.sound : null;
    const at = sound ? inst._malloc(sound.length) : 0;
    if (sound) inst.HEAPU8.set(sound, at);
    // the length of what was read
    const length = Math.round(1000 * Math.min(clip.length || 0, count * clip.periods * PERIOD_MS / 1000));
    let code;
    try {
      code = count ? inst.ccall('studio_compile_frames', 'number',
                                ['number', 'number', 'string', 'number', 'number', 'string', 'number', 'number', 'number'],
                                [count, pingpong ? 1 : 0, diff, grey === 'luma' ? 1 : 0, speed, clip.name, length, at,
                                 sound ? sound.length : 0]) : -1;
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

  // The pace the show plays at: the user's, or the material's.
  function pacing() {
    const chosen = chosenSpeed === null ? NaN : parseInt(chosenSpeed, 10);
    return Number.isFinite(chosen) ? chosen : show.speed;
  }
  function pace() {
    if (chosenSpeed === null) $('speed').value = String(show.speed);
  }
  // The pace a show of this material stores and plays at: the user's, else the material's.
  function pacingOf(material) {
    const chosen = chosenSpeed === null ? NaN : parseInt(chosenSpeed, 10);
    return Number.isFinite(chosen) ? Math.max(0, chosen) : material;
  }

  function play() {
    if (!show.bytes) return Promise.resolve();
    pace();
    look();
    return window.celshow.play([{ name: SHOW_NAME, bytes: show.bytes }]);
  }

  // --- the show at a glance: a strip of its frames, a plot of its changes ------

  const STRIP_MOST = 48;                       // frames in the strip at most, evenly spaced
  const THUMB_WIDTH = 96, THUMB_HEIGHT = 72;   // the screen at 4:3
  const glance = { frames: [], strip: [], shown: 0, generation: 0, ready: Promise.resolve(null) };

  function glanceState() {
    return { frames: glance.frames.map((f) => ({ frame: f.frame, time: f.time, pairs: f.pairs, damaged: f.damaged })),
             strip: glance.strip.map((f) => f.frame), shown: glance.shown };
  }

  // The frames of the show made last as the player draws them: the pixel
  // pairs that each changed (the first against the black screen of the mode
  // set), and pictures of evenly spaced ones for the strip, kept as colour
  // indices and colours (a second playing, so that a long show keeps no more).
  function look() {
    const mine = ++glance.generation;
    const files = [{ name: SHOW_NAME, bytes: show.bytes }];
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

  // The pixel pairs that each frame changed, for as long as it stays; a
  // damaged frame in red, the frame shown from the strip in white.
  function drawPlot() {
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
    const last = n > 1 ? frames[n - 1].time - frames[n - 2].time : PERIOD_MS;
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

  // A picture's name as a name in the compiler's folder: the last part of it,
  // as a file of a script's making may hold what no file name on a disk holds.
  function cellName(name) {
    const last = String(name).split('/').pop().replace(/\0/g, '_');
    return last === '' || last === '.' || last === '..' ? '_' + last : last;
  }

  async function addFiles(list) {
    const files = Array.from(list);
    if (!files.length) return state();
    now.status = 'compiling';
    render();
    let read;
    try {
      read = await Promise.all(files.map(async (f) => ({ name: cellName(f.name), mime: f.type,
                                                         bytes: new Uint8Array(await f.arrayBuffer()) })));
      for (const f of read) {
        const found = sniff(f.bytes, f.name);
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
    if (clip) clip.stopped = true;
    if (clips.length) {
      cells.clear();
      clip = Object.assign(clips[0], { frames: null });
    } else {
      clip = null;
      for (const f of read) cells.set(f.name, f);
    }
    return compile();
  }

  // --- the trim and reverse of the save area ------------------------------------
  // celedit's own edit in the compiler's module: the show saved is the one
  // that `celedit --from F --to T [--reverse]` writes of the show made (its
  // sound left out, which the page cannot encode again).

  // What the save area asks: null for the show as made; an Error for a value
  // that is not one.
  function editRequest() {
    const seconds = (id, what) => {
      const input = $(id);
      const text = input.value.trim();
      if (input.validity && input.validity.badInput) throw new Error(what + ' is not a number of seconds.');
      if (text === '') return -1;
      const value = Number(text);
      if (!Number.isFinite(value) || value < 0 || value > 1e9) {
        throw new Error(what + ' takes seconds from 0 on, not ' + text + '.');
      }
      return value;
    };
    const from = seconds('edit-from', 'Keep from');
    const to = seconds('edit-to', 'Keep to');
    if (from >= 0 && to >= 0 && to <= from) throw new Error('Keep to must come after keep from.');
    const reverse = $('edit-reverse').checked;
    return from < 0 && to < 0 && !reverse ? null : { from, to, reverse };
  }

  // The show to save: the one made, or its trim and reverse as asked; an
  // Error says why not (a bad value, nothing kept).
  async function saved() {
    if (!show.bytes) return null;
    const ask = editRequest();
    if (!ask) return show.bytes;
    const inst = await instance(() => {}, []);
    inst.FS.writeFile('/EDIT_IN.ANM', show.bytes);
    const code = inst.ccall('studio_edit', 'number', ['string', 'string', 'number', 'number', 'number'],
                            ['/EDIT_IN.ANM', '/EDIT_OUT.ANM', ask.from, ask.to, ask.reverse ? 1 : 0]);
    if (code !== 0) throw new Error('Not saved: ' + inst.UTF8ToString(inst._studio_edit_message()) + '.');
    return inst.FS.readFile('/EDIT_OUT.ANM');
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

  function editNote() {
    const asked = $('edit-from').value !== '' || $('edit-to').value !== '' || $('edit-reverse').checked ||
      ($('edit-from').validity && $('edit-from').validity.badInput) ||
      ($('edit-to').validity && $('edit-to').validity.badInput);
    $('edit-note').hidden = !asked;
    $('edit-note').textContent = 'The trim and reverse go into the saved .ANM, GIF and page (not the WebM).' +
      (show.sound ? ' They are saved without the sound, which the page cannot encode again (celedit can).' : '');
  }

  // The one-file page of the show, as celexport writes it: at the speed typed,
  // else at the show's stored pace.
  async function page() {
    const bytes = await saved();
    if (!bytes) return null;
    const inst = await instance(() => {}, []);
    // the user's speed, else none: the page plays at the show's stored pace
    const speed = chosenSpeed === null ? -1 : pacingOf(-1);
    const repeat = parseInt($('repeat').value, 10);
    const at = inst._malloc(bytes.length);
    inst.HEAPU8.set(bytes, at);
    const name = inst.allocateUTF8(SHOW_NAME);
    const text = inst._studio_page(name, at, bytes.length, speed, Number.isFinite(repeat) ? repeat : 0);
    return inst.HEAPU8.slice(text, text + inst._studio_page_length());
  }

  // The GIF of the show, as `celexport --speed S --repeat R` writes it: the
  // speed the show plays at here and the repeat typed (once for none), by
  // celexport's own writer in the compiler's module.
  async function gif() {
    const bytes = await saved();
    if (!bytes) return null;
    const inst = await instance(() => {}, []);
    const repeat = parseInt($('repeat').value, 10);
    const at = inst._malloc(bytes.length);
    inst.HEAPU8.set(bytes, at);
    const code = inst._studio_gif(at, bytes.length, Math.max(0, pacing()),
                                  Number.isFinite(repeat) && repeat > 0 ? repeat : 1);
    if (code !== 0) throw new Error('the GIF was not written: ' + inst.UTF8ToString(inst._studio_gif_message()));
    const gifAt = inst._studio_gif_bytes();
    return inst.HEAPU8.slice(gifAt, gifAt + inst._studio_gif_length());
  }


  // --- WebM out -----------------------------------------------------------------
  // The show as celexport's WebM is made (960x720, each 5 rows of the screen
  // as 6), through the browser's own encoder (WebCodecs' VideoEncoder), with
  // the clip's sound (its Opus packets as they are) where the show keeps the
  // clip's pace; the file put together here.

  function concat(parts) {
    const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) { all.set(p, at); at += p.length; }
    return all;
  }

  function ebml(id, body) {
    const idBytes = [];
    for (let v = id; v > 0; v = Math.floor(v / 256)) idBytes.unshift(v & 0xff);
    const payload = body instanceof Uint8Array ? body : concat(body);
    // the size in eight bytes, which every reader takes
    const size = new Uint8Array(8);
    size[0] = 0x01;
    for (let i = 7, n = payload.length; i >= 1; --i, n = Math.floor(n / 256)) size[i] = n & 0xff;
    return concat([new Uint8Array(idBytes), size, payload]);
  }
  function ebmlUint(id, value) {
    const bytes = [];
    for (let v = value; bytes.length === 0 || v > 0; v = Math.floor(v / 256)) bytes.unshift(v & 0xff);
    return ebml(id, new Uint8Array(bytes));
  }
  function ebmlFloat(id, value) {
    const bytes = new Uint8Array(8);
    new DataView(bytes.buffer).setFloat64(0, value);
    return ebml(id, bytes);
  }
  function ebmlText(id, text) { return ebml(id, new TextEncoder().encode(text)); }

  const WEBM_WIDTH = 960, WEBM_HEIGHT = 720, WEBM_SCALE = 3;

  // The WebM of the show made last, at the pace it plays at here, one pass;
  // null where the browser has no video encoder.
  async function webm() {
    if (!show.bytes || typeof VideoEncoder === 'undefined') return null;
    let config = null;
    for (const codec of ['vp09.00.10.08', 'vp8']) {
      const c = { codec, width: WEBM_WIDTH, height: WEBM_HEIGHT, bitrate: 4000000, latencyMode: 'quality' };
      if ((await VideoEncoder.isConfigSupported(c)).supported) { config = c; break; }
    }
    if (!config) return null;
    const speed = Math.max(0, pacing());
    const periods = periodsForSpeed(speed);
    const blocks = [];
    let failure = null;
    const encoder = new VideoEncoder({
      output: (chunk) => {
        const data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        blocks.push({ track: 1, ms: chunk.timestamp / 1000, key: chunk.type === 'key', data });
      },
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
      end = f.time + periods * PERIOD_MS;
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
    const tracks = [ebml(0xAE, [ebmlUint(0xD7, 1), ebmlUint(0x73C5, 1), ebmlUint(0x83, 1),
                                 ebmlText(0x86, config.codec === 'vp8' ? 'V_VP8' : 'V_VP9'),
                                 ebml(0xE0, [ebmlUint(0xB0, WEBM_WIDTH), ebmlUint(0xBA, WEBM_HEIGHT)])])];
    const opus = show.sound && clip && clip.opus;
    if (opus) {
      tracks.push(ebml(0xAE, [ebmlUint(0xD7, 2), ebmlUint(0x73C5, 2), ebmlUint(0x83, 2), ebmlText(0x86, 'A_OPUS'),
                              ebml(0x63A2, opus.head), ebmlUint(0x56AA, Math.round(OPUS_PRE_SKIP * 1e9 / SOUND_RATE)),
                              ebmlUint(0x56BB, 80000000),
                              ebml(0xE1, [ebmlFloat(0xB5, SOUND_RATE), ebmlUint(0x9F, opus.channels)])]));
      for (const p of opus.packets) if (p.us / 1000 < end) blocks.push({ track: 2, ms: p.us / 1000, key: true, data: p.data });
    }
    blocks.sort((a, b) => a.ms - b.ms || a.track - b.track);
    // clusters of at most 30 s, each opening at a key picture where one comes after 5 s
    const clusters = [];
    let cluster = null;
    for (const b of blocks) {
      const ms = Math.round(b.ms);
      if (!cluster || ms - cluster.ms >= 30000 || (b.track === 1 && b.key && ms - cluster.ms >= 5000)) {
        cluster = { ms, parts: [ebmlUint(0xE7, ms)] };
        clusters.push(cluster);
      }
      const head = new Uint8Array(4);
      head[0] = 0x80 | b.track;
      new DataView(head.buffer).setInt16(1, ms - cluster.ms);
      head[3] = b.key ? 0x80 : 0;
      cluster.parts.push(ebml(0xA3, [head, b.data]));
    }
    const header = ebml(0x1A45DFA3, [ebmlUint(0x4286, 1), ebmlUint(0x42F7, 1), ebmlUint(0x42F2, 4), ebmlUint(0x42F3, 8),
                                     ebmlText(0x4282, 'webm'), ebmlUint(0x4287, 4), ebmlUint(0x4285, 2)]);
    const info = ebml(0x1549A966, [ebmlUint(0x2AD7B1, 1000000), ebmlText(0x4D80, 'celstudio'),
                                   ebmlText(0x5741, 'celstudio'), ebmlFloat(0x4489, end)]);
    return concat([header, ebml(0x18538067, [info, ebml(0x1654AE6B, tracks),
                                             ...clusters.map((c) => ebml(0x1F43B675, c.parts))])]);
  }

  // The show made last in one of its forms, in base64 ('' before any), as the
  // save area saves it (trimmed and reversed as asked; the WebM never).
  async function output(kind) {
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

  function download(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 0);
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
      if (!GREYS.includes(o.grey)) throw new Error('grey is one of ' + GREYS.join(', '));
      grey = o.grey;
      $('grey').value = grey;
      again = true;
    }
    if ('speed' in o) {
      // null: the material's pace again
      chosenSpeed = o.speed === null || o.speed === undefined ? null : String(o.speed);
      if (chosenSpeed !== null) $('speed').value = chosenSpeed;
      // the speed is the pace the show stores: the show is made again
      again = true;
    }
    if ('repeat' in o) { $('repeat').value = o.repeat === null || o.repeat === undefined ? '' : String(o.repeat); replay = true; }
    if (again) return compile();
    if (replay && show.bytes) return play().then(state);
    return Promise.resolve(state());
  }

  async function boot() {
    wasmModule = await WebAssembly.compile(base64Bytes(data.wasm));
    clock = await instance(() => {}, []);
    PERIOD_MS = clock._studio_period_ms();
    STILL_SPEED = clock._studio_stills_pace();
    show.speed = STILL_SPEED;
    await window.celshow.ready;
    $('stage').after($('glance'));  // the strip and the plot under the player
    if (window.ResizeObserver) new ResizeObserver(() => drawPlot()).observe($('change-plot'));
    $('caption').textContent = 'The show plays here once pictures are compiled. ' +
      'Esc ends the show; any other key plays it again.';
    $('cells').addEventListener('change', (e) => {
      const files = e.target.files;
      addFiles(files).finally(() => { e.target.value = ''; });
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
      if (clip) clip.stopped = true;
      clip = null;
      cells.clear();
      compile();
    });
    // a long clip stops being read: the frames read so far make the show
    $('stop').addEventListener('click', () => { if (clip) clip.stopped = true; });
    $('speed').addEventListener('change', () => { chosenSpeed = $('speed').value; });
    $('grey').addEventListener('change', () => { grey = $('grey').value; compile(); });
    for (const id of ['pingpong', 'diff', 'fit']) $(id).addEventListener('change', () => compile());
    // the speed is the pace the show stores: the show is made again
    $('speed').addEventListener('change', () => compile());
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
        now.status = 'error';
        now.message = 'The WebM was not written: ' + (err && err.message ? err.message : err);
        render();
      }
    });
    $('save-page').addEventListener('click', () => { saving = saveAs(page, 'ANIMFILE.html', 'text/html'); });
    render();
  }

  const api = {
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
    glance: () => glance.ready.then(() => glanceState()),
    // shows frame n of the strip on the player's screen
    showFrame: (n) => {
      const f = glance.strip.find((s) => s.frame === n);
      if (!f) return Promise.reject(new Error('frame ' + n + ' is not in the strip'));
      return showFrame(f);
    },
  };
  api.ready = boot().catch((err) => {
    $('studio-status').textContent = 'The studio could not start: ' + err.message;
    throw err;
  });
  window.celstudio = api;
})();
