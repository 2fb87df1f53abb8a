#pragma once

#include <functional>
#include <string>

#include "http/http.h"

namespace folian {

// What the document routes need of the server.
struct DocContext {
  bool folderMode;
  std::string root;                                        // served directory (folder mode)
  std::function<void(const std::string&)> setActiveFile;  // the hub's
};

// /api/tree?path=DIR: one level of the sidebar tree.
void handleTree(Exchange& ex, const DocContext& ctx);
// /api/file?path=FILE: the file's bytes.
void handleFile(Exchange& ex, const DocContext& ctx);
// /api/select?path=FILE: the page's open file, which live updates follow.
void handleSelect(Exchange& ex, const DocContext& ctx);

}  // namespace folian
