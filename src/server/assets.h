#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace folian {

// The page's files compiled into the binary, by path ("static/js/app.js").
std::optional<std::string_view> findAsset(std::string_view path);

// Names of the entries directly inside an embedded directory ("static/js"),
// sub-directories with a trailing '/', sorted; empty when there is none.
std::vector<std::string> listAssetDir(std::string_view dir);

}  // namespace folian
