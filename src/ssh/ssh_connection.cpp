/*
 * Joins the protocol state in SshContext to its TCP connection and its user. The hooks installed
 * here send and receive raw bytes through the transport and ask for secrets through the session's
 * prompt reader, backed by one process-wide passphrase cache under a mutex. LoginSsh2 runs the
 * SSH2 login in a fixed order (packet layer, version exchange, host settings, key exchange,
 * authentication) because each later step reads what the earlier ones stored in the context. After
 * login the socket can be handed to a loop thread; other threads then Post work to it, and the
 * loop's error is raised once on the reading side.
 */
#include "ssh/ssh_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/host_config.h"
#include "crypto/cipher.h"
#include "foundation/clock.h"
#include "foundation/messages.h"
#include "foundation/string_reader.h"
#include "platform/home.h"
#include "platform/socket_ops.h"
#include "ssh/auth.h"
#include "ssh/kex.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_compat.h"
#include "transport/socket_error_text.h"

namespace talvine {

namespace {

std::mutex cacheLock;
// The map is allocated on first use and never destroyed, so it is still there for calls made while
// the program ends. Every access holds `cacheLock`.
std::map<std::string, SshSecret>& PassphraseCache() {
  static auto* cache = new std::map<std::string, SshSecret>();
  return *cache;
}

// Writes through the owner's transport. `owner` is set in the connection's constructor before the
// hooks are installed.
void HookRawWrite(SshContext& c, const uint8_t* data, size_t length) {
  c.owner->PutBuffer(data, static_cast<int>(length), true);
}

// Clears errno on a zero read, so an end of stream does not carry an error code left over from an
// earlier call.
int HookRawRead(SshContext& c, uint8_t* buffer, int size) {
  const int n = c.owner->GetBuffer(buffer, size, true);
  if (n == 0) errno = 0;
  return n;
}

bool HookAskSecret(SshContext& c, const char* keyPath, const std::string& prompt, SshSecret& answer, size_t size,
                   bool echo) {
  answer.Clear();
  // A cache hit skips the prompt entirely. Entries are keyed by key path, so a prompt without a
  // path is never served from the cache.
  if (c.settings.savePassword && keyPath != nullptr) {
    std::lock_guard<std::mutex> guard(cacheLock);
    auto it = PassphraseCache().find(keyPath);
    if (it != PassphraseCache().end()) {
      answer.Assign(it->second.Text());
      return true;
    }
  }
  // Without a user to ask (forwarding, a copy without a terminal) nothing
  // is taken on trust and nothing is made up.
  TSessionStringReader* reader = c.owner ? c.owner->promptReader : nullptr;
  if (reader == nullptr) return false;
  reader->BeginReadLine(echo, nullptr, "%s", prompt.c_str());
  std::string line = reader->ReadLine();
  // Esc or Ctrl+C: the login ends here; nothing, not even an empty answer,
  // goes to the server.
  if (reader->LastLineCancelled()) {
    // The typed text is wiped before the raise leaves this function and takes `line` with it.
    WipeSecretText(line);
    RAISE_MSG(SSH_LOGIN_CANCELLED, (c.settings.user + "@" + c.settings.host).c_str());
  }
  // Keeps at most `size` - 1 characters: with `size` 16, a 20-character line is cut to 15. A
  // `size` of 0 sets no limit.
  if (size > 0 && line.size() > size - 1) line.resize(size - 1);
  answer.Assign(line);
  // `answer` now holds its own copy, so the temporary is wiped.
  WipeSecretText(line);
  return true;
}

void HookRememberSecret(SshContext& c, const std::string& keyPath, const SshSecret& secret) {
  // Nothing is stored unless the host allows saving. The first secret stored for a key path stays
  // until ForgetCachedSecrets runs.
  if (!c.settings.savePassword) return;
  std::lock_guard<std::mutex> guard(cacheLock);
  PassphraseCache().emplace(keyPath, secret);  // an existing entry is kept
}

std::string Truncated(const std::string& text, size_t limit) { return text.substr(0, limit); }

}  // namespace

SshContext::SshContext() = default;
SshContext::~SshContext() {
  // The packet layer and the key exchange refer back to this context.
  packet.reset();
  kex.reset();
}

// Both forward through `hooks`, whose function pointers stay null until InstallHooks runs.
int SshContext::RawRead(uint8_t* buffer, int size) { return hooks.rawRead(*this, buffer, size); }
void SshContext::RawWrite(const uint8_t* data, size_t length) { hooks.rawWrite(*this, data, length); }

void TSSHConnection::InstallHooks() {
  SshCoreHooks& hooks = context.hooks;
  hooks.rawWrite = HookRawWrite;
  hooks.rawRead = HookRawRead;
  hooks.askSecret = HookAskSecret;
  hooks.rememberSecret = HookRememberSecret;
}

// Clears the cache for every connection in the process, not only for this one.
void TSSHConnection::ForgetCachedSecrets() {
  std::lock_guard<std::mutex> guard(cacheLock);
  PassphraseCache().clear();
}

TSSHConnection::TSSHConnection(THostConfig* host, int screenIndex, int major, int minor)
    : TTCPConnection(host, screenIndex), protocolMajor(major), protocolMinor(minor) {
  // `owner` must be set before any hook runs, since each hook reaches the connection through it.
  context.owner = this;
  InstallHooks();
}

TSSHConnection::~TSSHConnection() = default;

void TSSHConnection::ShowServerText(const std::string& text) {
  if (diagnosticSink)
    diagnosticSink(text);
  else
    std::fputs(text.c_str(), stderr);
}

int TSSHConnection::GetCipher() { return context.settings.cipherIndex; }

std::string TSSHConnection::GetCipherName() { return context.sendCipherName; }

void TSSHConnection::SendKeepAlive() {
  // Does nothing before the session starts or while there is no packet layer. The message type and
  // payload follow the protocol version, and the flush sends the packet at once rather than with
  // the next write.
  if (!sessionStarted || !context.packet) return;
  const bool ssh2 = context.ssh2;
  context.packet->BeginPacket(ssh2 ? kSsh2MsgIgnore : kSsh1MsgIgnore);
  context.packet->Outgoing().PutString(ssh2 ? "IgnoreMe_2" : "IgnoreMe_1");
  context.packet->SendPacket();
  context.packet->FlushOutput();
}

// Example: the bytes "SSH-2.0-x\r\n" return "SSH-2.0-x". A line longer than kMaxVersionLine is
// cut, but it is still read up to its LF, so the next call starts on a fresh line.
std::string TSSHConnection::ReadVersionLine(int64_t start) {
  std::string line;
  bool ended = false;  // a CR ends the visible line; the rest up to LF is dropped
  for (;;) {
    // The deadline holds before every byte, also while bytes keep coming:
    // a server that trickles junk must not hold the exchange open.
    do {
      if (NowMs() - start > versionTimeoutMs) RaiseError("TSSHConnection::ExchangeVersions. SSH version exchange timeout.");
    } while (!WaitForData(50000));
    char c = 0;
    // Cleared so that strerror reports only this read's failure.
    errno = 0;
    const int n = GetBuffer(&c, 1, true);
    if (n == 0) RAISE_MSG(SSH_EXV_CLOSE);
    if (n < 0) RAISE_MSG(SSH_EXV_READ, std::strerror(errno));
    if (c == '\n') return line;
    if (c == '\r') ended = true;
    if (!ended && line.size() < kMaxVersionLine) line += c;
  }
}

void TSSHConnection::ExchangeVersions() {
  const int64_t start = NowMs();
  std::string line = ReadVersionLine(start);
  // Lines before the version line are skipped, at most kMaxLinesBeforeVersion of them, and all of
  // them fall under the one deadline taken at `start`.
  for (int skipped = 0; line.compare(0, 4, "SSH-") != 0; ++skipped) {
    if (skipped == kMaxLinesBeforeVersion) RAISE_MSG(SSH_EXV_TOO_MANY_LINES, kMaxLinesBeforeVersion);
    line = ReadVersionLine(start);
  }
  // The whole line is stored before it is parsed, so it stays in the context even when the parse
  // below raises.
  context.serverVersion = line;

  int major = 0, minor = 0;
  char software[kMaxVersionLine + 1] = {};
  // The %255 width matches `software`, which has room for 255 characters plus the terminating NUL.
  // Fewer than three fields, such as a line with no software part, raise.
  if (std::sscanf(line.c_str(), "SSH-%d.%d-%255[^\n]", &major, &minor, software) < 3)
    RAISE_MSG(SSH_EXV_GET_VERSION, line.c_str());
  // A 1.99 server speaks both protocols, so it counts as version 2 when this connection wants 2.
  if (major == 1 && minor == 99 && protocolMajor == 2) major = 2;
  if (major != protocolMajor) RAISE_MSG(SSH_EXV_VERSION, major, protocolMajor);

  const std::string configured = hostConfig ? hostConfig->SshVersionString() : std::string();
  std::string own;
  // Without a configured string, the line is built from this connection's protocol numbers: major
  // 2 and minor 0 give "SSH-2.0-" followed by the built-in software name.
  if (configured.empty()) {
    char text[64];
    std::snprintf(text, sizeof text, "SSH-%d.%d-%s", protocolMajor, protocolMinor, "Talvine-3.43");
    own = text;
  } else {
    own = configured;
  }
  const std::string sent = own + "\n";
  // The line is sent with a bare LF, while the stored client version has no line end.
  PutBuffer(sent.data(), static_cast<int>(sent.size()), true);
  context.clientVersion = own;
  // The flags are chosen from the software part alone, without the "SSH-x.y-" prefix.
  context.compatFlags = CompatFlagsFor(software);
}

void TSSHConnection::ApplyHostSettings() {
  // Without a host config, the settings keep their defaults.
  if (hostConfig == nullptr) return;
  const THostConfig& h = *hostConfig;
  SshHostSettings& s = context.settings;
  // An empty configured password leaves any earlier one in place.
  if (!h.Password().empty()) s.password.Assign(h.Password());
  // A key file is ignored for password-only logins.
  if (!h.KeyFile().empty() && h.AuthType() != kAuthPassword) s.identityFile = h.KeyFile();
  s.authType = h.AuthType();
  if (s.authType == kAuthAuto) {
    // As ssh: the files ~/.ssh/config names, else the usual ones.
    s.identityFiles = h.IdentityFiles();
    s.identitiesOnly = h.IdentitiesOnly();
    if (s.identityFiles.empty())
      for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"})
        s.identityFiles.push_back(UserHomePath() + "/.ssh/" + name);
  }
  s.ignoreHostKeyChange = h.SshIgnoreHostKey();
  s.savePassword = h.SshSavePassword();
  s.compressionLevel2 = h.SshCompression();
  s.compressionLevel1 = h.SshCompression();
  s.cipherIndex = h.SshCipher();
  // Both texts are cut to kMaxSettingText characters; shorter text is unchanged.
  s.user = Truncated(h.User(), kMaxSettingText);
  s.host = Truncated(Endpoint().host, kMaxSettingText);
  s.port = Endpoint().port;
  context.openSshKnownHosts = OpenSshKnownHostsFiles();
  // Until a key exchange sets a cipher, GetCipherName reports "none".
  context.sendCipherName = "none";
}

int TSSHConnection::GetRawBuffer(void* buffer, int size) {
  // While a stream flows the bytes are already there: no wait, no poll.
  if (proxy == nullptr && size > 0 && Socket() != kNoSocket && !IsShutDown()) {
    ssize_t n;
    do {
      // Retries when a signal interrupts the call. A zero, an error or EAGAIN falls through to the
      // blocking transport read, which reports an end of stream or an error in its own way.
      n = recv(Socket(), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return static_cast<int>(n);
  }
  return TTCPConnection::GetBuffer(buffer, size, true);
}

bool TSSHConnection::ReadIntoPacketLayer(size_t chunk, bool* full) {
  *full = false;
  SshPacketLayer& layer = *context.packet;
  if (proxy) {
    // A proxy read takes up to kReadChunk bytes whatever `chunk` says, and it leaves `full` false.
    proxyChunk.resize(SshPacketLayer::kReadChunk);
    const int n = proxy->GetBuffer(proxyChunk.data(), static_cast<int>(proxyChunk.size()), false);
    if (n <= 0) return false;
    layer.AppendInput(proxyChunk.data(), static_cast<size_t>(n));
    return true;
  }
  // Straight into the packet layer's input: one copy less per byte.
  uint8_t* room = layer.InputSpace(chunk);
  ssize_t got;
  do {
    got = recv(Socket(), room, chunk, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  // Saved before setsockopt, which may change errno.
  const int error = errno;
  // Acknowledge at once: a server that holds back small writes until its
  // last one is acknowledged (Nagle) would otherwise wait out our delayed
  // ACK, some 40 ms, before each reply that follows a small packet.
  // Linux leaves quick-ack mode by itself, so it is asked for every time.
  if (got > 0) {
    const int on = 1;
    setsockopt(Socket(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
  // The reserved room is trimmed to what arrived: with `chunk` 16384 and 1000 bytes read, 15384
  // bytes are dropped. On an error or an end of stream, all of it is dropped.
  layer.DropInputEnd(chunk - static_cast<size_t>(std::max<ssize_t>(got, 0)));
  // Having nothing to read yet is not the end of the stream.
  if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return true;
  *full = got == static_cast<ssize_t>(chunk);
  // An error after a shutdown is the shutdown's own, and it ends the stream quietly.
  if (got < 0 && !IsShutDown()) {
    const int code = WsaCodeFromErrno(error);
    RAISE_MSG(TCP_GET, code, SocketErrorText(code));
  }
  // A zero return from recv is the peer's end of stream.
  return got > 0;
}

void TSSHConnection::EndLoopThread(std::thread& thread, const std::function<void()>& wakeWaiters) {
  if (!thread.joinable()) return;
  // On the loop's own thread a join could never return, so the thread is detached and left to end
  // by itself.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return;
  }
  // The qualified call runs this class's Shutdown, not an override.
  TSSHConnection::Shutdown();
  wakeWaiters();
  thread.join();
}

void TSSHConnection::StartLoop() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Only the first call starts the thread, and the thread is created after the lock is released.
    if (loopStarted) return;
    loopStarted = true;
  }
  loop = std::thread([this] { RunLoop(); });
}

void TSSHConnection::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (loopStarted) {
      // Once the loop has ended, work is dropped, but the wake still fires.
      if (!loopEnded) posted.push_back(std::move(work));
      wake.Fire();
      return;
    }
  }
  // Before the loop starts, work runs at once on the caller's thread, without the lock held.
  work();
}

void TSSHConnection::RunPostedWork(std::unique_lock<std::mutex>& lock) {
  while (!posted.empty()) {
    // The queue is taken whole under the lock and run without it, so work may Post more. The outer
    // loop runs that new work too before returning with the lock held again.
    std::vector<std::function<void()>> work;
    work.swap(posted);
    lock.unlock();
    for (auto& w : work) w();
    lock.lock();
  }
}

void TSSHConnection::RaiseLoopErrorOnce(std::unique_lock<std::mutex>& lock) {
  if (loopError.empty()) return;
  std::string error;
  // The error is swapped out so that a second call finds it empty. The lock is released before
  // raising, so the exception leaves with the mutex free.
  error.swap(loopError);
  lock.unlock();
  RaiseError("%s", error.c_str());
}

void TSSHConnection::LoginSsh2() {
  context.ssh2 = true;
  // The packet layer is created and reset before the version exchange. ApplyHostSettings must run
  // before the compression level is set and before KexSetup, because both read the settings it
  // fills.
  context.packet = std::make_unique<SshPacketLayer>(context, true);
  if (diagnosticSink) context.packet->SetDiagnosticSink(diagnosticSink);
  context.packet->ResetPacketLayer();
  ExchangeVersions();
  ApplyHostSettings();
  context.packet->SetCompressionLevel(context.settings.compressionLevel2);
  KexSetup(context, context.settings.host);
  AuthenticateSsh2(context, context.settings.user, context.settings.authType);
}

}  // namespace talvine
