// The studio's decoding worker: a clip's container read by Mediabunny and its
// pictures decoded by WebCodecs off the page's thread, each put on the
// 320x200 screen here (an OffscreenCanvas) and handed to the page as its RGB
// bytes, the buffer moved, not copied. The page's own script, started again
// from its text (entry.js, read.js). The page and it talk in messages:
//   page: {type: 'open', bytes}   the clip
//   here: {type: 'facts', facts}  its facts (demux.js's openClip), or null
//                                 when no demuxer or decoder here takes it
//         {type: 'unable'}        this worker has no decoder or canvas
//   page: {type: 'decode', times, place}
//   here: {type: 'frame', screen} for each time: a new screen, or null for
//                                 the one before (none before the first)
//         {type: 'done'}
//   here: {type: 'error', message} when the clip cannot be read
// The page ends the worker when it has the frames it wants.
import { decodeScreens, openClip } from './demux.js';

let clip = null;

async function answer(data) {
  if (data.type === 'open') {
    if (typeof VideoDecoder === 'undefined' || typeof OffscreenCanvas === 'undefined') {
      self.postMessage({ type: 'unable' });
      return;
    }
    clip = await openClip(data.bytes);
    self.postMessage({ type: 'facts', facts: clip ? clip.facts : null });
  } else if (data.type === 'decode') {
    await decodeScreens(clip, data.times, data.place, (screen, fresh) => {
      if (fresh) self.postMessage({ type: 'frame', screen }, [screen.buffer]);
      else self.postMessage({ type: 'frame', screen: null });
      return true;
    });
    self.postMessage({ type: 'done' });
  }
}

// Answers the page's messages: the worker's part of the script.
export function serve() {
  self.onmessage = ({ data }) => {
    answer(data).catch((e) => self.postMessage({ type: 'error', message: e && e.message ? e.message : String(e) }));
  };
}
