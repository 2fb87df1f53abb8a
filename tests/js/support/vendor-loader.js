// Lets Node import page modules: maps the page's absolute library URLs
// (/static/vendor/...) to node_modules and /static/js/... to the source tree.
// Import it first in a test file, then `await import(...)` the module under test.
import { register } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const base = (rel) => pathToFileURL(path.join(repo, rel) + path.sep).href;

const prefixes = {
  '/static/vendor/marked/': base('node_modules/marked/lib'),
  '/static/vendor/mermaid/': base('node_modules/mermaid/dist'),
  '/static/vendor/highlight/': base('node_modules/@highlightjs/cdn-assets'),
  '/static/vendor/pdfjs/': base('node_modules/pdfjs-dist'),
  '/static/js/': base('static/js'),
};

// The hooks run on the loader thread, so they travel as a self-contained
// module; the prefix table is handed over through `initialize`.
const hooks = `
let table = {};
export function initialize(data) { table = data; }
export function resolve(specifier, context, next) {
  for (const [prefix, target] of Object.entries(table)) {
    if (specifier.startsWith(prefix)) {
      return next(new URL(specifier.slice(prefix.length), target).href, context);
    }
  }
  return next(specifier, context);
}
`;

register(`data:text/javascript,${encodeURIComponent(hooks)}`, { data: prefixes });
