// Our half of one key exchange, as the client side of every method sees
// it: the value we send, the server's value read from its reply, and the
// shared secret K in the form it enters the exchange hash. Used by the
// methods' files only.
#pragma once

#include <memory>

#include <openssl/bn.h>

#include "foundation/secure_bytes.h"
#include "ssh/ssh_buffer.h"
#include "ssh/ssh_key.h"

namespace talvine {

struct KexState;

class KexEphemeral {
 public:
  virtual ~KexEphemeral() = default;
  // The message that carries our value; its reply is the next number
  // (KEXDH_INIT 30 and the ECDH/KEM forms; GEX_INIT 32 for the group exchange).
  virtual int InitMessage() const { return 30; }
  // What enters the exchange hash between the host key and our value (the
  // group exchange's sizes and group); nothing for the other methods.
  virtual void PutHashPrelude(SshBuffer&) const {}
  // Our value as it travels (an mpint or a string).
  virtual void PutPublic(SshBuffer& out) = 0;
  // Reads the server's value from `in`, appending its wire form to
  // `serverWire`; K as it is hashed (an mpint, or a string for the hybrid
  // methods), empty when the value is not acceptable.
  virtual SshSecureBytes Shared(SshBuffer& in, SshBuffer& serverWire) = 0;
};

// A Diffie-Hellman group and our key in it.
struct DhGroup {
  BignumPtr p, g, priv, pub;
};

// Not negative, more than one bit set, below the prime.
bool DhPublicValueValid(const BIGNUM* value, const BIGNUM* prime);
// Our secret of 2 * need bytes and its public value.
void DhGenerateKey(DhGroup& group, int need, BN_CTX* ctx);
// K as an mpint, the form of the classic methods.
SshSecureBytes KexMpintSecret(const BIGNUM* value);

// Diffie-Hellman in `group` (a fixed group, or one the server chose).
std::unique_ptr<KexEphemeral> KexNewDh(DhGroup group, int need);
// The group exchange (RFC 4419): asks the server for a group, checks it,
// and runs Diffie-Hellman in it.
std::unique_ptr<KexEphemeral> KexNewGroupExchange(KexState& kex);
// A post-quantum KEM ("sntrup761", "mlkem768") combined with X25519.
std::unique_ptr<KexEphemeral> KexNewHybrid(const char* kem);

}  // namespace talvine
