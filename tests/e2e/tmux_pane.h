// A program in a detached tmux pane of fixed size, on a private tmux server:
// typing with send-keys, reading the screen with capture-pane, waiting for
// text with a deadline. The server goes with the object, also on failure.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace talvine::e2e {

// Runs a shell command; its standard output.
inline std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// `s` in single quotes for the shell.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class TTmuxPane {
 public:
  explicit TTmuxPane(const std::string& name)
      : socket(name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++)) {}
  ~TTmuxPane() { Run(Command() + " kill-server 2>/dev/null"); }
  TTmuxPane(const TTmuxPane&) = delete;
  TTmuxPane& operator=(const TTmuxPane&) = delete;

  std::string Command() const { return "tmux -L " + socket + " -f /dev/null"; }

  // Runs `script` with sh in a new pane of `columns` x `rows`.
  void Start(const std::string& script, int columns = 80, int rows = 24) const {
    Run(Command() + " new-session -d -s e2e -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
        Quote("sh -c " + Quote(script)));
  }
  std::string Capture(bool colours = false) const {
    return Run(Command() + " capture-pane -p " + (colours ? "-e " : "") + "-t e2e");
  }
  std::string Title() const { return Run(Command() + " display-message -p -t e2e '#{pane_title}'"); }
  // Polls until `found` holds for the pane's text, for at most a minute:
  // on a 2-core machine with both cores busy a step can take seconds, and
  // only a fault waits this long. Wait for the very text a check needs, not
  // for one printed before it.
  template <typename Predicate>
  bool WaitUntil(Predicate found) const {
    return Poll([&] { return found(Capture()); });
  }
  // Polls `done` (a file's text, the tmux buffer) with the same deadline.
  template <typename Condition>
  static bool Poll(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }
  bool WaitFor(const std::string& text) const {
    return WaitUntil([&](const std::string& screen) { return screen.find(text) != std::string::npos; });
  }
  bool WaitForGone(const std::string& text) const {
    return WaitUntil([&](const std::string& screen) { return screen.find(text) == std::string::npos; });
  }
  void Keys(const std::string& keys) const { Run(Command() + " send-keys -t e2e " + keys); }
  // Literal text, then Enter.
  void Line(const std::string& text) const {
    Run(Command() + " send-keys -t e2e -l " + Quote(text));
    Keys("Enter");
  }
  // Raw bytes as the terminal would send them (mouse reports).
  void Bytes(const std::string& bytes) const {
    std::string hex;
    char b[4];
    for (unsigned char c : bytes) {
      std::snprintf(b, sizeof b, "%02x", c);
      hex += std::string(" ") + b;
    }
    Run(Command() + " send-keys -t e2e -H" + hex);
  }
  std::string Buffer() const { return Run(Command() + " show-buffer 2>/dev/null"); }

  const std::string socket;

 private:
  static inline int counter = 0;
};

// Makes a fresh program home holding termcap.ini and starts talvine in it
// in `pane` (its exit status is shown when it ends); the home's path.
// `environment` comes before the program ("LC_ALL=C.UTF-8 ", say).
inline std::string StartTalvine(const TTmuxPane& pane, const std::string& prefix, int columns, int rows,
                                const std::string& environment = "") {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  const std::string home = mkdtemp(pattern.data());
  Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
  const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
  pane.Start("cd " + Quote(home) + " && " + environment + "TALVINE_HOME=" + Quote(home) + " " + talvine +
                 " -nologo; echo exit=$?; sleep 600",
             columns, rows);
  return home;
}

// StartTalvine with `configText` as the configuration file (-cfg=) of the
// fresh home; waits for the main screen. The home's path.
inline std::string StartTalvineWithConfig(const TTmuxPane& pane, const std::string& prefix,
                                          const std::string& configText, int columns, int rows,
                                          const std::string& environment = "") {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  const std::string home = mkdtemp(pattern.data());
  Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
  if (FILE* f = std::fopen((home + "/test.ini").c_str(), "w")) {
    std::fwrite(configText.data(), 1, configText.size(), f);
    std::fclose(f);
  }
  const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
  pane.Start("cd " + Quote(home) + " && " + environment + "TALVINE_HOME=" + Quote(home) + " " + talvine +
                 " -nologo -cfg=" + Quote(home + "/test.ini") + "; echo exit=$?; sleep 600",
             columns, rows);
  pane.WaitFor("Press Esc to quit, or Alt+A");
  return home;
}

// Opens a session to `address` at the connect prompt (Alt+A) and trusts the
// host's key when asked; false, with the screen left as it was, when a
// step does not come.
inline bool OpenTrustingHost(const TTmuxPane& pane, const std::string& address) {
  pane.Keys("M-a");
  if (!pane.WaitFor("Connect to:")) return false;
  pane.Line(address);
  if (!pane.WaitFor("(yes/no)?")) return false;
  pane.Line("yes");
  return true;
}

}  // namespace talvine::e2e
