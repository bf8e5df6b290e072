// ZModem frames: the checksums, the headers as lrzsz writes them, escaping
// of every byte value, and what damage and cancels look like to the reader;
// the names a received file may take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zmodem/zmodem_crc.h"
#include "zmodem/zmodem_file.h"
#include "zmodem/zmodem_frame.h"

namespace talvine::test {
namespace {

// Throws kClosed once the string is used up, so a reader that wants more bytes than a test gives
// fails at once instead of waiting.
class StringSource : public TZModemByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes(std::move(bytes)) {}
  uint8_t NextByte() override {
    if (at >= bytes.size()) throw zm::TFailure{zm::kClosed};
    return static_cast<uint8_t>(bytes[at++]);
  }
  std::string bytes;
  size_t at = 0;
};

// A read that returns normally yields a value-initialised TError, so a test sees that no failure
// was raised.
zm::TError ErrorOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const zm::TFailure& failure) {
    return failure.error;
  }
  return zm::TError{};
}

TEST(ZModemCrc, CheckValuesOfBothChecksums) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
  EXPECT_EQ(ZModemCrc16(bytes, check.size()), 0x31C3);
  // CRC-32 starts from all ones and its result is inverted to meet the standard check value;
  // CRC-16 has no such steps.
  EXPECT_EQ(~ZModemCrc32Update(0xFFFFFFFFu, bytes, check.size()), 0xCBF43926u);
}

TEST(ZModemFrame, HexHeadersAreThoseOfLrzsz) {
  std::string out;
  ZModemAppendHexHeader(out, TZModemHeader::Flags(zm::ZRINIT, 0x23));
  // As the expected string shows, the header is "**", ZDLE and 'B', then the type 01, the four
  // bytes 00000023 and the CRC as hex digits, closed by CR LF and XON.
  EXPECT_EQ(out, "**\x18" "B0100000023be50\r\n\x11");
  out.clear();
  ZModemAppendHexHeader(out, TZModemHeader::At(zm::ZRQINIT, 0));
  EXPECT_EQ(out, "**\x18" "B00000000000000\r\n\x11");
}

TEST(ZModemFrame, HeadersReadBackInEveryFormat) {
  const TZModemHeader sent = TZModemHeader::At(zm::ZDATA, 0x18119193);  // bytes that must be escaped
  for (char format : {'A', 'B', 'C'}) {
    // A '*' followed by ZDLE but not by a header start must be skipped, not taken as a broken
    // header.
    std::string out = "noise*\x18";  // a false start first
    // 'B' is the hex form; the binary forms use CRC-32 only for 'C', so 'A' checks the CRC-16
    // binary path.
    if (format == 'B') ZModemAppendHexHeader(out, sent);
    else ZModemAppendBinaryHeader(out, sent, format == 'C');
    StringSource source(out);
    TZModemReader reader(source);
    const TZModemHeader got = reader.ReadHeader();
    EXPECT_EQ(got.format, format);
    EXPECT_EQ(got.type, zm::ZDATA);
    EXPECT_EQ(got.Position(), 0x18119193u);
  }
}

TEST(ZModemFrame, SubpacketsCarryEveryByteValue) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  for (bool crc32 : {false, true}) {
    std::string out;
    ZModemAppendSubpacket(out, all.data(), all.size(), zm::ZCRCG, crc32);
    // Two subpackets back to back check that the reader stops exactly at the first frame end and
    // returns its type.
    ZModemAppendSubpacket(out, all.data(), 10, zm::ZCRCE, crc32);
    // No control character crosses the line unescaped.
    for (unsigned char c : out) EXPECT_FALSE((c & 0x60) == 0 && c != zm::ZDLE) << int(c);
    StringSource source(out);
    TZModemReader reader(source);
    std::vector<uint8_t> data;
    EXPECT_EQ(reader.ReadSubpacket(crc32, data), zm::ZCRCG);
    EXPECT_EQ(data, all);
    EXPECT_EQ(reader.ReadSubpacket(crc32, data), zm::ZCRCE);
    EXPECT_EQ(data, std::vector<uint8_t>(all.begin(), all.begin() + 10));
  }
}

TEST(ZModemFrame, DamageAndCancelsAreTold) {
  const uint8_t data[4] = {'a', 'b', 'c', 'd'};
  std::string crc16, crc32, hex, binary;
  ZModemAppendSubpacket(crc16, data, 4, zm::ZCRCW, false);
  ZModemAppendSubpacket(crc32, data, 4, zm::ZCRCW, true);
  ZModemAppendHexHeader(hex, TZModemHeader::At(zm::ZRPOS, 1000));
  ZModemAppendBinaryHeader(binary, TZModemHeader::At(zm::ZRPOS, 1000), true);
  // Changing a data byte leaves the framing valid, so the CRC check is the only thing that can
  // catch it.
  crc16[1] = 'x';
  crc32[2] = 'x';
  std::string upper = hex;
  // Offsets 4 and 5 hold the type digits; an upper-case 'A' is refused as a digit before any CRC
  // is checked.
  upper[5] = 'A';
  std::string bad_hex = hex;
  // '9' is a valid digit in the first position field, so only the CRC tells the damage.
  bad_hex[6] = '9';
  binary[4] ^= 1;
  std::vector<uint8_t> got;
  const auto subpacket = [&](const std::string& bytes, bool c32) {
    return ErrorOf([&] {
      StringSource source(bytes);
      TZModemReader(source).ReadSubpacket(c32, got);
    });
  };
  const auto header = [&](const std::string& bytes) {
    return ErrorOf([&] {
      StringSource source(bytes);
      TZModemReader(source).ReadHeader();
    });
  };
  EXPECT_EQ(subpacket(crc16, false), zm::kCrc16);
  EXPECT_EQ(subpacket(crc32, true), zm::kCrc32);
  // Data with no frame end runs past the reader's limit instead of growing without bound.
  EXPECT_EQ(subpacket(std::string(9000, 'a'), false), zm::kTooLong);
  EXPECT_EQ(subpacket("ab\x18" "z", false), zm::kBadEscape);
  // Five ZDLE bytes in a row are a cancel, even when they come in the middle of subpacket data.
  EXPECT_EQ(subpacket("ab\x18\x18\x18\x18\x18", false), zm::kPeerCancelled);
  EXPECT_EQ(header(upper), zm::kBadHexDigit);
  EXPECT_EQ(header(bad_hex), zm::kCrc16);
  EXPECT_EQ(header(binary), zm::kCrc32);
  // Header reading also spots the cancel in leading text, with or without the trailing backspaces.
  EXPECT_EQ(header("text\x18\x18\x18\x18\x18\b\b\b\b\b"), zm::kPeerCancelled);
}

TEST(ZModemFile, OnlyPlainVisibleNamesAreTaken) {
  for (const char* refused : {"", ".", "..", "../evil", "/etc/passwd", "a/b", "dir/", ".bashrc", "..hidden"})
    EXPECT_FALSE(CZModemFile::IsSafeName(refused)) << refused;
  EXPECT_FALSE(CZModemFile::IsSafeName(std::string("a\0b", 3)));
  // Only a leading dot hides a name, so "x.." is taken while ".bashrc" and "..hidden" are refused.
  for (const char* taken : {"notes.txt", "a b", "x..", "Talvine.ini"}) EXPECT_TRUE(CZModemFile::IsSafeName(taken)) << taken;
}

// A received file never replaces one that is there: it takes the first
// free name after its own.
TEST(ZModemFile, ReceivedFileTakesTheFirstFreeName) {
  // The process id in the name keeps parallel test runs from sharing the directory.
  const auto dir = std::filesystem::temp_directory_path() / ("talvine-zmodem-names-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto read = [](const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  };
  std::ofstream(dir / "a.txt") << "first";
  std::ofstream(dir / "a.txt.1") << "second";
  // "a.txt" and "a.txt.1" exist, so the first file takes ".2", and the next one takes ".3" because
  // ".2" is now taken.
  for (const char* expected : {"a.txt.2", "a.txt.3"}) {
    CZModemFile file;
    file.Create(dir.string(), "a.txt");
    file.Write(0, reinterpret_cast<const uint8_t*>("new"), 3);
    file.Commit(3);
    EXPECT_EQ(file.Path(), (dir / expected).string());
    EXPECT_EQ(read(dir / expected), "new");
  }
  EXPECT_EQ(read(dir / "a.txt"), "first");
  EXPECT_EQ(read(dir / "a.txt.1"), "second");
  // No partial file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 4);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talvine::test
