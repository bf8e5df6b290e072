/*
 * Keeps the sessions in bar order, the current one, and a most-recent-first list in recent.
 * RunMainLoop reaps ended sessions on each pass. It then polls console input, the names-changed
 * event and every session's end handle, and passes input to HandleRecord. Alt keys there switch
 * sessions or open the prompt, lock, forwarding log or statistics view; all other input goes to
 * the current session. Sessions that asked to end move to ending until they have ended, then their
 * screens are freed. Changes to sessions are made under sessions_mutex, which CollectStatistics
 * also takes.
 */
#include "app/session_registry.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "app/connect_session.h"
#include "app/lock_session.h"
#include "app/statistics_session.h"
#include "config/config_file.h"
#include "config/global_config.h"
#include "forward/tcp_forward_session.h"
#include "foundation/messages.h"
#include "session/history_list.h"
#include "session/session.h"
#include "store/process_store.h"

namespace talvine {

namespace {

constexpr char kCurrentMark = '\xfe';  // a full block in code page 437
constexpr char kOtherMark = '\xb2';    // a shaded block

// Only key presses count as keys; releases and other events go to the current session.
bool KeyDown(const TInputRecord& record) {
  return record.event_type == KEY_EVENT && record.event.key.key_down;
}

}  // namespace

TSessionRegistry::TSessionRegistry(TConsole& console, int mainScreen) : console(console), main_screen(mainScreen) {}

TSessionRegistry::~TSessionRegistry() {
  // Threads are never joined; a session whose thread still runs is left
  // to the process rather than freed under it.
  for (auto& s : sessions)
    if (!s->HasEnded()) s.release();
  for (auto& s : ending)
    if (!s->HasEnded()) s.release();
}

// The new session becomes current and goes to the front of recent; it does not deactivate the
// previous current session.
void TSessionRegistry::AddSession(std::unique_ptr<TSimpleSession> session) {
  TSimpleSession* added = session.get();
  current = added;
  {
    std::lock_guard<std::mutex> guard(sessions_mutex);
    sessions.push_back(std::move(session));
  }
  window.Introduce(*added);
  added->Start();
  recent.erase(std::remove(recent.begin(), recent.end(), added), recent.end());
  recent.insert(recent.begin(), added);
}

// Index -1 only leaves the current session, which then goes to the front of recent. The call
// returns false when the current session refuses to be left or the chosen one refuses activation.
bool TSessionRegistry::SelectSession(int index) {
  if (current) {
    if (!current->Deactivate()) return false;
    recent.erase(std::remove(recent.begin(), recent.end(), current), recent.end());
    recent.insert(recent.begin(), current);
  }
  if (index < 0) return true;
  TSimpleSession* chosen = SessionAt(index);
  if (!chosen || !chosen->Activate()) return false;
  current = chosen;
  return true;
}

TSimpleSession* TSessionRegistry::SessionAt(int index) {
  // Out-of-range indexes give nullptr.
  if (index < 0 || index >= Count()) return nullptr;
  return sessions[static_cast<size_t>(index)].get();
}

int TSessionRegistry::PositionOf(const TSimpleSession* session) const {
  for (size_t i = 0; i < sessions.size(); ++i)
    if (sessions[i].get() == session) return static_cast<int>(i);
  // A session not in the list gives 0, the same as the first.
  return 0;
}

void TSessionRegistry::OpenHostInNewScreen(const std::string& text) {
  const int screen = console.AllocScreen();
  AddSession(std::make_unique<TSession>(console, text, screen));
}

void TSessionRegistry::OpenConnectSession() {
  const int screen = console.AllocScreen();
  AddSession(std::make_unique<TConnectSession>(console, screen));
}

void TSessionRegistry::RefreshTitle() {
  // With no current session, the main screen is shown.
  console.ActivateScreen(current ? current->ScreenIndex() : main_screen);
  std::vector<std::string> entries;
  for (const auto& s : sessions)
    // A blank after each entry keeps neighbours apart on the bar.
    entries.push_back(std::string(1, s.get() == current ? kCurrentMark : kOtherMark) + " " + s->Name() + " ");
  {
    TLockGuard guard(console.lock);
    console.SetTaskbarEntries(std::move(entries));
    console.RedrawActive();
  }
  if (current) {
    std::string shown = current->HostTitle();
    // The title falls back to the session's name when the host title is empty; the position is
    // 1-based, so position 2 shows "(3)".
    if (shown.empty()) shown = current->Name();
    console.SetTitle(FormatText("Talvine - (%d): %s", PositionOf(current) + 1, shown.c_str()));
  }
  else
    console.SetTitle("Talvine");
}

// Takes the session out of the list and of recent, then picks the new current session. It keeps
// current when keep_current_once is set (then clears it) or when a statistics view closes while
// another session is current. Otherwise the most recent remaining session wins, then the first,
// then nullptr.
std::unique_ptr<TSimpleSession> TSessionRegistry::Remove(int position) {
  statistics_open = false;
  std::unique_ptr<TSimpleSession> removed;
  {
    std::lock_guard<std::mutex> guard(sessions_mutex);
    removed = std::move(sessions[static_cast<size_t>(position)]);
    sessions.erase(sessions.begin() + position);
  }
  recent.erase(std::remove(recent.begin(), recent.end(), removed.get()), recent.end());
  // A view left by a switch closes behind the user's back; the switch stands.
  const bool view_left = removed->Kind() == TStatisticsSession::kStatisticsKind && current &&
                         current != removed.get();
  if (keep_current_once || view_left) {
    keep_current_once = false;
  } else {
    current = sessions.empty() ? nullptr : sessions.front().get();
    if (!recent.empty()) current = recent.front();
  }
  return removed;
}

std::vector<TStatisticsLine> TSessionRegistry::CollectStatistics(const TSimpleSession* view,
                                                                 const TSimpleSession* highlighted) {
  // Lines keep their 1-based bar positions, so skipping the view leaves a gap: with the view at
  // position 2 of 3, the lines are numbered 1 and 3.
  std::vector<TStatisticsLine> lines;
  std::lock_guard<std::mutex> guard(sessions_mutex);
  for (size_t i = 0; i < sessions.size(); ++i) {
    TSimpleSession* s = sessions[i].get();
    if (s == view) continue;
    TStatisticsLine line;
    line.number = static_cast<int>(i) + 1;
    line.highlighted = s == highlighted;
    s->GetStatistics(line.record);
    lines.push_back(std::move(line));
  }
  return lines;
}

// The chosen session becomes current without Activate; keep_current_once makes the view's later
// Remove keep it.
bool TSessionRegistry::MakeCurrentFromView(int position, const TSimpleSession* view) {
  TSimpleSession* chosen = SessionAt(position);
  if (!chosen || chosen == view) return false;
  current = chosen;
  keep_current_once = true;
  return true;
}

bool TSessionRegistry::TakeReturnToPrompt() {
  // Read and clear, so a parked return to the prompt is handled once.
  const bool was = return_to_prompt;
  return_to_prompt = false;
  return was;
}

void TSessionRegistry::ReturnFromView(bool parkedReturnToPrompt) {
  keep_current_once = false;
  if (parkedReturnToPrompt) return_to_prompt = true;
}

void TSessionRegistry::FreeSession(std::unique_ptr<TSimpleSession> session) {
  // The screen is freed before the session object is destroyed.
  console.FreeScreen(session->ScreenIndex());
  session.reset();
}

void TSessionRegistry::CloseEndedSessions() {
  bool changed = false;
  // The index advances only past kept entries, because erasing shifts the rest down.
  for (size_t i = 0; i < ending.size();) {
    if (ending[i]->HasEnded()) {
      FreeSession(std::move(ending[i]));
      ending.erase(ending.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
    } else {
      ++i;
    }
  }
  for (int i = 0; i < Count();) {
    TSimpleSession* s = SessionAt(i);
    if (s->HasEnded()) {
      FreeSession(Remove(i));
      changed = true;
    } else if (s->EndRequested()) {
      // Gone for the user now; its screen is freed once its thread has left.
      ending.push_back(Remove(i));
      changed = true;
    } else {
      ++i;
    }
  }
  if (!changed) return;
  // When a statistics view was opened from the prompt, any change reopens the prompt with the text
  // it held.
  if (return_to_prompt) {
    prompt_default = prompt_saved;
    OpenConnectPrompt();
  } else {
    RefreshTitle();
  }
}

bool TSessionRegistry::IsAlt(const TKeyEventRecord& key) const {
  // With SysLeftAlt set, only the left Alt key counts.
  const bool left_only = GlobalConfig().DefaultHost().SysLeftAlt();
  return key.control_key_state & (left_only ? LEFT_ALT_PRESSED : kAltPressed);
}

bool TSessionRegistry::KeepsAltLetter(uint16_t vk) {
  // Non-letters always pass; a letter passes when its bit, vk - 'A', is set in KeptAltLetters (for
  // 'S', bit 18).
  if (vk < 'A' || vk > 'Z') return true;
  return GlobalConfig().DefaultHost().KeptAltLetters() & (1u << (vk - 'A'));
}

void TSessionRegistry::SwitchBy(int step) {
  if (sessions.empty()) {
    console.Bell();
    return;
  }
  const int from = current ? PositionOf(current) : 0;
  // The double modulo keeps negative steps in range: from 0 with step -1 and three sessions, ((-1)
  // % 3 + 3) % 3 gives 2, the last one.
  const int to = ((from + step) % Count() + Count()) % Count();
  SelectSession(to);
  RefreshTitle();
}

void TSessionRegistry::WriteConfiguration() {
  try {
    if (GlobalConfig().storage_mode) {
      // The configuration may hold passwords: in storage mode it stays in the store.
      std::ostringstream text;
      WriteConfigFile(text);
      const std::string data = text.str();
      ReplaceStoreFile("/ta.ini", data.data(), data.size());
      return;
    }
    // Outside storage mode the file is written by name, which is relative to the program home.
    WriteConfigFileTo("ta.ini");
  } catch (const TException&) {
    // A file that cannot be written is silently not written.
  }
}

bool TSessionRegistry::HandleRecord(TInputRecord& record) {
  const auto to_current = [&] {
    const bool used = current && current->HandleInput(record);
    // A paste nobody took must not come out with the next one.
    if (!used && record.event_type == kPasteEvent) console.TakePastedText();
  };
  // A window resize goes to the window handling, not to any session.
  if (record.event_type == WINDOW_BUFFER_SIZE_EVENT) {
    window.Changed();
    return true;
  }
  if (!KeyDown(record)) {
    to_current();
    return true;
  }
  const TKeyEventRecord& key = record.event.key;
  const uint16_t vk = key.virtual_key_code;
  // Plain Esc on the main screen ends the main loop; Alt+Esc does not.
  if (vk == VK_ESCAPE && !(key.control_key_state & kAltPressed) && console.ActiveScreen() == main_screen)
    return false;
  // Alt+F1 to Alt+F12 pick positions 0 to 11; for example, Alt+F3 picks position 2 and rings the
  // bell when there are fewer than three sessions.
  if (vk >= VK_F1 && vk < VK_F1 + 12 && (key.control_key_state & kAltPressed)) {
    const int position = vk - VK_F1;
    if (current && current->Kind() == TStatisticsSession::kStatisticsKind) {
      // The view jumps itself, so that the chosen session outlasts it.
      to_current();
    } else if (position >= Count()) {
      console.Bell();
    } else if (SelectSession(position)) {
      RefreshTitle();
    } else {
      to_current();
    }
    return true;
  }
  // Letters outside the kept set, and any key without the configured Alt, belong to the session.
  if (!IsAlt(key) || !KeepsAltLetter(vk)) {
    to_current();
    return true;
  }
  switch (vk) {
    case 'Q':
      if (AskToQuit()) return false;
      break;
    case 'N': SwitchBy(1); break;
    case 'P': SwitchBy(-1); break;
    case 'T':
      // The taskbar toggles only while no statistics view is open and the current session can be
      // left.
      if (!statistics_open && SelectSession(-1)) {
        {
          TLockGuard guard(console.lock);
          console.SetTaskbarShown(!console.Taskbar().shown);
          console.RedrawActive();
        }
        window.TaskbarChanged(sessions);
        RefreshTitle();
      }
      break;
    case 'K': WriteConfiguration(); break;
    case 'A': {
      // Read before leaving the current session; a prompt parked for a view gets its saved text
      // back.
      const bool prompt_was_waiting = return_to_prompt;
      if (SelectSession(-1)) {
        // New prompts use kPromptSessionLimit; OpenConnectPrompt itself checks only kSessionLimit.
        if (Count() < kPromptSessionLimit) {
          if (prompt_was_waiting) prompt_default = prompt_saved;
          OpenConnectPrompt();
        } else
          console.Bell();
      }
      break;
    }
    case 'F':
      // One forwarding log screen at most; with one open the key is its own.
      if (std::none_of(sessions.begin(), sessions.end(),
                       [](const auto& s) { return s->Kind() == TTCPForwardSession::kForwardKind; }) &&
          SelectSession(-1)) {
        AddSession(std::make_unique<TTCPForwardSession>(console, console.AllocScreen()));
        RefreshTitle();
      } else {
        to_current();
      }
      break;
    case 'L':
      // While locked the lock refuses, and the key is its own.
      if (SelectSession(-1)) {
        AddSession(std::make_unique<TLockSession>(console, console.AllocScreen()));
        RefreshTitle();
      } else {
        to_current();
      }
      break;
    case 'S':
      // One view at a time; inside the view the key is its own.
      if (Count() > 0 && !(current && current->Kind() == TStatisticsSession::kStatisticsKind) &&
          SelectSession(-1)) {
        // The view's flag is checked only after leaving the current session, so when a view is
        // already open the current session has still been left.
        if (!statistics_open) {
          TSimpleSession* was_current = current;
          // The view receives the session that was current before it opened.
          AddSession(std::make_unique<TStatisticsSession>(console, console.AllocScreen(), *this, was_current));
          statistics_open = true;
          RefreshTitle();
        }
      } else {
        to_current();
      }
      break;
    default: to_current();
  }
  return true;
}

bool TSessionRegistry::OpensStatisticsFromPrompt(const TInputRecord& record) const {
  // With nothing to show, or a view already open, the key is the prompt's.
  return KeyDown(record) && record.event.key.virtual_key_code == 'S' && IsAlt(record.event.key) &&
         KeepsAltLetter('S') && Count() > 0 &&
         !statistics_open;
}

void TSessionRegistry::OpenConnectPrompt() {
  // At the limit only the bell sounds and no prompt opens.
  if (Count() >= kSessionLimit) {
    console.Bell();
    return;
  }
  TSimpleSession* remembered = current;
  // Clearing current shows the main screen and a title without a session while the prompt is read.
  current = nullptr;
  RefreshTitle();

  std::string line;
  bool by_statistics_key = false;
  {
    // A temporary session on the main screen serves only as the line editor; this loop feeds it
    // input.
    TSimpleSession prompt(console, main_screen);
    const std::vector<std::string> history = HostHistory();
    prompt.BeginReadLine(true, &history, "%s", MSG(CONNECT_TO));
    prompt.InsertText(prompt_default);
    prompt_default.clear();
    while (prompt.IsReadingLine()) {
      TInputRecord record{};
      if (!NextInput(record)) break;
      if (record.event_type == kNoEvent) continue;
      if (OpensStatisticsFromPrompt(record)) {
        // The main loop opens the view; the prompt comes back after it.
        prompt_saved = prompt.CurrentLine();
        // The same key is pushed back, so the main loop reads it next and HandleRecord opens the
        // view.
        console.PushInput(record);
        return_to_prompt = true;
        by_statistics_key = true;
        break;
      }
      prompt.HandleInput(record);
    }
    if (!by_statistics_key) line = prompt.ReadLine();
  }
  // Only a prompt left for the view keeps return_to_prompt set.
  if (!by_statistics_key) return_to_prompt = false;
  if (!line.empty() && !by_statistics_key) {
    OpenHostInNewScreen(line);
    RefreshTitle();
    return;
  }
  {
    TConsoleScreen& s = console.Screen(main_screen);
    TLockGuard guard(s.lock);
    s.GotoX(0);
    s.EraseLine();
  }
  console.UpdateScreen(main_screen);
  // The previous current session comes back only if it is still listed and has not ended.
  if (IsLive(remembered)) {
    current = remembered;
    if (!by_statistics_key) RefreshTitle();
  }
}

bool TSessionRegistry::NextInput(TInputRecord& record) {
  pollfd p{console.GetInputHandle(), POLLIN, 0};
  // Interrupted waits are retried; any other poll error makes the caller stop waiting.
  while (poll(&p, 1, -1) < 0)
    if (errno != EINTR) return false;
  console.ReadInput(record);
  return true;
}

bool TSessionRegistry::IsLive(const TSimpleSession* session) const {
  return session && std::any_of(sessions.begin(), sessions.end(),
                                [&](const auto& s) { return s.get() == session && !s->HasEnded(); });
}

void TSessionRegistry::RunMainLoop() {
  for (;;) {
    CloseEndedSessions();
    std::vector<pollfd> fds;
    // Console input and the names event sit at fixed positions 0 and 1; end handles only wake the
    // loop, and reaping happens on the next pass.
    fds.push_back({console.GetInputHandle(), POLLIN, 0});
    fds.push_back({SessionNamesChanged().Handle(), POLLIN, 0});
    for (const auto& s : sessions) fds.push_back({s->EndHandle(), POLLIN, 0});
    for (const auto& s : ending) fds.push_back({s->EndHandle(), POLLIN, 0});
    // The timeout comes from the window handling, so a pending resize is applied on time.
    if (poll(fds.data(), fds.size(), window.WaitMs()) < 0) {
      if (errno == EINTR) continue;
      RaiseError("TSessionRegistry::RunMainLoop. Wait error.");
    }
    window.ApplyIfDue(sessions);
    if (fds[1].revents & POLLIN) {
      SessionNamesChanged().TryTake();
      RefreshTitle();
    }
    if (fds[0].revents & POLLIN) {
      TInputRecord record{};
      console.ReadInput(record);
      // Records with no event are skipped without dispatch.
      if (record.event_type == kNoEvent) continue;
      if (!HandleRecord(record)) return;
    }
  }
}

}  // namespace talvine
