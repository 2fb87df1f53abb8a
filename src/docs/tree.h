#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace folian {

// One entry of a directory listing for the sidebar.
struct TreeNode {
  std::string name;
  std::string path;  // relative to the served root, parts joined with '/'
  bool isDir = false;
  std::vector<TreeNode> children;  // only the top node of a listing has any
};

// Keys in the order name, path, isDir, children; children left out when empty.
// Names that are not valid UTF-8 carry U+FFFD in place of the bad bytes.
nlohmann::ordered_json toJson(const TreeNode& node);

// Every failure to resolve the directory of a listing wraps this.
extern const Error ErrInvalidTreePath;

// The absolute path of a viewable file below `root`, from the relative path
// sent by the page. Errors are the texts the page is shown: "empty path",
// "file type not allowed", "path escapes root", "path is a directory", or the
// look-up failure ("stat /abs/x.md: no such file or directory").
Result<std::string> ResolveRelPath(std::string_view root, std::string_view rel);

// The absolute path of a directory below `root` ("" is the root itself).
// Errors: "path escapes root", "directory not allowed", "path is not a
// directory", or the look-up failure.
Result<std::string> ResolveRelDir(std::string_view root, std::string_view rel);

// One level of the tree: the directory `rel` below `root` with its listed
// entries, directories first. A directory that cannot be resolved gives an
// error wrapping ErrInvalidTreePath; one that cannot be read gives the read
// error as it is.
Result<TreeNode> BuildTreeLevel(std::string_view root, std::string_view rel);

// True for the directory names a listing never shows (.git, node_modules, ...).
bool isExcludedDirName(std::string_view name);

// True when some part of `path` relative to `root` is an excluded name.
bool containsExcludedDir(std::string_view root, std::string_view path);

// `path` relative to `root` with '/' between parts; empty when no relative
// path can be formed or `path` is the root itself.
std::string relPath(std::string_view root, std::string_view path);

}  // namespace folian
