// Separates Telnet commands from the data a host sends. The scanner keeps
// its place between reads, so a command cut off at the end of one read is
// completed by the next; a subnegotiation is collected up to a bounded size
// and one that is longer is skipped to its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace talvine {

class TTelnetScanner {
 public:
  // The largest subnegotiation kept; longer ones are dropped whole.
  static constexpr size_t kMaxSubnegotiation = 1024;

  class THandler {
   public:
    virtual ~THandler() = default;
    // WILL, WONT, DO or DONT with its option; any other command with
    // option 0 (NOP, GA, AYT ...).
    virtual void OnCommand(uint8_t command, uint8_t option) = 0;
    // IAC SB option ... IAC SE, the bytes between with IAC IAC undone.
    virtual void OnSubnegotiation(uint8_t option, const uint8_t* data, size_t length) = 0;
  };

  // Removes the commands from `data` in place and hands them to `handler`;
  // the count of data bytes left at the front.
  size_t Scan(uint8_t* data, size_t length, THandler& handler);

  // Whether a command is cut off and waits for the next read.
  bool InCommand() const { return stage_ != TStage::kData; }

 private:
  enum class TStage { kData, kIac, kOption, kSbOption, kSbData, kSbIac };

  // The byte after IAC, outside a subnegotiation.
  void AfterIac(uint8_t byte, uint8_t* data, size_t& kept, THandler& handler);

  TStage stage_ = TStage::kData;
  uint8_t command_ = 0;
  uint8_t sb_option_ = 0;
  bool sb_overflow_ = false;
  size_t sb_length_ = 0;
  std::array<uint8_t, kMaxSubnegotiation> sb_{};
};

}  // namespace talvine
