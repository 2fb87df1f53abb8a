/*
 * Handles the folder-mode document endpoints: listing one tree level, sending a file's bytes and
 * setting the active file. Each endpoint answers 400 when the server is not in folder mode.
 */
#include "docs/doc_routes.h"

#include "base/file_io.h"
#include "docs/tree.h"

namespace folian {

void handleTree(Exchange& ex, const DocContext& ctx) {
  if (!ctx.folderMode) return writeError(ex, 400, "tree is only available in folder mode");
  auto level = BuildTreeLevel(ctx.root, ex.request().query("path"));
  if (!level) {
    // An invalid path is the client's error (400). Any other failure to list the directory is a
    // server error (500).
    if (isError(level.error(), ErrInvalidTreePath)) return writeError(ex, 400, "invalid path");
    return writeError(ex, 500, "failed to list directory");
  }
  writeJSON(ex, 200, toJson(*level));
}

void handleFile(Exchange& ex, const DocContext& ctx) {
  if (!ctx.folderMode) return writeError(ex, 400, "file API is only available in folder mode");
  auto path = ResolveRelPath(ctx.root, ex.request().query("path"));
  if (!path) return writeError(ex, 400, path.error().message());
  auto bytes = readWholeFile(*path);
  if (!bytes) return writeError(ex, 404, bytes.error().message());
  Response res;
  // Every file is sent as UTF-8 plain text, whatever its type.
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.body = std::move(*bytes);
  ex.respond(std::move(res));
}

void handleSelect(Exchange& ex, const DocContext& ctx) {
  if (!ctx.folderMode) return writeError(ex, 400, "select API is only available in folder mode");
  const std::string rel = ex.request().query("path");
  // An empty path clears the active file. Any other path must resolve inside the root first.
  if (rel.empty()) {
    ctx.setActiveFile("");
  } else {
    auto path = ResolveRelPath(ctx.root, rel);
    if (!path) return writeError(ex, 400, path.error().message());
    ctx.setActiveFile(*path);
  }
  Response res;
  res.status = 204;
  ex.respond(std::move(res));
}

}  // namespace folian
