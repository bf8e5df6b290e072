// diffie-hellman-group1-sha1 (RFC 4253 section 8, the 1024-bit MODP group
// of RFC 2409 section 6.2) and the key derivation of RFC 4253 section 7.2.
#include <openssl/evp.h>

#include "foundation/messages.h"
#include "ssh/kex.h"
#include "ssh/ssh_connection.h"

namespace talvine {

namespace {

constexpr char kGroup1Prime[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
    "FFFFFFFFFFFFFFFF";
constexpr char kGroup1Generator[] = "2";
constexpr int kMaxKeyAttempts = 10;

struct BnCtx {
  BnCtx() : ctx(BN_CTX_secure_new()) {}
  ~BnCtx() { BN_CTX_free(ctx); }
  BN_CTX* ctx;
};

struct DhGroup {
  BignumPtr p, g, priv, pub;
};

// Not negative, more than one bit set, below the prime.
bool DhPublicValueValid(const BIGNUM* value, const BIGNUM* prime) {
  if (BN_is_negative(value)) return false;
  int bits = 0;
  for (int i = 0; i <= BN_num_bits(value); ++i)
    if (BN_is_bit_set(value, i)) ++bits;
  return bits > 1 && BN_cmp(value, prime) < 0;
}

DhGroup DhNewGroup1() {
  DhGroup group;
  BIGNUM* p = nullptr;
  BIGNUM* g = nullptr;
  if (BN_hex2bn(&p, kGroup1Prime) == 0) RAISE_MSG(DH_ERROR_TO_HEX_P);
  group.p.reset(p);
  if (BN_hex2bn(&g, kGroup1Generator) == 0) RAISE_MSG(DH_ERROR_TO_HEX_G);
  group.g.reset(g);
  return group;
}

void DhGenerateKey(DhGroup& group, int need, BN_CTX* ctx) {
  if (!group.p) RAISE_MSG(DH_ERROR_KEY_GEN_P);
  const int bits = 2 * need * 8;
  const int primeBits = BN_num_bits(group.p.get());
  if (bits >= primeBits) RAISE_MSG(DH_ERROR_KEY_GEN_GROUP, primeBits, bits);
  for (int attempts = 0;; ++attempts) {
    if (attempts > kMaxKeyAttempts) RAISE_MSG(DH_ERROR_KEY_GEN_TOO_MANY_BAD_KEYS);
    group.priv.reset(BN_secure_new());
    group.pub.reset(BN_new());
    if (!group.priv || !group.pub) RAISE_MSG(DH_ERROR_KEY_GEN_BN_NEW);
    if (!BN_rand(group.priv.get(), bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY)) RAISE_MSG(DH_ERROR_KEY_GEN_BN_RAND);
    BN_set_flags(group.priv.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_exp_mont_consttime(group.pub.get(), group.g.get(), group.priv.get(), group.p.get(), ctx, nullptr))
      RAISE_MSG(DH_ERROR_KEY_GEN_GEN);
    if (DhPublicValueValid(group.pub.get(), group.p.get())) return;
  }
}

void HashString(EVP_MD_CTX* md, const void* data, size_t length) {
  uint8_t len[4];
  PokeUint32(len, static_cast<uint32_t>(length));
  EVP_DigestUpdate(md, len, 4);
  EVP_DigestUpdate(md, data, length);
}

void HashBignum(EVP_MD_CTX* md, const BIGNUM* value) {
  SshBuffer b;
  b.PutBignum2(value);
  EVP_DigestUpdate(md, b.Data(), b.Length());
  b.Wipe();
}

}  // namespace

SshSecureBytes KexDeriveKey(const BIGNUM* sharedSecret, const uint8_t* hash, size_t hashLength, char letter,
                            const SshSecureBytes& sessionId, int need) {
  SshSecureBytes out;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned digestLength = 0;
  EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
  HashBignum(md, sharedSecret);
  EVP_DigestUpdate(md, hash, hashLength);
  EVP_DigestUpdate(md, &letter, 1);
  EVP_DigestUpdate(md, sessionId.data(), sessionId.size());
  EVP_DigestFinal_ex(md, digest, &digestLength);
  out.insert(out.end(), digest, digest + digestLength);
  while (out.size() < static_cast<size_t>(need)) {
    EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
    HashBignum(md, sharedSecret);
    EVP_DigestUpdate(md, hash, hashLength);
    EVP_DigestUpdate(md, out.data(), out.size());
    EVP_DigestFinal_ex(md, digest, &digestLength);
    out.insert(out.end(), digest, digest + digestLength);
  }
  OPENSSL_cleanse(digest, sizeof digest);
  EVP_MD_CTX_free(md);
  out.resize(static_cast<size_t>(need));
  return out;
}

void KexDhGroup1Client(KexState& kex) {
  SshContext& context = kex.context;
  SshPacketLayer& layer = *context.packet;
  BnCtx bn;
  if (bn.ctx == nullptr) RAISE_MSG(DH_ERROR_DH_NEW);
  DhGroup group = DhNewGroup1();
  DhGenerateKey(group, kex.need, bn.ctx);

  {
    TPacketSendGuard guard;
    layer.BeginPacket(30);  // KEXDH_INIT
    layer.Outgoing().PutBignum2(group.pub.get());
    layer.SendPacket();
    layer.FlushOutput();
  }

  layer.ReadPacketExpect(31);  // KEXDH_REPLY
  SshBuffer& in = layer.Incoming();
  const std::string blob = in.GetString();
  SshKeyPtr hostKey = KeyFromBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
  if (!hostKey) RAISE_MSG(KEXDH_ERROR_DECODE_SERVER_HOSTKEY);
  if (!kex.checkHostKey) RAISE_MSG(KEXDH_ERROR_CHECK_SERVER_HOSTKEY);
  kex.checkHostKey(context, kex.host, *hostKey);
  BignumPtr f(BN_new());
  if (!f) RAISE_MSG(KEXDH_ERROR_BAD_SERVER_HOSTKEY);
  in.GetBignum2(f.get());
  const std::string signature = in.GetString();
  if (in.Length() != 0) layer.DisconnectWithError("Packet integrity error.");
  if (!DhPublicValueValid(f.get(), group.p.get())) layer.DisconnectWithError("bad server public DH value");

  BignumPtr shared(BN_secure_new());
  BN_set_flags(group.priv.get(), BN_FLG_CONSTTIME);
  if (!shared || !BN_mod_exp_mont_consttime(shared.get(), f.get(), group.priv.get(), group.p.get(), bn.ctx, nullptr))
    RAISE_MSG(DH_ERROR_KEY_GEN_GEN);

  // The exchange hash H.
  uint8_t hash[EVP_MAX_MD_SIZE];
  unsigned hashLength = 0;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
  HashString(md, context.clientVersion.data(), context.clientVersion.size());
  HashString(md, context.serverVersion.data(), context.serverVersion.size());
  const std::string ownInit = std::string(1, char(kSsh2MsgKexinit)) + kex.ownProposal;
  const std::string peerInit = std::string(1, char(kSsh2MsgKexinit)) + kex.peerProposal;
  HashString(md, ownInit.data(), ownInit.size());
  HashString(md, peerInit.data(), peerInit.size());
  HashString(md, blob.data(), blob.size());
  HashBignum(md, group.pub.get());
  HashBignum(md, f.get());
  HashBignum(md, shared.get());
  EVP_DigestFinal_ex(md, hash, &hashLength);
  EVP_MD_CTX_free(md);

  if (KeyVerify(*hostKey, reinterpret_cast<const uint8_t*>(signature.data()), signature.size(), hash, hashLength) !=
      1)
    RAISE_MSG(KEXDH_ERROR_VERIFY_SERVER_HOSTKEY);
  if (kex.sessionId.empty()) kex.sessionId.assign(hash, hash + hashLength);

  auto derive = [&](char letter) {
    return KexDeriveKey(shared.get(), hash, hashLength, letter, kex.sessionId, kex.need);
  };
  SshKeySet& send = *kex.newKeys[static_cast<int>(SshDirection::kSend)];
  SshKeySet& receive = *kex.newKeys[static_cast<int>(SshDirection::kReceive)];
  auto fill = [](SshKeySet& keys, SshSecureBytes iv, SshSecureBytes key, SshSecureBytes mac, int macLength) {
    iv.resize(static_cast<size_t>(keys.cipher->blockSize));
    key.resize(static_cast<size_t>(keys.cipher->keyLength));
    mac.resize(static_cast<size_t>(macLength));
    keys.iv = std::move(iv);
    keys.key = std::move(key);
    keys.macKey = std::move(mac);
  };
  fill(send, derive('A'), derive('C'), derive('E'), kex.macKeyLength[static_cast<int>(SshDirection::kSend)]);
  fill(receive, derive('B'), derive('D'), derive('F'), kex.macKeyLength[static_cast<int>(SshDirection::kReceive)]);
  OPENSSL_cleanse(hash, sizeof hash);
}

}  // namespace talvine
