// Address helpers of the page shell: document paths in the address bar, links
// inside a document, PDF addresses. No DOM, so Node can test them.

const SCHEME_WITH_SLASHES = /^[a-z][a-z0-9+.-]*:\/\//i;
const ANY_SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const WEB_SCHEME = /^https?:/i;

function safeDecode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

// Encodes each part of a relative path, keeping the slashes between them.
export function encodeRelPath(relPath) {
  return relPath.split('/').map(encodeURIComponent).join('/');
}

// The page address of a document: "/docs/a%20b.md#anchor".
export function documentAddress(relPath, anchor = '') {
  return `/${encodeRelPath(relPath)}${anchor ? `#${anchor}` : ''}`;
}

// The relative path named by the page's own address; '' when it names none
// ("/", or a malformed escape that cannot name a file).
export function pathFromLocation(loc = globalThis.location) {
  const decoded = safeDecode(loc?.pathname ?? '');
  if (!decoded || decoded === '/') return '';
  return decoded.replace(/^\/+/, '');
}

// The address's fragment without '#'. Browsers keep non-ASCII fragments
// percent-encoded, while heading ids hold the plain text.
export function anchorFromLocation(loc = globalThis.location) {
  const raw = (loc?.hash ?? '').replace(/^#/, '');
  return safeDecode(raw) ?? raw;
}

// What a link inside the open document points to, as { path, anchor }, or
// null when the browser should follow it itself (web links, other schemes,
// in-page anchors). `openRelPath` is the open document, `origin` the page's.
// The caller still decides by file type whether to open the path.
export function resolveDocumentLink(href, openRelPath, origin) {
  if (!href) return null;
  if (SCHEME_WITH_SLASHES.test(href) || href.startsWith('//')) return null;
  if (ANY_SCHEME.test(href) && !WEB_SCHEME.test(href)) return null;
  if (href.startsWith('#')) return null;

  const cut = href.indexOf('#');
  const pathPart = cut < 0 ? href : href.slice(0, cut);
  const rawAnchor = cut < 0 ? '' : href.slice(cut + 1);
  if (!pathPart) return null;

  let url;
  try {
    url = new URL(pathPart, `${origin}/${encodeRelPath(openRelPath)}`);
  } catch {
    return null;
  }
  if (url.origin !== origin) return null;
  const path = safeDecode(url.pathname.replace(/^\/+/, ''));
  if (!path) return null;
  return { path, anchor: safeDecode(rawAnchor) ?? rawAnchor };
}

// The base name of a path given with either kind of separator.
export function baseName(path) {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

// The address a PDF is fetched from: relative to the served root (folder
// mode) or the served file's directory (file mode), with a cache-busting
// counter so a change message loads the new bytes.
export function pdfAddress(relPath, cacheBust) {
  return `/${encodeRelPath(relPath)}?v=${cacheBust}`;
}
