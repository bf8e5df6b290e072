// The interactive host session: resolves the host, opens the connection,
// puts an emulator between it and the screen, and pumps both ways until the
// connection ends.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "session/connection_session.h"
#include "session/session_zmodem.h"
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
  // Feeds host output to the emulator and so to the screen.
  void ShowReceived(const uint8_t* data, size_t length);
  // Sends up to 1024 bytes the emulator has waiting; the connection lock is
  // held by the caller.
  void SendPendingOutput(bool drop_when_closed);
  // Through the emulator to the host, or into the queue while the
  // connection is being opened.
  void SendKey(TInputRecord& event);
  void SendKeyNow(const TInputRecord& event);
  void SendClipboard(const std::string& text);
  void NextRecodeTable();
  // Alt+Z: asks for the file that the next remote receiver gets.
  void AskUploadFile();
  void TakeUploadFile();

  std::mutex emulator_mutex;  // publishing the emulator against the key queue
  std::unique_ptr<TEmulator> emulator;
  std::deque<TInputRecord> queued_keys;
  bool keys_replayed = false;
  // Held while the emulator is fed, by the pump and by the keys.
  TCriticalSection output_lock;
  TSessionZModem zmodem{console, screen};
  std::atomic<bool> zmodem_enabled{false};  // from the host options, for the keys
  bool upload_prompt = false;                // main thread: Alt+Z's question is open
};

}  // namespace talvine
