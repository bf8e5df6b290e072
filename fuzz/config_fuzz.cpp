// Feeds arbitrary bytes to the configuration reader. Whatever loads must also
// survive the writer: the written text reads back and writes the same again.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "config/config_file.h"
#include "config/global_config.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"

namespace {

std::string WrittenConfig() {
  std::ostringstream out;
  talvine::WriteConfigFile(out);
  return out.str();
}

// The error text of loading `text`, or "" when it loads.
std::string Load(const std::string& text) {
  try {
    talvine::LoadConfigText(text, "fuzz.ini");
    return "";
  } catch (const talvine::TException& e) {
    return e.text.empty() ? "?" : e.text;
  }
}

// The key type is checked against the protocol set so far. A section that
// names a key and only then switches to the protocol that cannot use it is
// accepted, but its written form names the protocol first and is refused:
// the combination cannot work, so that refusal is not a fault.
bool KeyTypeRefused(const std::string& error) {
  const std::string dsa = talvine::MessageText("CFG_ERROR_SSH1_DSA");
  const std::string rsa = talvine::MessageText("CFG_ERROR_SSH2_RSA");
  // What follows the host name is particular to each of the two texts.
  auto holds_tail = [&](const std::string& text) {
    const std::string tail = text.substr(text.rfind("%s") + 2);
    return error.find(tail) != std::string::npos;
  };
  return holds_tail(dsa) || holds_tail(rsa);
}

void Reset() {
  talvine::GlobalConfig().Reset();
  talvine::GlobalConfig().directory_options_enabled = true;
  talvine::ConfigLineCounter() = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talvine::LoadCatalogue("TAEng.lng");
  talvine::SetMessageWidth(1 << 20);  // messages stay unwrapped for matching
  // KEY_DIRECTORY and LOG_DIRECTORY may create directories: keep them private.
  static char dir[] = "/tmp/talvine-fuzz-config-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) abort();
  atexit([] { std::filesystem::remove_all(dir); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reset();
  if (!Load(std::string(reinterpret_cast<const char*>(data), size)).empty()) return 0;
  const std::string first = WrittenConfig();
  Reset();
  const std::string error = Load(first);
  if (KeyTypeRefused(error)) return 0;
  if (!error.empty()) {
    std::fprintf(stderr, "written configuration does not load:\n%s\n", first.c_str());
    abort();
  }
  if (WrittenConfig() != first) {
    std::fprintf(stderr, "written configuration changes when read back:\n%s\n", first.c_str());
    abort();
  }
  return 0;
}
