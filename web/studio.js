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

  // --- the compiler -----------------------------------------------------------

  let wasmModule = null;

  // A fresh instance of the compiler; its console goes to sink.
  function instance(sink, decoded) {
    return CelstudioModule({
      studio: {
        scale,
        asset,
        decoded: (bytes) => decoded.find((d) => sameBytes(d.bytes, bytes)) || null,
        // the CRC-32 of the show's facts, by the page's pako (crc32(crc, buf, len, pos))
        crc32: (crc, heap, at, length) => data.crc32(crc, heap, length, at) >>> 0,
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
  const show = { bytes: null, cells: 0, names: [] };
  const now = { status: 'empty', message: '', console: '' };
  let generation = 0;
  let settling = [];           // resolved when the compile under way (or the next) ends

  function state() {
    return { status: now.status, cells: show.cells, bytes: show.bytes ? show.bytes.length : 0, message: now.message };
  }

  function settle() {
    const s = settling;
    settling = [];
    s.forEach((done) => done(state()));
  }

  function render() {
    const status = $('studio-status');
    status.classList.toggle('error', now.status === 'error');
    if (now.status === 'compiling') status.textContent = 'Compiling ' + cells.size + ' pictures\u2026';
    else if (now.status === 'error') status.textContent = now.message +
      (show.bytes ? ' \u2014 the show made before stays.' : '');
    else if (now.status === 'ready') status.textContent = show.cells + ' cells, ' + show.bytes.length + ' bytes.';
    else status.textContent = 'Pick pictures or drop them on the page.';
    const pre = $('studio-console');
    pre.textContent = terminal(now.console);
    pre.scrollTop = pre.scrollHeight;  // the latest lines in sight
    $('save-anm').disabled = $('save-page').disabled = !show.bytes;
    const list = $('cell-list');
    list.textContent = '';
    const order = now.status === 'ready' ? show.names.slice(0, Math.min(show.names.length, cells.size)) : [];
    const names = order.length === cells.size ? order : [...cells.keys()].sort();
    for (const name of names) {
      const li = document.createElement('li');
      li.textContent = name;
      const remove = document.createElement('button');
      remove.textContent = '\u00d7';
      remove.title = 'Leave ' + name + ' out';
      remove.addEventListener('click', () => { cells.delete(name); compile(); });
      li.appendChild(remove);
      list.appendChild(li);
    }
  }

  // The speed typed in the player's field, or -1 for none.
  function speedTyped() {
    const speed = parseInt($('speed').value, 10);
    return Number.isFinite(speed) ? Math.max(0, speed) : -1;
  }

  function settings() {
    return {
      pingpong: $('pingpong').checked,
      diff: $('diff').value.trim() || '0',
      fit: $('fit').value,
      // the pace stored in the show: the speed typed, else that of pictures given one by one
      speed: speedTyped(),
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
    if (cells.size === 0) {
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
    const inst = await instance((t) => { text += t; }, decoded);
    if (mine !== generation) return state();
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
    const { pingpong, diff, fit, speed } = settings();
    let code;
    try {
      code = inst.ccall('studio_compile', 'number', ['number', 'string', 'string', 'number'],
                        [pingpong ? 1 : 0, diff, fit, speed]);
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

  function play() {
    if (!show.bytes) return Promise.resolve();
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
    now.status = 'compiling';
    render();
    let read;
    try {
      read = await Promise.all(files.map(async (f) => ({ name: cellName(f.name), bytes: new Uint8Array(await f.arrayBuffer()) })));
    } catch (err) {
      now.status = 'error';
      now.message = 'A picture could not be read: ' + (err && err.message ? err.message : err);
      render();
      settle();
      return state();
    }
    for (const f of read) cells.set(f.name, f);
    return compile();
  }

  // The one-file page of the show, as celexport writes it: at the speed typed,
  // else at the show's stored pace.
  async function page() {
    if (!show.bytes) return null;
    const inst = await instance(() => {}, []);
    const speed = speedTyped();
    const repeat = parseInt($('repeat').value, 10);
    const at = inst._malloc(show.bytes.length);
    inst.HEAPU8.set(show.bytes, at);
    const name = inst.allocateUTF8(SHOW_NAME);
    const text = inst._studio_page(name, at, show.bytes.length, speed, Number.isFinite(repeat) ? repeat : 0);
    return inst.HEAPU8.slice(text, text + inst._studio_page_length());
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
    // the speed is the pace the show stores: the show is made again
    if ('speed' in o) { $('speed').value = o.speed === null || o.speed === undefined ? '' : String(o.speed); again = true; }
    if ('repeat' in o) { $('repeat').value = o.repeat === null || o.repeat === undefined ? '' : String(o.repeat); replay = true; }
    if (again) return compile();
    if (replay && show.bytes) return play().then(state);
    return Promise.resolve(state());
  }

  async function boot() {
    wasmModule = await WebAssembly.compile(base64Bytes(data.wasm));
    await window.celshow.ready;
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
    $('clear').addEventListener('click', () => { cells.clear(); compile(); });
    for (const id of ['pingpong', 'diff', 'fit', 'speed']) $(id).addEventListener('change', () => compile());
    $('repeat').addEventListener('change', () => play());
    $('save-anm').addEventListener('click', () => { if (show.bytes) download(show.bytes, SHOW_NAME, 'application/octet-stream'); });
    $('save-page').addEventListener('click', async () => {
      const p = await page();
      if (p) download(p, 'ANIMFILE.html', 'text/html');
    });
    render();
  }

  const api = {
    options,
    state,
    // the animation file made last, in base64 ('' before any)
    output: () => (show.bytes ? bytesBase64(show.bytes) : ''),
    // the one-file page of it, in base64
    page: () => page().then((p) => (p ? bytesBase64(p) : '')),
    // resolves with the state when the next compile ends
    next: () => new Promise((done) => settling.push(done)),
  };
  api.ready = boot().catch((err) => {
    $('studio-status').textContent = 'The studio could not start: ' + err.message;
    throw err;
  });
  window.celstudio = api;
})();
