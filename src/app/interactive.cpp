#include "app/interactive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/entry.h"
#include "app/session_registry.h"
#include "config/global_config.h"
#include "console/screen_print.h"
#include "console/text_console.h"
#include "forward/forward_thread_array.h"
#include "foundation/messages.h"
#include "platform/terminal.h"

namespace talvine {

namespace {

// The console of the interactive run; the main body and the shutdown
// share it.
std::unique_ptr<TTextConsole> console;
// Never destroyed: the process ends without joining the forwarding threads.
CForwardThreadArray* forwarding = nullptr;

std::pair<int, int> WindowSizeOr80x25(TConsole& c) {
  auto [columns, rows] = c.GetWindowSize();
  if (columns < 0 || rows < 0) return {80, 25};
  return {columns, rows};
}

int TakeMainScreen(TConsole& c, int columns, int rows) {
  c.Resize(columns, rows);
  c.SetNewScreenSize(columns, rows);
  const int main_screen = c.AllocScreen();
  c.LoadFromConsole(main_screen);
  c.ActivateScreen(main_screen);
  SetMessageWidth(columns);
  return main_screen;
}

void WriteStartupText(TConsole& c, int main_screen, bool show_logo) {
  TConsoleScreen& s = c.Screen(main_screen);
  s.GotoXY(0, 0);
  s.EraseToEndOfScreen();
  if (show_logo) {
    ScreenPrintf(c, main_screen, "%s\r\n", FORMAT_MSG(START_LINE_1, MSG(TA_VERSION)).c_str());
    ScreenPrintf(c, main_screen, "%s\r\n", MSG(START_LINE_2));
    ScreenPrintf(c, main_screen, "%s\r\n", MSG(START_LINE_3));
    ScreenPrintf(c, main_screen, "%s\r\n", MSG(START_LINE_4));
    ScreenPrintf(c, main_screen, "\r\n");
  }
  ScreenPrintf(c, main_screen, "\r\n%s\r\n\r\n", MSG(ESC_OR_ALTA));
  c.UpdateScreen(main_screen);
}

void MainBody(const TArguments& args, const TStartupOptions& options) {
  // The console's current size, then the configured one, clamped.
  auto [columns, rows] = [] {
    TTextConsole probe;
    return WindowSizeOr80x25(probe);
  }();
  TGlobalConfig& config = GlobalConfig();
  // -1 (the default) follows the window; read before it becomes a size.
  const bool follow_columns = config.DefaultHost().ConsoleSizeX() < 0;
  const bool follow_rows = config.DefaultHost().ConsoleSizeY() < 0;
  config.StoreConsoleSize(columns, rows);
  const THostConfig& defaults = config.DefaultHost();
  console = std::make_unique<TTextConsole>(false);
  const int main_screen = TakeMainScreen(*console, defaults.ConsoleSizeX(), defaults.ConsoleSizeY());

  if (AnotherInstanceRuns() && defaults.SingleInstance()) {
    std::printf("%s\n", MSG(SINGLE_INSTANCE_RUNNING));
    std::fflush(stdout);
    _exit(0);
  }

  console->SetEscapeTime(defaults.EscapeTime());
  console->SetTaskbarPosition(defaults.Taskbar());
  console->SetTaskbarShown(true);
  console->Begin();
  console->SetTitle("Talvine");
  WriteStartupText(*console, main_screen, options.show_logo);

  TSessionRegistry registry(*console, main_screen);
  registry.FollowWindowSize(follow_columns, follow_rows);
  for (const std::string& host : HostArguments(args)) registry.OpenHostInNewScreen(host);
  registry.RefreshTitle();
  if (defaults.ConsoleStyle() == kConsoleStd) {
    while (registry.Count() < TSessionRegistry::kStdSessionCount) registry.OpenConnectSession();
    registry.SelectSession(0);
    registry.RefreshTitle();
  }
  forwarding = new CForwardThreadArray;
  forwarding->StartAll(main_screen);
  registry.RunMainLoop();
  forwarding->StopAll();
}

// The terminal goes back to how it was. The console object itself stays:
// sessions' threads are not joined and may still be drawing on it until the
// process ends under them.
void GiveBackTerminal() {
  if (console) console->SetLineMode();
  RestoreTerminal();
}

}  // namespace

bool AnotherInstanceRuns() {
  // Held open for the life of the process: the lock goes with it.
  static int fd = -1;
  if (fd < 0) {
    fd = open("Talvine.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) RaiseError("Unable to create file mapping");
  }
  return flock(fd, LOCK_EX | LOCK_NB) != 0;
}

void RunInteractive(const TArguments& args, const TStartupOptions& options) {
  try {
    MainBody(args, options);
  } catch (const TCloseException&) {
  } catch (const TException& e) {
    GiveBackTerminal();
    std::printf("Exception.\r\n%s\n", e.text.c_str());
    std::fflush(stdout);
    PressEnterPrompt();
  } catch (...) {
    GiveBackTerminal();
    std::printf("Unknown C++ exception found.\n");
    std::fflush(stdout);
    PressEnterPrompt();
  }
  GiveBackTerminal();
  std::fflush(stdout);
  _exit(0);
}

}  // namespace talvine
