// A stand-in session for the automation object: it records what a script
// sends and prints, and runs scripts written into a private directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "script/automation.h"
#include "script/script_engine.h"

namespace talvine::test {

class TRecordingTarget : public TScriptTarget {
 public:
  std::string ScriptHostBytes(const std::string& text) override { return text; }
  void ScriptSend(const std::string& bytes) override {
    std::lock_guard<std::mutex> guard(mutex);
    sent += bytes;
  }
  void ScriptMessage(const std::string& text) override {
    std::lock_guard<std::mutex> guard(mutex);
    messages.push_back(text);
  }
  std::string Sent() {
    std::lock_guard<std::mutex> guard(mutex);
    return sent;
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(mutex);
    return messages;
  }

 private:
  std::mutex mutex;
  std::string sent;
  std::vector<std::string> messages;
};

class ScriptTest : public ::testing::Test {
 protected:
  ScriptTest();
  ~ScriptTest() override;
  // Writes a script file named `name` into the test's directory; its path.
  std::string WriteScript(const std::string& name, const std::string& text);
  void Feed(const std::string& bytes) {
    ta->AppendReceived(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // Runs the file's global code and its Start handler; the error text, or
  // empty when the script ran to its end.
  std::string RunScript(const std::string& file);

  std::string dir;
  TRecordingTarget target;
  std::shared_ptr<TComTalvine> ta = std::make_shared<TComTalvine>(target);
};

}  // namespace talvine::test
