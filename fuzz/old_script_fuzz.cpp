// The classic script runner: a script and what the host prints, from one
// input. The first byte chooses how the script is given (bit 0: as a file)
// and how the host's output arrives (bit 1: in reads of up to 1100 bytes,
// else byte by byte as the emulator feeds it); the script runs up to the
// first NUL after it, the host's output is the rest. Time moves with every
// read, so WAIT time-outs are reached too.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/catalogue.h"
#include "script/old_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = (talvine::LoadCatalogue("TAEng.lng"), true);
  (void)loaded;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t end = input.find('\0');
  const std::string text = input.substr(0, end);
  const std::string host = end == std::string::npos ? "" : input.substr(end + 1);

  int64_t now = 0;
  auto clock = [&now] { return now; };
  std::unique_ptr<talvine::TOldScript> script;
  if (mode & 1) {
    static const std::string path = "/tmp/fuzz_old_script_" + std::to_string(getpid()) + ".tsc";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    script = std::make_unique<talvine::TOldScript>(path, clock);
  } else {
    script = std::make_unique<talvine::TOldScript>(talvine::TOldScript::TInline{text}, clock);
  }

  size_t sent = 0;
  const size_t piece = (mode & 2) ? 1 + (mode >> 2) * 1100 / 63 : 1;
  for (size_t p = 0; p < host.size(); p += piece) {
    const bool was_running = script->IsRunning();
    const size_t n = std::min(piece, host.size() - p);
    script->Feed(reinterpret_cast<const uint8_t*>(host.data()) + p, n);
    now += (static_cast<uint8_t>(host[p]) % 16) * 97;
    // A stopped script sends nothing more.
    if (!was_running && script->OutputLength() != 0) __builtin_trap();
    sent += script->OutputLength();
    script->ClearOutput();
  }
  // Every line runs at most once and an escape never grows the text.
  if (sent > text.size()) __builtin_trap();
  const auto status = script->Status();
  if (status < talvine::TOldScript::kRunning || status > talvine::TOldScript::kError) __builtin_trap();
  const bool explained = status >= talvine::TOldScript::kCannotOpen;
  if (explained == script->ErrorText().empty()) __builtin_trap();
  return 0;
}
