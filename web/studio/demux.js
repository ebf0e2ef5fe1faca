// A clip whose container Mediabunny reads, its pictures decoded by WebCodecs'
// VideoDecoder and put on the screen: the same code in the page's decoding
// worker (worker.js) and, where no worker can do it, on the page itself.
// Nothing here asks the module: the page works out the pace and the places
// from the facts and asks for the pictures at the times it chose.
import { ALL_FORMATS, BufferSource, EncodedPacketSink, Input, VideoSampleSink } from 'mediabunny';

import { asFileSays, screenOf } from './decode.js';

// The container of a clip, as Mediabunny reads it.
export function openInput(bytes) {
  return new Input({ source: new BufferSource(bytes), formats: ALL_FORMATS });
}

// The clip's primary video track, open: {facts, close()}, where facts (plain
// data, for a message) are the packets' starts in seconds in order, the last
// one's length (0 when the container does not say), the turn (0, 90, 180 or
// 270 degrees clockwise) that stands the stored picture upright and its
// stored size in square pixels. Null when no demuxer here reads it or the
// browser has no decoder for its codec.
export async function openClip(bytes) {
  if (typeof VideoDecoder === 'undefined') return null;
  const input = openInput(bytes);
  try {
    let track = null;
    try {
      track = (await input.canRead()) ? await input.getPrimaryVideoTrack() : null;
    } catch (e) {
      track = null;
    }
    if (!track || !(await track.canDecode())) {
      input.dispose();
      return null;
    }
    // the packets' times, their data left unread
    const starts = [];
    let last = null;
    for await (const packet of new EncodedPacketSink(track).packets(undefined, undefined, { metadataOnly: true })) {
      starts.push(packet.timestamp);
      if (!last || packet.timestamp >= last.timestamp) last = packet;
    }
    if (!starts.length) {
      input.dispose();
      return null;
    }
    starts.sort((a, b) => a - b);
    return {
      facts: {
        starts, last: last.duration, turn: (((await track.getRotation()) % 360) + 360) % 360,
        width: await track.getSquarePixelWidth(), height: await track.getSquarePixelHeight(),
      },
      track,
      mirror: await track.getFlip(),
      // the colours as the container says them, for the pictures that say nothing themselves
      colour: await track.getColorSpace().catch(() => ({})),
      close: () => input.dispose(),
    };
  } catch (e) {
    input.dispose();
    throw e;
  }
}

// The screens of the pictures shown at the times given (seconds, in order),
// each picture decoded and placed once: each(screen, fresh) for every time,
// with the screen shown then (null before the first picture comes) and
// whether it is a picture new since the time before; each returns false to
// stop. place: where the upright picture goes on the screen.
export async function decodeScreens(clip, times, place, each) {
  const { track, mirror, colour } = clip;
  const { width, height, turn } = clip.facts;
  let screen = null, shown = null;
  for await (const sample of new VideoSampleSink(track).samplesAtTimestamps(times)) {
    let fresh = false;
    if (sample) {
      if (sample.timestamp !== shown) {
        const frame = sample.toVideoFrame();
        let own = null;
        try {
          own = await asFileSays(frame, colour);
          screen = screenOf(own || frame, width, height, place, turn, mirror);
        } finally {
          if (own) own.close();
          frame.close();
        }
        shown = sample.timestamp;
        fresh = true;
      }
      sample.close();
    }
    if (!each(screen, fresh)) break;
  }
}
