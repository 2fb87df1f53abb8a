/*
 * Finds and prepares the storage for recordings. recordingBaseDir resolves the configuration
 * directory from the environment, makeDirAll creates the recordings root, and createRecordingDir
 * claims a fresh directory under it for each upload. removeRecordingDir deletes one through a
 * ConfinedDir opened on its parent. Every directory is created with mode 0700.
 */
#include "recording/recording_dir.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>

#include "base/confined_dir.h"
#include "base/paths.h"

namespace folian {

Result<std::string> recordingBaseDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset, while a relative one is an error rather than a
  // fallback to HOME. Example: with XDG unset and HOME=/home/u the result is
  // /home/u/.config/folian.
  std::string dir = xdg != nullptr ? xdg : "";
  if (dir.empty()) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      return fail(wrapf("녹화 저장 위치를 찾을 수 없습니다: {}",
                        Error("neither $XDG_CONFIG_HOME nor $HOME are defined")));
    }
    dir = std::string(home) + "/.config";
  } else if (dir.front() != '/') {
    return fail(wrapf("녹화 저장 위치를 찾을 수 없습니다: {}", Error("path in $XDG_CONFIG_HOME is relative")));
  }
  return joinPath(dir, "folian");
}

std::string recordingsRoot(const std::string& base) { return joinPath(base, kRecordingsDirName); }

Status makeDirAll(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(pathError("mkdir", path, ENOTDIR));
  }
  // Parents are made first by recursion, which stops at ".", at "/", or when dirName returns its
  // own input.
  const std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto made = makeDirAll(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    // errno is saved before stat runs, because stat could overwrite it.
    const int err = errno;
    // Someone else may have made it in the meantime.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(pathError("mkdir", path, err));
  }
  return {};
}

Result<std::string> createRecordingDir(const std::string& base, timefmt::TimePoint at) {
  const std::string root = recordingsRoot(base);
  if (auto made = makeDirAll(root); !made) return fail(wrapf("recordings dir error: {}", made.error()));
  const std::string name = "rec-" + timefmt::compact(at);
  // Attempt 1 uses the bare rec-YYYYMMDD-HHMMSS name, and attempts 2 to 100 append -2 to -100.
  // EEXIST moves on to the next name, and any other mkdir error stops at once.
  for (int i = 1; i <= kMaxRecordingDirAttempts; ++i) {
    const std::string candidate = i == 1 ? name : name + "-" + std::to_string(i);
    const std::string path = joinPath(root, candidate);
    // The exclusive mkdir is what keeps two uploads of one second apart.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return fail(wrapf("recording dir error: {}", pathError("mkdir", path, errno)));
  }
  return fail(errorf("recording dir error: too many recordings at {}", name));
}

Status removeRecordingDir(const std::string& dir) {
  auto parent = ConfinedDir::open(dirName(dir));
  if (!parent) return fail(parent.error());
  return parent->removeAll(baseName(dir));
}

}  // namespace folian
