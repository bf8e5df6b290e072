// Something that reads a screen's text as an emulator shows it, and may
// answer the host: the classic script runner is one. The emulator knows the
// interface only; whoever makes the emulator connects the observer.
#pragma once

#include <cstdint>
#include <string>

namespace talvine {

class TConsoleScreen;

class TShownTextObserver {
 public:
  virtual ~TShownTextObserver() = default;

  // One byte of plain text the host printed, as shown (escape sequences
  // are not text). Returns what goes to the host in answer, often nothing.
  virtual std::string TextShown(uint8_t byte) = 0;
  // A read of host output is on `screen`. False: the observer is done and
  // wants no more text.
  virtual bool ReadShown(TConsoleScreen& screen) = 0;
};

}  // namespace talvine
