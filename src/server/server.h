#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "http/http.h"
#include "recording/recording_routes.h"
#include "server/hub.h"
#include "web/web_session.h"

namespace folian {

class HttpServer;

enum class Mode { File, Folder };
std::string_view modeName(Mode mode);

// The one object behind every HTTP route of a run.
class Server {
 public:
  static Result<std::unique_ptr<Server>> NewFileServer(Hub& hub, std::string_view filePath);
  static Result<std::unique_ptr<Server>> NewFolderServer(Hub& hub, std::string_view dir);
  ~Server();

  // Serves on `listenFd` (taken over) until StopHTTP().
  void Start(int listenFd);
  // Graceful stop; requests in progress get up to `limit`.
  void StopHTTP(std::chrono::milliseconds limit);

  // The route table behind the local-host guard.
  Handler handler();

  Mode mode() const { return mode_; }
  Hub& hub() const { return hub_; }
  const std::string& filePath() const { return filePath_; }
  const std::string& root() const { return root_; }

 private:
  Server(Mode mode, Hub& hub, std::string path);
  void route(Exchange& ex);

  void handleIndex(Exchange& ex);
  void serveIndexPage(Exchange& ex);
  bool isDeepLinkRequest(const Request& r) const;
  bool serveAsset(Exchange& ex);
  void handleStatic(Exchange& ex);
  void handleMode(Exchange& ex);
  void handleWS(Exchange& ex);

  const Mode mode_;
  Hub& hub_;
  std::string filePath_;  // file mode: the served file
  std::string root_;      // folder mode: the served directory
  WebSession web_;        // web events buffered during a recording
  RecordingContext recording_{web_, {}, {}, {}, {}};

  std::mutex httpMu_;
  std::shared_ptr<HttpServer> httpServer_;  // guarded by httpMu_; set by Start
};

// The Content-Security-Policy of the page for a request: scripts only from
// /static/ of the page's own origin, no inline script, no eval.
std::string pagePolicy(const Request& r);

// The policy on files served from the viewed folder: an opaque origin, so an
// HTML file opened from there cannot reach the API.
inline constexpr std::string_view kServedFilePolicy =
    "sandbox allow-scripts allow-popups allow-forms allow-modals";

}  // namespace folian
