// A fresh store file in a private directory, opened with a known password.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "foundation/messages.h"
#include "store/encrypted_store.h"
#include "store/store_create.h"

namespace talvine {

// The text of the TException that `action` raises; empty when none.
template <class F>
std::string ErrorOf(F action) {
  try {
    action();
  } catch (const TException& e) {
    return e.text;
  }
  return "";
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadCatalogue("TAEng.lng");
    SetMessageWidth(100000);  // whole texts, so they can be compared
    char pattern[] = "/tmp/talvine-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir + "/Talvine.sge";
    CreateFirstVersionStoreFile(path, kPassword);
    store.Open(path, kPassword);
  }
  void TearDown() override {
    store.Close();
    std::filesystem::remove_all(dir);
  }

  void WriteText(const std::string& name, const std::string& text) {
    store.CreateFile(kStoreRootBlock, name);
    StoreFile file = store.OpenFile(name);
    store.WriteFile(file, text.data(), text.size());
    store.CloseFile(file);
  }

  std::string ReadText(const std::string& name) {
    StoreFile file = store.OpenFile(name);
    std::string text;
    char buffer[1000];
    while (size_t got = store.ReadFile(file, buffer, sizeof buffer)) text.append(buffer, got);
    return text;
  }

  static constexpr const char* kPassword = "correct horse";
  std::string dir;
  std::string path;
  TEncryptedStore store;
};

}  // namespace talvine
