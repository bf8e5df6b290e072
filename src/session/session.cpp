#include "session/session.h"

#include <cstring>
#include <vector>

#include "config/global_config.h"
#include "console/selection_input.h"
#include "foundation/messages.h"
#include "link/session_log.h"
#include "platform/clipboard.h"
#include "script/script_host.h"
#include "session/emulator_factory.h"
#include "ssh/ssh_connection.h"

namespace talvine {

namespace {

constexpr int kOutputPiece = 1024;
constexpr uint16_t VK_CAPITAL = 0x14;

bool IsModifierAlone(uint16_t vk) {
  return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_CAPITAL || vk == VK_NUMLOCK ||
         vk == VK_SCROLL;
}

}  // namespace

TSession::TSession(TConsole& console, const std::string& hostText, int screenIndex)
    : TConnectionSession(console, hostText, screenIndex) {}

TSession::~TSession() = default;

int TSession::Run() {
  return RunGuarded([this] {
    // However the thread leaves, the script lets go of the session first.
    struct TScriptEnd {
      std::unique_ptr<TScriptHook>& script;
      ~TScriptEnd() { script.reset(); }
    } script_end{script};
    bool logged = false;  // a footer only under a header
    try {
      Open();
      StartScript();
      TLogConnectionFacts facts;
      facts.notes = config_notes;
      if (auto* ssh = dynamic_cast<TSSHConnection*>(Connection())) facts.serverVersion = ssh->GetServerVersion();
      WriteLogHeader(host, facts);
      logged = true;
      Pump();
      if (received.load() == 0) RaiseSilentEnd();
    } catch (const TException&) {
      // The error stays on the screen; the host need not wait for Enter.
      CloseConnection();
      if (logged) WriteLogFooter(host);
      throw;
    }
    CloseConnection();
    WaitAfterClose();
    WriteLogFooter(host);
    return 0;
  });
}

void TSession::RaiseSilentEnd() {
  // A shell that could not start leaves nothing on the screen: the user
  // learns why from what the server said about its end.
  auto* ssh = dynamic_cast<TSSHConnection*>(Connection());
  if (ssh == nullptr) return;
  const std::string signal = ssh->ExitSignal();
  if (!signal.empty()) RAISE_MSG(SESSION_ENDED_BY_SIGNAL, signal.c_str());
  if (ssh->ExitStatus() >= 0) RAISE_MSG(SESSION_ENDED_WITH_STATUS, ssh->ExitStatus());
  RAISE_MSG(SESSION_ENDED_WITHOUT_STATUS);
}

void TSession::Open() {
  try {
    console.RedrawActive();
  } catch (const TException&) {
    // No screen is shown yet (start-up); nothing to redraw.
  }
  ResolveHost();
  PrepareScreen();
  CreateConnection();
  CheckQuit();
  {
    TLockGuard guard(connection_lock);
    Connection()->Connect();
    Connection()->StartShell();
  }
  // The cipher is known once the connection is up.
  PublishCipher(Connection()->GetCipherName());
  CheckQuit();
  {
    std::lock_guard<std::mutex> guard(emulator_mutex);
    emulator = CreateEmulator(console, host, screen);
    zmodem_enabled = host.ZmodemEnable();
    // The window title follows the host's title while this session is current.
    emulator->OnHostTitle([] { SessionNamesChanged().Fire(); });
  }
  // Keys typed while the connection was being opened go out in order;
  // new keys join the queue until it is empty.
  for (;;) {
    TInputRecord key;
    {
      std::lock_guard<std::mutex> guard(emulator_mutex);
      if (queued_keys.empty()) {
        keys_replayed = true;
        break;
      }
      key = queued_keys.front();
      queued_keys.pop_front();
    }
    SendKeyNow(key);
  }
}

void TSession::Pump() {
  std::vector<uint8_t> buffer(kBufferSize);
  TConnection& connection = *Connection();
  while (connection.State() == kConnected) {
    int gathered = connection.GetBuffer(buffer.data(), kBufferSize, false);
    // An SSH connection may hand back nothing after a message that carried
    // no data; only the state says whether the connection has ended.
    if (gathered <= 0) continue;
    while (gathered <= kGatherLimit && connection.State() == kConnected && connection.WaitForData(1000)) {
      const int n = connection.GetBuffer(buffer.data() + gathered, kBufferSize - gathered, false);
      if (n <= 0) break;
      gathered += n;
    }
    if (!gate.Take()) break;
    try {
      TLockGuard output(output_lock);
      received += gathered;
      LogReceived(host, buffer.data(), static_cast<size_t>(gathered));
      // With ZModem off a host's transfer is refused, not shown.
      gathered = static_cast<int>(zmodem.Intercept(host, connection, connection_lock, buffer.data(),
                                                   static_cast<size_t>(gathered), kBufferSize,
                                                   [this](const uint8_t* d, size_t n) { ShowReceived(d, n); }));
      ShowReceived(buffer.data(), static_cast<size_t>(gathered));
      FeedScript(buffer.data(), static_cast<size_t>(gathered));
      if (emulator->PendingOutput() > 0) {
        TLockGuard guard(connection_lock);
        try {
          // Answers to what the host asked leave before the next read, all
          // of them, so none waits behind a later key.
          while (emulator->PendingOutput() > 0) SendPendingOutput(false);
        } catch (const TException&) {
          // An answer for a host that has just gone; the read reports the end.
        }
      }
    } catch (...) {
      gate.Give();
      throw;
    }
    gate.Give();
  }
  CheckQuit();
}

void TSession::ShowReceived(const uint8_t* data, size_t length) {
  // One chunk is one text: the screen is held for all of it (the console
  // lock first, as everywhere), so each character's own lock is only a
  // re-entry.
  TLockGuard console_guard(console.lock);
  TLockGuard screen_guard(console.Screen(screen).lock);
  emulator->ProcessInput(data, length);
}

void TSession::SendPendingOutput(bool from_key) {
  uint8_t out[kOutputPiece + 1];
  size_t n = emulator->GetOutput(out, kOutputPiece);
  if (n == 0) return;
  if (from_key && host.TermLfAfterCr() && n == 1 && out[0] == '\r') out[n++] = '\n';
  sent += static_cast<int64_t>(n);
  if (Connection()->State() == kConnected) {
    Connection()->PutBuffer(out, static_cast<int>(n), false);
  } else if (from_key) {
    console.Bell();
  }
}

void TSession::SendKey(TInputRecord& event) {
  {
    std::lock_guard<std::mutex> guard(emulator_mutex);
    if (!emulator || !keys_replayed) {
      queued_keys.push_back(event);
      return;
    }
  }
  SendKeyNow(event);
}

void TSession::SendKeyNow(const TInputRecord& event) {
  TLockGuard output(output_lock);
  TLockGuard guard(connection_lock);
  try {
    emulator->ProcessKey(event);
    SendPendingOutput(true);
  } catch (const TException&) {
    // The host is gone; the pump reports the end.
    console.Bell();
    return;
  }
  if (Connection()->localEcho.load() && event.event.key.ascii_char != 0) {
    const uint8_t echo[2] = {event.event.key.ascii_char, '\n'};
    emulator->ProcessInput(echo, echo[0] == '\r' ? 2 : 1);
  }
}

void TSession::SendClipboard(const std::string& text, bool utf8) {
  if (text.empty()) return;
  {
    std::lock_guard<std::mutex> guard(emulator_mutex);
    if (!emulator) return;
  }
  std::string bytes;
  bool bracketed = false;
  if (host.HostUtf8()) {
    bytes = utf8 ? text : console.CodePage().ToUtf8(text);
  } else {
    bytes = utf8 ? console.CodePage().FromUtf8(text) : text;
    for (char& c : bytes) c = static_cast<char>(emulator->TranslateOutgoing(static_cast<uint8_t>(c)));
  }
  {
    std::lock_guard<std::mutex> guard(emulator_mutex);
    bracketed = emulator && emulator->BracketedPaste();
  }
  // A shell that asked for it then takes pasted lines as text, not commands.
  if (bracketed) bytes = BracketPaste(bytes);
  TLockGuard guard(connection_lock);
  if (Connection()->State() != kConnected) {
    console.Bell();
    return;
  }
  sent += static_cast<int64_t>(bytes.size());
  try {
    Connection()->PutBuffer(bytes.data(), static_cast<int>(bytes.size()), false);
  } catch (const TException&) {
    console.Bell();
  }
}

void TSession::SendText(const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(emulator_mutex);
    if (!emulator) return;
  }
  TLockGuard guard(connection_lock);
  Connection()->PutBuffer(text.data(), static_cast<int>(text.size()), false);
  sent += static_cast<int64_t>(text.size());
}

void TSession::CopySelection() { talvine::CopySelection(console, screen, keep_selection.load()); }

void TSession::InsertText(const std::string& text) {
  TConnectionSession::InsertText(text);
  SendClipboard(text, false);
}

void TSession::PasteClipboard() {
  TConnectionSession::InsertText(ClipboardText());
  SendClipboard(talvine::ClipboardText(), true);
}

void TSession::NextRecodeTable() {
  const int count = static_cast<int>(GlobalConfig().recode_tables.size());
  if (count == 0) return;
  TLockGuard output(output_lock);
  host.SetIncomingRecodeTable((host.IncomingRecodeTable() + 1) % count);
  // The pump holds output_lock while it feeds the emulator, so the tables
  // change between two reads; what follows is shown through the new table.
  std::lock_guard<std::mutex> guard(emulator_mutex);
  if (emulator) emulator->ReloadRecodeTables();
  console.RedrawScreen(screen);
  PublishHostFacts();
}

void TSession::GetStatistics(TSessionStatistics& record) {
  TConnectionSession::GetStatistics(record);
  record.host = requested;
}

bool TSession::HandleInput(TInputRecord& event) {
  if (zmodem.HandleInput(event)) return true;
  if (TConnectionSession::HandleInput(event)) {
    if (upload_prompt && !IsReadingLine()) TakeUploadFile();
    return true;
  }
  if (event.event_type == kPasteEvent) {
    SendClipboard(console.TakePastedUtf8(), true);
    return true;
  }
  if (event.event_type != KEY_EVENT || !event.event.key.key_down) return false;
  const TKeyEventRecord& k = event.event.key;
  const bool ctrl = k.control_key_state & kCtrlPressed, shift = k.control_key_state & SHIFT_PRESSED;
  if (k.virtual_key_code == VK_INSERT && ctrl) {
    CopySelection();
    return true;
  }
  if (k.virtual_key_code == VK_INSERT && shift) {
    SendClipboard(talvine::ClipboardText(), true);
    return true;
  }
  if (AltCommand(k, 'C')) {
    // A UTF-8 host's text goes through no table.
    if (!host.HostUtf8()) NextRecodeTable();
    return true;
  }
  if (AltCommand(k, 'Z')) {
    AskUploadFile();
    return true;
  }
  if (IsModifierAlone(k.virtual_key_code)) return false;
  SendKey(event);
  return true;
}

void TSession::AskUploadFile() {
  {
    std::lock_guard<std::mutex> guard(emulator_mutex);
    if (!emulator || !zmodem_enabled.load() || upload_prompt || IsReadingLine()) {
      console.Bell();
      return;
    }
  }
  upload_prompt = true;
  BeginReadLine(true, nullptr, "%s", MSG(ZMODEM_UPLOAD_PROMPT));
}

void TSession::TakeUploadFile() {
  upload_prompt = false;
  std::string path;
  try {
    path = ReadLine();  // the line is complete: no wait
  } catch (const TSessionQuit&) {
    return;
  }
  if (path.empty() || !zmodem.SetUploadFile(path)) return;
  // The host's receiver answers with the start that the pump looks for.
  try {
    SendText("rz\n");
  } catch (const TException&) {
    console.Bell();
  }
}

std::string TSession::HostTitle() {
  std::lock_guard<std::mutex> guard(emulator_mutex);
  return emulator ? emulator->HostTitle() : std::string();
}

}  // namespace talvine
