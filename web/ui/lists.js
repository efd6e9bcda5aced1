// Keeping lists and selects in step with the state without rebuilding what is already right,
// so focus and a half-made choice survive the polls.
import { t } from '../lib/texts.js';

// Keeps a list's items in the order given, making the missing ones and dropping the rest.
export function syncList(listEl, items, keyOf, signatureOf, makeItem, onLostFocus) {
  const existing = new Map();
  for (const li of listEl.children) existing.set(li.dataset.key, li);
  const used = new Set();
  let index = 0;
  for (const item of items) {
    const key = keyOf(item);
    if (key === null || used.has(key)) continue;
    used.add(key);
    let li = existing.get(key);
    const signature = signatureOf(item);
    if (li && li._signature !== signature) {
      if (li.contains(document.activeElement)) li._refocus = true;
      li.remove();
      existing.delete(key);
      li = null;
    }
    if (!li) {
      li = makeItem(item);
      li.dataset.key = key;
      li._signature = signature;
    }
    const at = listEl.children[index];
    if (at !== li) listEl.insertBefore(li, at || null);
    index++;
  }
  let lostFocus = false;
  for (const [key, li] of existing) {
    if (used.has(key)) continue;
    if (li.contains(document.activeElement)) lostFocus = true;
    li.remove();
  }
  if (lostFocus) onLostFocus();
  return listEl.children.length;
}

export function fillSelect(select, choices, fallback) {
  const groupNames = { days: t('page.group_days'), profiles: t('page.group_profiles') };
  const signature = groupNames.days + '|' + groupNames.profiles + '|' +
    choices.map((c) => c.value + '=' + c.label).join('|');
  if (select._signature === signature) return false;
  select._signature = signature;
  const keep = select.value;
  select.textContent = '';
  const groups = { days: null, profiles: null };
  for (const c of choices) {
    let parent = select;
    if (choices.some((o) => o.group !== c.group)) {
      if (!groups[c.group]) {
        groups[c.group] = document.createElement('optgroup');
        groups[c.group].label = c.group === 'days' ? groupNames.days : groupNames.profiles;
        select.appendChild(groups[c.group]);
      }
      parent = groups[c.group];
    }
    parent.appendChild(new Option(c.label, c.value));
  }
  if (keep && choices.some((c) => c.value === keep)) select.value = keep;
  else if (fallback && choices.some((c) => c.value === fallback)) select.value = fallback;
  return true;
}
