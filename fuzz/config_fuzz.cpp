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

bool Load(const std::string& text) {
  try {
    talvine::LoadConfigText(text, "fuzz.ini");
    return true;
  } catch (const talvine::TException&) {
    return false;
  }
}

void Reset() {
  talvine::GlobalConfig().Reset();
  talvine::GlobalConfig().directory_options_enabled = true;
  talvine::ConfigLineCounter() = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talvine::LoadCatalogue("TAEng.lng");
  // KEY_DIRECTORY and LOG_DIRECTORY may create directories: keep them private.
  static char dir[] = "/tmp/talvine-fuzz-config-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) abort();
  atexit([] { std::filesystem::remove_all(dir); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reset();
  if (!Load(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  const std::string first = WrittenConfig();
  Reset();
  if (!Load(first)) {
    std::fprintf(stderr, "written configuration does not load:\n%s\n", first.c_str());
    abort();
  }
  if (WrittenConfig() != first) {
    std::fprintf(stderr, "written configuration changes when read back:\n%s\n", first.c_str());
    abort();
  }
  return 0;
}
