// What every connection-based session shares: its own copy of the host
// options, the connection, the close question (Alt+X, Y/N) and the wait for
// Enter after the host has closed.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "config/host_config.h"
#include "session/simple_session.h"
#include "transport/connection.h"

namespace talvine {

class TConnectionSession : public TSimpleSession {
 public:
  enum TState { kRunning = 1, kWaitingForEnter = 3, kCloseQuestion = 4 };

  TConnectionSession(TConsole& console, const std::string& hostText, int screenIndex);
  ~TConnectionSession() override;

  bool HandleInput(TInputRecord& event) override;
  std::string Name() override;
  void GetStatistics(TSessionStatistics& record) override;
  void RequestEnd() override;
  void WindowResized(int columns, int rows) override;

  // The host text with surrounding blanks and line breaks removed.
  static std::string TrimHostText(const std::string& text);

  int State() const { return state.load(); }
  const THostConfig& Host() const { return host; }

 protected:
  // Finds the host's record or parses the text as an address; fires the
  // host-resolved event.
  void ResolveHost();
  // Resizes the screen to the host's console size when it differs.
  void PrepareScreen();
  // Asks what the protocol needs and creates the connection, under the
  // connection lock.
  void CreateConnection();
  // Publishes the connection so that an end request can wake its reader.
  void SetConnection(std::unique_ptr<TConnection> created);
  TConnection* Connection() { return connection.get(); }
  // Leaves the view, writes the press-Enter text and waits for Enter.
  void WaitAfterClose();
  void CloseConnection();
  // Copies what the statistics view shows of the host, so that the view
  // never reads the host options while they change.
  void PublishHostFacts();
  // Session thread, once the connection is up.
  void PublishCipher(const std::string& cipher);

  THostConfig host;
  TCriticalSection connection_lock;
  TEvent host_resolved;
  // What ~/.ssh/config held that was passed over, for the session log.
  std::vector<std::string> config_notes;
  TEvent enter_pressed;
  std::atomic<int> state{kRunning};
  std::string requested;
  // The window's size once it changed (0: none yet); it replaces the
  // configured size for a screen prepared afterwards.
  std::atomic<int> window_columns{0}, window_rows{0};

 private:
  std::mutex name_mutex;  // the name changes once the host is resolved
  std::string name;
  TSessionStatistics facts;  // under name_mutex
  std::mutex connection_mutex;  // publishing against an end request
  std::unique_ptr<TConnection> connection;
};

// User names typed at the user-name prompt, newest first, for the life of
// the process.
std::vector<std::string> UserNameHistory();
void AddUserNameHistory(const std::string& user);

}  // namespace talvine
