// The base of every session kind: one screen of the console, one thread
// that owns what appears on it, the line editor for prompts, the routing of
// the input events the main thread hands over, and the way a session ends
// "at once" when the user closes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/selection_input.h"
#include "foundation/exception.h"
#include "foundation/string_reader.h"
#include "foundation/threads.h"
#include "platform/input_record.h"
#include "session/history_list.h"

namespace talvine {

// Thrown inside a session's thread when the user ended the session: the
// thread unwinds and leaves without touching the screen again.
class TSessionQuit {};

// What the statistics view shows of one session.
struct TSessionStatistics {
  std::string name;
  int64_t seconds = 0;
  int64_t received = 0;
  int64_t sent = 0;
  int reserved = 0;
  std::string host;
  // Host sessions only: what their host options and connection say.
  bool host_known = false;
  std::string protocol, term, table_in, table_out, address, cipher;
  int port = -1;
};

// Pauses a session's output: the pump holds it for each chunk it shows, the
// close question and the scroll-back view hold it while they own the
// screen. A session that is ending opens it for good.
class TOutputGate {
 public:
  // False when the session is ending (the gate is not taken then).
  bool Take();
  void Give();
  void Quit();

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool taken = false;
  bool quit = false;
};

class TSimpleSession : public TSimpleThread, public TSessionStringReader {
 public:
  TSimpleSession(TConsole& console, int screenIndex);
  ~TSimpleSession() override;

  int Run() override { return 0; }
  virtual void CopySelection();
  virtual std::string ClipboardText();
  virtual void InsertText(const std::string& text);
  // The right button's paste: the clipboard into the line being read.
  virtual void PasteClipboard() { InsertText(ClipboardText()); }
  virtual bool HandleInput(TInputRecord& event);
  virtual std::string Name() { return "TSimpleSession"; }
  // Main thread: the screens took the window's new size; the host is told.
  virtual void WindowResized(int /*columns*/, int /*rows*/) {}
  // The title the host set for itself, empty when none.
  virtual std::string HostTitle() { return {}; }
  virtual bool IsReadingLine();
  // Main thread: the line typed so far, the prompt still open.
  std::string CurrentLine();
  virtual bool Deactivate() { return true; }
  virtual bool Activate() { return true; }
  virtual void GetStatistics(TSessionStatistics& record);
  virtual int Kind() { return 0; }

  void BeginReadLine(bool echo, const std::vector<std::string>* history, const char* format, ...) override
      __attribute__((format(printf, 4, 5)));
  std::string ReadLine() override;
  std::string ReadLineOrQuit() override;
  bool LastLineCancelled() override;

  // Main thread: the user closed the session. It disappears for the user
  // now; its thread leaves at its next wait.
  virtual void RequestEnd();
  bool EndRequested() const { return quit_requested.load(); }

  int ScreenIndex() const { return screen; }
  TConsole& Console() { return console; }

  std::atomic<int64_t> received{0}, sent{0};

 protected:
  // Session thread: leaves (TSessionQuit) when the user ended the session.
  void CheckQuit();
  // Session thread: waits until `fd` is readable; leaves on an end request.
  void WaitReadable(int fd);
  // Clears from the cursor in the default colours, writes the exception
  // text and the press-Enter line; Enter then ends the session.
  void ShowException(const std::string& text);
  // Session thread: waits until the user ends the session, then leaves.
  [[noreturn]] void ParkUntilEnd();
  // Catches what would end the thread abnormally: an end request leaves
  // quietly, a TException is shown and parked on.
  template <typename Body>
  int RunGuarded(Body body);

  // Writes on this screen and shows the change.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Refresh();
  void LeaveScrollbackView();
  bool AltPressed(const TKeyEventRecord& key) const;
  // Alt+`letter` is one of the commands this session's host keeps
  // (ALT_KEYS); an Alt+letter it does not keep goes to the host.
  bool AltCommand(const TKeyEventRecord& key, char letter) const;
  // A pasted text that nobody uses is taken all the same, so that the next
  // paste does not find it.
  void DropPaste(const TInputRecord& event);

  TConsole& console;
  const int screen;
  TOutputGate gate;
  // Set by a host session's thread from its host options, read by the
  // main thread with the keys.
  std::atomic<bool> left_alt_only{false};
  std::atomic<bool> keep_selection{false};
  std::atomic<uint32_t> kept_alt_letters{~0u};

 private:
  bool EditLine(const TInputRecord& event);
  // Esc or Ctrl+C: the line ends empty and is marked cancelled.
  void CancelLine();
  void DrawLine();
  void InsertLocked(const std::string& text);
  void InsertIntoLine(size_t at, std::string_view text);

  TCriticalSection reader_lock;
  bool reading = false;
  bool echo = true;
  bool cancelled = false;
  TGateEvent line_ready{true};
  std::string line;
  int cursor = 0;
  int origin_x = 0, origin_y = 0;
  size_t drawn = 0;  // characters drawn last time, to blank what is gone
  THistoryList history;
  bool view_gate_held = false;  // main thread: the scroll-back view holds the gate
  TMouseSelection mouse;
  int64_t start_ms;
  std::atomic<bool> closing{false};
  std::atomic<bool> quit_requested{false};
  TGateEvent quit_event{false};
};

// Fired by a session's thread when what the taskbar shows of it changed;
// the main loop then refreshes the title.
TEvent& SessionNamesChanged();

template <typename Body>
int TSimpleSession::RunGuarded(Body body) {
  try {
    try {
      return body();
    } catch (const TException& e) {
      CheckQuit();
      ShowException(e.text);
      ParkUntilEnd();
    }
  } catch (const TSessionQuit&) {
  } catch (...) {
    // Nothing may end the process from a session's thread.
  }
  return 0;
}

}  // namespace talvine
