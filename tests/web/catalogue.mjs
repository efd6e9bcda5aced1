// The program's catalogue of a language as it serves it at /texts/<code>.json: every part file
// of texts/<code>/ merged, read from the source tree.
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { useTexts } from '../../web/lib/texts.js';

export const TEXTS_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'texts');

export function partsOf(code) {
  const dir = path.join(TEXTS_DIR, code);
  const parts = {};
  for (const f of readdirSync(dir).filter((f) => f.endsWith('.json')).sort()) {
    parts[f] = JSON.parse(readFileSync(path.join(dir, f), 'utf8'));
  }
  return parts;
}

export function catalogueOf(code) {
  return Object.assign({}, ...Object.values(partsOf(code)));
}

// Puts the page's lookup in `code`, as the page does once the catalogue has come.
export function speak(code) {
  if (!useTexts(code, catalogueOf(code))) throw new Error('no catalogue for ' + code);
}
