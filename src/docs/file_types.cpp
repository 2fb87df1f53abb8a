#include "docs/file_types.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <iterator>

#include "base/paths.h"
#include "base/utf8.h"

namespace folian {

namespace {

constexpr std::string_view kSpecialNames[] = {
    "dockerfile", "makefile", ".gitignore", ".dockerignore", ".gitattributes", ".editorconfig",
};

constexpr std::string_view kViewableExtensions[] = {
    ".md",    ".pdf",   ".txt",    ".go",   ".js",    ".mjs",        ".cjs",  ".jsx",
    ".ts",    ".tsx",   ".py",     ".java", ".kt",    ".kts",        ".c",    ".h",
    ".cc",    ".cpp",   ".hpp",    ".cs",   ".rs",    ".rb",         ".php",  ".swift",
    ".sh",    ".bash",  ".zsh",    ".fish", ".sql",   ".lua",        ".r",    ".pl",
    ".scala", ".dart",  ".vue",    ".svelte", ".html", ".htm",       ".css",  ".scss",
    ".less",  ".json",  ".yaml",   ".yml",  ".toml",  ".ini",        ".env",  ".conf",
    ".cfg",   ".properties", ".xml", ".gradle", ".mod", ".sum",      ".lock",
};

static_assert(std::size(kSpecialNames) == 6);
static_assert(std::size(kViewableExtensions) == 55);

template <std::size_t N>
bool contains(const std::string_view (&table)[N], std::string_view s) {
  return std::find(std::begin(table), std::end(table), s) != std::end(table);
}

// The part from the last dot of `name` to its end; empty without a dot.
std::string_view extensionOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

// The extension of the last part of a path whose parts may be separated by
// '/' or '\' (paths sent by a page may use either).
std::string_view extensionAfterSeparators(std::string_view path) {
  std::size_t sep = path.find_last_of("/\\");
  if (sep != std::string_view::npos) path.remove_prefix(sep + 1);
  return extensionOf(path);
}

locale_t caseLocale() {
  // A null locale leaves lowering to ASCII only, which is still a sound order.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return loc;
}

}  // namespace

std::string lowerName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const locale_t loc = caseLocale();
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::decode(s, i);
    char32_t r = d.rune;
    if (loc != locale_t{}) r = static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc));
    utf8::append(out, r);
    i += d.size;
  }
  return out;
}

bool IsViewablePath(std::string_view path) {
  const std::string name = lowerName(baseName(path));
  if (contains(kSpecialNames, name)) return true;
  if (name == ".env" || name.starts_with(".env.")) return true;
  return contains(kViewableExtensions, extensionOf(name));
}

bool IsMarkdownPath(std::string_view path) {
  return lowerName(extensionAfterSeparators(path)) == ".md";
}

bool IsPDFPath(std::string_view path) {
  return lowerName(extensionAfterSeparators(path)) == ".pdf";
}

}  // namespace folian
