// The sessions manager: the live sessions, which one is current, the main
// loop over the console input and the sessions' ends, the program's own Alt
// keys, the title and taskbar, and the connect prompt on the main screen.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/console.h"
#include "app/statistics_table.h"
#include "app/window_follower.h"
#include "session/simple_session.h"

namespace talvine {

class TSessionRegistry {
 public:
  static constexpr int kPromptSessionLimit = 12;  // Alt+A opens the prompt below this
  static constexpr int kSessionLimit = 24;        // the prompt itself refuses from here
  static constexpr int kStdSessionCount = 12;     // the STD console style fills to this

  TSessionRegistry(TConsole& console, int mainScreen);
  ~TSessionRegistry();

  void AddSession(std::unique_ptr<TSimpleSession> session);
  bool SelectSession(int index);
  TSimpleSession* SessionAt(int index);
  int PositionOf(const TSimpleSession* session) const;
  int Count() const { return static_cast<int>(sessions.size()); }
  TSimpleSession* Current() { return current; }
  void OpenHostInNewScreen(const std::string& text);
  // A connect-prompt session in a new screen (STD console style).
  void OpenConnectSession();
  void RefreshTitle();
  void OpenConnectPrompt();
  void RunMainLoop();
  // Screens and hosts follow the window's size on these axes.
  void FollowWindowSize(bool columns, bool rows) { window.Follow(columns, rows); }

  // One input record as the main loop handles it; false when the user left.
  bool HandleRecord(TInputRecord& record);
  // Closes every session whose thread has ended or that the user ended.
  void CloseEndedSessions();
  // Any thread: the statistics of every session but `view`.
  std::vector<TStatisticsLine> CollectStatistics(const TSimpleSession* view, const TSimpleSession* highlighted);
  // The statistics view's jumps: the session at `position` becomes current
  // and stays so when the view closes. False when there is none but the view.
  bool MakeCurrentFromView(int position, const TSimpleSession* view);
  // Clears return-to-prompt and says whether it was set.
  bool TakeReturnToPrompt();
  // The view closes without a jump; the prompt comes back when it was
  // waiting for that.
  void ReturnFromView(bool parkedReturnToPrompt);

  // Sessions the user closed whose threads have not left yet.
  int EndingCount() const { return static_cast<int>(ending.size()); }

 private:
  bool IsAlt(const TKeyEventRecord& key) const;
  void SwitchBy(int step);
  // Removes the session at `position` from the lists and picks the next
  // current session.
  std::unique_ptr<TSimpleSession> Remove(int position);
  void FreeSession(std::unique_ptr<TSimpleSession> session);
  void WriteConfiguration();
  bool OpensStatisticsFromPrompt(const TInputRecord& record) const;
  // Whether the default host keeps Alt+`letter` for Talvine (ALT_KEYS).
  static bool KeepsAltLetter(uint16_t vk);
  // The quit key: asks on the main screen whether to close every session
  // and end Talvine; true on Y. With no session it does not ask.
  bool AskToQuit();
  // The main thread's questions (quit, connect) read the console themselves:
  // waits for its next input record; false when the wait fails.
  bool NextInput(TInputRecord& record);
  // Whether `session` is still listed and running (one remembered across a
  // question may have ended meanwhile).
  bool IsLive(const TSimpleSession* session) const;

  TConsole& console;
  const int main_screen;
  // The statistics view reads the list from its own thread.
  std::mutex sessions_mutex;
  std::vector<std::unique_ptr<TSimpleSession>> sessions;
  std::vector<TSimpleSession*> recent;
  TSimpleSession* current = nullptr;
  std::vector<std::unique_ptr<TSimpleSession>> ending;
  bool keep_current_once = false;
  bool statistics_open = false;
  bool return_to_prompt = false;
  std::string prompt_default;
  std::string prompt_saved;
  TWindowFollower window{console};
};

}  // namespace talvine
