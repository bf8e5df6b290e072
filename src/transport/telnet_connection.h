// A TCP connection that speaks Telnet towards the host: commands are taken
// out of the received data and the host's option negotiation is answered
// from the reading thread, so the session only ever sees data. Talvine
// offers its terminal type, window size and user name, lets the host echo,
// and escapes data bytes 255 on the way out. It never starts a negotiation
// of its own; it only answers, and answers a request for a state it is
// already in no more than once, so that no two parties loop.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <string>

#include "transport/tcp_connection.h"
#include "transport/telnet_scanner.h"

namespace talvine {

class TTelnetConnection : public TTCPConnection, private TTelnetScanner::THandler {
 public:
  TTelnetConnection(THostConfig* host, int screenIndex);

  void Connect() override;
  void StartShell() override { state = kConnected; }
  void SendKeepAlive() override;
  int GetBuffer(void* buffer, int size, bool raw) override;
  // raw: the bytes as they are; otherwise every byte 255 goes twice.
  void PutBuffer(const void* data, int length, bool raw) override;
  void QueueData(const void* data, int length) override;
  // Remembers the size for the host's DO NAWS; once the host has it, sends
  // the new size (from the reading thread: the caller never waits).
  bool SetTerminalSize(uint16_t columns, uint16_t rows) override;

  // IAC SB NAWS with both sizes as two bytes each, 255 doubled (RFC 1073).
  static std::string NawsMessage(uint16_t columns, uint16_t rows);

 private:
  void OnCommand(uint8_t command, uint8_t option) override;
  void OnSubnegotiation(uint8_t option, const uint8_t* data, size_t length) override;
  void Reply(uint8_t command, uint8_t option);
  std::string CurrentNaws() const;

  TTelnetScanner scanner_;
  // Replies gathered while one read is scanned; sent together after it.
  std::string replies_;
  // Options the host does (we said DO) and options we do (we said WILL).
  std::bitset<256> host_does_, we_do_;
  std::atomic<bool> naws_agreed_{false};
  std::atomic<uint16_t> columns_{80}, rows_{25};
};

}  // namespace talvine
