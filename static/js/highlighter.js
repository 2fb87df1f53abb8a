// The syntax highlighter shared by the code viewer and the markdown code
// blocks: the library's common languages plus a few extra ones, loaded once.
// `hljs` is null where the library cannot be loaded (under Node without the
// vendor resolve hook, say); callers then show code as plain text.

const HLJS_URL = '/static/vendor/highlight/es/highlight.min.js';
const EXTRA_LANGUAGES = ['dockerfile', 'gradle', 'dart', 'scala'];

async function loadHighlighter() {
  try {
    const [core, ...extras] = await Promise.all([
      import(HLJS_URL),
      ...EXTRA_LANGUAGES.map((name) => import(`/static/vendor/highlight/es/languages/${name}.min.js`)),
    ]);
    const lib = core.default;
    EXTRA_LANGUAGES.forEach((name, i) => {
      if (!lib.getLanguage(name)) lib.registerLanguage(name, extras[i].default);
    });
    return lib;
  } catch {
    return null;
  }
}

export const hljs = await loadHighlighter();
