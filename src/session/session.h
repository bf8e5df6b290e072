// The interactive host session: resolves the host, opens the connection,
// puts an emulator between it and the screen, and pumps both ways until the
// connection ends.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "session/connection_session.h"
#include "terminal/emulator.h"

namespace talvine {

class TSession : public TConnectionSession {
 public:
  // Received data is gathered into one buffer of this size...
  static constexpr int kBufferSize = 131072;
  // ...as long as more arrives within a millisecond and no more than this
  // much is gathered.
  static constexpr int kGatherLimit = 98303;

  TSession(TConsole& console, const std::string& hostText, int screenIndex);
  ~TSession() override;

  int Run() override;
  void CopySelection() override;
  void InsertText(const std::string& text) override;
  void PasteClipboard() override;
  bool HandleInput(TInputRecord& event) override;
  void GetStatistics(TSessionStatistics& record) override;
  std::string HostTitle() override;
  // Writes the bytes unchanged (scripts).
  virtual void SendText(const std::string& text);

 private:
  // Resolves the host, connects, creates the emulator and sends the keys
  // typed meanwhile.
  void Open();
  void Pump();
  // Sends up to 1024 bytes the emulator has waiting; the connection lock is
  // held by the caller.
  void SendPendingOutput(bool drop_when_closed);
  // Through the emulator to the host, or into the queue while the
  // connection is being opened.
  void SendKey(TInputRecord& event);
  void SendKeyNow(const TInputRecord& event);
  // Pasted text to the host: `utf8` says whether it is UTF-8 or in the
  // console code page; it leaves in the host's character set.
  void SendClipboard(const std::string& text, bool utf8);
  void NextRecodeTable();

  std::mutex emulator_mutex;  // publishing the emulator against the key queue
  std::unique_ptr<TEmulator> emulator;
  std::deque<TInputRecord> queued_keys;
  bool keys_replayed = false;
  // Held while the emulator is fed, by the pump and by the keys.
  TCriticalSection output_lock;
};

}  // namespace talvine
