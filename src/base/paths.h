#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

// Lexical path helpers with the semantics of Go's path/filepath on Unix: the
// separator is '/', nothing here touches the file system except absPath, which
// asks for the working directory.
namespace folian {

// The shortest lexically equivalent path: repeated separators collapse, "."
// parts go, ".." removes the part before it, ".." at the root stays at the
// root, a trailing separator goes. The empty path becomes ".".
std::string cleanPath(std::string_view path);

// The non-empty parts joined with '/' and cleaned; "" when every part is empty.
std::string joinPath(std::string_view a, std::string_view b);
std::string joinPath(std::initializer_list<std::string_view> parts);

// An absolute, cleaned form of `path`: a relative path is joined to the
// working directory. Fails only when the working directory cannot be found.
Result<std::string> absPath(std::string_view path);

// True when `candidate` is `base` itself or lies below it: equal to it, or
// beginning with base + '/' (a base that already ends with '/', such as the
// file system root, is not given a second one). Both are expected clean.
bool isWithin(std::string_view base, std::string_view candidate);

// The path of `target` relative to `base`, lexically (Go's filepath.Rel):
// "." for the same path, "../x" to go up. Fails when one path is absolute and
// the other is not, or when `base` would need ".." parts resolved against the
// file system.
Result<std::string> relativePath(std::string_view base, std::string_view target);

// The last part of `path` after trailing separators are dropped; "." for an
// empty path and "/" for a path of separators only.
std::string baseName(std::string_view path);

// Everything but the last part, cleaned: "." when there is no directory part.
std::string dirName(std::string_view path);

}  // namespace folian
