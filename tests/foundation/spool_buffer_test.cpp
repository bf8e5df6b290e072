// The spool keeps order whatever part of it waits in memory or in its file.
#include "foundation/spool_buffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace talvine {
namespace {

TEST(SpoolBuffer, KeepsOrderAcrossMemoryAndFile) {
  // kNoSpill never spills, so the memory bound checked after each step leaves it out.
  for (size_t limit : {size_t{0}, size_t{7}, size_t{65536}, TSpoolBuffer::kNoSpill}) {
    TSpoolBuffer spool(limit);
    // Seeding from the limit makes each run repeat the same steps.
    std::mt19937 random(static_cast<unsigned>(limit));
    std::string model;  // what went in and has not come out yet
    uint8_t next = 0;
    std::vector<uint8_t> out(300000);
    for (int step = 0; step < 400; ++step) {
      if (random() % 3 != 0) {
        std::vector<uint8_t> in(random() % 200000);
        // Bytes count up and wrap at 256, so neighbouring bytes differ and a piece out of order
        // shows in the comparison.
        for (uint8_t& b : in) b = next++;
        spool.Append(in.data(), in.size());
        model.append(in.begin(), in.end());
      } else {
        // Take can return fewer bytes than asked when the spool holds less; only those n are
        // compared with the front of the model.
        const size_t n = spool.Take(out.data(), random() % out.size());
        ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<ptrdiff_t>(n)), model.substr(0, n))
            << "limit " << limit << " step " << step;
        model.erase(0, n);
      }
      ASSERT_EQ(spool.Size(), model.size());
      // Memory stays within the limit or one kChunk, whichever is larger, so limits 0 and 7 may
      // still hold a chunk.
      if (limit != TSpoolBuffer::kNoSpill) EXPECT_LE(spool.MemoryBytes(), std::max(limit, TSpoolBuffer::kChunk));
    }
    const size_t n = spool.Take(out.data(), out.size());
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<ptrdiff_t>(n)), model.substr(0, n));
  }
}

TEST(SpoolBuffer, ClearDropsEverything) {
  TSpoolBuffer spool(4);
  const uint8_t bytes[] = "0123456789";
  spool.Append(bytes, 10);
  // After Clear, later appends start from nothing, so only "56789" comes out.
  spool.Clear();
  EXPECT_TRUE(spool.Empty());
  spool.Append(bytes + 5, 5);
  uint8_t out[16] = {};
  EXPECT_EQ(spool.Take(out, sizeof out), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "56789");
}

}  // namespace
}  // namespace talvine
