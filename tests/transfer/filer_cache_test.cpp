// The listing cache: one remote listing per directory, subtrees dropped
// with their directory.
#include <gtest/gtest.h>

#include "transfer/filer.h"

namespace {

// Every transfer operation is stubbed, and the filer counts how often ListRemote runs, so the test
// can tell a remote listing from one served by the cache.
class TCountingFiler : public talvine::TFiler {
 public:
  TCountingFiler() : TFiler(talvine::THostConfig(), nullptr) {}
  void Abort() override {}
  void MakeDirectory(const std::string&, bool) override {}
  std::string ChangeDirectory(const std::string&) override { return currentDirectory; }
  // Open sets the current directory to "/a", the one InvalidateCurrent acts on below.
  void Open() override { currentDirectory = "/a"; }
  void Get(const std::string&, const std::string&) override {}
  void Put(const std::string&, const std::string&, uint32_t) override {}
  void Remove(const std::string&) override {}
  int listings = 0;

 protected:
  // Each listing holds one entry named after the path, so list[0].name shows which path was
  // listed.
  void ListRemote(talvine::TFileList& out, const std::string& path) override {
    ++listings;
    talvine::TFileEntry entry;
    entry.name = path;
    out.push_back(entry);
  }
};

TEST(FilerCache, ListsEachDirectoryOnceUntilInvalidated) {
  TCountingFiler filer;
  filer.Open();
  talvine::TFileList list;
  filer.List(list, "/a");
  // The second List of "/a" must come from the cache: listings stays at 1.
  filer.List(list, "/a");
  EXPECT_EQ(filer.listings, 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "/a");
  for (const char* path : {"/a/b", "/a/b/c", "/x/abc", "/y"}) filer.List(list, path);
  // The current directory is "/a". The checks expect "/a", "/a/b", "/a/b/c" and "/x/abc" to be
  // gone after this call, and "/y" to stay cached.
  filer.InvalidateCurrent();
  EXPECT_FALSE(filer.IsCached("/a"));
  EXPECT_FALSE(filer.IsCached("/a/b"));
  EXPECT_FALSE(filer.IsCached("/a/b/c"));
  EXPECT_FALSE(filer.IsCached("/x/abc"));
  EXPECT_TRUE(filer.IsCached("/y"));
}

}  // namespace
