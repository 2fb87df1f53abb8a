/*
 * Runs the two serving modes. Each mode resolves its path, starts the log session, binds a port
 * with mustListen, creates the hub through startHub and a server on it, and hands the listening
 * descriptor to a serving thread. It then routes file changes into hub broadcasts and blocks in
 * serveUntilSignal. The global running record keeps the heap objects reachable. startHub must run
 * before startServing and serveUntilSignal, which both use the record it creates.
 */
#include "cli/serve_modes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "base/json_encode.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "cli/browser.h"
#include "cli/listen.h"
#include "cli/signals.h"
#include "docs/file_types.h"
#include "docs/watcher.h"
#include "logging/logger.h"
#include "server/hub.h"
#include "server/server.h"

namespace folian::cli {
namespace {

using namespace std::chrono_literals;

// The hub, the server and the watchers live until the process ends: their
// threads (hub loop, WebSocket pumps, watcher timers) are never joined, so the
// objects must never be destroyed under them.
struct Running {
  Hub* hub = nullptr;
  Server* server = nullptr;
  FolderWatcher* folderWatcher = nullptr;
  std::thread serving;
};
// Set by startHub and never freed; serveUntilSignal reads its serving thread in order to join it.
Running* running = nullptr;

Hub& startHub() {
  running = new Running();
  running->hub = new Hub();
  std::thread([hub = running->hub] { hub->Run(); }).detach();
  return *running->hub;
}

void startServing(Server& server, Listener& listener) {
  // release() moves the descriptor into the thread's lambda and leaves the Listener empty, so its
  // destructor will not close the socket the server now serves on.
  running->server = &server;
  running->serving = std::thread([&server, fd = listener.release()] { server.Start(fd); });
}

// Announces the address, opens the browser and serves until a signal; then
// stops HTTP within its limit and ends the log session.
int serveUntilSignal(Server& server, const std::string& what, const std::string& url) {
  fmt::print(stdout, "Serving {} at {}\n", what, url);
  std::fflush(stdout);
  OpenBrowser(url);
  waitForSignal();

  // The join waits for Start to return after StopHTTP, and only then does the log session end.
  server.StopHTTP(2s);
  if (running->serving.joinable()) running->serving.join();
  logging::EndSession();
  return 0;
}

}  // namespace

std::string toRelSlash(std::string_view root, std::string_view path) {
  auto rel = relativePath(root, path);
  // Falls back to the unchanged path when no relative form can be computed.
  if (!rel) return std::string(path);
  std::string out = std::move(*rel);
  // Backslashes become '/' so clients see a single kind of separator.
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string folderChangeMessage(std::string_view root, const std::string& path,
                                const std::string& bytes) {
  // Written by hand: a document of megabytes is escaped straight into the
  // message instead of being copied into a JSON value first.
  const std::string_view content = IsPDFPath(path) ? std::string_view() : std::string_view(bytes);
  std::string msg;
  // Reserving room for the content plus the keys avoids regrowth when escaping adds little.
  msg.reserve(content.size() + 64);
  msg.append("{\"path\":");
  appendJsonString(msg, toRelSlash(root, path));
  msg.append(",\"content\":");
  appendJsonString(msg, content);
  msg.push_back('}');
  return msg;
}

int runFileMode(const std::string& path, int64_t port) {
  struct stat st {};
  // Only a missing file is reported here; other stat failures go on to absPath and the server
  // constructor.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    std::fprintf(stderr, "file not found: %s\n", path.c_str());
    return 1;
  }
  auto abs = absPath(path);
  if (!abs) {
    std::fprintf(stderr, "abs path error: %s\n", abs.error().what());
    return 1;
  }

  logging::StartSession();
  Listening listening = mustListen(port);
  logging::Info("[Main] file 모드 시작: {} ({})", *abs, listening.url);

  Hub& hub = startHub();
  auto server = Server::NewFileServer(hub, *abs);
  if (!server) {
    std::fprintf(stderr, "server init error: %s\n", server.error().what());
    return 1;
  }
  // release() leaves the server with no owner, so it outlives this function as the Running rule
  // requires.
  Server& srv = *server->release();
  startServing(srv, listening.listener);

  // The watcher runs on its own detached thread and holds hub by reference, which is sound because
  // the hub stays on the heap until the process ends.
  std::thread([file = *abs, &hub] {
    StartFileWatcher(file, [&hub](const std::string& changed, std::string bytes) {
      // Text frames must be valid UTF-8, or the browser drops the connection.
      std::string message;
      // PDF changes broadcast an empty message. Valid text is moved in unchanged, and invalid text
      // is sent as a sanitized copy.
      if (!IsPDFPath(changed)) message = utf8::isValid(bytes) ? std::move(bytes) : utf8::sanitize(bytes);
      logging::Info("[Main] 파일 변경 브로드캐스트: {} ({} bytes)", changed, message.size());
      hub.Broadcast(std::move(message));
    });
  }).detach();

  return serveUntilSignal(srv, *abs, listening.url);
}

int runFolderMode(int64_t port) {
  // The working directory is resolved to an absolute root once, at start.
  auto cwd = absPath(".");
  if (!cwd) {
    std::fprintf(stderr, "cwd error: %s\n", cwd.error().what());
    return 1;
  }
  const std::string root = *cwd;

  logging::StartSession();
  Listening listening = mustListen(port);
  logging::Info("[Main] folder 모드 시작: {} ({})", root, listening.url);

  Hub& hub = startHub();
  auto server = Server::NewFolderServer(hub, root);
  if (!server) {
    std::fprintf(stderr, "server init error: %s\n", server.error().what());
    return 1;
  }
  Server& srv = *server->release();
  startServing(srv, listening.listener);

  // A folder watcher that fails to construct leaves the server running without change broadcasts.
  auto watcher = FolderWatcher::NewFolderWatcher([&hub, root](const std::string& changed,
                                                              std::string bytes) {
    std::string message = folderChangeMessage(root, changed, bytes);
    logging::Info("[Main] 파일 변경 브로드캐스트: {} ({} bytes)", toRelSlash(root, changed),
                  IsPDFPath(changed) ? 0 : bytes.size());
    hub.Broadcast(std::move(message));
  });
  if (watcher) {
    FolderWatcher* w = watcher.release();
    running->folderWatcher = w;
    // Active-file changes reported by the hub are passed on to the watcher's SetActive.
    hub.SetOnActiveChange([w](const std::string& path) { w->SetActive(path); });
    std::thread([w] { w->Run(); }).detach();
  }

  return serveUntilSignal(srv, root, listening.url);
}

}  // namespace folian::cli
