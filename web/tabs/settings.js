// The settings and backup tab: starting with the computer, skipping holidays, keeping the
// computer awake, the page's language, and the settings saved to a file and restored from one.
import { page } from '../page.js';
import { summarise, downloadName, isoOfDate, isSettingsDocument } from '../lib/format.js';
import { t, languageOf } from '../lib/texts.js';
import { $, make, setChecked, setText } from '../ui/dom.js';
import { showError, hideError } from '../ui/feedback.js';

const ui = {
  panel: $('panel'),
  autostart: $('autostart'),
  skip: $('skip-holidays'),
  keepAwake: $('keep-awake'),
  keepAwakeNote: $('keep-awake-note'),
  languages: Array.from(document.querySelectorAll('#language-choice input[name="language"]')),
  settingsError: $('settings-error'),
  exportBtn: $('export'),
  importBtn: $('import'),
  importFile: $('import-file'),
  backupResult: $('backup-result'),
  backupError: $('backup-error'),
  importDialog: $('import-dialog'),
  importText: $('import-dialog-text'),
  importConfirm: $('import-confirm'),
  importCancel: $('import-cancel'),
};

export const importDialog = ui.importDialog;

let api = null;
let importBody = null;
let importName = '';

export function renderSettings(s) {
  setChecked(ui.autostart, s.autostart);
  setChecked(ui.skip, s.skipHolidays);
  setChecked(ui.keepAwake, s.keepAwake !== false);
  setText(ui.keepAwakeNote, s.awake && typeof s.awake.note === 'string' ? s.awake.note : '');
  const code = languageOf(s);
  for (const r of ui.languages) setChecked(r, r.value === code);
}

export function initSettings(link) {
  api = link;

  ui.autostart.addEventListener('change', () =>
    api.act({ op: 'set_autostart', value: ui.autostart.checked }, ui.settingsError));
  ui.skip.addEventListener('change', () =>
    api.act({ op: 'set_skip', value: ui.skip.checked }, ui.settingsError));
  ui.keepAwake.addEventListener('change', () =>
    api.act({ op: 'set_keep_awake', value: ui.keepAwake.checked }, ui.settingsError));
  // The reply's state names the new language; the page takes its words on rendering it.
  for (const r of ui.languages) {
    r.addEventListener('change', () => {
      if (r.checked) api.act({ op: 'set_language', value: r.value }, ui.settingsError);
    });
  }

  ui.exportBtn.addEventListener('click', async () => {
    hideError(ui.backupError);
    ui.backupResult.textContent = '';
    let res;
    try {
      res = await fetch('/api/export', { cache: 'no-store' });
    } catch (e) {
      api.setOnline(false);
      showError(ui.backupError, t('page.no_connection'));
      return;
    }
    api.setOnline(true);
    if (res.status !== 200) {
      showError(ui.backupError, t('page.export_failed', { code: res.status }));
      return;
    }
    const name = downloadName(res.headers.get('Content-Disposition'), isoOfDate(new Date()));
    const blob = await res.blob();
    const url = URL.createObjectURL(blob);
    const a = make('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 30000);
    ui.backupResult.textContent = t('page.exported', { file: name });
  });

  ui.importBtn.addEventListener('click', () => {
    ui.importFile.value = '';
    ui.importFile.click();
  });

  ui.importFile.addEventListener('change', async () => {
    const file = ui.importFile.files && ui.importFile.files[0];
    if (!file) return;
    // Choosing the same file again must ask again.
    ui.importFile.value = '';
    hideError(ui.backupError);
    ui.backupResult.textContent = '';
    const body = await file.text();
    let doc;
    try {
      doc = JSON.parse(body);
    } catch (e) {
      doc = null;
    }
    // Any other JSON would come to the dialog as a file of no bells; the program refuses it too.
    if (!isSettingsDocument(doc)) {
      showError(ui.backupError, t('page.not_settings_file', { file: file.name }));
      return;
    }
    if (page.online === false) {
      showError(ui.backupError, t('page.no_connection'));
      return;
    }
    importBody = body;
    importName = file.name;
    const box = ui.importText;
    box.textContent = '';
    box.append(make('p', '', t('page.import_replaces', { file: file.name })));
    const ul = make('ul');
    ul.append(
      make('li', '', t('page.import_what_timetables')),
      make('li', '', t('page.import_what_days_off')),
      make('li', '', t('page.import_what_sound')));
    box.append(ul);
    box.append(make('p', 'import-now', t('page.import_now', { summary: page.state ? summarise(page.state) : '' })));
    box.append(make('p', 'import-file', t('page.import_file', { summary: summarise(doc) })));
    box.append(make('p', 'card-hint', t('page_office.import_can_undo')));
    ui.importDialog.showModal();
    ui.importCancel.focus();
  });

  ui.importCancel.addEventListener('click', () => {
    importBody = null;
    ui.importDialog.close();
  });
  ui.importDialog.addEventListener('close', () => {
    importBody = null;
    if (!ui.panel.hidden) ui.importBtn.focus();
  });

  ui.importConfirm.addEventListener('click', async () => {
    const body = importBody;
    importBody = null;
    ui.importDialog.close();
    if (body === null) return;
    const reply = await api.act(body, ui.backupError,
      { path: '/api/import', raw: true, op: 'import', failText: t('page.import_refused') });
    if (reply && reply.ok === true) {
      ui.backupResult.textContent = t('page.imported', { file: importName });
    } else if (reply && reply.status === 404) {
      showError(ui.backupError, t('page.import_unsupported'));
    }
  });
}
