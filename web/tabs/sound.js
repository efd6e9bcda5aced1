// The sound tab: the bell's file, its volume and length, and the test.
import { page } from '../page.js';
import { PICK_FILE_TIMEOUT_MS } from '../api.js';
import { text } from '../lib/format.js';
import { parseSeconds } from '../lib/parse.js';
import { $ } from '../ui/dom.js';
import { showError } from '../ui/feedback.js';
import { applyControlStates } from '../ui/controls.js';
import { t } from '../lib/texts.js';

const ui = {
  audioName: $('audio-name'),
  pickFile: $('pick-file'),
  volume: $('volume'),
  volumeOut: $('volume-out'),
  duration: $('duration'),
  test: $('test'),
  testState: $('test-state'),
  testError: $('test-error'),
  soundError: $('sound-error'),
};

let api = null;
// Fields the user is changing are left alone by polls until their own action has answered.
const editing = { volume: 0, duration: 0 };
let lastDurationSent = null;

export function renderSound(s) {
  ui.audioName.textContent = text(s.audioName);
  ui.audioName.title = text(s.audioName);
  if (!editing.volume) {
    ui.volume.value = String(s.volume);
    ui.volumeOut.textContent = ui.volume.value + '%';
  }
  if (!editing.duration) ui.duration.value = String(s.duration);
  const playing = s.playing === true;
  ui.test.textContent = playing ? t('page.stop_test') : t('page.play_test');
  ui.test.classList.toggle('is-playing', playing);
  ui.testState.textContent = playing ? t('page.test_playing') : '';
  // The file button says it waits while the dialog is open, in the page's words of the moment.
  ui.pickFile.textContent = ui.pickFile.dataset.busy === '1' ? t('page.waiting_for_file') : t('page.pick_file');
}

async function commitDuration() {
  const n = parseSeconds(ui.duration.value);
  if (n === null) {
    showError(ui.soundError, t('page.duration_range'));
    editing.duration = 0;
    if (page.state) renderSound(page.state);
    return;
  }
  if (page.state && n === page.state.duration && lastDurationSent === n) {
    editing.duration = 0;
    return;
  }
  const mark = editing.duration;
  lastDurationSent = n;
  await api.act({ op: 'set_duration', value: n }, ui.soundError);
  if (editing.duration === mark) {
    editing.duration = 0;
    if (page.state) renderSound(page.state);
  }
}

export function initSound(link) {
  api = link;

  ui.volume.addEventListener('input', () => {
    editing.volume++;
    ui.volumeOut.textContent = ui.volume.value + '%';
  });
  ui.volume.addEventListener('change', async () => {
    const mark = editing.volume;
    await api.act({ op: 'set_volume', value: Number(ui.volume.value) }, ui.soundError);
    if (editing.volume === mark) {
      editing.volume = 0;
      if (page.state) renderSound(page.state);
    }
  });

  ui.duration.addEventListener('input', () => {
    editing.duration++;
  });
  ui.duration.addEventListener('change', commitDuration);
  ui.duration.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      commitDuration();
    }
  });

  ui.pickFile.addEventListener('click', async () => {
    ui.pickFile.dataset.busy = '1';
    ui.pickFile.setAttribute('aria-busy', 'true');
    applyControlStates();
    ui.pickFile.textContent = t('page.waiting_for_file');
    try {
      await api.act({ op: 'pick_file' }, ui.soundError,
        { longRunning: true, timeoutMs: PICK_FILE_TIMEOUT_MS });
    } finally {
      delete ui.pickFile.dataset.busy;
      ui.pickFile.textContent = t('page.pick_file');
      ui.pickFile.removeAttribute('aria-busy');
      applyControlStates();
    }
  });

  ui.test.addEventListener('click', async () => {
    const starting = !(page.state && page.state.playing === true);
    if (starting) page.startedHere = 'test';
    const reply = await api.act({ op: 'toggle_test' }, ui.testError);
    if (starting && (!reply || reply.ok !== true)) page.startedHere = null;
  });
}
