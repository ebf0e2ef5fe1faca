// A clip's sound: decoded by the browser (decodeAudioData, at 48 kHz), cut as
// the pictures are (from the first frame, as long as the frames last),
// encoded as Opus by WebCodecs' AudioEncoder and put in an Ogg stream by
// Mediabunny: the show's sound as celimport stores it. The Opus packets are
// kept for a WebM of the show.
import { BufferTarget, EncodedAudioPacketSource, EncodedPacket, OggOutputFormat, Output } from 'mediabunny';

export const SOUND_RATE = 48000;
const OPUS_PRE_SKIP = 312;  // the encoder's lookahead at 48 kHz

// The identification header of an Opus stream, for an encoder that gives none.
function opusHead(channels) {
  const head = new Uint8Array(19);
  const view = new DataView(head.buffer);
  head.set(new TextEncoder().encode('OpusHead'), 0);
  head[8] = 1;
  head[9] = channels;
  view.setUint16(10, OPUS_PRE_SKIP, true);
  view.setUint32(12, SOUND_RATE, true);
  return head;
}

// The clip's sound for a show of seconds: {ogg, opus: {packets, meta}}, or
// null for a clip without sound (or a browser that cannot encode it).
export async function readSound(bytes, seconds) {
  if (typeof AudioEncoder === 'undefined' || typeof OfflineAudioContext === 'undefined') return null;
  let decoded;
  try {
    decoded = await new OfflineAudioContext(1, 1, SOUND_RATE).decodeAudioData(bytes.slice().buffer);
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
  let meta = null;
  let failure = null;
  const encoder = new AudioEncoder({
    output: (chunk, m) => {
      packets.push(EncodedPacket.fromEncodedChunk(chunk));
      if (!meta && m && m.decoderConfig) meta = m;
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
  const decoderConfig = Object.assign({ codec: 'opus', sampleRate: SOUND_RATE, numberOfChannels: channels },
                                      meta ? meta.decoderConfig : {});
  if (!decoderConfig.description) decoderConfig.description = opusHead(channels);
  const opus = { packets, meta: { decoderConfig }, channels };
  return { ogg: await mux(new OggOutputFormat(), opus), opus };
}

// The Opus packets alone in a file of the format.
async function mux(format, opus) {
  const output = new Output({ format, target: new BufferTarget() });
  const source = new EncodedAudioPacketSource('opus');
  output.addAudioTrack(source);
  await output.start();
  for (let i = 0; i < opus.packets.length; ++i) await source.add(opus.packets[i], i === 0 ? opus.meta : undefined);
  source.close();
  await output.finalize();
  return new Uint8Array(output.target.buffer);
}
