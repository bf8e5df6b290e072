/*
 * Runs a connect prompt in this session's own screen, and turns each non-empty line typed there
 * into a host session on the same screen. The loop waits for that host session to end and then
 * prompts again. While a host session runs, it is kept in inner under inner_mutex. Input, name,
 * statistics and end requests go to it first, and the base behaviour applies only when there is
 * none. Its start and its end both fire SessionNamesChanged so that the title bar can be redrawn.
 */
#include "app/connect_session.h"

#include "foundation/messages.h"
#include "session/history_list.h"

namespace talvine {

TConnectSession::TConnectSession(TConsole& console, int screenIndex) : TSimpleSession(console, screenIndex) {}

TConnectSession::~TConnectSession() {
  std::shared_ptr<TSession> left = Inner();
  if (left && !left->HasEnded()) {
    // Its thread may still touch the object: it is left to the process.
    left->RequestEnd();
    // The heap copy is never deleted, so one reference is kept and the inner session is never
    // destroyed under its running thread.
    new std::shared_ptr<TSession>(left);
  }
}

// A copy is returned under the lock, so callers on other threads keep the session alive even if
// RunHost resets inner right after.
std::shared_ptr<TSession> TConnectSession::Inner() {
  std::lock_guard<std::mutex> guard(inner_mutex);
  return inner;
}

int TConnectSession::Run() {
  // The loop has no exit of its own; it leaves only through what RunGuarded handles.
  return RunGuarded([this]() -> int {
    for (;;) {
      LeaveScrollbackView();
      {
        TConsoleScreen& s = console.Screen(screen);
        TLockGuard guard(s.lock);
        s.GotoX(0);
        s.EraseToEndOfLine();
      }
      Refresh();
      const std::vector<std::string> history = HostHistory();
      BeginReadLine(true, &history, MSG(CONNECT_TO2), screen);
      const std::string text = ReadLine();
      // An empty line just brings the prompt back.
      if (text.empty()) continue;
      RunHost(text);
      {
        TLockGuard guard(console.lock);
        console.BeginUpdate(screen);
        console.Screen(screen).WriteText("\n\n");
        console.UpdateScreen(screen);
      }
    }
  });
}

void TConnectSession::RunHost(const std::string& text) {
  auto session = std::make_shared<TSession>(console, text, screen);
  {
    std::lock_guard<std::mutex> guard(inner_mutex);
    inner = session;
  }
  session->Start();
  SessionNamesChanged().Fire();
  // Blocks this thread until the host session's end handle is readable; inner stays set meanwhile,
  // so input is routed to the host.
  WaitReadable(session->EndHandle());
  {
    std::lock_guard<std::mutex> guard(inner_mutex);
    inner.reset();
  }
  SessionNamesChanged().Fire();
}

bool TConnectSession::HandleInput(TInputRecord& event) {
  if (std::shared_ptr<TSession> session = Inner()) return session->HandleInput(event);
  return TSimpleSession::HandleInput(event);
}

std::string TConnectSession::Name() {
  if (std::shared_ptr<TSession> session = Inner()) return session->Name();
  return "none";
}

void TConnectSession::GetStatistics(TSessionStatistics& record) {
  // The base figures go into the record first, and the inner session then writes into the same
  // record.
  TSimpleSession::GetStatistics(record);
  if (std::shared_ptr<TSession> session = Inner()) session->GetStatistics(record);
}

void TConnectSession::RequestEnd() {
  // The inner session is asked to end before this one, so ending the connect screen also ends its
  // host.
  if (std::shared_ptr<TSession> session = Inner()) session->RequestEnd();
  TSimpleSession::RequestEnd();
}

}  // namespace talvine
