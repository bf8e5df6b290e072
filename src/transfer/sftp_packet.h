// SFTP version 3 on the wire: packet types, status codes, attributes and
// name lists, and the cutting of packets out of the subsystem's stream.
// Every field is read through SshBuffer, so every length from the server
// is checked against what arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ssh/ssh_buffer.h"

namespace talvine {

namespace sftp {

constexpr uint8_t kInit = 1;
constexpr uint8_t kVersion = 2;
constexpr uint8_t kOpen = 3;
constexpr uint8_t kClose = 4;
constexpr uint8_t kRead = 5;
constexpr uint8_t kWrite = 6;
constexpr uint8_t kOpendir = 11;
constexpr uint8_t kReaddir = 12;
constexpr uint8_t kMkdir = 14;
constexpr uint8_t kRealpath = 16;
constexpr uint8_t kStat = 17;
constexpr uint8_t kStatus = 101;
constexpr uint8_t kHandle = 102;
constexpr uint8_t kData = 103;
constexpr uint8_t kName = 104;
constexpr uint8_t kAttrs = 105;
constexpr uint8_t kExtended = 200;
constexpr uint8_t kExtendedReply = 201;

// OpenSSH's extension that tells how large reads and writes may be.
constexpr char kLimitsExtension[] = "limits@openssh.com";

constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusEof = 1;

constexpr uint32_t kOpenRead = 0x01;
constexpr uint32_t kOpenWrite = 0x02;
constexpr uint32_t kOpenCreate = 0x08;
constexpr uint32_t kOpenTruncate = 0x10;

// A packet larger than this is refused: reads and writes of 32 KiB, names
// and listings fit many times over.
constexpr uint32_t kMaxPacket = 256 * 1024;

}  // namespace sftp

struct TSftpAttributes {
  bool hasSize = false;
  uint64_t size = 0;
  bool hasPermissions = false;
  uint32_t permissions = 0;  // with the file type bits
  bool hasTimes = false;
  uint32_t modified = 0;

  bool IsDirectory() const { return hasPermissions && (permissions & 0170000) == 0040000; }
  bool IsLink() const { return hasPermissions && (permissions & 0170000) == 0120000; }
};

struct TSftpName {
  std::string name;
  TSftpAttributes attributes;
};

struct TSftpStatus {
  uint32_t code = 0;
  std::string message;  // the server's own words, may be empty
};

// The VERSION reply after its type byte: the version and the names of the
// extensions the server offers.
struct TSftpVersion {
  uint32_t version = 0;
  std::vector<std::string> extensions;
};
TSftpVersion ReadSftpVersion(SshBuffer& in);

// The answer to the limits extension; 0 where the server sets no limit.
struct TSftpLimits {
  uint64_t packetLength = 0;
  uint64_t readLength = 0;
  uint64_t writeLength = 0;
};
TSftpLimits ReadSftpLimits(SshBuffer& in);

TSftpAttributes ReadSftpAttributes(SshBuffer& in);
// A NAME reply after its id: the count is checked against the data.
std::vector<TSftpName> ReadSftpNames(SshBuffer& in);
// A STATUS reply after its id; the message is optional in old servers.
TSftpStatus ReadSftpStatus(SshBuffer& in);

// Collects the subsystem's bytes and hands out whole packets.
class TSftpPacketReader {
 public:
  // Room for at least `n` more bytes; Commit says how many arrived.
  uint8_t* Space(size_t n);
  void Commit(size_t n) { end += n; }
  // Takes the next whole packet (type byte and payload) into `packet`;
  // false when more bytes are needed. Before the server's VERSION, lines
  // of "debug:" text that stray onto the channel are skipped; after it,
  // every byte belongs to the protocol.
  bool Next(SshBuffer& packet, bool beforeVersion);

 private:
  size_t Buffered() const { return end - start; }

  std::vector<uint8_t> bytes;
  size_t start = 0;
  size_t end = 0;
};

}  // namespace talvine
