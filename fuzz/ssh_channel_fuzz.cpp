// Channel message dispatch of an SSH2 connection after the login: a hostile
// server's connection-layer messages (types 80 to 100 with arbitrary
// payloads) reach the dispatch through a packet layer that reads the input
// instead of a socket, after the session channel was confirmed. Each
// message is handled or raises; nothing crashes, nothing is read outside
// the payload, and the session's data can be taken.
//
// Input: 4 bytes (the server's window and largest packet for the session),
// then records of one type byte (80 + byte % 21), a 2-byte length and the
// payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/host_config.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "ssh/channel.h"
#include "ssh/ssh2_connection.h"
#include "ssh/ssh_buffer.h"

using namespace talvine;

namespace {

// What the "socket" hands out: plain (unencrypted) SSH2 packets.
std::string incoming;
size_t readAt = 0;

int ReadIncoming(SshContext&, uint8_t* buffer, int size) {
  const size_t n = std::min<size_t>(static_cast<size_t>(size), incoming.size() - readAt);
  std::memcpy(buffer, incoming.data() + readAt, n);
  readAt += n;
  return static_cast<int>(n);  // 0: the server has gone
}

void DiscardWrite(SshContext&, const uint8_t*, size_t) {}

// Frames `payload` as a packet without a cipher: length, padding length,
// payload and at least 4 bytes of padding to a multiple of 8.
void AddPacket(const std::string& payload) {
  size_t padding = 8 - (5 + payload.size()) % 8;
  if (padding < 4) padding += 8;
  SshBuffer b;
  b.PutUint32(static_cast<uint32_t>(1 + payload.size() + padding));
  b.PutByte(static_cast<uint8_t>(padding));
  b.PutRaw(payload.data(), payload.size());
  const std::string zeros(padding, '\0');
  b.PutRaw(zeros.data(), zeros.size());
  incoming.append(reinterpret_cast<const char*>(b.Data()), b.Length());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadCatalogue("TAEng.lng");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  incoming.clear();
  readAt = 0;
  {
    SshBuffer confirm;
    confirm.PutByte(kSsh2MsgChannelOpenConfirmation);
    confirm.PutUint32(0);  // our session channel
    confirm.PutUint32(7);  // the server's number for it
    confirm.PutUint32(static_cast<uint32_t>(data[0] << 8 | data[1]) << 8);
    confirm.PutUint32(static_cast<uint32_t>(data[2] << 8 | data[3]));
    AddPacket(std::string(reinterpret_cast<const char*>(confirm.Data()), confirm.Length()));
  }
  int messages = 0;
  for (size_t at = 4; at + 3 <= size; ++messages) {
    const size_t length = std::min<size_t>(static_cast<size_t>(data[at + 1] << 8 | data[at + 2]), size - at - 3);
    std::string payload(1, static_cast<char>(80 + data[at] % 21));
    payload.append(reinterpret_cast<const char*>(data) + at + 3, length);
    AddPacket(payload);
    at += 3 + length;
  }
  THostConfig host;
  TSSH2Connection connection(&host, 0);
  SshContext& context = connection.Context();
  context.hooks.rawRead = ReadIncoming;
  context.hooks.rawWrite = DiscardWrite;
  context.ssh2 = true;
  context.packet = std::make_unique<SshPacketLayer>(context, true);
  context.packet->SetDiagnosticSink([](const std::string&) {});
  context.packet->ResetPacketLayer();
  try {
    connection.OpenSession();
    char taken[4096];
    for (int i = 0; i < messages; ++i) {
      connection.DispatchNextPacket();
      // The consumer takes what arrived, which gives the window back.
      while (connection.BufferedSessionBytes() > 0) connection.GetBuffer(taken, sizeof taken, false);
    }
    connection.PutBuffer("k", 1, false);
  } catch (const TException&) {
  }
  return 0;
}
