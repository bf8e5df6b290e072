// The sessions manager with sessions that only wait: which session is
// current after switching and closing, the taskbar and title, the limits,
// and a closed session's screen kept until its thread has left.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/session_registry.h"
#include "config/global_config.h"
#include "console/memory_console.h"
#include "foundation/catalogue.h"
#include "foundation/threads.h"
#include "store/process_store.h"
#include "store/store_create.h"

namespace talvine {
namespace {

// Waits until the user ends it, or until `release` lets it go on its own.
class TWaitingSession : public TSimpleSession {
 public:
  TWaitingSession(TConsole& console, int screen, std::string name) : TSimpleSession(console, screen), name(name) {}
  int Run() override {
    return RunGuarded([this] {
      if (ignore_end) {
        release.Wait(-1);
        return 0;
      }
      ParkUntilEnd();
    });
  }
  std::string Name() override { return name; }
  bool Deactivate() override { return !refuse_switch; }
  bool HandleInput(TInputRecord& event) override {
    ++inputs;
    return TSimpleSession::HandleInput(event);
  }

  std::string name;
  bool ignore_end = false;  // an end request does not reach its wait
  bool refuse_switch = false;  // as the console lock does
  TGateEvent release{false};
  int inputs = 0;
};

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    LoadCatalogue("TAEng.lng");
    GlobalConfig().Reset();
    console.ActivateScreen(main_screen);
    console.SetTaskbarShown(true);
  }
  TWaitingSession* Add(const std::string& name) {
    auto session = std::make_unique<TWaitingSession>(console, console.AllocScreen(), name);
    TWaitingSession* added = session.get();
    registry.AddSession(std::move(session));
    registry.RefreshTitle();
    return added;
  }
  bool Alt(uint16_t vk) {
    TInputRecord r = MakeKeyRecord(vk, 0, LEFT_ALT_PRESSED);
    return registry.HandleRecord(r);
  }
  bool Plain(uint16_t vk, uint8_t ch) {
    TInputRecord r = MakeKeyRecord(vk, ch, 0);
    return registry.HandleRecord(r);
  }
  std::string CurrentName() { return registry.Current() ? registry.Current()->Name() : "(none)"; }
  // Closes what has ended, waiting for threads that are leaving.
  void WaitForClose(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (registry.Count() + registry.EndingCount() > count && std::chrono::steady_clock::now() < deadline) {
      registry.CloseEndedSessions();
      if (registry.Count() + registry.EndingCount() > count) usleep(5000);
    }
  }
  static bool WrittenContains(TMemoryConsole& c, const std::string& text) {
    for (const std::string& w : c.writes)
      if (w.find(text) != std::string::npos) return true;
    return false;
  }

  TMemoryConsole console{80, 25};
  int main_screen = console.AllocScreen();
  TSessionRegistry registry{console, main_screen};
};

TEST_F(RegistryTest, FunctionKeysSelectExistingSessionsAndBeepOtherwise) {
  Add("one");
  Add("two");
  EXPECT_EQ(CurrentName(), "two");
  Alt(VK_F1);
  EXPECT_EQ(CurrentName(), "one");
  const int bells = console.bells;
  Alt(VK_F1 + 2);
  EXPECT_EQ(console.bells, bells + 1);
  EXPECT_EQ(CurrentName(), "one");
  console.Clear();
  Alt(VK_F1 + 1);
  EXPECT_EQ(CurrentName(), "two");
  EXPECT_TRUE(WrittenContains(console, "Talvine - (2): two"));
  EXPECT_EQ(console.Taskbar().entries, (std::vector<std::string>{"\xb2 one ", "\xfe two "}));
}

TEST_F(RegistryTest, NextAndPreviousWrapAround) {
  Add("one");
  Add("two");
  Add("three");
  Alt('N');
  EXPECT_EQ(CurrentName(), "one");
  Alt('P');
  EXPECT_EQ(CurrentName(), "three");
  Alt('P');
  EXPECT_EQ(CurrentName(), "two");
}

TEST_F(RegistryTest, ClosingTheCurrentSessionReturnsToTheOneLeftLast) {
  TWaitingSession* one = Add("one");
  Add("two");
  Add("three");
  Alt(VK_F1 + 1);  // leaves three
  Alt(VK_F1);      // leaves two
  EXPECT_EQ(CurrentName(), "one");
  one->RequestEnd();
  WaitForClose(2);
  EXPECT_EQ(CurrentName(), "two");
  EXPECT_EQ(console.ActiveScreen(), registry.Current()->ScreenIndex());
}

TEST_F(RegistryTest, EscEndsTheLoopOnlyOnTheMainScreen) {
  TWaitingSession* one = Add("one");
  EXPECT_TRUE(Plain(VK_ESCAPE, 27));
  EXPECT_EQ(one->inputs, 1);
  one->RequestEnd();
  WaitForClose(0);
  EXPECT_EQ(console.ActiveScreen(), main_screen);
  EXPECT_FALSE(Plain(VK_ESCAPE, 27));
}

TEST_F(RegistryTest, KeysThatAreNotTheManagersGoToTheCurrentSession) {
  TWaitingSession* one = Add("one");
  Plain('A', 'a');
  Alt('X');  // the session's own close key
  EXPECT_EQ(one->inputs, 2);
  // A session that holds the keyboard gets the commands that would leave it.
  one->refuse_switch = true;
  Alt('L');
  Alt('S');
  Alt(VK_F1);
  EXPECT_EQ(one->inputs, 5);
  EXPECT_EQ(registry.Count(), 1);
  EXPECT_EQ(CurrentName(), "one");
  one->refuse_switch = false;
}

TEST_F(RegistryTest, ConnectPromptIsRefusedWithTwelveSessions) {
  for (int i = 0; i < TSessionRegistry::kPromptSessionLimit; ++i) Add("s" + std::to_string(i));
  const int bells = console.bells;
  Alt('A');
  EXPECT_EQ(console.bells, bells + 1);
  EXPECT_EQ(registry.Count(), 12);
}

TEST_F(RegistryTest, TaskbarToggles) {
  Add("one");
  Alt('T');
  EXPECT_FALSE(console.Taskbar().shown);
  Alt('T');
  EXPECT_TRUE(console.Taskbar().shown);
}

// In storage mode Alt+K keeps the written configuration (which may hold
// passwords) inside the store, never as a plain file.
TEST_F(RegistryTest, ConfigurationIsWrittenIntoTheStoreInStorageMode) {
  char pattern[] = "/tmp/talvine-registry-store-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  CreateStoreFile(dir + "/Talvine.sge", "pw", TStoreKdfCost{10, 8, 1});
  ProcessStore().Open(dir + "/Talvine.sge", "pw");
  GlobalConfig().storage_mode = true;
  Alt('K');
  Alt('K');  // a second write replaces the first
  SshSecureBytes text;
  EXPECT_TRUE(ReadStoreFile("/ta.ini", 1 << 20, &text));
  const std::string written(text.begin(), text.end());
  EXPECT_NE(written.find("Talvine configuration file"), std::string::npos);
  EXPECT_EQ(written.rfind("Talvine configuration file"), written.find("Talvine configuration file"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/ta.ini"));
  ProcessStore().Close();
  GlobalConfig().storage_mode = false;
  std::filesystem::current_path(before);
  std::filesystem::remove_all(dir);
}

// The user closed it, but its thread is still inside a wait that the end
// request does not reach: it is gone from the list at once, and its screen
// stays allocated (so no new session can be drawn over by it) until the
// thread has left.
TEST_F(RegistryTest, EndedSessionKeepsItsScreenUntilItsThreadLeaves) {
  auto session = std::make_unique<TWaitingSession>(console, console.AllocScreen(), "slow");
  session->ignore_end = true;
  TWaitingSession* slow = session.get();
  const int index = slow->ScreenIndex();
  registry.AddSession(std::move(session));
  slow->RequestEnd();
  registry.CloseEndedSessions();
  EXPECT_EQ(registry.Count(), 0);
  EXPECT_EQ(registry.EndingCount(), 1);
  EXPECT_TRUE(console.Screen(index).InUse());
  EXPECT_EQ(registry.Current(), nullptr);
  slow->release.Set();
  WaitForClose(0);
  EXPECT_EQ(registry.EndingCount(), 0);
  EXPECT_FALSE(console.Screen(index).InUse());
}

}  // namespace
}  // namespace talvine
