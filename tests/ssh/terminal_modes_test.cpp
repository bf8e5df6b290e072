// The terminal modes of a pty request, read back as a server reads them.
#include <gtest/gtest.h>

#include <map>

#include "ssh/ssh_buffer.h"
#include "ssh/terminal_modes.h"

namespace talvine {
namespace {

// Opcode to argument, as RFC 4254 section 8 (SSH2) or the SSH1
// description parses the stream; fails on anything after TTY_OP_END.
std::map<int, uint32_t> Decode(const std::string& encoded, bool ssh2) {
  SshBuffer in;
  in.PutRaw(encoded.data(), encoded.size());
  std::map<int, uint32_t> modes;
  for (;;) {
    const int opcode = in.GetByte();
    if (opcode == 0) break;
    const bool wide = ssh2 || opcode >= 128;
    EXPECT_FALSE(modes.count(opcode)) << opcode;
    modes[opcode] = wide ? in.GetUint32() : in.GetByte();
  }
  EXPECT_EQ(in.Length(), 0u);
  return modes;
}

TEST(TerminalModes, BothEncodingsCarryALinuxTtyAndEndWithTtyOpEnd) {
  for (const bool ssh2 : {true, false}) {
    const std::map<int, uint32_t> modes = Decode(EncodeTerminalModes(ssh2), ssh2);
    const std::pair<int, uint32_t> expected[] = {
        {1, 3},   {2, 28},  {3, 127}, {4, 21},  {5, 4},   {10, 26}, {36, 1}, {50, 1}, {51, 1}, {53, 1},
        {54, 1},  {55, 1},  {70, 1},  {72, 1},  {91, 1},  {90, 0},  {92, 0}, {ssh2 ? 128 : 192, 38400},
        {ssh2 ? 129 : 193, 38400}};
    for (const auto& [opcode, value] : expected) {
      ASSERT_TRUE(modes.count(opcode)) << opcode << (ssh2 ? " ssh2" : " ssh1");
      EXPECT_EQ(modes.at(opcode), value) << opcode << (ssh2 ? " ssh2" : " ssh1");
    }
    // SSH1 readers stop at the first opcode from 160: nothing may follow the speeds.
    if (!ssh2) EXPECT_EQ(modes.rbegin()->first, 193);
  }
}

}  // namespace
}  // namespace talvine
