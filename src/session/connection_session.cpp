/*
 * Runs a session that goes through a connection. The host text is resolved into this session's own
 * THostConfig, and the screen is sized from it. The user is asked for whatever the protocol still
 * lacks before the connection is created. The connection is published under connection_mutex, so
 * an end request can shut it down whenever it comes. Name and statistics facts are copied under
 * name_mutex for readers on other threads. HandleInput adds the Alt+X close question and the wait
 * for Enter after the host has closed.
 */
#include "session/connection_session.h"

#include <cstring>

#include "config/global_config.h"
#include "config/host_options.h"
#include "config/openssh_config.h"
#include "console/screen_options.h"
#include "console/screen_print.h"
#include "foundation/messages.h"
#include "link/connection_factory.h"
#include "ssh/ssh_connection.h"

namespace talvine {

namespace {

// One user-name history for the whole process, shared by every session and guarded by this mutex.
std::mutex user_history_mutex;
THistoryList user_history;

}  // namespace

std::vector<std::string> UserNameHistory() {
  std::lock_guard<std::mutex> guard(user_history_mutex);
  // Returns a copy, so the caller can use it without holding the lock.
  return user_history.entries;
}

void AddUserNameHistory(const std::string& user) {
  std::lock_guard<std::mutex> guard(user_history_mutex);
  user_history.Add(user);
}

std::string TConnectionSession::TrimHostText(const std::string& text) {
  const char* blanks = " \t\r\n\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  // Example: "  host\r\n" gives first 2 and last 5, so 4 characters, "host".
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Until ResolveHost runs, the name is the trimmed text and the host is the default host under that
// name.
TConnectionSession::TConnectionSession(TConsole& console, const std::string& hostText, int screenIndex)
    : TSimpleSession(console, screenIndex), requested(TrimHostText(hostText)), name(requested) {
  host = GlobalConfig().DefaultHost();
  host.SetName(requested);
  left_alt_only = GlobalConfig().DefaultHost().SysLeftAlt();
  kept_alt_letters = GlobalConfig().DefaultHost().KeptAltLetters();
}

TConnectionSession::~TConnectionSession() = default;

std::string TConnectionSession::Name() {
  std::lock_guard<std::mutex> guard(name_mutex);
  return name;
}

namespace {

std::string RecodeTableName(int index) {
  const std::vector<TRecodeTable>& tables = GlobalConfig().recode_tables;
  // An index outside the table list gives an empty name.
  if (index < 0 || static_cast<size_t>(index) >= tables.size()) return std::string();
  // A name is read up to its first NUL, and at most 64 characters.
  return std::string(tables[static_cast<size_t>(index)].name, strnlen(tables[static_cast<size_t>(index)].name, 64));
}

}  // namespace

void TConnectionSession::GetStatistics(TSessionStatistics& record) {
  TSimpleSession::GetStatistics(record);
  std::lock_guard<std::mutex> guard(name_mutex);
  // Nothing about the host is added until PublishHostFacts has run.
  if (!facts.host_known) return;
  record.host_known = true;
  record.protocol = facts.protocol;
  record.term = facts.term;
  record.table_in = facts.table_in;
  record.table_out = facts.table_out;
  record.address = facts.address;
  record.port = facts.port;
  record.cipher = facts.cipher;
}

void TConnectionSession::PublishHostFacts() {
  TSessionStatistics now;
  now.host_known = true;
  // A protocol value with no name in the list is shown as its number.
  try {
    now.protocol = EnumName(THostOptions::ProtocolNames(), host.Protocol());
  } catch (const TException&) {
    now.protocol = std::to_string(host.Protocol());
  }
  now.term = host.Term();
  now.table_in = RecodeTableName(host.IncomingRecodeTable());
  now.table_out = RecodeTableName(host.OutgoingRecodeTable());
  now.address = host.Address();
  now.port = host.Port();
  // The record is built outside the lock and swapped in under it. A cipher already published is
  // carried over, so republishing the facts never loses it.
  std::lock_guard<std::mutex> guard(name_mutex);
  now.cipher = std::move(facts.cipher);
  facts = std::move(now);
}

void TConnectionSession::PublishCipher(const std::string& cipher) {
  std::lock_guard<std::mutex> guard(name_mutex);
  facts.cipher = cipher;
}

void TConnectionSession::ResolveHost() {
  TGlobalConfig& config = GlobalConfig();
  const THostConfig* found = nullptr;
  for (int i = 0; i < config.host_count && !found; ++i)
    if (config.hosts[i].Name() == requested) found = &config.hosts[i];
  if (found) {
    host = *found;
    host.SetFoundInConfig(true);
    // A port-forwarding record is not something to connect to.
    if (host.IsPortForwarding()) RAISE_MSG(ERROR_CONNECT_TO_TCP_FORWARD, requested.c_str());
    if (host.Historable()) AddHostHistory(requested);
  } else {
    // An unknown name becomes the address of a copy of the default host.
    host = config.DefaultHost();
    host.SetFoundInConfig(false);
    host.SetName(requested);
    host.SetOption("ADDRESS", requested);
    // A name ssh would know means to us what it means to ssh.
    if (host.Protocol() == kProtocolSsh2) config_notes = ApplyOpenSshConfig(host, requested);
    if (config.DefaultHost().Historable()) AddHostHistory(requested);
  }
  // These are copied from the resolved host because the constructor took them from the default
  // host.
  left_alt_only = host.SysLeftAlt();
  kept_alt_letters = host.KeptAltLetters();
  keep_selection = host.KeepSelection();
  {
    std::lock_guard<std::mutex> guard(name_mutex);
    name = host.Name();
  }
  // The facts and the name are in place before either event fires, so listeners see the resolved
  // host.
  PublishHostFacts();
  SessionNamesChanged().Fire();
  host_resolved.Fire();
}

void TConnectionSession::PrepareScreen() {
  TConsoleScreen& s = console.Screen(screen);
  int columns = host.ConsoleSizeX(), rows = host.ConsoleSizeY();
  // Once the window has been resized, its size replaces the host's configured console size.
  if (window_columns.load() > 0) {
    columns = window_columns.load();
    rows = window_rows.load();
  }
  s.SetTaskbarRow(true);
  // The taskbar row is switched on first, so ScreenRows can account for it when fitting the rows.
  if (rows > 0) rows = console.ScreenRows(s, rows);
  // A zero or negative size keeps the current one. SetSize is called only when the size really
  // changes.
  if (columns > 0 && rows > 0 && s.GetSize() != std::make_pair(columns, rows)) s.SetSize(columns, rows);
}

void TConnectionSession::CreateConnection() {
  TLockGuard guard(connection_lock);
  const TScreenOptions options = ScreenOptionsFrom(host);
  console.Screen(screen).SetHostOptions(&options);

  const int protocol = host.Protocol();
  // Both SSH protocols need a user name. The typed name is offered from, and added to, the
  // process-wide history.
  if ((protocol == kProtocolSsh || protocol == kProtocolSsh2) && host.User().empty()) {
    const std::vector<std::string> users = UserNameHistory();
    BeginReadLine(true, &users, MSG(SESSION_USER), host.Address().c_str());
    const std::string user = ReadLineOrQuit();
    AddUserNameHistory(user);
    host.SetUser(user);
  }
  // Only the kProtocolSsh protocol is asked for a password here, and only for password or
  // automatic authentication.
  if (protocol == kProtocolSsh && host.Password().empty() &&
      (host.AuthType() == kAuthPassword || host.AuthType() == kAuthAuto)) {
    BeginReadLine(false, nullptr, MSG(SESSION_PASSWORD), host.User().c_str(), host.Address().c_str());
    std::string password = ReadLineOrQuit();
    host.SetPassword(password);
    // The characters of this local string are overwritten with zeros before it goes out of scope.
    password.assign(password.size(), '\0');
  }
  std::unique_ptr<TConnection> created = CreateSessionConnection(host, screen);
  created->promptReader = this;
  // What the SSH layer reports about bad packets belongs on this screen;
  // written to standard error it would tear the full-screen terminal.
  if (auto* ssh = dynamic_cast<TSSHConnection*>(created.get())) {
    ssh->diagnosticSink = [this](const std::string& text) {
      std::string lines;
      for (char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
      // A notice or a dump comes as one line without its end.
      if (lines.empty() || lines.back() != '\n') lines += "\r\n";
      ScreenPrintf(console, screen, "%s", lines.c_str());
    };
  }
  // Transports that tell the host the terminal's size (SSH's pty-req) start with the screen's.
  const auto size = console.Screen(screen).GetSize();
  // The size is taken after SetHostOptions and the prompts, so it is the screen's current size.
  created->SetTerminalSize(static_cast<uint16_t>(size.first), static_cast<uint16_t>(size.second));
  SetConnection(std::move(created));
}

void TConnectionSession::WindowResized(int columns, int rows) {
  // These are stored for a later PrepareScreen, even when no connection exists yet.
  window_rows = rows;
  window_columns = columns;
  // The connection's own thread sends the request: nothing here waits on
  // the network.
  // The screen's own size: the taskbar may take a row of the window.
  const auto size = console.Screen(screen).GetSize();
  std::lock_guard<std::mutex> guard(connection_mutex);
  // Before SetConnection there is no connection, and only the stored size matters.
  if (connection) connection->SetTerminalSize(uint16_t(size.first), uint16_t(size.second));
}

void TConnectionSession::SetConnection(std::unique_ptr<TConnection> created) {
  std::lock_guard<std::mutex> guard(connection_mutex);
  connection = std::move(created);
  // An end requested before the connection existed still wakes it.
  if (EndRequested() && connection) connection->Shutdown();
}

void TConnectionSession::RequestEnd() {
  TSimpleSession::RequestEnd();
  std::lock_guard<std::mutex> guard(connection_mutex);
  if (connection) connection->Shutdown();
}

void TConnectionSession::CloseConnection() {
  std::lock_guard<std::mutex> guard(connection_mutex);
  if (connection) connection->Close();
}

void TConnectionSession::WaitAfterClose() {
  // CheckQuit runs first, so a quit in progress skips the prompt.
  CheckQuit();
  if (!host.WaitAfterClose()) return;
  LeaveScrollbackView();
  Print("%s", MSG(SESSION_PRESS_ENTER));
  Refresh();
  // The state is set before the wait, so HandleInput sends Enter to enter_pressed.
  state = kWaitingForEnter;
  WaitReadable(enter_pressed.Handle());
}

bool TConnectionSession::HandleInput(TInputRecord& event) {
  const bool key_down = event.event_type == KEY_EVENT && event.event.key.key_down;
  // While waiting for Enter, every event is consumed here, before the base session sees it.
  if (state == kWaitingForEnter) {
    DropPaste(event);
    if (key_down && event.event.key.virtual_key_code == VK_RETURN) enter_pressed.Fire();
    return true;
  }
  if (TSimpleSession::HandleInput(event)) return true;
  if (state == kCloseQuestion) {
    DropPaste(event);
    if (!key_down) return true;
    const uint16_t vk = event.event.key.virtual_key_code;
    TConsoleScreen& s = console.Screen(screen);
    // Y clears the screen and ends the session. N restores the saved lines and gives the gate
    // back.
    if (vk == 'Y') {
      s.ResetAttributes();
      s.GotoXY(0, 0);
      s.EraseToEndOfScreen();
      Refresh();
      RequestEnd();
    } else if (vk == 'N') {
      s.RestoreSavedLines();
      console.RedrawScreen(screen);
      state = kRunning;
      gate.Give();
    }
    return true;
  }
  if (key_down && AltCommand(event.event.key, 'X')) {
    // When the gate cannot be taken, Alt+X is consumed without asking the question.
    if (!gate.Take()) return true;
    TConsoleScreen& s = console.Screen(screen);
    // The lines are saved so that answering N can restore what was on the screen.
    s.SaveLines();
    s.ResetAttributes();
    s.GotoXY(0, 0);
    s.EraseToEndOfScreen();
    Print("%s", MSG(SESSION_CLOSE));
    Refresh();
    state = kCloseQuestion;
    return true;
  }
  return false;
}

}  // namespace talvine
