// SFTP packets as they arrive from a server: cut out of a stream however
// it is split, "debug:" text skipped only before VERSION, lengths and
// counts checked before anything is allocated or read.
#include <gtest/gtest.h>

#include <string>

#include "foundation/exception.h"
#include "transfer/sftp_packet.h"

namespace {

using namespace talvine;

// SSH's big-endian 32-bit form: 7 becomes the bytes 00 00 00 07, and each shift is cast to char so
// only its low byte is kept.
std::string Uint32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// An SSH string is its length as a 32-bit prefix and then the bytes, with no terminator:
// String("abc") is 00 00 00 03 followed by a, b, c.
std::string String(const std::string& s) { return Uint32(static_cast<uint32_t>(s.size())) + s; }
// The length counts the type byte as well as the body, so an 8-byte body gets the length 9.
std::string Packet(uint8_t type, const std::string& body) {
  return Uint32(static_cast<uint32_t>(body.size() + 1)) + static_cast<char>(type) + body;
}

// The bytes are copied into the room Space offers, and only Commit makes them visible to Next;
// exactly bytes.size() is asked for, so the copy stays inside that room.
void Feed(TSftpPacketReader& reader, const std::string& bytes) {
  std::copy(bytes.begin(), bytes.end(), reader.Space(bytes.size()));
  reader.Commit(bytes.size());
}

// The packet bodies (type byte and payload) the reader hands out.
std::vector<std::string> Drain(TSftpPacketReader& reader, bool beforeVersion) {
  std::vector<std::string> out;
  SshBuffer packet;
  // Next returns false while no whole packet is buffered, so a partial packet stays in the reader
  // until a later Feed completes it.
  while (reader.Next(packet, beforeVersion))
    out.emplace_back(reinterpret_cast<const char*>(packet.Data()), packet.Length());
  return out;
}

TEST(SftpPacketReader, PacketsComeWholeHoweverTheStreamIsSplit) {
  // A STATUS with id 7 and code 0 (13 bytes framed: 4 length, 1 type, 8 body), then a DATA with id
  // 8 and "abc" (16 bytes), 29 bytes in all.
  const std::string stream = Packet(sftp::kStatus, Uint32(7) + Uint32(0)) + Packet(sftp::kData, Uint32(8) + String("abc"));
  // Pieces of 1, 3 and 5 bytes cut lengths, type bytes and bodies at different places; the whole
  // stream as one piece checks that two packets come out of a single feed.
  for (size_t piece : {size_t(1), size_t(3), size_t(5), stream.size()}) {
    TSftpPacketReader reader;
    std::vector<std::string> got;
    for (size_t at = 0; at < stream.size(); at += piece) {
      Feed(reader, stream.substr(at, piece));
      // Drained after every piece, as bytes would be handled when they arrive.
      for (auto& p : Drain(reader, false)) got.push_back(p);
    }
    ASSERT_EQ(got.size(), 2u) << piece;
    EXPECT_EQ(got[0][0], static_cast<char>(sftp::kStatus));
    // The reader hands out the type byte and the payload without the 4-byte length.
    EXPECT_EQ(got[1], static_cast<char>(sftp::kData) + Uint32(8) + String("abc"));
  }
}

TEST(SftpPacketReader, DebugTextIsSkippedOnlyBeforeTheVersion) {
  const std::string version = Packet(sftp::kVersion, Uint32(3));
  // The line and the packet that came with it in the same read.
  TSftpPacketReader before;
  Feed(before, "debug: one\ndebug: two\n" + version);
  // substr(4) drops the length prefix, which is the form Drain returns.
  EXPECT_EQ(Drain(before, true), std::vector<std::string>{version.substr(4)});
  // A line still arriving is waited for, not taken for a length.
  TSftpPacketReader partial;
  // Four bytes are enough for a length, but before the version they may still be the start of a
  // debug line, so nothing is handed out yet.
  Feed(partial, "debu");
  EXPECT_TRUE(Drain(partial, true).empty());
  Feed(partial, "g: slow\n" + version);
  EXPECT_EQ(Drain(partial, true), std::vector<std::string>{version.substr(4)});
  // After the version the same bytes are a (far too long) packet length.
  TSftpPacketReader after;
  Feed(after, "debug: late\n" + version);
  EXPECT_THROW(Drain(after, false), TException);
}

TEST(SftpPacketReader, ImpossibleLengthsFailBeforeTheBodyArrives) {
  // Zero cannot hold even the type byte, kMaxPacket + 1 is one over the limit, and 0xFFFFFFFF is
  // the largest value; only one body byte follows, so each throw must come from the length alone.
  for (uint32_t length : {0u, sftp::kMaxPacket + 1, 0xFFFFFFFFu}) {
    TSftpPacketReader reader;
    Feed(reader, Uint32(length) + "x");
    EXPECT_THROW(Drain(reader, false), TException) << length;
  }
  TSftpPacketReader largest;
  // The limit itself is allowed: a packet of exactly kMaxPacket bytes comes out whole.
  Feed(largest, Uint32(sftp::kMaxPacket) + std::string(sftp::kMaxPacket, 'x'));
  EXPECT_EQ(Drain(largest, false).size(), 1u);
}

// The flags word and then the fields those flags select.
std::string Attributes(uint32_t flags, const std::string& fields) { return Uint32(flags) + fields; }

TEST(SftpNames, EntriesWithTheirAttributes) {
  // Count 4: "." with no attributes, "dir" with only permissions (flag 0x4), "big" with flags 0xF
  // (size as the halves 1 and 0x40000000, giving 0x140000000, then ids 1 and 2, permissions, times
  // 5 and 6), and "link" with permissions and one extended name and value (0x80000000).
  const std::string body =
      Uint32(4) + String(".") + String("") + Attributes(0, "") +
      String("dir") + String("drwxr-xr-x") + Attributes(0x4, Uint32(040755)) +
      String("big") + String("-rw-r--r--") +
      Attributes(0xF, Uint32(1) + Uint32(0x40000000) + Uint32(1) + Uint32(2) + Uint32(0100644) + Uint32(5) + Uint32(6)) +
      String("link") + String("l") + Attributes(0x80000004, Uint32(0120777) + Uint32(1) + String("k") + String("v"));
  SshBuffer in;
  in.Append(body.data(), body.size());
  const std::vector<TSftpName> names = ReadSftpNames(in);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0].name, ".");
  EXPECT_TRUE(names[1].attributes.IsDirectory());
  EXPECT_EQ(names[1].attributes.permissions & 0777, 0755u);
  EXPECT_FALSE(names[2].attributes.IsDirectory());
  EXPECT_EQ(names[2].attributes.size, 0x140000000ull) << "sizes are 64-bit";
  EXPECT_EQ(names[2].attributes.modified, 6u);
  EXPECT_TRUE(names[3].attributes.IsLink());
  // Every byte, the extended pair included, has been consumed.
  EXPECT_EQ(in.Length(), 0u);
}

TEST(SftpNames, CountsLargerThanTheDataAreRefused) {
  // The body holds one entry, so any larger count must fail, from 2 up to one that would ask for
  // an enormous allocation.
  for (uint32_t count : {2u, 1000u, 0xFFFFFFFFu}) {
    const std::string body = Uint32(count) + String("a") + String("a") + Attributes(0, "");
    SshBuffer in;
    in.Append(body.data(), body.size());
    EXPECT_THROW(ReadSftpNames(in), TException) << count;
  }
  // The extended count announces 0x10000000 pairs and none follow.
  const std::string extended = Attributes(0x80000000, Uint32(0x10000000));
  SshBuffer in;
  in.Append(extended.data(), extended.size());
  EXPECT_THROW(ReadSftpAttributes(in), TException);
}

TEST(SftpStatus, TheMessageIsOptional) {
  SshBuffer withText, bare;
  // Code 4 with a message and a language tag, and code 1 with nothing after the code.
  const std::string a = Uint32(4) + String("disk full") + String("en"), b = Uint32(1);
  withText.Append(a.data(), a.size());
  bare.Append(b.data(), b.size());
  const TSftpStatus s1 = ReadSftpStatus(withText), s2 = ReadSftpStatus(bare);
  EXPECT_EQ(s1.code, 4u);
  EXPECT_EQ(s1.message, "disk full");
  EXPECT_EQ(s2.code, 1u);
  EXPECT_EQ(s2.message, "");
}

}  // namespace
