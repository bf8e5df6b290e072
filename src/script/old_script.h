// The classic script: a small line language that waits for texts in what
// the host prints and sends texts back (WAIT, SEND, IF/ELSEIF/ELSE/ENDIF).
// It has no thread and no timer: it moves on only when the emulator feeds
// it a byte the host printed, and what it sends waits in Output().
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talvine {

class TOldScript {
 public:
  enum TStatus : int32_t { kRunning = 0, kFinished = 1, kCannotOpen = 2, kBadEscape = 3, kError = 4 };
  // Milliseconds of a monotonic clock; tests pass their own.
  using TClock = std::function<int64_t()>;

  struct TInline {
    std::string text;
  };
  // A script file, opened for reading now (kCannotOpen when it cannot be,
  // or when no name is given).
  explicit TOldScript(const std::string& file_name, TClock clock = {});
  // A script given as text, lines ending at a line feed.
  explicit TOldScript(TInline script, TClock clock = {});

  bool IsRunning() const { return status == kRunning; }
  TStatus Status() const { return status; }
  // Why the script stopped (kCannotOpen, kBadEscape, kError); else empty.
  const std::string& ErrorText() const { return error_text; }
  // The index of the string the last WAIT found; -1 after a time-out.
  int WaitResult() const { return wait_result; }

  // Bytes the host printed: added to the receive window, then the script
  // runs as far as it can. More than kMaxFeed bytes at once is an error.
  void Feed(const uint8_t* bytes, size_t count);

  // Text SEND produced and the emulator has not yet taken.
  size_t OutputLength() const { return output.size(); }
  const std::string& Output() const { return output; }
  void ClearOutput() { output.clear(); }

  static constexpr size_t kMaxFeed = 1024;
  // The newest bytes a WAIT looks at.
  static constexpr size_t kWindowSize = 1023;
  static constexpr size_t kMaxLine = 1023;
  static constexpr int kMaxDepth = 15;

 private:
  struct TLevel {
    bool else_seen;
    bool value;
    bool saved_skip;
  };

  void Step();
  bool WaitGoesOn();
  bool NextLine(std::string& raw);
  // False when the step ends with this line.
  bool Execute();
  void If(size_t at);
  void ElseIf(size_t at);
  void Else();
  void EndIf();
  void Send(size_t at);
  void Wait(size_t at);
  bool Condition(size_t at, bool& value);
  std::string Resolve(std::string_view text);
  void Fail(std::string text);

  TClock clock;
  TStatus status = kRunning;
  bool started = false;
  std::string error_text;
  // The source: a file, or the inline text and how far it has been read.
  bool is_inline = false;
  std::ifstream file;
  std::string text;
  size_t text_position = 0;
  int32_t line_counter = 0;
  std::string line;  // the current line, trimmed
  std::string window;
  std::string output;
  std::vector<std::string> wait_strings;  // empty: no wait in progress
  int64_t wait_start = 0;
  int64_t wait_timeout = 0;
  int wait_result = -1;
  std::vector<TLevel> levels;
  bool skipping = false;
};

}  // namespace talvine
