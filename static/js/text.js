// Small text helpers shared by the page's pure modules.

// Any value as a string; null, undefined and values that refuse conversion
// become the empty string.
export function asText(value) {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  try {
    return String(value);
  } catch {
    return '';
  }
}

// Text for element content: &, < and > only.
export function escapeText(text) {
  return asText(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Text for content and attribute values alike.
export function escapeHtml(text) {
  return escapeText(text).replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}
