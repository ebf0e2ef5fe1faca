// The page's script, and its decoding worker's: the studio on the page
// (main.js), and the same script started again from its own text in a worker
// (read.js) runs as that worker (worker.js). One script, so that the one page
// carries Mediabunny once; each side starts only its own part.
import './main.js';

import { workerScript } from './read.js';
import { serve } from './worker.js';

if (typeof document === 'undefined') {
  serve();
} else {
  // the text the page runs, as it stands in the page
  workerScript(document.currentScript ? document.currentScript.text : null);
}
