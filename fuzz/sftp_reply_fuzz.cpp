// What a hostile SFTP server sends: the first input byte says where the
// stream is cut into reads and whether the VERSION has been seen; the rest
// is the stream. Every packet is parsed as the filer parses its type
// (VERSION with its extensions, STATUS, HANDLE, DATA, NAME, ATTRS, the
// limits reply) or raises; nothing is read outside the data and no packet
// beyond the limit is waited for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "transfer/sftp_packet.h"

using namespace talvine;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadCatalogue("TAEng.lng");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = data[0] % 64 + 1;
  bool beforeVersion = (data[0] & 0x40) != 0;
  TSftpPacketReader reader;
  SshBuffer packet;
  try {
    for (size_t at = 1; at < size; at += piece) {
      const size_t n = std::min(piece, size - at);
      std::memcpy(reader.Space(n), data + at, n);
      reader.Commit(n);
      while (reader.Next(packet, beforeVersion)) {
        const uint8_t type = packet.GetByte();
        if (type == sftp::kVersion) {
          beforeVersion = false;
          ReadSftpVersion(packet);
          continue;
        }
        packet.GetUint32();  // the request id
        switch (type) {
          case sftp::kStatus: ReadSftpStatus(packet); break;
          case sftp::kHandle: packet.GetString(); break;
          case sftp::kData: packet.GetStringView(); break;
          case sftp::kName: ReadSftpNames(packet); break;
          case sftp::kAttrs: ReadSftpAttributes(packet); break;
          case sftp::kExtendedReply: ReadSftpLimits(packet); break;
          default: break;
        }
      }
    }
  } catch (const TException&) {
  }
  return 0;
}
