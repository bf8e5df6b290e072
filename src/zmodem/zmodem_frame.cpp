/*
 * Encodes and decodes ZModem frames. The output helpers append hex headers, binary headers and
 * data subpackets to a string, escape bytes through a 256-entry table and follow each part with
 * its CRC-16 or CRC-32. TZModemReader pulls bytes from its source one at a time, and ReadEscaped
 * strips flow-control bytes and ZDLE escapes for it. Headers and subpackets are built on top of
 * that, and damage or a run of cancels throws zm::TFailure. ReadHeader records whether the header
 * was hex, because ReadSubpacket must then skip that header's line end.
 */
#include "zmodem/zmodem_frame.h"

#include <array>

#include "zmodem/zmodem_crc.h"

namespace talvine {

using namespace zm;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// This flag lies above the byte range, so ReadEscaped can return a subpacket end in the same int
// as a data byte. For example, 0x100 | 'k' is ZCRCW.
constexpr int kEndFlag = 0x100;

// XON, XOFF and ZDLE with and without the high bit, and every control
// character, go out escaped, so that no terminal line or pty in between
// acts on them.
constexpr std::array<bool, 256> MakeEscapeTable() {
  std::array<bool, 256> table{};
  // The test (c & 0x60) == 0 selects 0x00-0x1F and 0x80-0x9F.
  for (int c = 0; c < 256; ++c) table[c] = (c & 0x60) == 0 || c == 0x11 || c == 0x13 || c == 0x18 || c == 0x91 || c == 0x93;
  return table;
}
constexpr auto kEscape = MakeEscapeTable();

void AppendHex(std::string& out, uint8_t byte) {
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 15]);
}

void AppendEscapedByte(std::string& out, uint8_t byte) {
  if (kEscape[byte]) {
    out.push_back(static_cast<char>(ZDLE));
    // XOR with 0x40 moves an escaped byte out of the control range. For example, 0x11 goes out as
    // ZDLE followed by 0x51 ('Q').
    out.push_back(static_cast<char>(byte ^ 0x40));
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

void Fail(TError error) { throw TFailure{error}; }

}  // namespace

bool zm::IsDamage(TError error) {
  // These errors come from corrupt bytes on the line. Cancels, silence and a closed connection are
  // not in this set.
  return error == kCrc16 || error == kCrc32 || error == kTooLong || error == kBadHexDigit || error == kBadEscape;
}

TZModemHeader TZModemHeader::At(uint8_t type, uint32_t position) {
  TZModemHeader h;
  h.type = type;
  // The position is stored little-endian: 0x12345678 becomes p = {0x78, 0x56, 0x34, 0x12}, which
  // Position() reads back.
  for (int i = 0; i < 4; ++i) h.p[i] = static_cast<uint8_t>(position >> (8 * i));
  return h;
}

TZModemHeader TZModemHeader::Flags(uint8_t type, uint8_t zf0) {
  TZModemHeader h;
  h.type = type;
  // ZF0 is p[3], and the other three bytes stay zero.
  h.p[3] = zf0;
  return h;
}

void ZModemAppendHexHeader(std::string& out, const TZModemHeader& header) {
  out += "**";
  out.push_back(static_cast<char>(ZDLE));
  out.push_back('B');
  // The CRC covers the type and the four bytes as binary values, not as their hex text.
  uint16_t crc = ZModemCrc16Update(0, header.type);
  AppendHex(out, header.type);
  for (uint8_t b : header.p) {
    AppendHex(out, b);
    crc = ZModemCrc16Update(crc, b);
  }
  AppendHex(out, static_cast<uint8_t>(crc >> 8));
  AppendHex(out, static_cast<uint8_t>(crc));
  out += "\r\n";
  // The trailing XON lets a stopped line resume. A reader skips it while it looks for the next
  // ZPAD.
  out.push_back(static_cast<char>(XON));
}

void ZModemAppendBinaryHeader(std::string& out, const TZModemHeader& header, bool crc32) {
  out.push_back('*');
  out.push_back(static_cast<char>(ZDLE));
  out.push_back(crc32 ? 'C' : 'A');
  AppendEscapedByte(out, header.type);
  for (uint8_t b : header.p) AppendEscapedByte(out, b);
  if (crc32) {
    uint32_t crc = ZModemCrc32Update(0xFFFFFFFFu, header.type);
    // The CRC-32 is complemented and sent low byte first, with each byte escaped. The CRC-16 below
    // goes high byte first.
    crc = ~ZModemCrc32Update(crc, header.p, 4);
    for (int i = 0; i < 4; ++i) AppendEscapedByte(out, static_cast<uint8_t>(crc >> (8 * i)));
  } else {
    uint16_t crc = ZModemCrc16Update(0, header.type);
    crc = ZModemCrc16(header.p, 4, crc);
    AppendEscapedByte(out, static_cast<uint8_t>(crc >> 8));
    AppendEscapedByte(out, static_cast<uint8_t>(crc));
  }
}

void ZModemAppendEscaped(std::string& out, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) AppendEscapedByte(out, data[i]);
}

void ZModemAppendSubpacket(std::string& out, const uint8_t* data, size_t length, uint8_t end, bool crc32) {
  ZModemAppendEscaped(out, data, length);
  out.push_back(static_cast<char>(ZDLE));
  out.push_back(static_cast<char>(end));
  if (crc32) {
    uint32_t crc = ZModemCrc32Update(0xFFFFFFFFu, data, length);
    // The end byte is part of the checksum even though it went out after a ZDLE.
    crc = ~ZModemCrc32Update(crc, end);
    for (int i = 0; i < 4; ++i) AppendEscapedByte(out, static_cast<uint8_t>(crc >> (8 * i)));
  } else {
    const uint16_t crc = ZModemCrc16Update(ZModemCrc16(data, length), end);
    AppendEscapedByte(out, static_cast<uint8_t>(crc >> 8));
    AppendEscapedByte(out, static_cast<uint8_t>(crc));
  }
  // A receiver that stopped the line for the ZCRCW answer may go on.
  if (end == ZCRCW) out.push_back(static_cast<char>(XON));
}

void ZModemAppendCancel(std::string& out) {
  // Eight ZDLEs are more than the five in a row that a reader takes as a cancel.
  out.append(8, static_cast<char>(ZDLE));
  out.append(8, '\b');
}

int TZModemReader::ReadEscaped() {
  for (;;) {
    uint8_t c = source.NextByte();
    // Unescaped XON, XOFF and their high-bit forms are dropped, so a line in between may insert
    // them anywhere.
    if (c == XON || c == 0x13 || c == 0x91 || c == 0x93) continue;  // flow control of a line in between
    if (c != ZDLE) return c;
    c = source.NextByte();
    // ZDLE is also CAN: five of them in a row cancel.
    for (int cans = 1; c == ZDLE; c = source.NextByte())
      if (++cans >= 5) Fail(kPeerCancelled);
    // At this point c is the first byte after the run of ZDLEs. A run of five fails before
    // reaching here.
    switch (c) {
      case ZCRCE: case ZCRCG: case ZCRCQ: case ZCRCW:
        return kEndFlag | c;
      case 'l':
        // The bytes 'l' and 'm' stand for 0x7F and 0xFF, whose XOR forms would fail the check
        // below.
        return 0x7F;
      case 'm':
        return 0xFF;
      case XON: case 0x13: case 0x91: case 0x93:
        continue;
      default:
        // Only 0x40-0x5F and 0xC0-0xDF are valid escapes. For example, 'Q' decodes to 0x11.
        if ((c & 0x60) != 0x40) Fail(kBadEscape);
        return c ^ 0x40;
    }
  }
}

uint8_t TZModemReader::ReadEscapedByte() {
  const int c = ReadEscaped();
  // A subpacket end inside a header or a CRC counts as damage.
  if (c & kEndFlag) Fail(kBadEscape);
  return static_cast<uint8_t>(c);
}

uint8_t TZModemReader::ReadHexByte() {
  int value = 0;
  for (int i = 0; i < 2; ++i) {
    const uint8_t c = source.NextByte();
    int digit;
    // Only lowercase digits are accepted, matching what AppendHex writes, so 'A' fails.
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else Fail(kBadHexDigit);
    value = value << 4 | digit;
  }
  return static_cast<uint8_t>(value);
}

void TZModemReader::ReadBinaryHeader(TZModemHeader& header, bool crc32) {
  header.type = ReadEscapedByte();
  for (uint8_t& b : header.p) b = ReadEscapedByte();
  if (crc32) {
    uint32_t crc = ZModemCrc32Update(0xFFFFFFFFu, header.type);
    crc = ZModemCrc32Update(crc, header.p, 4);
    uint32_t sent = 0;
    for (int i = 0; i < 4; ++i) sent |= static_cast<uint32_t>(ReadEscapedByte()) << (8 * i);
    if (sent != ~crc) Fail(kCrc32);
  } else {
    uint16_t crc = ZModemCrc16(header.p, 4, ZModemCrc16Update(0, header.type));
    const uint16_t sent = static_cast<uint16_t>(ReadEscapedByte() << 8);
    // The CRC arrives high byte first, the same order the writer uses.
    if ((sent | ReadEscapedByte()) != crc) Fail(kCrc16);
  }
}

void TZModemReader::ReadHexHeader(TZModemHeader& header) {
  header.type = ReadHexByte();
  for (uint8_t& b : header.p) b = ReadHexByte();
  const uint16_t crc = ZModemCrc16(header.p, 4, ZModemCrc16Update(0, header.type));
  const uint16_t sent = static_cast<uint16_t>(ReadHexByte() << 8);
  if ((sent | ReadHexByte()) != crc) Fail(kCrc16);
  // ReadSubpacket reads this flag so it can skip the CR LF that follows a hex header.
  after_hex = true;
}

TZModemHeader TZModemReader::ReadHeader() {
  after_hex = false;
  int cans = 0;
  uint8_t c = source.NextByte();
  for (;;) {
    if (c != ZPAD) {
      // Runs of ZDLE between headers count as cancels, and any other byte resets the count.
      cans = c == ZDLE ? cans + 1 : 0;
      if (cans >= 5) Fail(kPeerCancelled);
      c = source.NextByte();
      continue;
    }
    cans = 0;
    int pads = 0;
    while (c == ZPAD) {
      ++pads;
      c = source.NextByte();
    }
    // If the pads are not followed by ZDLE, scanning resumes with the byte that ended the run.
    if (c != ZDLE) continue;
    c = source.NextByte();
    TZModemHeader header;
    if (c == 'A' || c == 'C') {
      header.format = static_cast<char>(c);
      ReadBinaryHeader(header, c == 'C');
      return header;
    }
    // A hex header needs at least two pads, as ZModemAppendHexHeader writes "**". A binary header
    // needs only one.
    if (c == 'B' && pads >= 2) {
      header.format = 'B';
      ReadHexHeader(header);
      return header;
    }
  }
}

uint8_t TZModemReader::ReadSubpacket(bool crc32, std::vector<uint8_t>& data) {
  data.clear();
  // The line end of a hex header comes before its subpacket.
  bool line_end = after_hex;
  after_hex = false;
  for (;;) {
    const int c = ReadEscaped();
    // CR or LF, with or without the high bit, is skipped only right after a hex header and before
    // any data byte.
    if (line_end && data.empty() && ((c & 0x7F) == '\r' || (c & 0x7F) == '\n')) continue;
    line_end = false;
    if (!(c & kEndFlag)) {
      // The check comes before the push, so exactly kMaxSubpacket bytes are accepted and one more
      // fails.
      if (data.size() >= kMaxSubpacket) Fail(kTooLong);
      data.push_back(static_cast<uint8_t>(c));
      continue;
    }
    const uint8_t end = static_cast<uint8_t>(c);
    if (crc32) {
      uint32_t crc = ZModemCrc32Update(0xFFFFFFFFu, data.data(), data.size());
      crc = ZModemCrc32Update(crc, end);
      uint32_t sent = 0;
      for (int i = 0; i < 4; ++i) sent |= static_cast<uint32_t>(ReadEscapedByte()) << (8 * i);
      if (sent != ~crc) Fail(kCrc32);
    } else {
      const uint16_t crc = ZModemCrc16Update(ZModemCrc16(data.data(), data.size()), end);
      const uint16_t sent = static_cast<uint16_t>(ReadEscapedByte() << 8);
      if ((sent | ReadEscapedByte()) != crc) Fail(kCrc16);
    }
    // The caller tells from the end byte whether more subpackets follow and whether an
    // acknowledgement is due.
    return end;
  }
}

}  // namespace talvine
