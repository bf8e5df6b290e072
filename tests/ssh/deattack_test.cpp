#include "ssh/deattack.h"

#include <cstring>

#include "packet_fixture.h"
#include "ssh/crc32.h"

namespace talvine {
namespace {

using test::AsRaised;
using test::PacketPeer;
using test::RaisedText;

TEST(Ssh1Crc32, KnownValue) {
  // zlib's CRC-32 without its pre- and post-inversion:
  //   python3 -c "import zlib; print(hex(zlib.crc32(b'123456789', 0xffffffff) ^ 0xffffffff))"
  EXPECT_EQ(SshCrc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x2dfd2d88u);
  EXPECT_EQ(SshCrc32(nullptr, 0), 0u);
}

// The published check, restated: the CRC over the pattern of blocks equal
// to one block. It is linear, so a set of matches cancels exactly when the
// contributions of its single matches XOR to zero.
uint32_t PatternCrc(const std::vector<size_t>& matches, size_t blocks) {
  auto step = [](uint32_t crc, uint32_t word) {
    word ^= crc;
    const uint8_t b[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    return SshCrc32(b, 4);
  };
  uint32_t crc = 0;
  for (size_t j = 0; j < blocks; j++) {
    bool match = std::find(matches.begin(), matches.end(), j) != matches.end();
    crc = step(step(crc, match ? 1 : 0), 0);
  }
  return crc;
}

// Gaussian elimination over GF(2): a set of block positions whose repeated
// block makes the check cancel (more than 32 vectors always hold one).
std::vector<size_t> CancellingPositions(size_t blocks) {
  struct Row {
    uint32_t value;
    std::vector<size_t> positions;
  };
  std::vector<Row> basis;
  for (size_t j = 0; j < blocks; j++) {
    Row row{PatternCrc({j}, blocks), {j}};
    for (const auto& b : basis) {
      if ((row.value ^ b.value) < row.value) {
        row.value ^= b.value;
        for (size_t p : b.positions) {
          auto it = std::find(row.positions.begin(), row.positions.end(), p);
          if (it == row.positions.end())
            row.positions.push_back(p);
          else
            row.positions.erase(it);
        }
      }
    }
    if (row.value == 0) return row.positions;
    basis.push_back(row);
    std::sort(basis.begin(), basis.end(), [](const Row& a, const Row& b) { return a.value > b.value; });
  }
  return {};
}

std::vector<uint8_t> Blocks(size_t count, const std::vector<size_t>& repeated) {
  std::vector<uint8_t> data(count * 8);
  for (size_t j = 0; j < count; j++) {
    uint8_t* block = data.data() + j * 8;
    bool same = std::find(repeated.begin(), repeated.end(), j) != repeated.end();
    // Distinct blocks carry their number in front.
    PokeUint32(block, same ? 0xA5A5A5A5 : uint32_t(j));
    for (int k = 4; k < 8; k++) block[k] = same ? 0xA5 : uint8_t(k * 13);
  }
  return data;
}

TEST(AttackDetector, CancellingRepeatsAreAnAttackOthersAreNot) {
  const size_t blocks = 48;
  auto positions = CancellingPositions(blocks);
  ASSERT_GE(positions.size(), 2u);
  ASSERT_EQ(PatternCrc(positions, blocks), 0u);
  SshAttackDetector detector;
  auto attack = Blocks(blocks, positions);
  EXPECT_EQ(detector.Detect(attack.data(), attack.size()), SshAttackDetector::kAttack);

  // The same block twice, not cancelling: an ordinary coincidence.
  std::vector<size_t> two(positions.begin(), positions.begin() + 2);
  ASSERT_NE(PatternCrc(two, blocks), 0u);
  auto harmless = Blocks(blocks, two);
  EXPECT_EQ(detector.Detect(harmless.data(), harmless.size()), SshAttackDetector::kClean);
  auto distinct = Blocks(blocks, {});
  EXPECT_EQ(detector.Detect(distinct.data(), distinct.size()), SshAttackDetector::kClean);

  // Seven blocks or fewer are compared pairwise.
  auto shortRepeat = Blocks(6, {1, 4});
  EXPECT_EQ(detector.Detect(shortRepeat.data(), shortRepeat.size()),
            PatternCrc({1, 4}, 6) == 0 ? SshAttackDetector::kAttack : SshAttackDetector::kClean);
}

TEST(AttackDetector, TableGrowsByFourAndNeverShrinks) {
  SshAttackDetector detector;
  auto small = Blocks(100, {});
  detector.Detect(small.data(), small.size());
  EXPECT_EQ(detector.TableSize(), 4096u);
  auto large = Blocks(32768, {});
  detector.Detect(large.data(), large.size());
  EXPECT_EQ(detector.TableSize(), 65536u);
  detector.Detect(small.data(), small.size());
  EXPECT_EQ(detector.TableSize(), 65536u);
}

// A packet of one block repeated, or of blocks whose hashes all collide,
// would cost the published method seconds of CPU; it is cut short instead.
TEST(AttackDetector, FloodsOfRepeatsOrCollisionsAreCutShort) {
  SshAttackDetector detector;
  std::vector<uint8_t> repeats(SshAttackDetector::kMaxLength, 0x5A);
  EXPECT_EQ(detector.Detect(repeats.data(), repeats.size()), SshAttackDetector::kTooManyCollisions);
  // Same first four bytes (one hash), different tails.
  std::vector<uint8_t> collisions(SshAttackDetector::kMaxLength, 0);
  for (size_t j = 0; j < collisions.size() / 8; j++) PokeUint32(collisions.data() + j * 8 + 4, uint32_t(j));
  EXPECT_EQ(detector.Detect(collisions.data(), collisions.size()), SshAttackDetector::kTooManyCollisions);
}

// An encrypted SSH1 packet carrying the pattern, or a flood of repeats,
// ends the connection before it is decrypted.
TEST(AttackDetector, PacketLayerEndsTheConnection) {
  const size_t blocks = 48;
  struct Case {
    std::vector<uint8_t> body;
    const char* expected;
  } cases[] = {
      {Blocks(blocks, CancellingPositions(blocks)), "crc32 compensation attack: network attack detected"},
      {std::vector<uint8_t>(SshAttackDetector::kMaxLength, 0x5A), "deattack denial of service detected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    PacketPeer server(false);
    uint8_t key[32] = {1, 2, 3};
    server.layer.SetSsh1SessionKey(key, 32, 3);
    uint8_t length[4];
    PokeUint32(length, uint32_t(c.body.size() - 4));  // padded to exactly the body
    server.stream.toRead.assign(reinterpret_cast<char*>(length), 4);
    server.stream.toRead.append(reinterpret_cast<const char*>(c.body.data()), c.body.size());
    server.stream.chunk = c.body.size() + 4;
    EXPECT_EQ(RaisedText([&] { server.layer.ReadPacket(); }), AsRaised(c.expected));
  }
}

}  // namespace
}  // namespace talvine
