// ZModem frames on the wire: frame types, hex and binary headers, ZDLE
// escaping and data subpackets, written into a byte string and read from a
// byte source. Everything here is the published protocol; the choices of
// the transfers live in CZModemCore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvine {

namespace zm {

// Frame types.
enum : uint8_t {
  ZRQINIT = 0, ZRINIT = 1, ZSINIT = 2, ZACK = 3, ZFILE = 4, ZSKIP = 5, ZNAK = 6, ZABORT = 7, ZFIN = 8,
  ZRPOS = 9, ZDATA = 10, ZEOF = 11, ZFERR = 12, ZCRC = 13, ZCHALLENGE = 14, ZCOMPL = 15, ZCAN = 16,
  ZFREECNT = 17, ZCOMMAND = 18,
};

constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 0x18;  // also CAN: five in a row cancel a transfer
constexpr uint8_t XON = 0x11;

// Subpacket ends (after ZDLE).
constexpr uint8_t ZCRCE = 'h';  // end of frame, no answer expected
constexpr uint8_t ZCRCG = 'i';  // more subpackets follow, no answer expected
constexpr uint8_t ZCRCQ = 'j';  // more follow, answer with ZACK
constexpr uint8_t ZCRCW = 'k';  // end of frame, answer with ZACK

// ZRINIT flags (ZF0, the fourth flag byte).
constexpr uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANFC32 = 0x20;

// Why a transfer stopped; the numbers are the program's error codes.
enum TError : uint32_t {
  kNoFileOffered = 0x20000001,  // ZRQINIT after ZRQINIT, never a ZFILE
  kFileRetries = 0x20000002,    // a file would not start
  kCrc16 = 0x20000004,
  kTooLong = 0x20000005,        // a subpacket longer than the buffer
  kCrc32 = 0x20000006,
  kBadFileInfo = 0x20000007,
  kBadHexDigit = 0x20000008,
  kNoData = 0x20000009,         // nothing within a poll
  kPeerCancelled = 0x2000000a,
  kReadFailed = 0x2000000c,
  kUserCancelled = 0x20000010,
  kSilence = 0x20000011,        // the peer said nothing for too long
  kClosed = 0x20000012,         // the connection ended
  kBadEscape = 0x20000013,      // ZDLE followed by a byte that means nothing
  kTooManyErrors = 0x20000014,
  kWriteFailed = 0x20000015,
  kGivenUp = 0x20000016,        // the other side never took the file
};

// Damage that a resend can mend, as opposed to the end of the transfer.
bool IsDamage(TError error);

struct TFailure {
  TError error;
};

}  // namespace zm

struct TZModemHeader {
  char format = 0;  // 'A' binary CRC-16, 'B' hex, 'C' binary CRC-32
  uint8_t type = 0;
  uint8_t p[4] = {0, 0, 0, 0};  // P0 (ZP0, least significant) to P3 (ZF0)

  uint32_t Position() const {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  }
  static TZModemHeader At(uint8_t type, uint32_t position);
  static TZModemHeader Flags(uint8_t type, uint8_t zf0);
};

// Output: everything is appended to `out`.
void ZModemAppendHexHeader(std::string& out, const TZModemHeader& header);
void ZModemAppendBinaryHeader(std::string& out, const TZModemHeader& header, bool crc32);
void ZModemAppendEscaped(std::string& out, const uint8_t* data, size_t length);
void ZModemAppendSubpacket(std::string& out, const uint8_t* data, size_t length, uint8_t end, bool crc32);
// The abort sequence: eight CANs, then backspaces to wipe them from a
// terminal that shows them.
void ZModemAppendCancel(std::string& out);

// Where the reader takes its bytes.
class TZModemByteSource {
 public:
  virtual ~TZModemByteSource() = default;
  // The next byte; raises zm::TFailure when none comes.
  virtual uint8_t NextByte() = 0;
};

// Reads headers and subpackets; damage raises zm::TFailure.
class TZModemReader {
 public:
  // Subpackets of up to 8 KiB (lrzsz's -8) are taken.
  static constexpr size_t kMaxSubpacket = 8192;

  explicit TZModemReader(TZModemByteSource& source) : source(source) {}

  // Skips everything up to the next header and reads it.
  TZModemHeader ReadHeader();
  // Reads one data subpacket into `data` and returns its end (ZCRCE to ZCRCW).
  uint8_t ReadSubpacket(bool crc32, std::vector<uint8_t>& data);

 private:
  // A data byte (0-255) or 0x100 plus a subpacket end.
  int ReadEscaped();
  uint8_t ReadHexByte();
  uint8_t ReadEscapedByte();
  void ReadBinaryHeader(TZModemHeader& header, bool crc32);
  void ReadHexHeader(TZModemHeader& header);

  TZModemByteSource& source;
  bool after_hex = false;  // the last header was a hex one
};

}  // namespace talvine
