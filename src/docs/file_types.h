#pragma once

#include <string>
#include <string_view>

namespace folian {

// Which file names the viewer shows. All three look at the path text only; the
// file is never opened.

// Known text types and PDF, by lowered base name or lowered extension.
bool IsViewablePath(std::string_view path);

// The extension, taken after the last '/' or '\', is ".md" in any letter case.
bool IsMarkdownPath(std::string_view path);

// The extension, taken after the last '/' or '\', is ".pdf" in any letter case.
bool IsPDFPath(std::string_view path);

// `s` with every code point mapped to lower case (Unicode simple mapping);
// invalid UTF-8 bytes become U+FFFD. Names are compared and ordered by this.
std::string lowerName(std::string_view s);

}  // namespace folian
