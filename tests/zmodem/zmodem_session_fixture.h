// A host session with ZModem on, its download directory, a directory of
// files for the host's sz and one for the host's rz, a program home (the
// current directory, as in Talvine), and the steps a user takes: run a
// command on the host, choose a file with Alt+Z.
#pragma once

#include <memory>
#include <string>

#include "session/session.h"
#include "session/session_fixture.h"

namespace talvine::test {

class ZModemSessionTest : public SessionTest {
 protected:
  ZModemSessionTest();
  ~ZModemSessionTest() override;

  void Start(const std::string& host);
  // Logs in to an sshd peer on `port` as the test user, accepting its key.
  void StartSsh(int port);
  // Waits until the host's shell answers (what is typed before it has set
  // up its terminal may be lost).
  void SyncShell();
  // The screen's last line ends in a shell's prompt sign ($ or #).
  bool ShowsPrompt();
  // Runs a shell command on the host and waits for the shell to come back.
  void Run(const std::string& command);
  bool Answered(const std::string& command, int seconds);
  bool WaitLong(const std::function<bool()>& condition, int seconds = 60);
  // Alt+Z, the path typed at the prompt, Enter.
  void ChooseUpload(const std::string& path);
  // Until the result line of the upload of `name` and the shell's prompt show.
  bool WaitForUpload(const std::string& name);

  // A file of `size` pseudo-random bytes in the sending directory.
  std::string MakeSource(const std::string& name, size_t size);
  static std::string Contents(const std::string& path);
  bool SameFile(const std::string& a, const std::string& b) { return Contents(a) == Contents(b); }
  // The screen with lines that wrapped joined again (long paths wrap).
  std::string UnwrappedText();
  bool Shows(const std::string& text) { return UnwrappedText().find(text) != std::string::npos; }

  std::string home, source, download, upload, program;
  std::unique_ptr<TSession> session;
  int ready = 0;  // shell round trips so far
  std::string previous_directory;
};

}  // namespace talvine::test
