// The page's words: the program's catalogue of the language in use (GET /texts/<code>.json),
// looked up by name with named slots and plural forms, as the program's own lookup does.
// No page here except applyTexts, which is handed the root it fills.

export const LANGUAGES = ['he', 'ar'];
// A catalogue is a flat object of a few hundred short texts; anything far larger is not one.
const MAX_CATALOGUE_BYTES = 1 << 20;
const SLOT = /\{([a-z_0-9]+)\}/g;

let current = 'he';
let catalogue = null;
let plurals = null;
let kept = false;

// The language a state document asks for: "ar" when it says so, Hebrew otherwise (the document
// names no language for Hebrew, and one this page has no words for falls back to it).
export function languageOf(s) {
  return s && typeof s.language === 'string' && LANGUAGES.includes(s.language) ? s.language : 'he';
}

export function language() {
  return current;
}

export function hasTexts() {
  return catalogue !== null;
}

// Takes a catalogue for a language; gives false (and keeps the one in use) when it is not one.
export function useTexts(code, messages) {
  if (!LANGUAGES.includes(code) || !messages || typeof messages !== 'object' || Array.isArray(messages)) {
    return false;
  }
  const taken = Object.create(null);
  for (const [key, v] of Object.entries(messages)) {
    if (typeof v === 'string') taken[key] = v;
    else if (v && typeof v === 'object' && !Array.isArray(v) && typeof v.other === 'string') {
      const forms = Object.create(null);
      for (const [form, s] of Object.entries(v)) if (typeof s === 'string') forms[form] = s;
      taken[key] = forms;
    }
  }
  current = code;
  catalogue = taken;
  kept = false;
  plurals = new Intl.PluralRules(code);
  return true;
}

// Fetches and takes the catalogue of `code`; true once it is in use. `fetchFn` is fetch or a
// stand-in; `store` (optional: get(name) and set(name, text), as localStorage) keeps the last
// catalogue fetched, so that a page that cannot reach the program says so in words. A failure
// without a kept catalogue leaves the catalogue in use as it was.
export async function loadTexts(fetchFn, code, store) {
  if (!LANGUAGES.includes(code)) return false;
  const name = 'merovin-texts-' + code;
  try {
    const res = await fetchFn('/texts/' + code + '.json', { cache: 'no-store' });
    if (res.status !== 200) throw new Error('status ' + res.status);
    const body = await res.text();
    if (body.length > MAX_CATALOGUE_BYTES || !useTexts(code, JSON.parse(body))) return false;
    try {
      if (store) store.set(name, body);
    } catch (e) {
      // Storage full or refused: the page works without it.
    }
    return true;
  } catch (e) {
    return useKept(code, store, name);
  }
}

function useKept(code, store, name) {
  try {
    const body = store ? store.get(name) : null;
    if (typeof body !== 'string' || body.length > MAX_CATALOGUE_BYTES) return false;
    if (!useTexts(code, JSON.parse(body))) return false;
    kept = true;
    return true;
  } catch (e) {
    return false;
  }
}

// Whether the catalogue in use is the one kept from an earlier fetch (it may be of an older
// version): the page fetches again until the program answers.
export function textsAreKept() {
  return kept;
}

// Slots whose values read left to right whatever the sentence (paths, addresses): between LRI and
// PDI; names a user typed, which may be Hebrew or Latin: between FSI and PDI. As the program's own
// lookup does, so that no catalogue text has to remember them.
const LEFT_TO_RIGHT_SLOTS = new Set(['path', 'file', 'address', 'field']);
const NAME_SLOTS = new Set(['computer', 'office', 'trusted_computer', 'trusted_office', 'user']);

function isolated(name, value) {
  if (LEFT_TO_RIGHT_SLOTS.has(name)) return '\u2066' + value + '\u2069';
  if (NAME_SLOTS.has(name)) return '\u2068' + value + '\u2069';
  return value;
}

// Each slot once, left to right; a value is put in as it is and never read again for slots, and
// a slot not given stays visible so a missing value shows instead of vanishing.
function fill(template, slots) {
  if (!slots) return template;
  return template.replace(SLOT, (whole, name) =>
    Object.hasOwn(slots, name) && slots[name] !== undefined && slots[name] !== null
      ? isolated(name, String(slots[name]))
      : whole);
}

// The text named `key`, its slots filled; a name the catalogue lacks shows as itself.
export function t(key, slots) {
  const v = catalogue ? catalogue[key] : undefined;
  if (typeof v === 'string') return fill(v, slots);
  if (v && typeof v.other === 'string') return fill(v.other, slots);
  return key;
}

// The counted text named `key` in the form the language uses for `n` ("{n}" is the count); a
// form the message lacks falls back to "other".
export function tn(key, n, slots) {
  const v = catalogue ? catalogue[key] : undefined;
  const all = Object.assign({}, slots, { n });
  if (typeof v === 'string') return fill(v, all);
  if (!v) return key;
  const form = plurals.select(n);
  return fill(typeof v[form] === 'string' ? v[form] : v.other, all);
}

// Fills the texts an element names: data-t (its text) and data-t-<attribute> (aria-label,
// placeholder, title, label) under `root`, and the document's language and direction.
const NAMED_ATTRIBUTES = ['aria-label', 'placeholder', 'title', 'label'];

export function applyTexts(doc) {
  for (const el of doc.querySelectorAll('[data-t]')) {
    const v = t(el.dataset.t);
    if (el.textContent !== v) el.textContent = v;
  }
  for (const attr of NAMED_ATTRIBUTES) {
    for (const el of doc.querySelectorAll('[data-t-' + attr + ']')) {
      el.setAttribute(attr, t(el.getAttribute('data-t-' + attr)));
    }
  }
  const html = doc.documentElement;
  if (html) {
    html.lang = current;
    html.dir = 'rtl';
  }
}
