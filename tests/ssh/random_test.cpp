/*
 * Exercises the random source: 32-bit draws that rarely repeat, byte fills that reach the tail of
 * an odd-length buffer, and draws from four threads after RandomStir.
 */
#include "crypto/random.h"

#include <set>
#include <thread>

#include "ssh_test_support.h"

namespace talvine {
namespace {

TEST(Random, DrawsDifferAndFillEveryByte) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 1000; i++) seen.insert(RandomUint32());
  // Allows at most 10 repeats among 1000 draws.
  EXPECT_GT(seen.size(), 990u);

  // An odd length: the tail is filled too.
  std::vector<uint8_t> a(4099, 0), b(4099, 0);
  RandomBytes(a.data(), a.size());
  RandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);
  int zeros = 0;
  for (uint8_t v : a) zeros += v == 0;
  // About 16 zeros are expected in 4099 random bytes, so fewer than 64 shows the buffer was
  // filled.
  EXPECT_LT(zeros, 64);
}

TEST(Random, ConcurrentDrawsAfterRestir) {
  RandomStir();
  std::vector<std::thread> threads;
  std::vector<std::set<uint32_t>> results(4);
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; i++) results[t].insert(RandomUint32());
    });
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (const auto& r : results) all.insert(r.begin(), r.end());
  // 8000 draws from four threads, with at most 10 repeats across all of them.
  EXPECT_GT(all.size(), 7990u);
}

}  // namespace
}  // namespace talvine
