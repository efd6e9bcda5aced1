// Small helpers for making and updating elements.
import { text, dateHint } from '../lib/format.js';
import { parseDate } from '../lib/parse.js';

export const $ = (id) => document.getElementById(id);

export function setChecked(input, value) {
  const v = value === true;
  if (input.checked !== v) input.checked = v;
}

export function setText(el, value) {
  const t = text(value);
  if (el.textContent !== t) el.textContent = t;
}

export function make(tag, className, textContent) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (textContent !== undefined) e.textContent = textContent;
  return e;
}

// A switch with its state in a word beside it as well as in its colour.
export function makeSwitch(className, onWord, offWord) {
  const input = make('input', className);
  input.type = 'checkbox';
  input.setAttribute('role', 'switch');
  const word = make('span', 'switch-word');
  word.setAttribute('aria-hidden', 'true');
  word.append(make('span', 'on', onWord), make('span', 'off', offWord));
  return { input, word };
}

// Reads a date field and says back under it which date was understood, so a day and a month
// cannot swap unnoticed. Gives the date text the program takes, or null.
export function describeTypedDate(input, hint) {
  const raw = input.value.trim();
  const iso = raw ? parseDate(raw) : null;
  hint.textContent = dateHint(iso);
  return iso;
}
