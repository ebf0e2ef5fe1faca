// Pictures onto the 320x200 screen: the browser's decoders give the pictures
// (createImageBitmap for PNG and JPEG cells; WebCodecs' frames for clips) and
// its canvas turns and scales them; the module gets them as RGB bytes. The
// clips' part (screenOf, asFileSays) runs in the decoding worker as well.

export const WIDTH = 320, HEIGHT = 200;
const LARGEST = 16384;  // a side longer than this is not decoded

// A PNG or JPEG cell decoded by the browser: {bytes, width, height, rgba}, or
// {bytes, error}.
export async function decodePicture(bytes) {
  try {
    const bitmap = await createImageBitmap(new Blob([bytes]), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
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

// The module's scaler for cells of another size: the source rectangle of an
// RGB picture in the module's memory drawn into the screen rectangle of a
// black 320x200 RGB picture there.
export function scale(heap, rgb, width, height, source, screen, out) {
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
  to.width = WIDTH;
  to.height = HEIGHT;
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

let stage = null;

// The screen of a picture (a canvas, an image, a VideoFrame) of width x
// height as stored, turned clockwise by turn degrees (0, 90, 180 or 270) and
// then mirrored (left and right swapped) where mirror says, to stand
// upright, of which the part place names ([sx, sy, sw, sh] of the upright
// picture) goes to [dx, dy, dw, dh] of the black screen: 320x200 RGB.
export function screenOf(source, width, height, place, turn, mirror = false) {
  const [sx, sy, sw, sh, dx, dy, dw, dh] = place;
  if (!stage) {
    // the page's canvas, or in the decoding worker one of its own
    stage = typeof document === 'undefined' ? new OffscreenCanvas(WIDTH, HEIGHT) : document.createElement('canvas');
    stage.width = WIDTH;
    stage.height = HEIGHT;
  }
  const ctx = stage.getContext('2d', { willReadFrequently: true });
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, WIDTH, HEIGHT);
  ctx.save();
  ctx.beginPath();
  ctx.rect(dx, dy, dw, dh);
  ctx.clip();
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  // the upright picture's part into its place
  ctx.translate(dx, dy);
  ctx.scale(dw / sw, dh / sh);
  ctx.translate(-sx, -sy);
  // the stored picture into the upright one
  if (mirror) {
    ctx.translate(upright(width, height, turn)[0], 0);
    ctx.scale(-1, 1);
  }
  if (turn === 90) {
    ctx.translate(height, 0);
    ctx.rotate(Math.PI / 2);
  } else if (turn === 180) {
    ctx.translate(width, height);
    ctx.rotate(Math.PI);
  } else if (turn === 270) {
    ctx.translate(0, width);
    ctx.rotate(-Math.PI / 2);
  }
  ctx.drawImage(source, 0, 0, width, height);
  ctx.restore();
  const px = ctx.getImageData(0, 0, WIDTH, HEIGHT).data;
  const rgb = new Uint8Array(WIDTH * HEIGHT * 3);
  for (let i = 0, o = 0; i < px.length; i += 4, o += 3) {
    rgb[o] = px[i];
    rgb[o + 1] = px[i + 1];
    rgb[o + 2] = px[i + 2];
  }
  return rgb;
}

// The planes of a decoded picture, whose colours the browser would take as
// it guesses, as a picture whose colours are those that celimport takes:
// through the matrix the file names, BT.601 when it names none, in the range
// it says, limited unless full; no other change of colour. Null for a layout
// of planes that the page cannot copy (the browser then draws it as it is).
export async function asFileSays(frame, colour) {
  const format = frame.format;
  if (!format || !/^(I4[24][024]A?|NV12)$/.test(format)) return null;
  const rect = frame.visibleRect;
  const buffer = new Uint8Array(frame.allocationSize({ rect }));
  const layout = await frame.copyTo(buffer, { rect });
  // the planes move into the new picture rather than being copied once more
  return new VideoFrame(buffer, {
    format, codedWidth: rect.width, codedHeight: rect.height, layout, timestamp: frame.timestamp,
    displayWidth: frame.displayWidth, displayHeight: frame.displayHeight, transfer: [buffer.buffer],
    // the screen's own primaries and curve: the matrix alone turns the planes into colours
    colorSpace: { matrix: colour.matrix || 'smpte170m', fullRange: !!colour.fullRange, primaries: 'bt709',
                  transfer: 'iec61966-2-1' },
  });
}

// The upright size of a picture of width x height turned by turn degrees.
export function upright(width, height, turn) {
  return turn === 90 || turn === 270 ? [height, width] : [width, height];
}
