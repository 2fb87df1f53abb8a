/*
 * Serves the page files that are compiled into the binary. `findAsset` answers exact path lookups
 * from a hash index that is built once from `embedded::static_files()`, and `listAssetDir` scans
 * the same list to give one directory level.
 */
#include "server/assets.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace folian::embedded {
const std::vector<std::pair<std::string_view, std::string_view>>& static_files();
}  // namespace folian::embedded

namespace folian {
namespace {

// Built on the first call, which C++ makes thread-safe for a function-local static. The map is
// never freed, so it stays usable during static destruction; when a path repeats, `emplace` keeps
// the first entry.
const std::unordered_map<std::string_view, std::string_view>& index() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, std::string_view>();
    for (const auto& [path, data] : embedded::static_files()) m->emplace(path, data);
    return m;
  }();
  return *map;
}

}  // namespace

std::optional<std::string_view> findAsset(std::string_view path) {
  const auto& files = index();
  const auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

// With dir "static" and the files "static/js/app.js" and "static/index.html", the result is
// "index.html" and "js/". The set sorts the names and folds repeated sub-directories into one
// entry, and an empty dir lists the top level.
std::vector<std::string> listAssetDir(std::string_view dir) {
  std::string prefix(dir);
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  std::set<std::string> names;
  for (const auto& [path, data] : embedded::static_files()) {
    if (!path.starts_with(prefix)) continue;
    std::string_view rest = path.substr(prefix.size());
    const auto slash = rest.find('/');
    names.insert(slash == std::string_view::npos ? std::string(rest)
                                                 : std::string(rest.substr(0, slash + 1)));
  }
  return {names.begin(), names.end()};
}

}  // namespace folian
