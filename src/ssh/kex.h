// SSH2 key exchange: the proposal, the choice of algorithms, the
// Diffie-Hellman exchange and the switch to new keys. Runs on the reading
// thread whenever the server sends KEXINIT.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "foundation/secure_bytes.h"
#include "ssh/key_set.h"
#include "ssh/packet.h"
#include "ssh/ssh_key.h"

namespace talvine {

struct SshContext;

enum SshKexType {
  kKexDhGroup1Sha1 = 0,
  kKexDhGroupExchangeSha1 = 1,
  kKexDhFixedGroup = 2,
  kKexEcdh = 3,
  kKexDhGroupExchange = 4,
  kKexKemHybrid = 5
};

// One key exchange method: a fixed Diffie-Hellman group, a group the
// server chooses, an elliptic curve or a post-quantum KEM with X25519, and
// the digest of its exchange hash.
struct SshKexRow {
  const char* name;
  int kexType;
  // "1", "14", "16", "18"; the libcrypto curve ("X25519", "P-256"...); the
  // KEM ("sntrup761", "mlkem768"); "" for the group exchange.
  const char* group;
  const char* digest;
};
const SshKexRow* FindKexByName(const std::string& name);

struct KexState : public SshKexHandler {
  explicit KexState(SshContext& context) : context(context) {}
  void OnKexinit(const uint8_t* payload, size_t length) override;

  SshContext& context;
  std::string host;  // as stored in the known-hosts file (KnownHostName)
  SshSecureBytes sessionId;
  std::string ownProposal;   // KEXINIT payload without the message byte
  std::string peerProposal;
  bool initSent = false;
  bool done = false;
  int kexType = kKexDhGroup1Sha1;
  int hostKeyType = kKeyUnspec;
  const SshKexRow* method = nullptr;
  std::string hostKeyAlgorithm;  // the signature the server must send
  int need = 0;
  int macKeyLength[2] = {0, 0};  // receive, send
  std::unique_ptr<SshKeySet> newKeys[2];  // receive, send
  std::string knownHostsFile = "known_hosts2";
  // The signature algorithms the server accepts for user keys, from its
  // EXT_INFO (RFC 8308); empty when it sent none.
  std::string serverSigAlgs;
  // Verifies the server's host key before its signature is checked.
  std::function<void(SshContext&, const std::string& host, const SshKey& key)> checkHostKey;
};

// The ten name-lists of this client's KEXINIT (RFC 4253 order), each from
// the strongest name to the weakest; the host-key algorithms of
// `storedHostKeyTypes` (SshKeyType) go first.
std::vector<std::string> KexProposal(int cipherIndex, int compressionLevel,
                                     const std::vector<int>& storedHostKeyTypes = {});
// The first name of `client` among the first 20 of `server`; "" when none.
std::string KexChooseName(const std::string& client, const std::string& server);

void KexSetup(SshContext& context, const std::string& host);
void KexSendKexinit(KexState& kex);

// The exchange of `kex.method` (group 1 when none is set); fills the key
// sets of `kex`.
void KexDhGroup1Client(KexState& kex);
// Derives `need` bytes for the letter (RFC 4253 section 7.2) with the
// exchange's digest (SHA-1 when none is given).
SshSecureBytes KexDeriveKey(const BIGNUM* sharedSecret, const uint8_t* hash, size_t hashLength, char letter,
                            const SshSecureBytes& sessionId, int need, const EVP_MD* hashDigest = nullptr);
// The same with K as it is hashed (an mpint, or the string of the hybrid
// methods).
SshSecureBytes KexDeriveKey(const SshSecureBytes& sharedSecret, const uint8_t* hash, size_t hashLength, char letter,
                            const SshSecureBytes& sessionId, int need, const EVP_MD* hashDigest = nullptr);

}  // namespace talvine
