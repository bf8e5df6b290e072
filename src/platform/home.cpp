/*
 * Resolves the user's home, the program's home, and paths relative to them. EnterProgramHome makes
 * the program home the working directory, so relative names used afterwards resolve inside it.
 */
#include "platform/home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "foundation/exception.h"

namespace talvine {

std::string UserHomePath() {
  const char* user_home = std::getenv("HOME");
  // An unset or empty HOME falls back to the password entry, and to / when that has no directory.
  if (!user_home || !*user_home) {
    const passwd* pw = getpwuid(getuid());
    user_home = pw && pw->pw_dir && *pw->pw_dir ? pw->pw_dir : "/";
  }
  return user_home;
}

std::string ExpandUserHome(const std::string& path) {
  if (path == "~") return UserHomePath();
  // Only "~" and "~/..." expand; "~name/..." is returned as given. A trailing slash on the home is
  // dropped, so "~/x" with home "/" gives "/x".
  if (path.size() < 2 || path[0] != '~' || path[1] != '/') return path;
  std::string home = UserHomePath();
  if (!home.empty() && home.back() == '/') home.pop_back();
  return home + path.substr(1);
}

std::string ProgramHomePath() {
  if (const char* home = std::getenv("TALVINE_HOME"); home && *home) return home;
  std::string path = UserHomePath();
  if (path.empty() || path.back() != '/') path += '/';
  return path + ".talvine";
}

std::string EnterProgramHome() {
  const std::string home = ProgramHomePath();
  // EEXIST counts as success and the existing mode is left alone; an existing non-directory of
  // that name fails at chdir instead.
  if (mkdir(home.c_str(), 0700) != 0 && errno != EEXIST)
    RaiseErrnoError("Cannot create the program home \"%s\".", home.c_str());
  if (chdir(home.c_str()) != 0) RaiseErrnoError("Cannot enter the program home \"%s\".", home.c_str());
  return home;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles from 4096 until
  // the path fits; any other error gives ".".
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string AbsolutePath(const std::string& path, const std::string& base) {
  // Empty and absolute paths pass through; a relative one is joined to `base` with exactly one
  // slash.
  if (path.empty() || path[0] == '/') return path;
  return base.empty() || base.back() == '/' ? base + path : base + "/" + path;
}

}  // namespace talvine
