/*
 * Scan walks each read byte by byte through a stage kept between calls, so a command split across
 * reads resumes where it stopped. Data bytes are moved down to the front of the same buffer, and
 * commands and subnegotiations go to the handler. AfterIac reads the byte after IAC, both in the
 * data stage and when a subnegotiation runs into a command without IAC SE.
 */
#include "transport/telnet_scanner.h"

#include <cstring>

#include "transport/telnet_codes.h"

namespace talvine {

using namespace telnet;

// Only an escaped 255 adds to the kept data; every other byte only changes the stage or reaches
// the handler.
void TTelnetScanner::AfterIac(uint8_t byte, uint8_t* data, size_t& kept, THandler& handler) {
  switch (byte) {
    case IAC:
      // An escaped data byte 255.
      data[kept++] = IAC;
      stage_ = TStage::kData;
      break;
    case WILL:
    case WONT:
    case DO:
    case DONT:
      command_ = byte;
      stage_ = TStage::kOption;
      break;
    case SB:
      stage_ = TStage::kSbOption;
      break;
    default:
      stage_ = TStage::kData;
      handler.OnCommand(byte, 0);
      break;
  }
}

size_t TTelnetScanner::Scan(uint8_t* data, size_t length, THandler& handler) {
  size_t kept = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = data[i];
    switch (stage_) {
      case TStage::kData: {
        if (byte == IAC) {
          stage_ = TStage::kIac;
          break;
        }
        // Plain data runs up to the next IAC move in one piece.
        const void* iac = std::memchr(data + i, IAC, length - i);
        // The run counts the bytes before the next IAC, or all that remain; with "ab" then 255 at
        // i, run is 2.
        const size_t run = iac ? static_cast<size_t>(static_cast<const uint8_t*>(iac) - (data + i)) : length - i;
        // kept never passes i, so the two ranges may overlap and need memmove; nothing moves until
        // a command has been removed.
        if (kept != i) std::memmove(data + kept, data + i, run);
        kept += run;
        // The run is at least 1, since the byte at i is not IAC; the loop's ++i then lands on the
        // IAC.
        i += run - 1;
        break;
      }
      case TStage::kIac:
        AfterIac(byte, data, kept, handler);
        break;
      case TStage::kOption:
        stage_ = TStage::kData;
        handler.OnCommand(command_, byte);
        break;
      case TStage::kSbOption:
        sb_option_ = byte;
        sb_length_ = 0;
        sb_overflow_ = false;
        stage_ = TStage::kSbData;
        break;
      case TStage::kSbData:
        if (byte == IAC) {
          stage_ = TStage::kSbIac;
        } else if (sb_length_ < sb_.size()) {
          sb_[sb_length_++] = byte;
        } else {
          // Bytes past the buffer are dropped but remembered, so the whole subnegotiation is
          // withheld at IAC SE.
          sb_overflow_ = true;
        }
        break;
      case TStage::kSbIac:
        if (byte == IAC) {
          if (sb_length_ < sb_.size())
            sb_[sb_length_++] = IAC;
          else
            sb_overflow_ = true;
          stage_ = TStage::kSbData;
        } else if (byte == SE) {
          stage_ = TStage::kData;
          if (!sb_overflow_) handler.OnSubnegotiation(sb_option_, sb_.data(), sb_length_);
        } else {
          // A host that forgot IAC SE: the subnegotiation is dropped and
          // the byte read as the command it starts.
          AfterIac(byte, data, kept, handler);
        }
        break;
    }
  }
  return kept;
}

}  // namespace talvine
