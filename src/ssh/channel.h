// SSH2 channel message numbers (RFC 4254) and the interface through which a
// forwarded channel receives what the server sends on it.
#pragma once

#include <cstddef>
#include <cstdint>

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
  // Called on the reading thread; must not wait for anything the reader
  // provides (window space, packets).
  virtual void OnChannelData(const uint8_t* data, size_t length) = 0;
  virtual void OnChannelClose() = 0;
};

}  // namespace talvine
