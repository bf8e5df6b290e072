// ZModem inside a host session: finds the start of a transfer in what the
// host sent, runs it on the session's thread with a status line on the
// session's screen, lets the user cancel it from the keyboard, and keeps
// the file chosen with Alt+Z for the next upload.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/input_record.h"
#include "zmodem/zmodem_core.h"

namespace talvine {

class TConsole;
class TConnection;
class TCriticalSection;
class THostConfig;

class TSessionZModem : public TZModemObserver {
 public:
  TSessionZModem(TConsole& console, int screen) : console(console), screen(screen) {}

  using TShow = std::function<void(const uint8_t* data, size_t length)>;
  // Session thread: when `data` holds the start of a transfer, shows what
  // came before it, runs the transfer to its end (or refuses it, with
  // ZModem off or no place to receive into), and leaves in `data` what the
  // host sent after it (the shell's prompt); returns the new length.
  // `data` has room for `capacity` bytes.
  size_t Intercept(const THostConfig& host, TConnection& connection, TCriticalSection& write_lock, uint8_t* data,
                   size_t length, size_t capacity, const TShow& show);

  // Main thread: while a transfer runs every input event is taken here;
  // Esc or Ctrl+X five times cancel it.
  bool HandleInput(const TInputRecord& event);

  // Main thread: the next remote receiver gets this file (a path relative
  // to where Talvine was started). False, with the reason on the screen,
  // when it cannot be read.
  bool SetUploadFile(const std::string& typed);

  // Test hook: how long a transfer waits for a silent host.
  void SetSilenceLimit(int64_t ms) { silence_ms = ms; }

  enum TKind { kNone, kReceive, kSend };
  struct TStart {
    TKind kind = kNone;
    size_t offset = 0;
  };
  // Where a transfer starts in `data`: a remote sender's "rz\r" and its
  // ZRQINIT, or, while an upload waits, a remote receiver's ZRINIT.
  static TStart Find(const uint8_t* data, size_t length, bool upload_waiting);

  void Progress(bool sending, const std::string& name, int64_t done, int64_t total) override;
  void FileDone(bool sending, const std::string& name, int64_t bytes) override;
  void FileSkipped(const std::string& reason) override;

 private:
  void StatusLine(const std::string& text, bool final);

  TConsole& console;
  const int screen;
  int64_t silence_ms = CZModemCore::kDefaultSilenceMs;

  std::mutex mutex;  // the running transfer and the upload, against the keys
  CZModemCore* running = nullptr;
  std::string upload;
  int ctrl_x = 0;  // main thread: Ctrl+X pressed in a row

  // Session thread: the status line's rate and pacing.
  std::string current;
  int64_t file_start_ms = 0, shown_ms = 0;
};

}  // namespace talvine
