// SSH2 channel message numbers (RFC 4254), the record Talvine keeps for
// every open channel, and the interface through which a channel's local end
// receives what the server sends on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/spool_buffer.h"

namespace talvine {

enum : uint8_t {
  kSsh2MsgGlobalRequest = 80,
  kSsh2MsgRequestSuccess = 81,
  kSsh2MsgRequestFailure = 82,
  kSsh2MsgChannelOpen = 90,
  kSsh2MsgChannelOpenConfirmation = 91,
  kSsh2MsgChannelOpenFailure = 92,
  kSsh2MsgChannelWindowAdjust = 93,
  kSsh2MsgChannelData = 94,
  kSsh2MsgChannelExtendedData = 95,
  kSsh2MsgChannelEof = 96,
  kSsh2MsgChannelClose = 97,
  kSsh2MsgChannelRequest = 98,
  kSsh2MsgChannelSuccess = 99,
  kSsh2MsgChannelFailure = 100,
};

class TChannelDataHandler {
 public:
  virtual ~TChannelDataHandler() = default;
  // Called on the connection's own thread; must not wait for anything that
  // thread provides. The window is given back only when the handler reports
  // the bytes consumed (TSSH2Connection::ChannelConsumed), so what it keeps
  // is bounded by the window it was given.
  virtual void OnChannelData(const uint8_t* data, size_t length) = 0;
  virtual void OnChannelClose() = 0;
};

// The connection side a channel's local end talks back to (the X11 relay).
class TChannelOwner {
 public:
  virtual ~TChannelOwner() = default;
  // Queues data for the server on the channel; raises once it has ended.
  virtual void PutChannelBuffer(const void* data, int length, int channel) = 0;
  // The local end has finished: the server is told.
  virtual void EndChannel(int localNumber) = 0;
  // The handler has passed `count` bytes on (flow control, where there is one).
  virtual void ChannelConsumed(int localNumber, size_t count) = 0;
};

// One channel, whatever carries it. Guarded by the connection's mutex.
struct TSshChannel {
  int localNumber = 0;
  int peerNumber = 0;
  uint64_t sendWindow = 0;  // bytes the server still takes
  uint32_t maxPacket = 0;   // the server's largest data packet
  uint32_t windowSize = 0;  // what Talvine announced
  uint32_t receiveWindow = 0;  // bytes the server may still send
  uint32_t consumed = 0;       // taken locally since the last adjustment
  // Received bytes for a consumer without a handler (the session channel).
  TSpoolBuffer received;
  // Bytes on their way to the server.
  std::unique_ptr<TSpoolBuffer> outgoing;
  TChannelDataHandler* handler = nullptr;
  bool eofReceived = false;
  bool closeReceived = false;
  bool eofWanted = false;    // the local end sends no more; EOF follows the queue
  bool eofSent = false;
  bool closeWanted = false;  // the local end has finished
  bool closeSent = false;
  bool endTold = false;  // the handler has heard of the end
  // A session channel opened on the running connection for a caller that
  // waits on each step (open, request, close) and holds it until released.
  bool opening = false;  // CHANNEL_OPEN sent, not answered yet
  bool openFailed = false;
  std::string openFailure;  // the server's reason
  int repliesAwaited = 0;   // want-reply requests not answered yet
  bool requestRefused = false;
  int exitStatus = -1;
  bool released = true;  // no caller holds it: the loop may forget it once closed
};

}  // namespace talvine
