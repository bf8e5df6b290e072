#include "config/first_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/config_file.h"
#include "config/global_config.h"

namespace talvine {

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A missing or unreadable shipped file is not an error: the user can add one.
void CopyShippedFile(const char* name, const std::string& target) {
  std::ifstream in(std::string(TALVINE_SHIPPED_DATA_DIR) + "/" + name, std::ios::binary);
  if (!in || Exists(target)) return;
  std::ostringstream data;
  data << in.rdbuf();
  const std::string text = data.str();
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) unlink(target.c_str());
}

}  // namespace

bool LocaleIsUtf8() {
  // The first of these that is set decides, as for the C library.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string text(value);
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
  }
  return false;
}

bool SeedProgramHome(const std::string& config_path, bool utf8_locale) {
  const bool seeding = !Exists(config_path);
  if (seeding) {
    // A Linux host rarely has the built-in default's description and
    // speaks UTF-8, and a Linux desktop selects text as a stream; the
    // built-in defaults themselves stay as they are for files that do not say.
    THostConfig& host = GlobalConfig().DefaultHost();
    if (utf8_locale) {
      host.SetOption("TERM", "xterm");
      host.SetOption("HOST_CHARSET", "utf-8");
      host.SetOption("SELECTION", "Stream");
    }
    // A typed "user@host" means SSH on port 22 as it does to ssh; "telnet:"
    // still asks for Telnet. The login is the one ssh users expect.
    host.SetOption("PROTOCOL", "ssh2");
    host.SetOption("SSH_AUTH", "auto");
    WriteConfigFileTo(config_path);
  }
  // Also beside a configuration the user wrote before the first start:
  // without it every host session fails.
  SeedTermcap(Directory(config_path));
  return seeding;
}

void SeedTermcap(const std::string& directory) {
  CopyShippedFile("termcap.ini", (directory.empty() || directory.back() == '/' ? directory : directory + "/") + "termcap.ini");
}

}  // namespace talvine
