/*
 * Tests SshCompression with a sender set up by InitSend(level) and a receiver set up by
 * InitReceive(). Each message is compressed and then uncompressed on its own. The tests cover
 * empty input, round trips of mixed messages, and refused levels. They also check that garbage
 * input, or input that inflates to an oversized result, raises an error instead of growing without
 * bound.
 */
#include "ssh/compress.h"

#include <zlib.h>

#include "crypto/random.h"
#include "foundation/messages.h"
#include "ssh/ssh_buffer.h"
#include "ssh_test_support.h"

namespace talvine {
namespace {

using test::AsRaised;
using test::RaisedText;

// Copies the buffer's bytes into a std::string, so EXPECT_EQ compares the whole content, zero
// bytes included, against the random message.
std::string Text(const SshBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Length()); }

TEST(Compression, EmptyInputProducesNothing) {
  SshCompression z;
  z.InitSend(6);
  SshBuffer out;
  z.Compress(nullptr, 0, out);
  EXPECT_EQ(out.Length(), 0u);
}

// Each message is flushed on its own, so the peer can inflate it alone;
// a large one leaves in several chunks without losing any.
TEST(Compression, MessagesRoundTripOneByOne) {
  SshCompression sender, receiver;
  sender.InitSend(9);
  receiver.InitReceive();
  std::vector<uint8_t> random(100 * 1024);
  RandomBytes(random.data(), random.size());
  std::string messages[] = {"hello", std::string(random.begin(), random.end()), std::string(5000, 'a'), "x"};
  for (const auto& m : messages) {
    SshBuffer packed, unpacked;
    sender.Compress(reinterpret_cast<const uint8_t*>(m.data()), m.size(), packed);
    if (m.size() == random.size()) {
      // Random bytes barely compress, so the 102400-byte message must give more than 8192 bytes; a
      // shorter result would mean output was dropped.
      EXPECT_GT(packed.Length(), 4096u * 2);
    }
    receiver.Uncompress(packed.Data(), packed.Length(), unpacked);
    EXPECT_EQ(Text(unpacked), m);
  }
}

TEST(Compression, LevelsOutsideOneToNineAreRefused) {
  SshCompression z;
  // 0 and 10 lie just outside 1..9. -1, which zlib would take as its default level, is refused as
  // well.
  for (int level : {0, 10, -1}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(RaisedText([&] { z.InitSend(level); }), AsRaised(FORMAT_MSG(COMPRESS_ERROR_BAD_LEVEL, level)));
  }
}

TEST(Compression, GarbageAndBombsFailInsteadOfExhaustingMemory) {
  SshCompression z;
  z.InitReceive();
  SshBuffer out;
  const uint8_t garbage[] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02};
  EXPECT_EQ(RaisedText([&] { z.Uncompress(garbage, sizeof garbage, out); }),
            AsRaised(FORMAT_MSG(COMPRESS_ERROR_INFLATE_ERROR, Z_DATA_ERROR)));

  // A few KB that inflate far beyond any packet.
  SshCompression sender, receiver;
  sender.InitSend(9);
  receiver.InitReceive();
  // 8 MiB of zeros deflates to under 64 KiB, as checked below, yet the receiver must stop rather
  // than inflate all of it. It reports the same Z_DATA_ERROR code as for garbage.
  std::vector<uint8_t> zeros(8 * 1024 * 1024);
  SshBuffer packed;
  sender.Compress(zeros.data(), zeros.size(), packed);
  EXPECT_LT(packed.Length(), 64u * 1024);
  SshBuffer unpacked;
  EXPECT_EQ(RaisedText([&] { receiver.Uncompress(packed.Data(), packed.Length(), unpacked); }),
            AsRaised(FORMAT_MSG(COMPRESS_ERROR_INFLATE_ERROR, Z_DATA_ERROR)));
}

}  // namespace
}  // namespace talvine
