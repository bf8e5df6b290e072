// The emulator interface between a session's connection and its screen:
// host output goes to the screen through ProcessInput, key events become
// bytes for the host through ProcessKey, and whatever is to be sent waits
// in the output buffer until the session takes it with GetOutput.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/host_config.h"
#include "config/recode.h"
#include "platform/input_record.h"
#include "terminal/utf8_input.h"

namespace talvine {

class TConsole;
class TConsoleScreen;

// `text` as a host in bracketed paste mode reads a paste: between ESC [ 200 ~
// and ESC [ 201 ~, with every end mark inside taken out so that the paste
// cannot end early and type the rest as keys.
std::string BracketPaste(std::string_view text);

class TEmulator {
 public:
  // `options` is not owned and must outlive the emulator; `screen` is the
  // session's screen index on `console`. The recoding tables the options
  // name are taken from the global configuration now.
  TEmulator(TConsole& console, const THostConfig& options, int screen);
  virtual ~TEmulator();
  TEmulator(const TEmulator&) = delete;
  TEmulator& operator=(const TEmulator&) = delete;

  // Host output to the screen; this version writes every byte with PutChar.
  virtual void ProcessInput(const uint8_t* bytes, size_t length);
  // Moves up to `size` waiting output bytes into `buffer`; returns how many.
  virtual size_t GetOutput(uint8_t* buffer, size_t size);
  // A key event to output bytes; this version appends the character byte.
  virtual void ProcessKey(const TInputRecord& record);
  // Bytes 128-255 through INCOMING_RECODE_TABLE, the rest unchanged.
  virtual uint8_t TranslateIncoming(uint8_t byte);
  // Bytes 128-255 through OUTGOING_RECODE_TABLE, the rest unchanged.
  virtual uint8_t TranslateOutgoing(uint8_t byte);

  // The host options now name other recoding tables (Alt+C): take them
  // again from the global configuration. Not while ProcessInput runs.
  virtual void ReloadRecodeTables();

  void Append(const uint8_t* bytes, size_t length);
  void Append(std::string_view bytes) {
    Append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // Bytes waiting to be sent.
  size_t PendingOutput() const;

  // The title the host asked for (OSC 0 or 2), filtered, in the console
  // code page; `changed` is called on the reading thread when it changes.
  std::string HostTitle() const;
  static constexpr size_t kMaxHostTitle = 256;
  void OnHostTitle(std::function<void()> changed);

  const THostConfig& HostOptions() const { return options; }

  // The host asked for bracketed paste (mode 2004): pastes reach it wrapped.
  bool BracketedPaste() const { return bracketed_paste.load(); }
  int ScreenIndex() const { return screen; }

 protected:
  TConsole& console;
  const THostConfig& options;
  const int screen;
  // Copies of the host's four recoding tables.
  TRecodeTable incoming_high, incoming_low, outgoing_high, outgoing_low;
  TRecodeTable print_high;  // printed bytes 128-255
  void SetHostTitle(std::string title);
  // Set by the reading thread, read by the thread that sends pastes.
  std::atomic<bool> bracketed_paste{false};

  // HOST_CHARSET = utf-8: host text is decoded here (the decoder keeps a
  // character cut between reads) and typed characters leave as UTF-8.
  const bool host_utf8;
  TUtf8Input utf8;
  // Feeds a byte of host text; calls `put` with each character it completes.
  template <typename Put>
  void DecodeUtf8(uint8_t byte, Put put) {
    char32_t out[2];
    const int n = utf8.Feed(byte, out);
    for (int i = 0; i < n; ++i) put(out[i]);
  }
  // A sequence or control broke into a character: it shows as U+FFFD.
  void InterruptUtf8(TConsoleScreen& target);
  // The character a key types, as the host reads it: ESC first when Alt
  // is held (as xterm sends Alt+key), then the character in UTF-8 for a
  // UTF-8 host, else its console code page byte passed through `recode`;
  // a character the code page lacks sends nothing. False when the key
  // types no character (it is known by its virtual-key code).
  bool AppendTypedCharacter(const TKeyEventRecord& key, const std::function<uint8_t(uint8_t)>& recode);

 private:
  // Keys and the reading thread (a running script) both append.
  mutable std::mutex output_mutex;
  std::vector<uint8_t> output;
  size_t read_position = 0;
  mutable std::mutex title_mutex;
  std::string host_title;
  std::function<void()> title_changed;
};

}  // namespace talvine
