// The trim and reverse of the save area: celedit's own edit in the
// compiler's module. The show saved is the one that
// `celedit --from F --to T [--reverse]` writes of the show made (its sound
// left out, which the page cannot encode again).
import { $, studio } from './model.js';
import { instance } from './wasm.js';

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
export async function saved() {
  const { show } = studio;
  if (!show.bytes) return null;
  const ask = editRequest();
  if (!ask) return show.bytes;
  const inst = await instance(() => {});
  inst.FS.writeFile('/EDIT_IN.ANM', show.bytes);
  const code = inst.ccall('studio_edit', 'number', ['string', 'string', 'number', 'number', 'number'],
                          ['/EDIT_IN.ANM', '/EDIT_OUT.ANM', ask.from, ask.to, ask.reverse ? 1 : 0]);
  if (code !== 0) throw new Error('Not saved: ' + inst.UTF8ToString(inst._studio_edit_message()) + '.');
  return inst.FS.readFile('/EDIT_OUT.ANM');
}

// The note next to the fields, when a trim or reverse is asked.
export function editNote() {
  const asked = $('edit-from').value !== '' || $('edit-to').value !== '' || $('edit-reverse').checked ||
    ($('edit-from').validity && $('edit-from').validity.badInput) ||
    ($('edit-to').validity && $('edit-to').validity.badInput);
  $('edit-note').hidden = !asked;
  $('edit-note').textContent = 'The trim and reverse go into the saved .ANM, GIF and page (not the WebM).' +
    (studio.show.sound ? ' They are saved without the sound, which the page cannot encode again (celedit can).' : '');
}
