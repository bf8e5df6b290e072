/*
 * Runs one remote command over its own SSH1 connection. The constructor routes it through any
 * proxy and logs in; Exec starts the command, and the I/O calls pass straight to the connection's
 * session.
 */
#include "ssh/ssh1_command.h"

#include "ssh/ssh1_connection.h"
#include "transport/socks5_connection.h"

namespace talvine {

TSSH1Command::TSSH1Command(THostConfig& host, TSessionStringReader* reader)
    : connection(std::make_unique<TSSH1Connection>(&host, 0)) {
  connection->promptReader = reader;
  LeadThroughProxy(*connection, host, 0);
  connection->Connect();
}

TSSH1Command::~TSSH1Command() = default;

void TSSH1Command::Exec(const std::string& command) { connection->ExecCommand(command); }

int TSSH1Command::Read(void* buffer, int size) { return connection->GetBuffer(buffer, size, false); }

void TSSH1Command::Write(const void* data, int length) { connection->PutBuffer(data, length, false); }

void TSSH1Command::WaitForQueueBelow(size_t limit) { connection->WaitForSessionQueueBelow(limit); }

void TSSH1Command::SendEof() { connection->SendEof(); }

void TSSH1Command::Shutdown() { connection->Shutdown(); }

int TSSH1Command::Close() {
  // A second Close returns the stored status without touching the connection again.
  if (closed) return exitStatus;
  closed = true;
  // The command ends once its input has; what it still says is not wanted.
  connection->SendEof();
  char rest[4096];
  // Draining until GetBuffer gives 0 or less keeps the connection's thread reading: with unread
  // output past its receive limit it stops reading the socket, and the exit status would never
  // arrive.
  while (connection->GetBuffer(rest, sizeof rest, false) > 0) {
  }
  exitStatus = connection->ExitStatus();
  connection->Close();
  return exitStatus;
}

}  // namespace talvine
