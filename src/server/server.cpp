/*
 * Serves one run over HTTP, either for a single file or for a folder. handler() puts a local-host
 * check in front of route(), which dispatches on exact paths to embedded assets, the WebSocket
 * upgrade and the API handlers, and otherwise falls back to the app page or a file from the served
 * directory. Start() publishes its HttpServer under httpMu_ before blocking in serve(), so
 * StopHTTP() on another thread can find it. Live updates go through the shared Hub: each upgraded
 * connection is handed to startClient, and file selection in folder mode sets the hub's active
 * file.
 */
#include "server/server.h"

#include <sys/stat.h>

#include <regex>

#include "base/file_io.h"
#include "base/gofmt.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "config/settings_routes.h"
#include "docs/doc_routes.h"
#include "docs/file_types.h"
#include "http/file_serve.h"
#include "http/request_checks.h"
#include "logging/logger.h"
#include "server/assets.h"
#include "server/http_server.h"

namespace folian {

std::string_view modeName(Mode mode) { return mode == Mode::File ? "file" : "folder"; }

// Only one of filePath_ and root_ gets the path; the other stays empty, which handleMode relies on
// to report either "filename" or "root".
Server::Server(Mode mode, Hub& hub, std::string path) : mode_(mode), hub_(hub) {
  (mode == Mode::File ? filePath_ : root_) = std::move(path);
}

Server::~Server() = default;

// An error from absPath is returned as is and no Server is built.
Result<std::unique_ptr<Server>> Server::NewFileServer(Hub& hub, std::string_view filePath) {
  auto abs = absPath(filePath);
  if (!abs) return fail(abs.error());
  return std::unique_ptr<Server>(new Server(Mode::File, hub, std::move(*abs)));
}

Result<std::unique_ptr<Server>> Server::NewFolderServer(Hub& hub, std::string_view dir) {
  auto abs = absPath(dir);
  if (!abs) return fail(abs.error());
  return std::unique_ptr<Server>(new Server(Mode::Folder, hub, std::move(*abs)));
}

// Blocks until StopHTTP() or a failure; the failure is only printed, not returned.
void Server::Start(int listenFd) {
  auto http = std::make_shared<HttpServer>(handler());
  {
    std::lock_guard lock(httpMu_);
    httpServer_ = http;
  }
  if (auto st = http->serve(listenFd); !st) {
    std::fprintf(stderr, "server error: %s\n", st.error().what());
  }
}

void Server::StopHTTP(std::chrono::milliseconds limit) {
  std::shared_ptr<HttpServer> http;
  {
    std::lock_guard lock(httpMu_);
    http = httpServer_;
  }
  // StopHTTP() before Start() has published a server does nothing.
  if (!http) return;
  if (auto st = http->shutdown(limit); !st) {
    logging::Warn("[Server] HTTP 종료 대기 초과: {}", st.error());
  }
}

Handler Server::handler() {
  // The lambda captures this, so the Server must outlive every HttpServer using this handler. A
  // non-local Host is refused with 403 before any route runs.
  return [this](Exchange& ex) {
    const Request& r = ex.request();
    if (!isLocalHostname(requestHostname(r))) {
      logging::Warn("[Server] 로컬이 아닌 Host 거부: {} path={}", goQuote(r.header("Host")), r.path);
      writeError(ex, 403, "forbidden host");
      return;
    }
    route(ex);
  };
}

void Server::route(Exchange& ex) {
  const std::string& path = ex.request().path;
  if (path.starts_with("/static/")) return handleStatic(ex);
  if (path == "/ws") return handleWS(ex);
  if (path == "/api/mode") return handleMode(ex);
  if (path == "/api/settings") return handleSettings(ex);
  if (path == "/api/recording") return handleRecording(ex, recording_);

  // Built per request; in folder mode a selected file becomes the hub's active file through the
  // callback.
  const DocContext docs{mode_ == Mode::Folder, root_,
                        [this](const std::string& p) { hub_.SetActiveFile(p); }};
  if (path == "/api/tree") return handleTree(ex, docs);
  if (path == "/api/file") return handleFile(ex, docs);
  if (path == "/api/select") return handleSelect(ex, docs);
  // Anything unmatched above, including unknown /api/ paths, ends here.
  handleIndex(ex);
}

void Server::handleIndex(Exchange& ex) {
  const Request& r = ex.request();
  // Paths that are neither the app page nor a file under the served directory get 404.
  if (r.path == "/" || isDeepLinkRequest(r)) return serveIndexPage(ex);
  if (!serveAsset(ex)) writeError(ex, 404, "404 page not found");
}

void Server::serveIndexPage(Exchange& ex) {
  const auto page = findAsset("static/index.html");
  if (!page) return writeError(ex, 404, "index.html not found");
  Response res;
  res.headers.set("Content-Type", "text/html; charset=utf-8");
  // The policy depends on the request's Host; see pagePolicy.
  res.headers.set("Content-Security-Policy", pagePolicy(ex.request()));
  res.headers.set("X-Content-Type-Options", "nosniff");
  res.headers.set("Cache-Control", "no-cache");
  res.body = std::string(*page);
  ex.respond(std::move(res));
}

// Markdown paths always get the app page. In folder mode other viewable paths get it only for a
// navigation: Sec-Fetch-Dest decides when present ("document" yes, "image" no), otherwise an
// Accept containing text/html does.
bool Server::isDeepLinkRequest(const Request& r) const {
  if (IsMarkdownPath(r.path)) return true;
  if (mode_ == Mode::Folder && IsViewablePath(r.path)) {
    const std::string_view dest = r.header("Sec-Fetch-Dest");
    if (!dest.empty()) return dest == "document";
    return r.header("Accept").find("text/html") != std::string_view::npos;
  }
  return false;
}

bool Server::serveAsset(Exchange& ex) {
  std::string base;
  // File mode serves siblings of the viewed file from its directory.
  if (mode_ == Mode::File) {
    base = dirName(filePath_);
  } else {
    base = root_;
  }
  std::string_view rel = ex.request().path;
  if (rel.starts_with('/')) rel.remove_prefix(1);
  if (rel.empty()) return false;
  // The joined path is normalized before the containment check, so a relative part climbing out of
  // base is refused.
  const std::string candidate = cleanPath(joinPath(base, rel));
  if (!isWithin(base, candidate)) return false;
  struct stat st {};
  // Missing files and directories return false so the caller answers 404.
  if (::stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  Headers extra;
  // Files from the viewed folder get the sandbox policy, not the page policy.
  extra.set("Content-Security-Policy", std::string(kServedFilePolicy));
  extra.set("X-Content-Type-Options", "nosniff");
  serveFile(ex, candidate, extra);
  return true;
}

void Server::handleStatic(Exchange& ex) {
  // "/static/js/app.js" is the embedded "static/js/app.js".
  std::string name = ex.request().path.substr(1);
  if (const auto data = findAsset(name)) {
    Headers extra;
    extra.set("X-Content-Type-Options", "nosniff");
    serveBytes(ex, name, *data, std::nullopt, extra);
    return;
  }
  // A trailing slash with embedded entries under it gets a plain link listing.
  if (name.ends_with('/')) {
    const auto entries = listAssetDir(name);
    if (!entries.empty()) {
      std::string html = "<pre>\n";
      for (const auto& e : entries) html += "<a href=\"" + e + "\">" + e + "</a>\n";
      html += "</pre>\n";
      Response res;
      res.headers.set("Content-Type", "text/html; charset=utf-8");
      res.body = std::move(html);
      ex.respond(std::move(res));
      return;
    }
  }
  writeError(ex, 404, "404 page not found");
}

void Server::handleMode(Exchange& ex) {
  nlohmann::ordered_json info;
  // ordered_json keeps insertion order, so "mode" always comes first.
  info["mode"] = modeName(mode_);
  if (!filePath_.empty()) info["filename"] = filePath_;
  if (!root_.empty()) info["root"] = root_;
  writeJSON(ex, 200, info);
}

void Server::handleWS(Exchange& ex) {
  // The origin is checked before upgrading; a failed upgrade returns without a client.
  if (!isSameOrigin(ex.request())) {
    writeError(ex, 403, "Forbidden");
    return;
  }
  auto conn = ex.upgradeWebSocket();
  if (!conn) return;
  std::optional<std::string> first;
  // In file mode a non-PDF file's text becomes the first message; an unreadable file just sends
  // none.
  if (mode_ == Mode::File && !IsPDFPath(filePath_)) {
    if (auto bytes = readWholeFile(filePath_)) first = utf8::sanitize(*bytes);
  }
  startClient(hub_, std::move(*conn), std::move(first));
}

std::string pagePolicy(const Request& r) {
  // The guard has already admitted only local host names; the Host value is
  // still checked for shape before it goes into a header.
  static const std::regex hostShape(R"(^(localhost|127\.0\.0\.1|\[::1\])(:[0-9]{1,5})?$)",
                                    std::regex::icase);
  const std::string host(r.header("Host"));
  // A Host of any other shape comes from no browser; its page gets no script.
  std::string scripts = "'none'";
  std::string sockets = "'self'";
  if (std::regex_match(host, hostShape)) {
    scripts = "http://" + host + "/static/";
    sockets = "'self' ws://" + host;
  }
  return "default-src 'self'; script-src " + scripts + "; worker-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src * data: blob:; media-src 'self' blob: data:;"
         " font-src 'self' data:; connect-src " + sockets +
         "; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

}  // namespace folian
