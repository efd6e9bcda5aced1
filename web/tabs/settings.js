// The settings and backup tab: starting with the computer, skipping holidays, keeping the
// computer awake, and the settings saved to a file and restored from one.
import { page } from '../page.js';
import { summarise, downloadName, isoOfDate } from '../lib/format.js';
import { NO_CONNECTION } from '../lib/texts.js';
import { $, make, setChecked, setText } from '../ui/dom.js';
import { showError, hideError } from '../ui/feedback.js';

const ui = {
  panel: $('panel'),
  autostart: $('autostart'),
  skip: $('skip-holidays'),
  keepAwake: $('keep-awake'),
  keepAwakeNote: $('keep-awake-note'),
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
}

export function initSettings(link) {
  api = link;

  ui.autostart.addEventListener('change', () =>
    api.act({ op: 'set_autostart', value: ui.autostart.checked }, ui.settingsError));
  ui.skip.addEventListener('change', () =>
    api.act({ op: 'set_skip', value: ui.skip.checked }, ui.settingsError));
  ui.keepAwake.addEventListener('change', () =>
    api.act({ op: 'set_keep_awake', value: ui.keepAwake.checked }, ui.settingsError));

  ui.exportBtn.addEventListener('click', async () => {
    hideError(ui.backupError);
    ui.backupResult.textContent = '';
    let res;
    try {
      res = await fetch('/api/export', { cache: 'no-store' });
    } catch (e) {
      api.setOnline(false);
      showError(ui.backupError, NO_CONNECTION);
      return;
    }
    api.setOnline(true);
    if (res.status !== 200) {
      showError(ui.backupError, 'התוכנה לא הכינה קובץ גיבוי (קוד ' + res.status + '). ייתכן שגרסת התוכנה אינה תומכת בגיבוי.');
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
    ui.backupResult.textContent = 'קובץ הגיבוי ' + name + ' הורד. שמרו אותו במקום בטוח.';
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
    if (!doc || typeof doc !== 'object' || Array.isArray(doc)) {
      showError(ui.backupError, 'הקובץ ' + file.name + ' אינו קובץ הגדרות של Merovin. לא שונה דבר.');
      return;
    }
    if (page.online === false) {
      showError(ui.backupError, NO_CONNECTION);
      return;
    }
    importBody = body;
    importName = file.name;
    const t = ui.importText;
    t.textContent = '';
    t.append(make('p', '', 'השחזור יחליף את כל ההגדרות שבמחשב זה בהגדרות שבקובץ ' + file.name + ':'));
    const ul = make('ul');
    ul.append(
      make('li', '', 'הלוח השבועי, הלוחות המיוחדים והימים המיוחדים'),
      make('li', '', 'ימי החופשה המקומיים והחגים שסומנו כימי לימודים'),
      make('li', '', 'קובץ הצלצול, העוצמה, המשך והמתגים'));
    t.append(ul);
    t.append(make('p', 'import-now', 'עכשיו במחשב: ' + (page.state ? summarise(page.state) : '')));
    t.append(make('p', 'import-file', 'בקובץ: ' + summarise(doc)));
    t.append(make('p', 'card-hint', 'ההגדרות הנוכחיות יישמרו בתיקיית התוכנה בקובץ config.json.before-import.'));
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
      { path: '/api/import', raw: true, op: 'import', failText: 'התוכנה לא קיבלה את קובץ ההגדרות' });
    if (reply && reply.ok === true) {
      ui.backupResult.textContent = 'ההגדרות שוחזרו מהקובץ ' + importName + '.';
    } else if (reply && reply.status === 404) {
      showError(ui.backupError, 'התוכנה אינה מקבלת שחזור הגדרות (קוד 404). ייתכן שגרסת התוכנה אינה תומכת בשחזור. לא שונה דבר.');
    }
  });
}
