// The studio's state: the pictures by name or the one clip, the last show
// made, the status line and the user's choices; and what follows from them
// (the state the page reports, the pace a show plays at).

export const $ = (id) => document.getElementById(id);
export const SHOW_NAME = 'ANIMFILE.ANM';  // celpress's default output name

export const studio = {
  cells: new Map(),  // name -> {name, bytes, decoded}
  clip: null,        // or the one clip: {name, bytes, kind, type, frames, speed, reader, ...}
  show: { bytes: null, cells: 0, names: [], speed: NaN, sound: false, colour: false },
  now: { status: 'empty', message: '', console: '' },
  grey: null,        // colour as celimport makes it; or celimport's grey 'luma', or celpress's 'max'
  chosenSpeed: null, // the user's pace, or null for the material's
};

// The pace the show plays at: the user's, or the material's.
export function pacing() {
  const chosen = studio.chosenSpeed === null ? NaN : parseInt(studio.chosenSpeed, 10);
  return Number.isFinite(chosen) ? chosen : studio.show.speed;
}

// The pace a show of this material stores and plays at: the user's, else the material's.
export function pacingOf(material) {
  const chosen = studio.chosenSpeed === null ? NaN : parseInt(studio.chosenSpeed, 10);
  return Number.isFinite(chosen) ? Math.max(0, chosen) : material;
}

export function state() {
  const { show, now, clip } = studio;
  return { status: now.status, cells: show.cells, bytes: show.bytes ? show.bytes.length : 0, message: now.message,
           frames: show.cells, speed: show.bytes ? pacing() : null, sound: !!(show.bytes && show.sound),
           // a colour show (palettes of the pictures' colours), or one of greys
           colour: !!(show.bytes && show.colour),
           // who read the clip's container: 'mediabunny', 'video-element' or 'image-decoder'
           reader: clip && show.bytes ? clip.reader : null,
           // the clip's turn to stand upright, in degrees clockwise
           turn: clip && show.bytes ? clip.turn || 0 : null,
           // whether the page's decoding worker decoded the clip's pictures
           worker: clip && show.bytes ? !!clip.worker : null };
}
