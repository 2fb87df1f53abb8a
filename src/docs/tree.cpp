/*
 * Resolves paths sent by the page against a served root and lists one directory level for the
 * sidebar. ResolveRelPath and ResolveRelDir both make the root absolute, join the relative path
 * through joinBelow so it stays under the root, and then stat the result to check its kind.
 * BuildTreeLevel resolves the directory with ResolveRelDir and reads it with readDirEntries. It
 * then drops excluded directories and non-viewable files and sorts the rest, directories first, by
 * lowered name. toJson turns the resulting TreeNode into the JSON the page receives.
 */
#include "docs/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "base/paths.h"
#include "base/utf8.h"
#include "docs/file_types.h"

namespace folian {

const Error ErrInvalidTreePath = Error::sentinel("invalid tree path");

namespace {

// Matched exactly and case-sensitively against whole path parts: ".git" is excluded, while ".GIT"
// and "my.git" are not.
constexpr std::string_view kExcludedDirs[] = {
    ".git", "node_modules", ".next", ".nuxt",  ".cache", "dist",
    "build", "__pycache__", ".venv", "venv",   ".idea",  ".vscode",
};

// stat(2) that follows links. A NUL inside the path would make the system
// look up a shorter name than the one whose type was checked, so it is refused.
Result<struct stat> statPath(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos) return fail(pathError("stat", path, EINVAL));
  if (::stat(path.c_str(), &st) != 0) return fail(pathError("stat", path, errno));
  return st;
}

// `rel` (with '/' separators) joined below `absRoot`, or "path escapes root".
Result<std::string> joinBelow(const std::string& absRoot, std::string_view rel) {
  // isWithin checks the joined path, not rel itself, against absRoot.
  std::string candidate = joinPath(absRoot, rel);
  if (!isWithin(absRoot, candidate)) return fail(Error("path escapes root"));
  return candidate;
}

struct DirEntry {
  std::string name;
  bool isDir;
};

// The entries of `dir` (without "." and ".."), by name in byte order, each
// examined without following links. Entries that vanish or cannot be examined
// are left out.
Result<std::vector<DirEntry>> readDirEntries(const std::string& dir) {
  // Opened as a descriptor first, so fstatat below looks names up relative to this same directory.
  // O_DIRECTORY makes a non-directory fail here.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", dir, errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(pathError("fdopendir", dir, err));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first is how the two are
    // told apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        int err = errno;
        ::closedir(d);
        return fail(pathError("readdirent", dir, err));
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // Byte order here; BuildTreeLevel re-sorts by lowered name, and its stable sort keeps this order
  // among ties.
  std::sort(names.begin(), names.end());

  std::vector<DirEntry> entries;
  entries.reserve(names.size());
  for (std::string& name : names) {
    struct stat st {};
    // A symlink is examined as a link, so it is neither a directory nor a regular file and is left
    // out, like sockets, FIFOs and devices. An entry that vanished since readdir also drops out
    // here.
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      entries.push_back({std::move(name), true});
    } else if (S_ISREG(st.st_mode)) {
      entries.push_back({std::move(name), false});
    }
  }
  ::closedir(d);
  return entries;
}

}  // namespace

nlohmann::ordered_json toJson(const TreeNode& node) {
  nlohmann::ordered_json j;
  j["name"] = utf8::sanitize(node.name);
  j["path"] = utf8::sanitize(node.path);
  j["isDir"] = node.isDir;
  if (!node.children.empty()) {
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (const TreeNode& child : node.children) children.push_back(toJson(child));
    j["children"] = std::move(children);
  }
  return j;
}

bool isExcludedDirName(std::string_view name) {
  return std::find(std::begin(kExcludedDirs), std::end(kExcludedDirs), name) !=
         std::end(kExcludedDirs);
}

// When relativePath fails or yields "." (the root itself), the result is "".
std::string relPath(std::string_view root, std::string_view path) {
  auto rel = relativePath(root, path);
  if (!rel || *rel == ".") return "";
  return *rel;
}

// Splits rel on '/' and tests each part: "docs/node_modules/x" hits "node_modules" and gives true.
// Because the loop runs while i <= size, an empty rel tests one empty part, which is not excluded,
// so it gives false.
bool containsExcludedDir(std::string_view root, std::string_view path) {
  const std::string rel = relPath(root, path);
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    if (isExcludedDirName(std::string_view(rel).substr(i, j - i))) return true;
    i = j + 1;
  }
  return false;
}

// The type test needs no file system access, so a disallowed name is refused before the root is
// resolved or the file is looked up. stat follows links, so a link is judged by the kind of its
// target.
Result<std::string> ResolveRelPath(std::string_view root, std::string_view rel) {
  if (rel.empty()) return fail(Error("empty path"));
  if (!IsViewablePath(rel)) return fail(Error("file type not allowed"));
  auto absRoot = absPath(root);
  if (!absRoot) return fail(absRoot.error());
  auto candidate = joinBelow(*absRoot, rel);
  if (!candidate) return candidate;
  auto st = statPath(*candidate);
  if (!st) return fail(st.error());
  if (S_ISDIR(st->st_mode)) return fail(Error("path is a directory"));
  return candidate;
}

Result<std::string> ResolveRelDir(std::string_view root, std::string_view rel) {
  auto absRoot = absPath(root);
  if (!absRoot) return fail(absRoot.error());
  std::string candidate = *absRoot;
  // An empty rel is the root itself and is never refused as excluded, because containsExcludedDir
  // looks only at parts below the root.
  if (!rel.empty()) {
    auto joined = joinBelow(*absRoot, rel);
    if (!joined) return joined;
    if (containsExcludedDir(*absRoot, *joined)) return fail(Error("directory not allowed"));
    candidate = std::move(*joined);
  }
  auto st = statPath(candidate);
  if (!st) return fail(st.error());
  if (!S_ISDIR(st->st_mode)) return fail(Error("path is not a directory"));
  return candidate;
}

// Example, rel "docs" with entries "b.md", "C.md", "Zeta/" and ".git/": .git is dropped and Zeta
// comes first. Then b.md comes before C.md, because the lowered keys compare "b.md" < "c.md"
// although byte order puts 'C' first. Paths become "docs/Zeta", "docs/b.md", "docs/C.md"; with rel
// "" they would be the bare names.
Result<TreeNode> BuildTreeLevel(std::string_view root, std::string_view rel) {
  auto dir = ResolveRelDir(root, rel);
  // Only resolution failures carry ErrInvalidTreePath; a failure to read the directory is returned
  // unwrapped.
  if (!dir) return fail(wrapf("{}: {}", ErrInvalidTreePath, dir.error()));
  auto entries = readDirEntries(*dir);
  if (!entries) return fail(entries.error());

  struct Listed {
    std::string key;  // lowered name
    TreeNode node;
  };
  std::vector<Listed> listed;
  for (DirEntry& e : *entries) {
    if (e.isDir ? isExcludedDirName(e.name) : !IsViewablePath(e.name)) continue;
    TreeNode node;
    node.path = rel.empty() ? e.name : fmt::format("{}/{}", rel, e.name);
    node.isDir = e.isDir;
    node.name = std::move(e.name);
    listed.push_back({lowerName(node.name), std::move(node)});
  }
  // Stable, so names equal but for case keep the byte order they were read in.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.node.isDir != b.node.isDir) return a.node.isDir;
    return a.key < b.key;
  });

  TreeNode top;
  // Taken from the resolved absolute directory, so for rel "" the name is the root's own while
  // path stays "".
  top.name = baseName(*dir);
  top.path = std::string(rel);
  top.isDir = true;
  top.children.reserve(listed.size());
  for (Listed& l : listed) top.children.push_back(std::move(l.node));
  return top;
}

}  // namespace folian
