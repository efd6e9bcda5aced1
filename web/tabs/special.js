// The special timetables tab: the named profiles, each a timetable of its own, and the dates
// that follow one of them instead of their weekday.
import { text, weekdayOf, profilesOf, copyChoices } from '../lib/format.js';
import { t, language } from '../lib/texts.js';
import { $, make, describeTypedDate } from '../ui/dom.js';
import { savedOf, showError, hideError } from '../ui/feedback.js';
import { fillSelect, syncList } from '../ui/lists.js';
import { makeTimetable, nameTimetable, renderTimes } from '../ui/timetable.js';

const ui = {
  profileForm: $('add-profile-form'),
  profileName: $('profile-name'),
  profilesError: $('profiles-error'),
  profileList: $('profile-list'),
  specialForm: $('special-form'),
  specialDate: $('special-date'),
  specialDateHint: $('special-date-hint'),
  specialProfile: $('special-profile'),
  specialError: $('special-error'),
  specialList: $('special-list'),
  specialEmpty: $('special-empty'),
};

let api = null;
let profileColumns = new Map();

export function renderProfiles(s) {
  const profiles = profilesOf(s);
  const used = new Set();
  let index = 0;
  for (const p of profiles) {
    if (used.has(p.id)) continue;
    used.add(p.id);
    let col = profileColumns.get(p.id);
    // A column made in another language is made again: its words are in it.
    if (col && col.language !== language()) {
      col.root.remove();
      profileColumns.delete(p.id);
      col = null;
    }
    if (!col) {
      col = makeProfileColumn(p.id, p.name);
      profileColumns.set(p.id, col);
    }
    if (col.label !== p.name) {
      nameTimetable(col, p.name);
      nameProfile(col);
    }
    renderTimes(col, p.times, null);
    fillSelect(col.seedSource, copyChoices(s).filter((c) => c.group === 'days'), 'sunday');
    const at = ui.profileList.children[index];
    if (at !== col.root) ui.profileList.insertBefore(col.root, at || null);
    index++;
  }
  let lostFocus = false;
  for (const [id, col] of profileColumns) {
    if (used.has(id)) continue;
    if (col.root.contains(document.activeElement)) lostFocus = true;
    col.root.remove();
    profileColumns.delete(id);
  }
  if (lostFocus) ui.profileName.focus();

  const choices = profiles.map((p) => ({ value: p.id, label: p.name, group: 'profiles' }));
  fillSelect(ui.specialProfile, choices);
  ui.specialProfile.dataset.empty = choices.length === 0 ? '1' : '';
}

function makeProfileColumn(id, name) {
  const col = makeTimetable('profile', id, name);
  col.language = language();
  const root = make('section', 'day profile');
  root.dataset.profile = id;

  const head = make('div', 'day-head');
  const title = make('h3', 'day-title', name);
  title.id = 'profile-' + id + '-title';
  root.setAttribute('aria-labelledby', title.id);
  head.append(title);
  const actions = make('div', 'profile-actions');
  const renameBtn = make('button', 'btn btn-small edit-control', t('page.rename'));
  renameBtn.type = 'button';
  const removeBtn = make('button', 'btn btn-small btn-quiet btn-danger edit-control', t('page.remove_profile'));
  removeBtn.type = 'button';
  actions.append(renameBtn, removeBtn);

  const renameForm = make('form', 'rename-form');
  renameForm.hidden = true;
  const renameInput = make('input', 'edit-control');
  renameInput.type = 'text';
  renameInput.maxLength = 40;
  renameInput.autocomplete = 'off';
  const renameSave = make('button', 'btn btn-small edit-control', t('page.save'));
  renameSave.type = 'submit';
  const renameCancel = make('button', 'btn btn-small btn-quiet', t('page.cancel'));
  renameCancel.type = 'button';
  renameForm.append(renameInput, renameSave, renameCancel);

  const endRename = () => {
    renameForm.hidden = true;
    head.hidden = false;
    actions.hidden = false;
    renameBtn.focus();
  };
  renameBtn.addEventListener('click', () => {
    renameInput.value = col.label;
    head.hidden = true;
    actions.hidden = true;
    renameForm.hidden = false;
    renameInput.focus();
    renameInput.select();
  });
  renameCancel.addEventListener('click', endRename);
  renameInput.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') endRename();
  });
  renameForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const reply = await api.act({ op: 'rename_profile', id, name: renameInput.value.trim() }, col.error);
    if (reply && reply.ok === true) endRename();
  });
  removeBtn.addEventListener('click', () => api.act({ op: 'remove_profile', id }, ui.profilesError));

  // A profile usually starts as a copy of a weekday and is then shortened.
  const seed = make('div', 'seed-row');
  const seedLabel = make('label', '', t('page.seed_from'));
  const seedSource = make('select', 'edit-control');
  seedLabel.append(seedSource);
  const seedBtn = make('button', 'btn btn-small edit-control', t('page.copy'));
  seedBtn.type = 'button';
  seedBtn.addEventListener('click', () =>
    api.act({ op: 'copy_day', source: seedSource.value, dest: id }, col.error));
  seed.append(seedLabel, seedBtn);

  root.append(head, actions, renameForm, seed, col.list, col.empty, col.form, col.error);
  savedOf(col.error);
  Object.assign(col, { root, title, renameBtn, removeBtn, renameInput, seedSource, seedBtn });
  nameProfile(col);
  return col;
}

function nameProfile(col) {
  col.title.textContent = col.label;
  const name = { name: col.label };
  col.renameBtn.setAttribute('aria-label', t('page.rename_profile_for', name));
  col.removeBtn.setAttribute('aria-label', t('page.remove_profile_for', name));
  col.renameInput.setAttribute('aria-label', t('page.new_name_for', name));
  col.seedSource.setAttribute('aria-label', t('page.seed_source_for', name));
  col.seedBtn.setAttribute('aria-label', t('page.seed_for', name));
}

// ---- special days ----

export function renderSpecialDays(s) {
  const list = Array.isArray(s.specialDays) ? s.specialDays : [];
  const count = syncList(ui.specialList, list,
    (d) => (d && typeof d.date === 'string' ? d.date : null),
    (d) => language() + '|' + text(d.profile) + '|' + text(d.profileName),
    makeSpecialItem, () => ui.specialDate.focus());
  ui.specialEmpty.hidden = count > 0;
}

function makeSpecialItem(d) {
  const li = make('li', 'special');
  const span = text(d.span);
  const when = make('span', 'special-when');
  const dateText = make('span', 'special-date', span);
  dateText.dir = 'ltr';
  when.append(make('span', 'special-weekday', t('page.day_title', { day: weekdayOf(d.date) })), dateText);
  const name = make('span', 'special-profile', text(d.profileName));
  const remove = make('button', 'btn btn-small btn-quiet', t('page.remove'));
  remove.type = 'button';
  remove.setAttribute('aria-label', t('page.remove_for', { name: text(d.profileName), span }));
  remove.addEventListener('click', () => api.act({ op: 'set_special_day', date: d.date, profile: '' }, ui.specialError));
  li.append(when, name, remove);
  return li;
}

export function initSpecial(link) {
  api = link;

  ui.profileForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const reply = await api.act({ op: 'add_profile', name: ui.profileName.value.trim() }, ui.profilesError);
    if (reply && reply.ok === true) ui.profileName.value = '';
  });

  ui.specialDate.addEventListener('input', () => {
    describeTypedDate(ui.specialDate, ui.specialDateHint);
    if (ui.specialError.classList.contains('sticky')) hideError(ui.specialError);
  });

  ui.specialForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const iso = describeTypedDate(ui.specialDate, ui.specialDateHint);
    if (!iso) {
      showError(ui.specialError, t('page.date_format'), true);
      return;
    }
    if (!ui.specialProfile.value) {
      showError(ui.specialError, t('page.profile_first'));
      return;
    }
    const reply = await api.act({ op: 'set_special_day', date: iso, profile: ui.specialProfile.value }, ui.specialError,
      { sticky: true });
    if (reply && reply.ok === true) {
      ui.specialDate.value = '';
      ui.specialDateHint.textContent = '';
    }
  });
}
