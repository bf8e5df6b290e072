// Serial lines: the mode string turned into termios settings, and a session
// over a socat pty pair, its settings as stty sees them, and the line
// disappearing under it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../e2e/tmux_pane.h"
#include "../peers/line_peers.h"
#include "config/host_config.h"
#include "foundation/messages.h"
#include "platform/serial_port.h"
#include "transport/serial_connection.h"
#include "transport_test_support.h"

namespace talvine {
namespace {

using test::RaisedText;

TEST(SerialConfigTest, ModeStringsBecomeTermiosSettings) {
  struct {
    const char* text;
    speed_t speed;
    tcflag_t set, clear;
    tcflag_t iset;
  } cases[] = {
      {"baud=38400 parity=N data=8 stop=1", B38400, CS8 | CREAD | CLOCAL, PARENB | CSTOPB | CRTSCTS, 0},
      {"", B38400, CS8, PARENB | CSTOPB, 0},
      {"BAUD=96 PARITY=e DATA=7 STOP=2", B9600, CS7 | PARENB | CSTOPB, PARODD | CMSPAR, 0},
      {"baud=115200 parity=o data=8 stop=1.5 octs=on", B115200, CS8 | PARENB | PARODD | CSTOPB | CRTSCTS, CMSPAR, 0},
      {"baud=1200 parity=m data=5 xon=on dtr=on rts=hs to=off", B1200, CS5 | PARENB | PARODD | CMSPAR | CRTSCTS, 0,
       IXON | IXOFF},
      {"parity=s", B38400, PARENB | CMSPAR, PARODD, 0},
  };
  // Each mode string is parsed, applied to a termios and then checked for five things: the output
  // speed, the control bits that must be on, the control bits that must be off, the exact
  // IXON/IXOFF input pair, and a raw line. The table expects keys and values in any case, and the
  // short "96" to become B9600.
  for (const auto& c : cases) {
    TSerialSettings settings;
    ASSERT_TRUE(ParseSerialConfig(c.text, &settings)) << c.text;
    termios t{};
    // ECHO and ICANON start out set, so the last check proves that ApplySerialSettings clears them
    // rather than finding them already off.
    t.c_lflag = ECHO | ICANON;
    ApplySerialSettings(settings, &t);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.text;
    EXPECT_EQ(t.c_cflag & c.set, c.set) << c.text;
    EXPECT_EQ(t.c_cflag & c.clear, 0u) << c.text;
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iset) << c.text;
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << c.text;
  }
  // Rejected strings are: speeds outside the table, words where numbers belong, parity, data or
  // stop values out of range, an unknown key, a key with no value, a bad on/off value, and a
  // trailing word without "=".
  for (const char* bad : {"baud=12345", "baud=fast", "parity=x", "data=9", "data=4", "stop=3", "speed=9600",
                          "baud", "xon=maybe", "baud=38400 parity=N data=8 stop=1 extra"}) {
    TSerialSettings settings;
    EXPECT_FALSE(ParseSerialConfig(bad, &settings)) << bad;
  }
}

class SerialLineTest : public ::testing::Test {
 protected:
  // Only the host options are set here; nothing is opened until Connect, which is where the
  // opening errors below surface.
  std::unique_ptr<TSerialConnection> Open(const std::string& port, const std::string& config) {
    host.SetOption("ADDRESS", "serial:" + port);
    host.SetOption("SERIAL_CONFIG", config);
    return std::make_unique<TSerialConnection>(&host, 0);
  }
  // Returns the text that Connect raised, or "" when it connected.
  static std::string ConnectError(TSerialConnection& line) {
    try {
      line.Connect();
    } catch (const TException& e) {
      return e.what();
    }
    return "";
  }
  // Keeps appending reads until at least `count` bytes have come, so it can return more than asked
  // when one read overshoots.
  static std::string Read(TSerialConnection& line, size_t count) {
    std::string got;
    char buffer[256];
    while (got.size() < count) got.append(buffer, static_cast<size_t>(line.GetBuffer(buffer, sizeof buffer, false)));
    return got;
  }
  THostConfig host;
};

TEST_F(SerialLineTest, TalksOverAPtyPairWithTheConfiguredSettings) {
  test::TSerialPairPeer pair;
  // A pty keeps the speed and stop bits but always reads 8 bits without
  // parity; the table above covers those.
  auto line = Open(pair.Near(), "baud=9600 parity=N data=8 stop=2");
  line->Connect();
  EXPECT_EQ(line->State(), kConnected);
  const std::string stty = e2e::Run("stty -a -F " + pair.Near());
  // The leading and trailing spaces make each pattern match a whole setting: " cstopb" cannot
  // match inside "-cstopb".
  for (const char* setting : {"speed 9600 baud", " cs8", "-parenb", " cstopb", " clocal", " -echo ", " -icanon"})
    EXPECT_NE(stty.find(setting), std::string::npos) << setting << " in " << stty;

  // O_NOCTTY stops the far end of the pair from becoming the test process's controlling terminal.
  const int far = open(pair.Far().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0);
  ASSERT_EQ(write(far, "from-far", 8), 8);
  EXPECT_EQ(Read(*line, 8), "from-far");
  line->PutBuffer("to-far", 6, false);
  std::string echoed;
  char byte;
  while (echoed.size() < 6 && read(far, &byte, 1) == 1) echoed += byte;
  EXPECT_EQ(echoed, "to-far");
  close(far);

  // The line goes away: reading and writing end with the port's error.
  pair.Unplug();
  char buffer[16];
  try {
    line->GetBuffer(buffer, sizeof buffer, false);
    FAIL() << "read from a line that is gone";
  } catch (const TException& e) {
    EXPECT_EQ(e.what(), RaisedText(FORMAT_MSG(SERIAL_ERROR_READ, pair.Near().c_str(), std::strerror(EIO))));
  }
  EXPECT_THROW(line->PutBuffer("x", 1, false), TException);
}

TEST_F(SerialLineTest, OpeningFailuresNameWhatFailed) {
  auto missing = Open("/dev/ttyTalvineMissing", "baud=38400 parity=N data=8 stop=1");
  EXPECT_EQ(ConnectError(*missing), RaisedText(FORMAT_MSG(SERIAL_ERROR_OPEN, "/dev/ttyTalvineMissing")));
  // The mode string does not parse, so the error quotes it. /dev/null opens but is not a terminal,
  // so applying the settings fails instead.
  auto badConfig = Open("/dev/null", "baud=38400 parity=Q");
  EXPECT_EQ(ConnectError(*badConfig), RaisedText(FORMAT_MSG(SERIAL_ERROR_PARSE_DCB, "baud=38400 parity=Q")));
  auto notALine = Open("/dev/null", "baud=38400");
  EXPECT_EQ(ConnectError(*notALine), RaisedText(FORMAT_MSG(SERIAL_ERROR_SET_DCB)));
}

TEST_F(SerialLineTest, AnEndRequestWakesTheReader) {
  test::TSerialPairPeer pair;
  auto line = Open(pair.Near(), "");
  line->Connect();
  std::thread ender([&] {
    // The delay gives the reader time to block in GetBuffer before Shutdown runs on the other
    // thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    line->Shutdown();
  });
  char buffer[16];
  // The woken read returns 0 and marks the line closed by peer; it does not raise an error.
  EXPECT_EQ(line->GetBuffer(buffer, sizeof buffer, false), 0);
  EXPECT_EQ(line->State(), kClosedByPeer);
  ender.join();
}

}  // namespace
}  // namespace talvine
