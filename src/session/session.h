// The interactive host session: resolves the host, opens the connection,
// puts an emulator between it and the screen, and pumps both ways until the
// connection ends.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "script/script_target.h"
#include "session/connection_session.h"
#include "session/session_zmodem.h"
#include "terminal/emulator.h"

namespace talvine {

class TScriptHook;

class TSession : public TConnectionSession, public TScriptTarget {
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
  // What the host's script does through TA (script thread).
  std::string ScriptHostBytes(const std::string& text) override;
  void ScriptSend(const std::string& bytes) override;
  void ScriptMessage(const std::string& text) override;

 private:
  // Resolves the host, connects, creates the emulator and sends the keys
  // typed meanwhile.
  void Open();
  void Pump();
  // After a session that ended before the host showed anything: raises
  // why it ended, so that the screen keeps it until Enter.
  void RaiseSilentEnd();
  // Feeds host output to the emulator and so to the screen.
  void ShowReceived(const uint8_t* data, size_t length);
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
  // Starts the host's script when it names one for an engine.
  void StartScript();
  // Pump: hands a received block to the script; shows its error once it
  // has ended.
  void FeedScript(const uint8_t* bytes, size_t length);
  // Writes the text as a line of its own on the screen.
  void WriteScriptLine(const std::string& text);
  // Alt+Z: asks for the file that the next remote receiver gets.
  void AskUploadFile();
  void TakeUploadFile();

  std::mutex emulator_mutex;  // publishing the emulator against the key queue
  std::unique_ptr<TEmulator> emulator;
  std::deque<TInputRecord> queued_keys;
  bool keys_replayed = false;
  // Held while the emulator is fed, by the pump and by the keys.
  TCriticalSection output_lock;
  // Lives on the session's thread only: ended before the thread leaves.
  std::unique_ptr<TScriptHook> script;
  TSessionZModem zmodem{console, screen};
  std::atomic<bool> zmodem_enabled{false};  // from the host options, for the keys
  bool upload_prompt = false;                // main thread: Alt+Z's question is open
};

}  // namespace talvine
