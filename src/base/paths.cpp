/*
 * Lexical path handling in the manner of Go's path/filepath with '/' as the only separator, plus
 * the working-directory lookup that absPath needs. splitParts drops empty components, so repeated
 * and trailing slashes vanish, and cleanPath rebuilds a path from those parts; joinPath, absPath,
 * relativePath and dirName all pass their results through cleanPath. Only workingDir, and absPath
 * through it, touch the file system.
 */
#include "base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace folian {

namespace {

std::vector<std::string_view> splitParts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // The j > i test drops the empty parts around repeated, leading or trailing slashes: "/a//b/"
    // gives "a" and "b".
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// The working directory the way Go reports it: $PWD when it names the same
// directory as ".", so a directory reached through a link keeps the name the
// user typed.
Result<std::string> workingDir() {
  struct stat dot {};
  if (::stat(".", &dot) != 0) return fail(pathError("stat", ".", errno));
  // $PWD is used only when it is absolute and has the same device and inode as ".", so a stale or
  // foreign value falls back to getcwd.
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat st {};
    if (::stat(pwd, &st) == 0 && st.st_dev == dot.st_dev && st.st_ino == dot.st_ino) {
      return std::string(pwd);
    }
  }
  // The buffer doubles on each ERANGE until the path fits.
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      // getcwd writes a NUL-terminated string into the larger buffer, so the string is cut to that
      // length.
      buf.resize(std::char_traits<char>::length(buf.data()));
      return buf;
    }
    if (errno != ERANGE) return fail(sysError("getwd", errno));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> out;
  std::size_t dotdots = 0;  // leading ".." parts of a relative path, which stay
  for (std::string_view part : splitParts(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // ".." cancels the last real part; with nothing to cancel it piles up in a relative path and
      // is dropped at the root: "a/../../b" gives "../b", "/../x" gives "/x".
      if (out.size() > dotdots) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
        ++dotdots;
      }
      continue;
    }
    out.push_back(part);
  }
  std::string result = rooted ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  // Everything cancelled: "a/.." gives ".".
  if (result.empty()) return ".";
  return result;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    // Empty parts add no separator, and a call with only empty parts gives "" rather than ".".
    if (part.empty()) continue;
    if (any) joined += '/';
    joined += part;
    any = true;
  }
  if (!any) return "";
  return cleanPath(joined);
}

std::string joinPath(std::string_view a, std::string_view b) { return joinPath({a, b}); }

Result<std::string> absPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  auto wd = workingDir();
  if (!wd) return fail(wd.error());
  // An empty path yields the cleaned working directory itself.
  return joinPath(*wd, path);
}

// Purely textual: base "/a" covers "/a" and "/a/b" but not "/ab", and base "/" covers every rooted
// path.
bool isWithin(std::string_view base, std::string_view candidate) {
  if (candidate == base) return true;
  if (!candidate.starts_with(base)) return false;
  if (!base.empty() && base.back() == '/') return true;
  return candidate.size() > base.size() && candidate[base.size()] == '/';
}

Result<std::string> relativePath(std::string_view basePath, std::string_view targetPath) {
  const std::string base = cleanPath(basePath);
  const std::string target = cleanPath(targetPath);
  if (base == target) return std::string(".");
  auto cannot = [&] {
    return fail(errorf("Rel: can't make {} relative to {}", targetPath, basePath));
  };
  // cleanPath never returns an empty string, so front() always has a character.
  const bool baseRooted = base.front() == '/';
  const bool targetRooted = target.front() == '/';
  if (baseRooted != targetRooted) return cannot();

  std::vector<std::string_view> baseParts =
      base == "." ? std::vector<std::string_view>{} : splitParts(base);
  std::vector<std::string_view> targetParts = splitParts(target);
  std::size_t common = 0;
  while (common < baseParts.size() && common < targetParts.size() &&
         baseParts[common] == targetParts[common]) {
    ++common;
  }
  // Going up through a ".." of the base would need the file system.
  if (common < baseParts.size() && baseParts[common] == "..") return cannot();

  std::string rel;
  // Base "/a/b" and target "/a/c/d" share one part, so one ".." is followed by "c/d", giving
  // "../c/d".
  for (std::size_t i = common; i < baseParts.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += "..";
  }
  for (std::size_t i = common; i < targetParts.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += targetParts[i];
  }
  return rel;
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // A path of slashes only names the root.
  if (path.empty()) return "/";
  if (std::size_t i = path.rfind('/'); i != std::string_view::npos) path.remove_prefix(i + 1);
  return std::string(path);
}

std::string dirName(std::string_view path) {
  std::size_t i = path.rfind('/');
  // Keeps everything up to and including the last slash, then cleans it: "a/b/" gives "a/b", "/x"
  // gives "/", and no slash at all gives ".".
  return cleanPath(i == std::string_view::npos ? std::string_view{} : path.substr(0, i + 1));
}

}  // namespace folian
