/*
 * Talks to an SSH agent over a Unix stream socket. Each request goes out as one length-prefixed
 * message, and the reply is read back the same way. The two parsers then reject a failure answer,
 * the wrong reply type or trailing bytes. AuthAgent lists the agent's identities once. For each
 * key the server accepts, it sends a public-key request whose signature the agent makes, and it
 * stops at the first success. Agent trouble falls back to other methods unless the agent is
 * required.
 */
#include "ssh/ssh_agent.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/messages.h"
#include "ssh/auth.h"
#include "ssh/kex.h"
#include "ssh/ssh_buffer.h"
#include "ssh/ssh_connection.h"

namespace talvine {

namespace {

// Message numbers of the agent protocol used here. ReplyType turns 5 and 28 into a refusal.
enum : uint8_t {
  kAgentFailure = 5,
  kAgentRequestIdentities = 11,
  kAgentIdentitiesAnswer = 12,
  kAgentSignRequest = 13,
  kAgentSignResponse = 14,
  kAgentExtensionFailure = 28,
};
// Flag bits of a sign request that ask for an RSA signature with SHA-2.
constexpr uint32_t kAgentRsaSha2_256 = 2;
constexpr uint32_t kAgentRsaSha2_512 = 4;
// Replies are small; a larger one is no agent's.
constexpr uint32_t kMaxReply = 256 * 1024;
// The count is checked before the loop, so a bogus count fails at once.
constexpr uint32_t kMaxIdentities = 1024;
// An agent that asks its user to confirm may take a while; one that never
// answers must not hold the login for ever.
constexpr int kReplyTimeoutMs = 120000;

[[noreturn]] void BadReply(const char* what) { RAISE_MSG(AGENT_ERROR_REPLY, what); }

// Consumes the type byte. A failure answer becomes a refusal rather than a malformed reply.
uint8_t ReplyType(SshBuffer& in) {
  const uint8_t type = in.GetByte();
  if (type == kAgentFailure || type == kAgentExtensionFailure) RAISE_MSG(AGENT_ERROR_REFUSED);
  return type;
}

// Only EINTR retries, and each retry restarts the full timeout. Returns false on a timeout or a
// poll error.
bool WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = poll(&p, 1, kReplyTimeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

std::vector<AgentIdentity> AgentParseIdentities(const uint8_t* reply, size_t length) {
  SshBuffer in;
  in.Append(reply, length);
  if (ReplyType(in) != kAgentIdentitiesAnswer) BadReply("not an identities answer");
  const uint32_t count = in.GetUint32();
  if (count > kMaxIdentities) BadReply("too many identities");
  std::vector<AgentIdentity> identities;
  for (uint32_t i = 0; i < count; ++i) {
    AgentIdentity identity;
    identity.blob.assign(in.GetStringView());
    identity.comment.assign(in.GetStringView());
    identities.push_back(std::move(identity));
  }
  // A reply with bytes left over is rejected as a whole.
  if (in.Length() != 0) BadReply("bytes after the identities");
  return identities;
}

std::string AgentParseSignResponse(const uint8_t* reply, size_t length) {
  SshBuffer in;
  in.Append(reply, length);
  if (ReplyType(in) != kAgentSignResponse) BadReply("not a signature");
  std::string signature(in.GetStringView());
  if (in.Length() != 0) BadReply("bytes after the signature");
  return signature;
}

SshAgentClient::SshAgentClient(const std::string& socketPath) : path(socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must keep room for the terminating zero, which the zeroed address supplies. The
  // longest path accepted is therefore sizeof sun_path minus one bytes.
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
    RAISE_MSG(AGENT_ERROR_CONNECT, socketPath.c_str(), std::strerror(ENAMETOOLONG));
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved before close can overwrite it.
    const int error = errno;
    if (fd >= 0) close(fd);
    fd = -1;
    RAISE_MSG(AGENT_ERROR_CONNECT, socketPath.c_str(), std::strerror(error));
  }
}

SshAgentClient::~SshAgentClient() {
  if (fd >= 0) close(fd);
}

SshSecureBytes SshAgentClient::Request(const std::string& message) {
  SshBuffer framed;
  framed.PutBytes(message.data(), message.size());
  const uint8_t* out = framed.Data();
  size_t left = framed.Length();
  while (left > 0) {
    // MSG_NOSIGNAL makes an agent that went away show up as an error return instead of a SIGPIPE.
    const ssize_t n = send(fd, out, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RAISE_MSG(AGENT_ERROR_CONNECT, path.c_str(), std::strerror(errno));
    out += n;
    left -= static_cast<size_t>(n);
  }
  SshSecureBytes reply;
  uint8_t header[4];
  size_t want = sizeof header, got = 0;
  bool haveHeader = false;
  // Two phases in one loop. First the 4-byte header goes into header. Then want becomes the
  // announced length, got restarts at 0, and the body goes into reply. A header announcing 5 reads
  // five more bytes.
  while (got < want) {
    // Each wait has its own timeout, so an agent answering in pieces may take longer than
    // kReplyTimeoutMs in all.
    if (!WaitFor(fd, POLLIN)) RAISE_MSG(AGENT_ERROR_CONNECT, path.c_str(), std::strerror(ETIMEDOUT));
    uint8_t* into = haveHeader ? reply.data() + got : header + got;
    const ssize_t n = recv(fd, into, want - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) BadReply("the agent closed the connection");
    got += static_cast<size_t>(n);
    if (!haveHeader && got == sizeof header) {
      const uint32_t length = PeekUint32(header);
      // Zero is rejected because every reply carries at least its type byte.
      if (length == 0 || length > kMaxReply) BadReply("bad length");
      haveHeader = true;
      reply.resize(length);
      want = length;
      got = 0;
    }
  }
  return reply;
}

std::vector<AgentIdentity> SshAgentClient::Identities() {
  const SshSecureBytes reply = Request(std::string(1, static_cast<char>(kAgentRequestIdentities)));
  return AgentParseIdentities(reply.data(), reply.size());
}

std::string SshAgentClient::Sign(const std::string& blob, const std::string& algorithm, const uint8_t* data,
                                 size_t length) {
  SshBuffer b;
  b.PutByte(kAgentSignRequest);
  b.PutBytes(blob.data(), blob.size());
  b.PutBytes(data, length);
  // rsa-sha2-512 maps to 4, rsa-sha2-256 to 2, and every other algorithm name to 0.
  b.PutUint32(algorithm == "rsa-sha2-512" ? kAgentRsaSha2_512 : algorithm == "rsa-sha2-256" ? kAgentRsaSha2_256 : 0);
  const SshSecureBytes reply = Request(std::string(reinterpret_cast<const char*>(b.Data()), b.Length()));
  std::string signature = AgentParseSignResponse(reply.data(), reply.size());
  // The agent must sign as asked: a weaker algorithm would be refused anyway.
  SshBuffer check;
  check.Append(signature.data(), signature.size());
  // The signature blob starts with its algorithm name as a string, which must equal the one asked
  // for.
  if (check.GetStringView() != algorithm) BadReply("a signature of another algorithm");
  return signature;
}

bool AuthAgent(SshContext& context, const std::string& user, bool required) {
  const char* socketPath = std::getenv("SSH_AUTH_SOCK");
  if (socketPath == nullptr || *socketPath == '\0') {
    if (required) RAISE_MSG(AGENT_ERROR_NO_SOCKET);
    return false;
  }
  std::unique_ptr<SshAgentClient> agent;
  std::vector<AgentIdentity> identities;
  try {
    agent = std::make_unique<SshAgentClient>(socketPath);
    identities = agent->Identities();
  } catch (const TException&) {
    // Only a required agent turns a connection or listing error into a failed login.
    if (required) throw;
    return false;  // the password prompt follows
  }
  for (const AgentIdentity& identity : identities) {
    SshKeyPtr key;
    try {
      key = KeyFromBlob(reinterpret_cast<const uint8_t*>(identity.blob.data()), identity.blob.size());
    } catch (const TException&) {
      continue;  // a key type (or certificate) we do not speak
    }
    // The server is asked first, so the agent signs only for keys the server would take.
    if (!key || !ServerAcceptsKey(context, user, *key, identity.blob)) continue;
    SendPublicKeyRequest(context, *key, [&](const std::string& algorithm, const uint8_t* data, size_t length) {
      return agent->Sign(identity.blob, algorithm, data, length);
    });
    // A failure moves on to the next key. Any other reply but success ends the login through
    // RaiseAccessDenied.
    const int reply = ReadAuthReply(context);
    if (reply == kSsh2MsgUserauthSuccess) return true;
    if (reply != kSsh2MsgUserauthFailure) RaiseAccessDenied(context, reply);
  }
  // Reached when no key was accepted, including when the agent listed none.
  if (required) RAISE_MSG(AGENT_ERROR_NO_KEY);
  return false;
}

}  // namespace talvine
