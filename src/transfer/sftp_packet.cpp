/*
 * Decodes SFTP version 3 replies field by field from an SshBuffer, and cuts whole packets out of
 * the subsystem's byte stream. TSftpPacketReader keeps unread bytes in one vector between start
 * and end. Space hands out room at the end, Commit advances end, and Next consumes from start.
 * Counts from the server are checked against the bytes left before any vector is sized from them.
 */
#include "transfer/sftp_packet.h"

#include <cstring>

#include "foundation/messages.h"

namespace talvine {

namespace {

constexpr uint32_t kAttrSize = 0x00000001;
constexpr uint32_t kAttrOwner = 0x00000002;
constexpr uint32_t kAttrPermissions = 0x00000004;
constexpr uint32_t kAttrTimes = 0x00000008;
constexpr uint32_t kAttrExtended = 0x80000000;

constexpr char kDebugPrefix[] = "debug:";
constexpr size_t kDebugPrefixLength = sizeof(kDebugPrefix) - 1;

// The high 32-bit half comes first: the halves 1 and 2 give 0x100000002.
uint64_t GetUint64(SshBuffer& in) {
  const uint64_t high = in.GetUint32();
  return (high << 32) | in.GetUint32();
}

}  // namespace

// After the version number, name and data strings alternate until the payload is used up; only the
// names are kept.
TSftpVersion ReadSftpVersion(SshBuffer& in) {
  TSftpVersion v;
  v.version = in.GetUint32();
  while (in.Length() > 0) {
    v.extensions.push_back(in.GetString());
    in.GetStringView();  // the extension's data
  }
  return v;
}

TSftpLimits ReadSftpLimits(SshBuffer& in) {
  TSftpLimits limits;
  limits.packetLength = GetUint64(in);
  limits.readLength = GetUint64(in);
  limits.writeLength = GetUint64(in);
  return limits;
}

// Fields follow in flag order. Owner ids and the access time are read and dropped, so that the
// fields after them line up.
TSftpAttributes ReadSftpAttributes(SshBuffer& in) {
  TSftpAttributes a;
  const uint32_t flags = in.GetUint32();
  if (flags & kAttrSize) {
    a.hasSize = true;
    a.size = GetUint64(in);
  }
  if (flags & kAttrOwner) {
    in.GetUint32();
    in.GetUint32();
  }
  if (flags & kAttrPermissions) {
    a.hasPermissions = true;
    a.permissions = in.GetUint32();
  }
  if (flags & kAttrTimes) {
    in.GetUint32();
    a.hasTimes = true;
    a.modified = in.GetUint32();
  }
  if (flags & kAttrExtended) {
    const uint32_t count = in.GetUint32();
    // Each pair is two strings of at least their lengths.
    if (count > in.Length() / 8) RAISE_MSG(SFTP_ERROR_COUNT, count, static_cast<unsigned>(in.Length()));
    // With 40 bytes left, at most 5 pairs pass the check above.
    for (uint32_t i = 0; i < count; ++i) {
      in.GetStringView();
      in.GetStringView();
    }
  }
  return a;
}

std::vector<TSftpName> ReadSftpNames(SshBuffer& in) {
  const uint32_t count = in.GetUint32();
  // A name, a long name and the attribute flags take 12 bytes at least.
  if (count > in.Length() / 12) RAISE_MSG(SFTP_ERROR_COUNT, count, static_cast<unsigned>(in.Length()));
  // With 100 bytes left, a count above 8 is refused before this vector is sized.
  std::vector<TSftpName> names(count);
  for (TSftpName& n : names) {
    n.name = in.GetString();
    in.GetStringView();  // the "ls -l" line, for people
    n.attributes = ReadSftpAttributes(in);
  }
  return names;
}

TSftpStatus ReadSftpStatus(SshBuffer& in) {
  TSftpStatus s;
  s.code = in.GetUint32();
  // Four bytes or more left means a message string follows the code; otherwise the message stays
  // empty.
  if (in.Length() >= 4) s.message = in.GetString();
  return s;
}

// Once every byte is consumed the offsets return to zero, so a reader that keeps up never moves
// data. Example: 100 bytes held, start 60, end 90, n 30. Only 10 are free, so the 30 unread bytes
// move to the front, end becomes 30, and no resize is needed.
uint8_t* TSftpPacketReader::Space(size_t n) {
  if (start == end) start = end = 0;
  if (bytes.size() - end < n) {
    // Move what is left to the front before growing.
    if (start > 0) {
      std::memmove(bytes.data(), bytes.data() + start, end - start);
      end -= start;
      start = 0;
    }
    if (bytes.size() - end < n) bytes.resize(end + n);
  }
  return bytes.data() + end;
}

// A buffered start shorter than the prefix that matches so far waits for more bytes, since it may
// still turn out to be a debug line.
bool TSftpPacketReader::Next(SshBuffer& packet, bool beforeVersion) {
  while (beforeVersion && Buffered() > 0) {
    const size_t compared = std::min(Buffered(), kDebugPrefixLength);
    if (std::memcmp(bytes.data() + start, kDebugPrefix, compared) != 0) break;
    if (compared < kDebugPrefixLength) return false;
    const void* lineEnd = std::memchr(bytes.data() + start, '\n', Buffered());
    if (lineEnd == nullptr) {
      // A line without its line feed may grow only up to the packet limit.
      if (Buffered() > sftp::kMaxPacket) RAISE_MSG(SFTP_ERROR_PACKET_LENGTH, static_cast<unsigned>(Buffered()));
      return false;
    }
    start = static_cast<size_t>(static_cast<const uint8_t*>(lineEnd) - bytes.data()) + 1;
  }
  // Four bytes give the length of the type byte and payload that follow.
  if (Buffered() < 4) return false;
  const uint32_t length = PeekUint32(bytes.data() + start);
  // Checked before anything waits for the body: no allocation follows
  // the server's word, and a wrong length fails at once.
  if (length == 0 || length > sftp::kMaxPacket) RAISE_MSG(SFTP_ERROR_PACKET_LENGTH, length);
  if (Buffered() < 4 + static_cast<size_t>(length)) return false;
  packet.Clear();
  packet.Append(bytes.data() + start + 4, length);
  start += 4 + static_cast<size_t>(length);
  return true;
}

}  // namespace talvine
