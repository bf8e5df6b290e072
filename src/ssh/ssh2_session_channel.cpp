/*
 * A thin handle on one session channel. The constructor opens the channel through the connection
 * and keeps its local number. Every method here passes that number to the connection, which does
 * the waiting and the sending.
 */
#include "ssh/ssh2_session_channel.h"

#include "ssh/ssh2_connection.h"

namespace talvine {

TSSH2SessionChannel::TSSH2SessionChannel(TSSH2Connection& connection)
    : connection(connection), localNumber(connection.OpenSessionChannel()) {}

// Releasing asks for a close and drops both buffers without waiting. It runs even after Close has
// already waited.
TSSH2SessionChannel::~TSSH2SessionChannel() { connection.ReleaseChannel(localNumber); }

void TSSH2SessionChannel::Exec(const std::string& command) { connection.StartChannelRequest(localNumber, "exec", command); }

void TSSH2SessionChannel::StartSubsystem(const std::string& name) {
  connection.StartChannelRequest(localNumber, "subsystem", name);
}

int TSSH2SessionChannel::Read(void* buffer, int size) { return connection.ReadChannel(localNumber, buffer, size); }

void TSSH2SessionChannel::Write(const void* data, int length) { connection.WriteChannel(localNumber, data, length); }

void TSSH2SessionChannel::WaitForQueueBelow(size_t limit) { connection.WaitForChannelQueueBelow(localNumber, limit); }

void TSSH2SessionChannel::SendEof() { connection.SendChannelEof(localNumber); }

// Close waits only once. Later calls return the status the first one got instead of waiting again
// on a channel already closed.
int TSSH2SessionChannel::Close() {
  if (!closed) {
    closed = true;
    exitStatus = connection.CloseChannel(localNumber);
  }
  return exitStatus;
}

}  // namespace talvine
