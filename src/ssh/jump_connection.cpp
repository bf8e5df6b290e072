/*
 * Joins a target connection to a direct-tcpip channel on an SSH2 login to a jump host.
 * JumpHostConfig derives the jump host's options from the target's. The constructor builds the
 * jump connection at once, and Connect logs it in, opens the channel and starts two relay threads.
 * The threads copy bytes between the channel and the far end of a socket pair. The target reads
 * and writes the near end through WaitForData, GetBuffer and PutBuffer. Shutdown unblocks both
 * threads, and the destructor joins them before it frees the jump connection and closes the
 * sockets.
 */
#include "ssh/jump_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "config/openssh_config.h"
#include "foundation/messages.h"
#include "ssh/ssh2_connection.h"
#include "transport/socks5_connection.h"

namespace talvine {

namespace {

constexpr size_t kRelayChunk = 32768;

// Loops until every byte is written; a short send just advances. MSG_NOSIGNAL turns a closed peer
// into an error return instead of SIGPIPE. False on any error other than EINTR, or when send
// returns 0.
bool SendAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

THostConfig JumpHostConfig(const THostConfig& target, const std::string& jump) {
  THostConfig host = target;
  host.SetName(jump);
  // ProxyJump is cleared before the config file is applied, so a non-empty value afterwards can
  // only come from the jump host's own entry, which means a chain.
  host.SetProxyJump("");
  host.SetUser("");
  // The target's user and identities are dropped so that the jump host gets its own from the
  // config file, or the local user name.
  host.ClearIdentityFiles();
  host.SetIdentitiesOnly(false);
  host.SetOption("PROTOCOL", "ssh2");
  host.SetOption("SSH_AUTH", "auto");
  host.SetOption("ADDRESS", jump);
  // What ~/.ssh/config says of the jump host itself; one jump, no chain.
  ApplyOpenSshConfig(host, jump);
  if (!host.ProxyJump().empty() || jump.find(',') != std::string::npos) RAISE_MSG(SSH_JUMP_CHAIN, jump.c_str());
  if (host.User().empty()) host.SetUser(LocalUserName());
  return host;
}

TJumpConnection::TJumpConnection(const THostConfig& targetHost, const TConnection& target, int screenIndex)
    : TConnection(nullptr, screenIndex),
      jumpHost_(JumpHostConfig(targetHost, targetHost.ProxyJump())),
      targetAddress_(targetHost.Address()),
      targetPort_(targetHost.Port()),
      target_(target),
      jump_(std::make_unique<TSSH2Connection>(&jumpHost_, screenIndex)) {
  // The base class sees the jump host's options, so prompts and errors of this layer name the jump
  // host.
  hostConfig = &jumpHost_;
  LeadThroughProxy(*jump_, jumpHost_, screenIndex);
}

TJumpConnection::~TJumpConnection() {
  // Shutdown comes first so that threads blocked in GetBuffer or recv return and the joins can
  // finish. jump_ is freed only after both threads, which use it, have stopped.
  Shutdown();
  if (fromJump_.joinable()) fromJump_.join();
  if (toJump_.joinable()) toJump_.join();
  jump_.reset();
  if (near_ >= 0) close(near_);
  if (far_ >= 0) close(far_);
}

void TJumpConnection::Connect() {
  // The jump host's questions (its host key, a pass-phrase) are asked
  // where the target's are.
  jump_->promptReader = target_.promptReader;
  // The channel is opened before the socket pair exists, so a failed login or refused channel
  // leaves no threads to join.
  jump_->Connect();
  jump_->OpenDirectTcpip(targetAddress_, targetPort_);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) RaiseSystemError("socketpair");
  near_ = pair[0];
  far_ = pair[1];
  fromJump_ = std::thread([this] { RelayFromJump(); });
  toJump_ = std::thread([this] { RelayToJump(); });
  state = kConnected;
}

void TJumpConnection::RelayFromJump() {
  std::vector<uint8_t> buffer(kRelayChunk);
  for (;;) {
    int n = 0;
    try {
      n = jump_->GetBuffer(buffer.data(), static_cast<int>(buffer.size()), false);
    } catch (const TException&) {
      n = 0;  // the jump's end is the stream's end
    }
    if (n <= 0 || !SendAll(far_, buffer.data(), static_cast<size_t>(n))) break;
  }
  // Half-closing far_ makes the target's reads on near_ return 0 once everything relayed has been
  // read.
  shutdown(far_, SHUT_WR);
}

void TJumpConnection::RelayToJump() {
  std::vector<uint8_t> buffer(kRelayChunk);
  for (;;) {
    // A return of 0 means the target shut its writing side; the loop ends and the EOF is passed on
    // below.
    const ssize_t n = recv(far_, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    try {
      // A jump host that stops reading holds the target's writer, not memory.
      jump_->WaitForSessionQueueBelow(kQueueLimit);
      jump_->PutBuffer(buffer.data(), static_cast<int>(n), false);
    } catch (const TException&) {
      break;
    }
  }
  try {
    jump_->SendEof();
  } catch (const TException&) {
    // The channel has ended already.
  }
}

bool TJumpConnection::WaitForData(int64_t microseconds) {
  if (near_ < 0) return false;
  pollfd wait{near_, POLLIN, 0};
  // Microseconds become poll's milliseconds, rounded down (2500 becomes 2), capped at INT32_MAX. A
  // negative value waits forever, and under 1000 polls without waiting.
  const int timeout = microseconds < 0 ? -1 : static_cast<int>(std::min<int64_t>(microseconds / 1000, INT32_MAX));
  return poll(&wait, 1, timeout) > 0;
}

int TJumpConnection::GetBuffer(void* buffer, int size, bool /*raw*/) {
  if (near_ < 0 || size <= 0) return 0;
  ssize_t n;
  do {
    n = recv(near_, buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  // Both EOF and error mark the peer closed and return 0, which callers take as the stream's end.
  if (n <= 0) {
    state = kClosedByPeer;
    return 0;
  }
  return static_cast<int>(n);
}

void TJumpConnection::PutBuffer(const void* data, int length, bool /*raw*/) {
  if (near_ < 0 || length <= 0) return;
  if (!SendAll(near_, static_cast<const uint8_t*>(data), static_cast<size_t>(length))) {
    state = kClosedByPeer;
    RAISE_MSG(SSH_JUMP_ENDED, jumpHost_.Name().c_str());
  }
}

void TJumpConnection::Shutdown() {
  jump_->Shutdown();
  // shutdown, not close: blocked relay calls wake up while the descriptors stay valid until the
  // destructor closes them.
  if (near_ >= 0) shutdown(near_, SHUT_RDWR);
  if (far_ >= 0) shutdown(far_, SHUT_RDWR);
}

void TJumpConnection::Close() {
  Shutdown();
  jump_->Close();
}

void LeadThroughJumpHost(TConnection& connection, THostConfig& host, int screenIndex) {
  // Only SSH2 hosts with a ProxyJump option get a jump connection; others are left as they are.
  if (host.Protocol() != kProtocolSsh2 || host.ProxyJump().empty()) return;
  connection.SetProxy(std::make_unique<TJumpConnection>(host, connection, screenIndex));
}

}  // namespace talvine
