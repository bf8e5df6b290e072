// The automation object on its own: what Wait finds and consumes, its
// time-out, the bound on what it keeps, and a session that lets go.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "script_fixture.h"

namespace talvine::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ScriptTest, WaitTriesTheStringsInArgumentOrderAndConsumesThroughTheFoundOne) {
  Feed("banner\r\nPassword: login: rest");
  // "Password:" came first, yet "login:" is the first string asked for.
  EXPECT_EQ(ta->Wait(0, {"login:", "Password:"}), 1);
  // What came before the found text, "Password:" included, is gone.
  EXPECT_EQ(ta->Wait(0, {"Password:"}), 0);
  EXPECT_EQ(ta->Wait(0, {"", "", " rest"}), 3);
  EXPECT_EQ(ta->Wait(0, {"rest"}), 0);
}

TEST_F(ScriptTest, WaitFindsOnlyAPromptThatArrivedAfterTheOneItConsumed) {
  Feed("$ ");
  EXPECT_EQ(ta->Wait(1000, {"$ "}), 1);
  EXPECT_EQ(ta->Wait(0, {"$ "}), 0);
  Feed("ls\r\nfile\r\n$ ");
  EXPECT_EQ(ta->Wait(0, {"$ "}), 1);
}

TEST_F(ScriptTest, WaitReturnsWhenTheTextArrivesAndGivesUpAfterItsTimeout) {
  auto waiting = std::async(std::launch::async, [&] { return ta->Wait(60000, {"login:", "Password:"}); });
  std::this_thread::sleep_for(50ms);
  Feed("Pass");
  Feed("word: ");
  EXPECT_EQ(waiting.get(), 2);

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ta->Wait(200, {"never"}), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 200ms);
  // Empty strings never match, not even an empty buffer.
  EXPECT_EQ(ta->Wait(0, {"", ""}), 0);
}

TEST_F(ScriptTest, ReceiveBufferKeepsOnlyTheNewestBytes) {
  const std::string old_part = "old-marker" + std::string(TComTalvine::kReceiveLimit, 'x');
  Feed(old_part);
  Feed("new-marker");
  EXPECT_EQ(ta->Wait(0, {"old-marker"}), 0);
  EXPECT_EQ(ta->Wait(0, {"new-marker"}), 1);
  // One block larger than the bound keeps its tail.
  Feed(std::string(TComTalvine::kReceiveLimit + 10, 'y') + "tail");
  EXPECT_EQ(ta->Wait(0, {"tail"}), 1);
}

TEST_F(ScriptTest, CallsReachTheSessionUntilItLetsGo) {
  ta->Send("user\r");
  ta->Msg("hello");
  EXPECT_EQ(target.Sent(), "user\r");
  EXPECT_EQ(target.Messages(), std::vector<std::string>{"hello"});
  EXPECT_EQ(ta->SessionCount(), 666);

  auto waiting = std::async(std::launch::async, [&] { return ta->Wait(60000, {"never"}); });
  auto sleeping = std::async(std::launch::async, [&] { ta->Sleep(60000); });
  std::this_thread::sleep_for(50ms);
  ta->Detach();
  EXPECT_THROW(waiting.get(), TScriptStopped);
  EXPECT_THROW(sleeping.get(), TScriptStopped);
  EXPECT_THROW(ta->Send("late"), TScriptStopped);
  EXPECT_THROW(ta->Msg("late"), TScriptStopped);
  EXPECT_EQ(target.Sent(), "user\r");
}

}  // namespace
}  // namespace talvine::test
