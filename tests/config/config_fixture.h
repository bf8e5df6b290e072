// A fresh configuration in a private working directory for every test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/config_file.h"
#include "config/global_config.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"

namespace talvine {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadCatalogue("TAEng.lng");
    SetMessageWidth(1000);  // keep message texts on one line for matching
    char pattern[] = "/tmp/talvine-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    GlobalConfig().Reset();
    GlobalConfig().directory_options_enabled = true;
    ConfigLineCounter() = 0;
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
    GlobalConfig().Reset();
  }

  THostConfig& Default() { return GlobalConfig().DefaultHost(); }
  THostConfig& Host(const std::string& name) {
    THostConfig* host = GlobalConfig().FindHost(name);
    if (!host) throw std::runtime_error("no host " + name);
    return *host;
  }
  // The error text of loading `text`, or "" when it loads.
  std::string LoadError(const std::string& text, const std::string& file = "test.ini") {
    try {
      LoadConfigText(text, file);
    } catch (const TException& e) {
      return e.text;
    }
    return "";
  }
  std::string Written() {
    std::ostringstream out;
    WriteConfigFile(out);
    return out.str();
  }

  std::string dir_;
  std::filesystem::path old_dir_;
};

}  // namespace talvine
