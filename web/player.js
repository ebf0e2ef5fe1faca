// The page around the browser player: the emulated PC's clock, keyboard and
// screen, and the controls. The show itself runs in celshow's own code,
// compiled to WebAssembly (celshow.js and celshow.wasm): one instance per run
// of the program, as one process per run on a PC, with the screen and any
// unread keys passed from one to the next.
'use strict';

(function () {
  const NS_PER_MS = 1e6;
  const RING_SIZE = 16;         // the BIOS keyboard buffer
  const MAX_CATCH_UP_MS = 1000; // a longer stall of the page counts as a pause

  // Make codes (scan code set 1) by KeyboardEvent.code; the second table holds
  // the keys of the separate cursor block, which NumLock does not change.
  const MAKE = {
    Escape: 0x01, Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06,
    Digit6: 0x07, Digit7: 0x08, Digit8: 0x09, Digit9: 0x0A, Digit0: 0x0B, Minus: 0x0C,
    Equal: 0x0D, Backspace: 0x0E, Tab: 0x0F, KeyQ: 0x10, KeyW: 0x11, KeyE: 0x12, KeyR: 0x13,
    KeyT: 0x14, KeyY: 0x15, KeyU: 0x16, KeyI: 0x17, KeyO: 0x18, KeyP: 0x19, BracketLeft: 0x1A,
    BracketRight: 0x1B, Enter: 0x1C, KeyA: 0x1E, KeyS: 0x1F, KeyD: 0x20, KeyF: 0x21,
    KeyG: 0x22, KeyH: 0x23, KeyJ: 0x24, KeyK: 0x25, KeyL: 0x26, Semicolon: 0x27, Quote: 0x28,
    Backquote: 0x29, Backslash: 0x2B, KeyZ: 0x2C, KeyX: 0x2D, KeyC: 0x2E, KeyV: 0x2F,
    KeyB: 0x30, KeyN: 0x31, KeyM: 0x32, Comma: 0x33, Period: 0x34, Slash: 0x35,
    NumpadMultiply: 0x37, Space: 0x39, F1: 0x3B, F2: 0x3C, F3: 0x3D, F4: 0x3E, F5: 0x3F,
    F6: 0x40, F7: 0x41, F8: 0x42, F9: 0x43, F10: 0x44, Numpad7: 0x47, Numpad8: 0x48,
    Numpad9: 0x49, NumpadSubtract: 0x4A, Numpad4: 0x4B, Numpad5: 0x4C, Numpad6: 0x4D,
    NumpadAdd: 0x4E, Numpad1: 0x4F, Numpad2: 0x50, Numpad3: 0x51, Numpad0: 0x52,
    NumpadDecimal: 0x53, IntlBackslash: 0x56, F11: 0x57, F12: 0x58,
  };
  const GREY = {
    ArrowUp: 0x48, ArrowDown: 0x50, ArrowLeft: 0x4B, ArrowRight: 0x4D, Home: 0x47, End: 0x4F,
    PageUp: 0x49, PageDown: 0x51, Insert: 0x52, Delete: 0x53, NumpadEnter: 0x1C, NumpadDivide: 0x35,
  };
  const SHIFT = 1, CTRL = 2, ALT = 4, CAPS = 8, NUMLOCK = 16;

  function base64Bytes(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  // The last part of a path or URL.
  function displayName(name) {
    return String(name).split(/[?#]/)[0].split(/[\\/]/).pop() || 'show.anm';
  }
  // The name as the program is given it, in its file system of one folder.
  function baseName(name) {
    return displayName(name).replace(/[^\w.\-]/g, '_');
  }

  // The screen on a 2D canvas: the program converts its picture through the
  // DAC itself, and the rectangle that changed is put on the canvas.
  class CanvasScreen {
    constructor(canvas) {
      this.canvas = canvas;
      this.ctx = canvas.getContext('2d');
      this.view = null;  // the running program's picture, seen in its own memory
    }

    // The screen of a program as it shows now, in the canvas's pixels: a
    // copy that outlives the program.
    keep(inst) {
      const at = inst._web_picture();
      const width = inst._web_screen_width(), height = inst._web_screen_height();
      return { width, height, rgba: inst.HEAPU8.slice(at, at + 4 * width * height) };
    }

    // The running program's picture as the canvas takes it, and where its last
    // picture changed, both seen in the program's memory, not copied: made
    // again only when its memory has grown (and the views onto it are gone).
    programView(inst) {
      const at = inst._web_picture();
      const v = this.view;
      if (v && v.inst === inst && v.at === at && v.buffer === inst.HEAPU8.buffer) return v;
      const width = inst._web_screen_width(), height = inst._web_screen_height();
      const buffer = inst.HEAPU8.buffer;
      this.view = {
        inst, at, buffer, width, height,
        image: new ImageData(new Uint8ClampedArray(buffer, at, 4 * width * height), width, height),
        changed: new Int32Array(buffer, inst._web_picture_changed(), 4),
      };
      return this.view;
    }

    // Shows the running program's screen, whole or where it changed;
    // sized(width, height) makes the canvas that size and says whether that
    // emptied it.
    program(inst, whole, sized) {
      const v = this.programView(inst);
      if (sized(v.width, v.height) || whole) {
        this.ctx.putImageData(v.image, 0, 0);
        return;
      }
      const c = v.changed;
      if (c[0] < c[2] && c[1] < c[3]) this.ctx.putImageData(v.image, 0, 0, c[0], c[1], c[2] - c[0], c[3] - c[1]);
    }

    // Shows a screen that keep made, whole.
    kept(p, sized) {
      if (!p.image) p.image = new ImageData(new Uint8ClampedArray(p.rgba.buffer, p.rgba.byteOffset, p.rgba.length), p.width, p.height);
      sized(p.width, p.height);
      this.ctx.putImageData(p.image, 0, 0);
    }

    black() {
      this.ctx.fillStyle = '#000';
      this.ctx.fillRect(0, 0, this.canvas.width, this.canvas.height);
    }
  }

  // The screen through WebGL 2: the program hands over display memory's
  // colour indices and the 256 colours the DAC gives them (widened by the
  // program's own code, as for the 2D canvas's picture), the GPU takes only
  // the indices that changed, and a shader looks each pixel's colour up. No
  // picture is converted and no image put a frame.
  const VERTEX_SHADER = `#version 300 es
void main() {
  // one triangle that covers the canvas
  gl_Position = vec4(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0, 0.0, 1.0);
}`;
  const FRAGMENT_SHADER = `#version 300 es
precision highp float;
precision highp int;
uniform highp usampler2D indices;
uniform highp sampler2D colours;
out vec4 colour;
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  at.y = textureSize(indices, 0).y - 1 - at.y;  // rows from the top
  colour = texelFetch(colours, ivec2(int(texelFetch(indices, at, 0).r), 0), 0);
}`;

  class GlScreen {
    // A WebGL 2 screen on the canvas, or null where the browser gives none.
    // Unless forced, only on a GPU of the machine's own: where the browser
    // would run WebGL on the processor (a software GPU: a blocked driver, a
    // headless browser), the 2D canvas costs less, since the software GPU
    // then uploads, colours and draws the whole screen on the processor,
    // in a process of its own, on top of the page's work. onRestored runs
    // when a lost context is back (and the screen must be drawn whole again).
    static make(canvas, onRestored, force) {
      if (!force && GlScreen.onProcessor()) return null;
      const gl = canvas.getContext('webgl2', { alpha: false, antialias: false, depth: false, stencil: false,
                                               premultipliedAlpha: false, preserveDrawingBuffer: false,
                                               failIfMajorPerformanceCaveat: !force });
      if (!gl) return null;
      const screen = new GlScreen(canvas, gl);
      if (!screen.setUp()) return null;
      canvas.addEventListener('webglcontextlost', (e) => e.preventDefault());
      canvas.addEventListener('webglcontextrestored', () => { if (screen.setUp()) onRestored(); });
      return screen;
    }

    // Whether the browser's WebGL 2 would run on the processor (or there is
    // none), asked of a canvas of its own, which is let go at once: the
    // page's canvas, once given a WebGL context, can take no other.
    static onProcessor() {
      const gl = document.createElement('canvas').getContext('webgl2', { failIfMajorPerformanceCaveat: true });
      if (!gl) return true;
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
      const lose = gl.getExtension('WEBGL_lose_context');
      if (lose) lose.loseContext();
      return /swiftshader|llvmpipe|softpipe|software|basic render/i.test(renderer);
    }

    constructor(canvas, gl) {
      this.canvas = canvas;
      this.gl = gl;
      this.width = 0;     // the indices' texture
      this.height = 0;
      this.views = null;  // the running program's changes, seen in its memory
    }

    // The shader and the two textures; false when the shader cannot be made.
    setUp() {
      const gl = this.gl;
      const shader = (type, text) => {
        const s = gl.createShader(type);
        gl.shaderSource(s, text);
        gl.compileShader(s);
        return s;
      };
      const program = gl.createProgram();
      gl.attachShader(program, shader(gl.VERTEX_SHADER, VERTEX_SHADER));
      gl.attachShader(program, shader(gl.FRAGMENT_SHADER, FRAGMENT_SHADER));
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return false;
      gl.useProgram(program);
      gl.uniform1i(gl.getUniformLocation(program, 'indices'), 0);
      gl.uniform1i(gl.getUniformLocation(program, 'colours'), 1);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
      this.indices = this.texture(0);
      this.colours = this.texture(1);
      gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, 256, 1);
      // the indices' texture is made to the screen's size when a screen comes
      this.width = 0;
      this.height = 0;
      return true;
    }

    texture(unit) {
      const gl = this.gl;
      const t = gl.createTexture();
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, t);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      return t;
    }

    // Makes the canvas and the indices' texture width x height; true when
    // the whole screen must be uploaded and drawn.
    size(width, height, sized) {
      const resized = sized(width, height);
      if (width === this.width && height === this.height) return resized;
      const gl = this.gl;
      gl.activeTexture(gl.TEXTURE0);
      gl.deleteTexture(this.indices);
      this.indices = this.texture(0);
      gl.texStorage2D(gl.TEXTURE_2D, 1, gl.R8UI, width, height);
      this.width = width;
      this.height = height;
      return true;
    }

    // Uploads columns x0 to x1 of rows y0 to y1 of the indices (rows of
    // this.width bytes from bytes[at]), the colours when given ({bytes,
    // at}), and draws the screen.
    draw(bytes, at, x0, y0, x1, y1, colours) {
      const gl = this.gl;
      if (gl.isContextLost()) return;
      if (x0 < x1 && y0 < y1) {
        gl.activeTexture(gl.TEXTURE0);
        gl.pixelStorei(gl.UNPACK_ROW_LENGTH, this.width);
        gl.texSubImage2D(gl.TEXTURE_2D, 0, x0, y0, x1 - x0, y1 - y0, gl.RED_INTEGER, gl.UNSIGNED_BYTE,
                         bytes, at + y0 * this.width + x0);
      }
      if (colours) {
        gl.activeTexture(gl.TEXTURE1);
        gl.pixelStorei(gl.UNPACK_ROW_LENGTH, 0);
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, 256, 1, gl.RGBA, gl.UNSIGNED_BYTE, colours.bytes, colours.at);
      }
      gl.viewport(0, 0, this.width, this.height);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    }

    // The screen of a program as it shows now: a copy that outlives it.
    keep(inst) {
      const at = inst._web_indices(), colours = inst._web_colours();
      const width = inst._web_screen_width(), height = inst._web_screen_height();
      return { width, height, indices: inst.HEAPU8.slice(at, at + width * height),
               colours: inst.HEAPU8.slice(colours, colours + 4 * 256) };
    }

    program(inst, whole, sized) {
      const at = inst._web_indices();
      let v = this.views;
      if (!v || v.inst !== inst || v.buffer !== inst.HEAPU8.buffer) {
        const buffer = inst.HEAPU8.buffer;
        v = this.views = { inst, buffer, width: inst._web_screen_width(), height: inst._web_screen_height(),
                           changed: new Int32Array(buffer, inst._web_indices_changed(), 5),
                           colours: inst._web_colours() };
      }
      const bytes = inst.HEAPU8, c = v.changed;
      if (this.size(v.width, v.height, sized) || whole) {
        this.draw(bytes, at, 0, 0, v.width, v.height, { bytes, at: v.colours });
      } else if ((c[0] < c[2] && c[1] < c[3]) || c[4]) {
        this.draw(bytes, at, c[0], c[1], c[2], c[3], c[4] ? { bytes, at: v.colours } : null);
      }
    }

    kept(p, sized) {
      this.size(p.width, p.height, sized);
      this.draw(p.indices, 0, 0, 0, p.width, p.height, { bytes: p.colours, at: 0 });
    }

    black() {
      const gl = this.gl;
      gl.viewport(0, 0, this.canvas.width, this.canvas.height);
      gl.clearColor(0, 0, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
    }
  }

  // The show's sound on the page. Each program hands its sound (an Ogg Opus
  // stream), the emulated time from which a pass plays it (its sample 0 with
  // the pass's first frame) and the time it stops; Web Audio plays it there,
  // kept in step with the page's clock at every tick. A browser lets a page
  // make sound only once the user has clicked or typed on it: the sound
  // starts then, where the show has got to.
  const SOUND_AHEAD_S = 0.1;   // a pass that begins this soon is scheduled now, to the sample
  const SOUND_DRIFT_S = 0.04;  // a sound further than this from where it is due starts again there
  const SOUND_PLAYS_KEPT = 64;

  class PageSound {
    constructor() {
      this.ctx = null;     // the live context, once the user has allowed it
      this.sound = null;   // the running program's: {buffer, ready}
      this.plays = [];     // {sound, start, stop} in ns of the page's clock, in order
      this.live = null;    // what the context plays: {play, source, at (context time of sample 0)}
    }

    // A program's sound (bytes of an Ogg Opus stream; none when empty).
    // Decoding needs a context: an offline one of its own, until the user
    // has allowed a live one (an AudioBuffer serves any context).
    give(bytes, now) {
      this.stop(now);
      if (!bytes || !bytes.length) {
        this.sound = null;
        return;
      }
      const sound = { buffer: null };
      const decoder = this.ctx || new OfflineAudioContext(2, 1, 48000);
      sound.ready = decoder.decodeAudioData(bytes.slice().buffer)
        .then((buffer) => { sound.buffer = buffer; }, () => { sound.failed = true; });
      this.sound = sound;
    }

    // A pass begins: its sound plays from at (ns); what played before stops there.
    start(at) {
      if (!this.sound) return;
      const last = this.plays[this.plays.length - 1];
      if (last && last.stop > at) last.stop = at;
      this.plays.push({ sound: this.sound, start: at, stop: Infinity });
      if (this.plays.length > SOUND_PLAYS_KEPT) this.plays.shift();
    }

    // The sound stops at at (ns): text mode, or the program has ended.
    stop(at) {
      const last = this.plays[this.plays.length - 1];
      if (last && last.stop > at) last.stop = at;
    }

    // Whether the show has a sound that the user has not yet allowed.
    waiting() {
      return !!this.sound && !(this.ctx && this.ctx.state === 'running');
    }

    // The first click or key: the live context; resolves once it runs.
    allow() {
      if (!this.ctx) {
        try {
          this.ctx = new AudioContext();
        } catch (e) {
          return Promise.resolve();  // no audio on this browser: the show plays silently
        }
      }
      return this.ctx.state === 'running' ? Promise.resolve() : this.ctx.resume().catch(() => {});
    }

    // A hidden page's clock stands, and so does its sound.
    pause(hidden) {
      if (!this.ctx) return;
      if (hidden) this.ctx.suspend().catch(() => {});
      else this.ctx.resume().catch(() => {});
    }

    // The play that sounds at now, or begins within SOUND_AHEAD_S of it.
    due(now) {
      for (let i = this.plays.length - 1; i >= 0; --i) {
        const p = this.plays[i];
        if (p.start <= now + SOUND_AHEAD_S * 1e9 && p.stop > now) return p;
        if (p.start <= now) break;
      }
      return null;
    }

    // At each tick of the page's clock (now, ns): the live sound follows the plan.
    tick(now) {
      const ctx = this.ctx;
      if (!ctx || ctx.state !== 'running') return;
      const p = this.due(now);
      const buffer = p && p.sound.buffer;
      let live = this.live;
      // where sample 0 of the play is, in the context's time
      const at = p ? ctx.currentTime + (p.start - now) / 1e9 : 0;
      if (live && (live.play !== p || Math.abs(live.at - at) > SOUND_DRIFT_S)) {
        live.source.onended = null;
        live.source.stop();
        live = this.live = null;
      }
      if (!live && buffer && (now - p.start) / 1e9 < buffer.duration) {
        const source = ctx.createBufferSource();
        source.buffer = buffer;
        source.connect(ctx.destination);
        const offset = Math.max(0, (now - p.start) / 1e9);
        source.start(Math.max(ctx.currentTime, at), offset);
        live = this.live = { play: p, source, at, stop: Infinity };
        source.onended = () => { if (this.live === live) this.live = null; };
      }
      if (live && p.stop !== live.stop && Number.isFinite(p.stop)) {
        live.stop = p.stop;
        live.source.stop(Math.max(ctx.currentTime, ctx.currentTime + (p.stop - now) / 1e9));
      }
    }

    // What the page plays between two times of its clock (ms), rendered
    // offline at 48 kHz, mono: its own recording of the sound, for tests.
    async between(fromMs, toMs) {
      await Promise.all(this.plays.map((p) => p.sound.ready));
      const from = fromMs * 1e6, to = toMs * 1e6;
      const length = Math.max(1, Math.round((toMs - fromMs) * 48));
      const offline = new OfflineAudioContext(1, length, 48000);
      for (const p of this.plays) {
        const buffer = p.sound.buffer;
        if (!buffer || p.stop <= from || p.start >= to) continue;
        const source = offline.createBufferSource();
        source.buffer = buffer;
        source.connect(offline.destination);
        source.start(Math.max(0, (p.start - from) / 1e9), Math.max(0, (from - p.start) / 1e9));
        if (Number.isFinite(p.stop)) source.stop((p.stop - from) / 1e9);
      }
      return (await offline.startRendering()).getChannelData(0);
    }
  }

  // The emulated PC around the programs.
  class Machine {
    // draw: 'webgl' to draw through WebGL 2 wherever the browser has it (a
    // software GPU too), '2d' to draw on a 2D canvas; else WebGL 2 on a GPU
    // of the machine's own and a 2D canvas otherwise
    constructor(canvas, wasmModule, listener, draw) {
      this.canvas = canvas;
      this.sized = false;      // the canvas has the screen's size, once a program has given it
      const gpu = draw !== '2d';
      this.display = gpu && GlScreen.make(canvas, () => { this.shownSource = null; this.present(); }, draw === 'webgl');
      if (!this.display) {
        if (gpu && !canvas.getContext('2d')) {
          // WebGL 2 took the canvas and then failed: a fresh canvas in its place
          const fresh = canvas.cloneNode(false);
          canvas.replaceWith(fresh);
          this.canvas = fresh;
        }
        this.display = new CanvasScreen(this.canvas);
      }
      this.shownSource = null; // what the canvas shows: a program instance, a kept screen, or null
      this.shown = null;       // what the screen showed when it was shown last (see changed)
      this.wasmModule = wasmModule;
      this.listener = listener || (() => {});
      this.now = 0;            // ns of the emulated clock; retrace 0 starts at 0
      this.keys = [];          // the keyboard buffer: scan << 8 | character
      this.pending = null;     // the running program's wait: {when, key, wakeUp}
      this.until = null;       // while the clock is run on: the time it is run to
      this.queue = [];         // programs still to run, in order
      this.running = null;     // {inst, args}
      // the screen between programs; its memory and picture come with the first program
      this.screen = { mode: 0x03, cursor: 0, dac: null, vram: null, picture: null };
      this.sound = new PageSound();
      this.generation = 0;
      this.reset();
    }

    reset() {
      this.info = { status: 'idle', mode: '', frame: 0, pass: 0, frames: 0, segment: -1, segments: 0,
                    result: 0, exitStatus: null, console: '' };
    }

    // Makes a program instance; resolves once it is ready to run.
    instance() {
      const machine = this;
      let inst = null;
      const pc = {
        now: () => machine.now,
        sleep: (when, key, wakeUp) => { machine.pending = { when, key, wakeUp, inst }; },
        // A wait that runTo would end at once, as the clock runs past it:
        // the clock moves on and the program need not sleep.
        passTime: (when) => {
          if (machine.until === null || when > machine.until || !machine.running || machine.running.inst !== inst) return false;
          if (when > machine.now) machine.now = when;
          return true;
        },
        takeKey: () => (machine.keys.length ? machine.keys.shift() : -1),
        keyWaiting: () => machine.keys.length > 0,
        frame: (pass, frame, result) => {
          machine.info.pass = pass;
          machine.info.frame = frame;
          machine.info.result = result;
          if (result > 0) machine.info.frames += 1;
          if (machine.onFrame) machine.onFrame(inst, result);
        },
        ended: (status) => {
          machine.info.exitStatus = status;
          machine.sound.stop(machine.now);  // the program's sound ends with it
          if (machine.running) machine.running.done = true;
        },
        // the sound of the show the program plays (its block of facts, read
        // by the program), or none (an empty one)
        sound: (bytes) => { machine.sound.give(bytes.length ? bytes : null, machine.now); machine.listener('sound'); },
        soundStart: (at) => machine.sound.start(at),
        soundStop: (at) => machine.sound.stop(at),
      };
      return CelshowModule({
        pc,
        print: (text) => machine.say(text + '\n'),
        printErr: (text) => console.warn(text),
        instantiateWasm: (imports, done) => {
          WebAssembly.instantiate(machine.wasmModule, imports).then((i) => done(i));
          return {};
        },
      }).then((m) => { inst = m; return m; });
    }

    say(text) {
      this.info.console += text;
      this.listener('console');
    }

    // Plays a show: one file as a complete show, several as the segments of one.
    // files: [{name, bytes}]; speed: ms, or null for each file's stored pace
    // (0 where it has none); repeat: a count, or null to wait for a key.
    async play(files, speed, repeat) {
      const generation = ++this.generation;
      this.stop();
      this.reset();
      this.info.status = 'loading';
      this.info.segments = files.length;
      const counted = files.length === 1 && repeat !== null && repeat !== undefined && repeat !== '';
      this.info.mode = files.length > 1 ? 'segment' : counted ? 'counting' : 'waiting';
      const insts = await Promise.all(files.map(() => this.instance()));
      if (generation !== this.generation) return;  // another show took over meanwhile
      const runs = files.map((f, i) => {
        const inst = insts[i], name = '/' + baseName(f.name);
        inst.FS.writeFile(name, f.bytes);
        // no speed given: the pace stored in the file's block of facts, as
        // its program reads it (0 for none); the program asks for its sound,
        // which goes with that pace
        const stored = () => inst._web_stored_pace(inst.allocateUTF8(name));
        const pace = speed !== null && speed !== undefined ? speed : Math.max(0, stored());
        const args = ['celshow', name, String(pace)];
        if (files.length > 1) args.push(i === 0 ? 'FIRST' : i === files.length - 1 ? 'LAST' : 'NEXT');
        else if (counted) args.push(String(repeat));
        return { file: f, args, inst };
      });
      this.queue = runs;
      this.info.status = 'playing';
      this.startNext();
      this.present();
    }

    // Stops the show and shows a screen instead: {width, height, indices,
    // colours} (colour indices and 256 times red, green, blue and alpha).
    still(p) {
      ++this.generation;  // a show still loading does not start
      this.stop();
      // each pixel its index's four bytes, as the program's own picture has them
      const table = new Uint32Array(p.colours.slice(0, 4 * 256).buffer);
      const rgba = new Uint8Array(4 * p.width * p.height);
      const pixels = new Uint32Array(rgba.buffer);
      for (let i = 0; i < pixels.length; ++i) pixels[i] = table[p.indices[i]];
      this.screen.picture = { width: p.width, height: p.height, indices: p.indices, colours: p.colours, rgba };
      this.info.status = 'still';
      this.present();
      this.listener('ended');
    }

    stop() {
      this.queue = [];
      this.pending = null;
      this.sound.give(null, this.now);
      if (this.running) this.saveScreen(this.running.inst);
      this.running = null;
    }

    loadScreen(inst) {
      if (!this.screen.dac) {
        // the screen as it was at power-on: all zeros
        this.screen.dac = new Uint8Array(inst._web_palette_bytes());
        this.screen.vram = new Uint8Array(inst._web_vram_bytes());
      }
      inst._web_set_screen(this.screen.mode, this.screen.cursor);
      inst.HEAPU8.set(this.screen.dac, inst._web_dac());
      inst.HEAPU8.set(this.screen.vram, inst._web_vram());
    }

    saveScreen(inst) {
      this.screen.mode = inst._web_mode();
      this.screen.cursor = inst._web_cursor();
      this.screen.dac.set(inst.HEAPU8.subarray(inst._web_dac(), inst._web_dac() + this.screen.dac.length));
      this.screen.vram.set(inst.HEAPU8.subarray(inst._web_vram(), inst._web_vram() + this.screen.vram.length));
      this.screen.picture = this.display.keep(inst);
    }

    // Runs programs until one waits; a program that ends hands the screen on.
    startNext() {
      for (;;) {
        if (this.running && !this.running.done) return;
        if (this.running) {
          this.saveScreen(this.running.inst);
          this.running = null;
        }
        const run = this.queue.shift();
        if (!run) {
          if (this.info.status !== 'idle') this.info.status = 'ended';
          this.listener('ended');
          return;
        }
        this.running = run;
        this.info.segment += 1;
        this.info.pass = 0;
        this.info.frame = 0;
        this.loadScreen(run.inst);
        const argp = run.inst.allocateUTF8(run.args.join('\n'));
        run.inst._web_main(argp);
      }
    }

    wake() {
      const p = this.pending;
      this.pending = null;
      p.wakeUp();
      this.startNext();
    }

    // Moves the emulated clock to target (ns), running the program through
    // every wait that ends on the way.
    runTo(target) {
      this.until = target;
      try {
        while (this.pending && this.pending.when <= target) {
          if (this.pending.when > this.now) this.now = this.pending.when;
          this.wake();
        }
      } finally {
        this.until = null;
      }
      if (target > this.now) this.now = target;
      this.sound.tick(this.now);
    }

    advance(ms) {
      this.runTo(this.now + Math.round(ms * NS_PER_MS));
      this.present();
      return this.state();
    }

    // A key goes into the keyboard buffer (dropped when it is full, as the BIOS
    // drops it); a program waiting for one wakes at once.
    key(code) {
      if (this.keys.length < RING_SIZE) this.keys.push(code);
      if (this.pending && this.pending.key) this.wake();
      this.present();
    }

    // The video mode of the screen as it is now: the running program's, else
    // the one it was left in.
    liveMode() {
      return this.running ? this.running.inst._web_mode() : this.screen.mode;
    }

    // Whether the screen may have changed since it was last shown: a frame, a
    // message drawn on it, a mode set or a program handing over.
    changed() {
      const i = this.info, m = this.shown;
      if (m && m.frames === i.frames && m.console === i.console.length && m.segment === i.segment &&
          m.status === i.status && m.mode === this.liveMode()) return false;
      this.noteShown();
      return true;
    }

    noteShown() {
      const i = this.info, m = this.shown || (this.shown = {});
      m.frames = i.frames;
      m.console = i.console.length;
      m.segment = i.segment;
      m.status = i.status;
      m.mode = this.liveMode();
    }

    // Makes the canvas width x height; true when that changed its size (and
    // emptied it).
    sizeCanvas(width, height) {
      if (this.sized && this.canvas.width === width && this.canvas.height === height) return false;
      this.canvas.width = width;
      this.canvas.height = height;
      this.sized = true;
      return true;
    }

    // Shows the screen: display memory through the DAC, as the program's own
    // code gives it. Before any program has run the screen is black. Only
    // what changed since the picture shown before is drawn again; a picture
    // from elsewhere (another program, the screen between programs) is drawn
    // whole.
    present() {
      this.noteShown();
      const sized = (width, height) => this.sizeCanvas(width, height);
      if (this.running) {
        const inst = this.running.inst;
        this.display.program(inst, inst !== this.shownSource, sized);
        this.shownSource = inst;
      } else if (this.screen.picture) {
        this.display.kept(this.screen.picture, sized);
        this.shownSource = this.screen.picture;
      } else {
        this.shownSource = null;
        this.display.black();
      }
    }

    state() {
      const i = this.info;
      return {
        status: this.pending && this.pending.key ? 'key' : i.status,
        mode: i.mode,
        video: this.liveMode(),
        frame: i.frame,
        pass: i.pass,
        frames: i.frames,
        segment: i.segment,
        segments: i.segments,
        time: this.now / NS_PER_MS,
        console: i.console,
        exitStatus: i.exitStatus,
      };
    }
  }

  // --- the page ---------------------------------------------------------------

  const embed = window.CELSHOW_EMBED || null;
  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);
  const stage = $('stage');
  const manual = params.get('clock') === 'manual';
  let machine = null;
  let lastFiles = null;

  function settings() {
    const speed = parseInt($('speed').value, 10);
    const repeatText = $('repeat').value.trim();
    return { speed: Number.isFinite(speed) ? speed : null, repeat: repeatText === '' ? null : repeatText };
  }

  function describe(files) {
    const names = files.map((f) => displayName(f.name)).join(', ');
    const { repeat } = settings();
    let how;
    if (files.length > 1) how = 'A key ends a segment; Esc ends the show.';
    else if (repeat === null) how = 'Esc ends the show; any other key plays it again.';
    else how = 'A key skips to the next pass; Esc ends the show.';
    $('caption').textContent = names + ' \u2014 ' + how;
    document.title = names + ' \u2014 celshow';
  }

  function fit() {
    const w = stage.clientWidth, h = stage.clientHeight;
    // the screen shown at 4:3, as the monitor showed it
    const width = Math.max(1, Math.min(w, Math.floor(h * 4 / 3)));
    const canvas = $('screen');  // the page's one canvas (see Machine)
    canvas.style.width = width + 'px';
    canvas.style.height = Math.floor(width * 3 / 4) + 'px';
  }

  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else stage.requestFullscreen().catch(() => {});
  }

  let waiting = [];  // resolved when the next show starts
  let allowing = Promise.resolve();  // the last click's or key's leave to play sound
  function play(files) {
    lastFiles = files;
    describe(files);
    $('console').textContent = '';
    $('again').hidden = true;
    const { speed, repeat } = settings();
    stage.focus();
    return machine.play(files, speed, repeat).then(() => {
      const w = waiting;
      waiting = [];
      w.forEach((done) => done());
    });
  }

  async function fetchShows(urls) {
    return Promise.all(urls.map(async (url) => {
      const r = await fetch(url);
      if (!r.ok) throw new Error(url + ': ' + r.status);
      return { name: url, bytes: new Uint8Array(await r.arrayBuffer()) };
    }));
  }

  // Picked or dropped files carry no order of their own: they play in the order of their names.
  function readFiles(list) {
    const files = Array.from(list).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    return Promise.all(files.map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })));
  }

  function onKey(e) {
    if (e.target && e.target.tagName === 'INPUT') return;
    if ((e.code === 'KeyF' && !e.ctrlKey && !e.altKey && !e.metaKey) || (e.code === 'Enter' && e.altKey)) {
      e.preventDefault();
      toggleFullScreen();
      return;
    }
    const grey = e.code in GREY;
    const make = grey ? GREY[e.code] : MAKE[e.code];
    if (make === undefined || !machine || !machine.running) return;
    const inst = machine.running.inst;
    const shifts = (e.shiftKey ? SHIFT : 0) | (e.ctrlKey ? CTRL : 0) | (e.altKey ? ALT : 0) |
      (e.getModifierState('CapsLock') ? CAPS : 0) | (e.getModifierState('NumLock') ? NUMLOCK : 0);
    const key = inst._web_bios_key(make, grey ? 1 : 0, shifts);
    e.preventDefault();
    if (key >= 0) machine.key(key);
  }

  async function boot() {
    fit();
    window.addEventListener('resize', fit);
    // the stage also changes with what stands around it on the page
    if (window.ResizeObserver) new ResizeObserver(fit).observe(stage);
    document.addEventListener('fullscreenchange', fit);
    const wasm = embed
      ? await WebAssembly.compile(base64Bytes(embed.wasm))
      : await WebAssembly.compileStreaming(fetch('celshow.wasm')).catch(async () =>
          WebAssembly.compile(await (await fetch('celshow.wasm')).arrayBuffer()));
    // draw=2d: a 2D canvas even on a GPU; draw=webgl: WebGL 2 even on a software GPU
    // a show with sound says how to hear it until the user has allowed it
    const soundHint = () => { $('sound').hidden = !machine.sound.waiting(); };
    machine = new Machine($('screen'), wasm, (what) => {
      if (what === 'console') $('console').textContent = machine.info.console;
      if (what === 'ended') $('again').hidden = false;
      if (what === 'sound') soundHint();
    }, params.get('draw'));
    // the first click or key lets the page make sound (browsers require one)
    const allowSound = () => {
      allowing = machine.sound.allow().then(() => {
        machine.sound.tick(machine.now);
        soundHint();
      });
    };
    window.addEventListener('pointerdown', allowSound, true);
    window.addEventListener('keydown', allowSound, true);

    // real time: the emulated clock follows the display's refreshes, so no drift
    // builds up whatever the monitor's rate; a hidden page gets no refreshes and
    // the show, and its sound, wait where they were.
    let last = null;
    document.addEventListener('visibilitychange', () => { last = null; machine.sound.pause(document.hidden); });
    if (!manual) {
      const tick = (ts) => {
        if (last !== null && !document.hidden) machine.runTo(machine.now + Math.round(Math.min(ts - last, MAX_CATCH_UP_MS) * NS_PER_MS));
        last = document.hidden ? null : ts;
        if (machine.changed()) machine.present();
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    }

    window.addEventListener('keydown', onKey);
    $('open').addEventListener('change', async (e) => { if (e.target.files.length) play(await readFiles(e.target.files)); });
    $('fullscreen').addEventListener('click', toggleFullScreen);
    $('again').addEventListener('click', () => { if (lastFiles) play(lastFiles); });
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', async (e) => {
      e.preventDefault();
      if (e.dataTransfer && e.dataTransfer.files.length) play(await readFiles(e.dataTransfer.files));
    });

    if (params.has('speed')) $('speed').value = params.get('speed');
    if (params.has('repeat')) $('repeat').value = params.get('repeat');
    let files = null;
    if (embed) {
      if (!params.has('speed') && embed.speed !== undefined && embed.speed !== null) $('speed').value = embed.speed;
      if (!params.has('repeat') && embed.repeat !== undefined && embed.repeat !== null) $('repeat').value = embed.repeat;
      files = embed.shows.map((s) => ({ name: s.name, bytes: base64Bytes(s.data) }));
      $('open-label').hidden = true;
    } else if (params.getAll('src').length) {
      files = await fetchShows(params.getAll('src'));
    }
    if (files && files.length) await play(files);
  }

  // The frames of a show as celshow draws them, not shown: the show played
  // once on a PC of its own whose clock goes from wait to wait at once.
  // each({frame, time, damaged, width, height, indices, colours}) comes at
  // every frame drawn: its number in the show (from 1, across segments), the
  // ms from the first frame, whether damage cut it short, and the screen as
  // it stands: colour indices and 256 colours (red, green, blue, alpha),
  // views into the program's memory that last the call only.
  async function frames(files, speed, each) {
    const pc = new Machine(document.createElement('canvas'), machine.wasmModule, null, '2d');
    let count = 0, first = null;
    pc.onFrame = (inst, result) => {
      if (result === -2) return;  // the end record draws nothing
      if (first === null) first = pc.now;
      const at = inst._web_indices(), colours = inst._web_colours();
      const width = inst._web_screen_width(), height = inst._web_screen_height();
      each({ frame: ++count, time: (pc.now - first) / NS_PER_MS, damaged: result < 0, width, height,
             indices: inst.HEAPU8.subarray(at, at + width * height),
             colours: inst.HEAPU8.subarray(colours, colours + 4 * 256) });
    };
    await pc.play(files, speed, files.length > 1 ? null : 1);
    pc.runTo(Infinity);
    return count;
  }

  const api = {
    // the page's emulated clock, for tests (?clock=manual)
    advance: (ms) => machine.advance(ms),
    state: () => (machine ? machine.state() : { status: 'loading' }),
    // resolves when the next show opened has started
    nextShow: () => new Promise((done) => waiting.push(done)),
    // what the page plays between two times of its clock (ms), as 16-bit
    // samples at 48 kHz in base64, for tests; and whether it plays now
    soundBetween: async (fromMs, toMs) => {
      const samples = await machine.sound.between(fromMs, toMs);
      const pcm = new Int16Array(samples.length);
      for (let i = 0; i < samples.length; ++i) pcm[i] = Math.max(-32768, Math.min(32767, Math.round(samples[i] * 32767)));
      const bytes = new Uint8Array(pcm.buffer);
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(text);
    },
    // resolves once the last click or key has let the page play sound (or failed to)
    soundAllowed: () => allowing,
    // resolves once the running program's sound is decoded (at once without one)
    soundDecoded: () => (machine.sound.sound ? machine.sound.sound.ready : Promise.resolve()),
    soundState: () => ({ context: machine.sound.ctx ? machine.sound.ctx.state : 'none',
                         waiting: machine.sound.waiting(), playing: !!machine.sound.live }),
    // plays files ([{name, bytes}]) as a file opened on the page would play;
    // resolves once the show has started
    play: (files) => api.ready.then(() => play(files)),
    // see frames above; resolves with the count of frames drawn
    frames: (files, speed, each) => api.ready.then(() => frames(files, speed, each)),
    // stops the show and shows a screen that frames gave (copied)
    still: (picture) => api.ready.then(() => machine.still(picture)),
  };
  api.ready = boot().catch((err) => {
    $('caption').textContent = 'The player could not start: ' + err.message +
      (location.protocol === 'file:' && !embed ? ' (open this page through a web server, or export a one-file show)' : '');
    throw err;
  });
  window.celshow = api;
})();
