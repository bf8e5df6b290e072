#include "session/zmodem_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/global_config.h"
#include "foundation/messages.h"
#include "platform/home.h"

namespace talvine {

namespace {

// Where the user started Talvine; the current directory when unknown.
std::string StartDirectory() {
  const std::string& start = GlobalConfig().start_directory;
  return start.empty() ? CurrentDirectory() : start;
}

// The path with every link resolved; empty with errno set when it cannot be.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string resolved = real;
  std::free(real);
  return resolved;
}

bool IsWithin(const std::string& path, const std::string& folder) {
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace

TZModemDownload ChooseZModemDownload(const std::string& configured) {
  TZModemDownload place;
  const std::string wanted = configured.empty() ? StartDirectory() : ExpandUserHome(configured);
  const std::string real = RealPath(wanted);
  struct stat st;
  if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const int error = real.empty() ? errno : ENOTDIR;
    place.refusal = FORMAT_MSG(ZMODEM_REFUSED_DIRECTORY, wanted.c_str(), std::strerror(error));
    return place;
  }
  // The program home is the current directory while Talvine runs.
  const std::string& program_home = GlobalConfig().program_home;
  const std::string home = RealPath(program_home.empty() ? "." : program_home);
  if (!home.empty() && IsWithin(real, home)) {
    place.refusal = FORMAT_MSG(ZMODEM_REFUSED_HOME, real.c_str());
    return place;
  }
  place.directory = real;
  return place;
}

std::string ZModemUploadPath(const std::string& typed) {
  return AbsolutePath(ExpandUserHome(typed), StartDirectory());
}

}  // namespace talvine
