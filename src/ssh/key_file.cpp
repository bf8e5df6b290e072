/*
 * Reads and writes private key files in three layouts and reads public keys. SSH1 RSA1 files are a
 * magic string, a cleartext public part and a secret part ciphered with the cipher number stored
 * in the file. PEM files are parsed and written through libcrypto. OpenSSH's own format is
 * detected and handed to LoadOpenSshKey after a permission check. Every private write goes through
 * WritePrivateFile, which defers to an installed key store or else creates an owner-only file and
 * deletes it again when the write fails. Public keys come from an SSH1 file's cleartext part or
 * from the first parsable line of the file or its ".pub" sibling.
 */
#include "ssh/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <iterator>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "crypto/cipher.h"
#include "crypto/key_file_store.h"
#include "crypto/random.h"
#include "foundation/messages.h"
#include "foundation/secure_bytes.h"
#include "ssh/openssh_key_file.h"
#include "ssh/ssh_buffer.h"

namespace talvine {

// The 32 visible characters plus the terminating NUL; IsSsh1File and both SSH1 readers and writers
// use all 33 bytes, NUL included.
const char kSsh1KeyFileMagic[33] = "SSH PRIVATE KEY FILE FORMAT 1.1\n";

namespace {

// Cap for PEM, OpenSSH and public-key text; SSH1 files are read up to SshBuffer::kMaxStringLength
// instead.
constexpr size_t kMaxPemFile = 32768;
constexpr size_t kMaxPublicLine = 4096;
constexpr int kSsh1CipherNone = 0;
constexpr int kSsh1Cipher3des = 3;

// Loops because write() may accept only part of the data; EINTR retries, and a zero return counts
// as failure so the loop cannot spin forever.
bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Writes a private key file for the owner alone (also when it existed with
// wider permissions), or into the installed key store.
void WritePrivateFile(const std::string& path, const uint8_t* data, size_t length) {
  // With a store installed, no file is touched and the mode handling below does not apply.
  if (SshKeyFileStore* store = KeyFileStore()) {
    store->Write(path, data, length);
    return;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) RAISE_MSG(AUTHFILE_ERROR_OPEN, path.c_str(), std::strerror(errno));
  // The 0600 given to open() only applies when the file is created, so an existing file keeps its
  // old mode until this call.
  fchmod(fd, 0600);
  const bool ok = WriteAll(fd, data, length);
  // Saved before close(), which may overwrite errno, so the raised message names the write's own
  // error.
  const int error = errno;
  close(fd);
  if (!ok) {
    // A partly written key file is removed rather than left truncated.
    unlink(path.c_str());
    RAISE_MSG(AUTHFILE_ERROR_WRITE, path.c_str(), std::strerror(error));
  }
}

// Needs at least one byte past the magic; a file of exactly 33 matching bytes is not taken as
// SSH1.
bool IsSsh1File(const SshSecureBytes& bytes) {
  return bytes.size() > 32 + 1 && std::memcmp(bytes.data(), kSsh1KeyFileMagic, sizeof kSsh1KeyFileMagic) == 0;
}

// Encrypts with 3DES when a pass-phrase is given and cipher "none" otherwise, and returns true or
// raises.
bool SaveSsh1File(const SshKey& key, const std::string& path, const std::string& passphrase,
                  const std::string& comment) {
  const int cipherNumber = passphrase.empty() ? kSsh1CipherNone : kSsh1Cipher3des;
  const SshCipherRow* row = CipherByNumber(cipherNumber);
  if (row == nullptr) RAISE_MSG(AUTHFILE_ERROR_SAVE_PRIVATE_KEY_BAD_CIPHER);
  BignumPtr n = KeyNumber(key, OSSL_PKEY_PARAM_RSA_N), e = KeyNumber(key, OSSL_PKEY_PARAM_RSA_E),
            d = KeyNumber(key, OSSL_PKEY_PARAM_RSA_D), p = KeyNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
            q = KeyNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR2), iqmp = KeyNumber(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  // Only a key whose libcrypto object holds all six RSA numbers can be saved; any other key raises
  // with its type.
  if (!n || !e || !d || !p || !q || !iqmp) RAISE_MSG(AUTHFILE_ERROR_SAVE_PRIVATE_KEY_BAD_TYPE, key.type);

  // Secret layout: two random bytes repeated, then d, iqmp, q, p, zero-padded to a multiple of 8
  // bytes (the 3DES block size, applied even for "none"), e.g. 4+260 bytes become 264.
  SshBuffer secret;
  // The repeated pair lets LoadSsh1File spot a wrong pass-phrase: after bad decryption bytes 0–1
  // match bytes 2–3 only by chance, about once in 65536.
  const uint32_t check = RandomUint32();
  const uint8_t c1 = uint8_t(check), c2 = uint8_t(check >> 8);
  const uint8_t checkBytes[4] = {c1, c2, c1, c2};
  secret.PutRaw(checkBytes, 4);
  secret.PutBignum1(d.get());
  secret.PutBignum1(iqmp.get());
  // SSH1 names libcrypto's p and q the other way round.
  secret.PutBignum1(q.get());
  secret.PutBignum1(p.get());
  while (secret.Length() % 8 != 0) secret.PutByte(0);

  SshBuffer file;
  file.PutRaw(kSsh1KeyFileMagic, sizeof kSsh1KeyFileMagic);
  file.PutByte(static_cast<uint8_t>(cipherNumber));
  // A zero word that ReadSsh1PublicPart reads and ignores.
  file.PutUint32(0);
  file.PutUint32(static_cast<uint32_t>(BN_num_bits(n.get())));
  file.PutBignum1(n.get());
  file.PutBignum1(e.get());
  file.PutString(comment);
  CipherContext context;
  CipherSetKeyFromPassphrase(context, *row, passphrase);
  // The ciphertext is written straight into the tail of the file buffer, so plaintext secrets
  // never sit in `file`.
  uint8_t* out = file.AppendSpace(secret.Length());
  CipherEncrypt(context, out, secret.Data(), secret.Length());

  // The file buffer holds secrets (encrypted or not) and is wiped on both the success and the
  // error path.
  try {
    WritePrivateFile(path, file.Data(), file.Length());
  } catch (...) {
    file.Wipe();
    throw;
  }
  file.Wipe();
  return true;
}

// Reads the public part of an SSH1 key file into `key`; the buffer is left
// at the encrypted part.
int ReadSsh1PublicPart(SshBuffer& b, SshKey& key, std::string* comment) {
  // Moves past the magic that IsSsh1File has already checked; the two words after the cipher byte
  // (the reserved zero and the bit count) are not used.
  b.Consume(sizeof kSsh1KeyFileMagic);
  const int cipherNumber = b.GetByte();
  b.GetUint32();
  b.GetUint32();
  BignumPtr n(BN_new()), e(BN_new());
  b.GetBignum1(n.get());
  b.GetBignum1(e.get());
  const std::string text = b.GetString();
  if (comment) *comment = text;
  if (!KeySetRsa(key, n.get(), e.get())) return -1;
  return cipherNumber;
}

// Returns null for an unknown cipher, a wrong pass-phrase or a truncated file; buffer reads that
// run short throw TException, caught below.
SshKeyPtr LoadSsh1File(const SshSecureBytes& bytes, const std::string& passphrase, std::string* comment) {
  SshBuffer b;
  b.Append(bytes.data(), bytes.size());
  SshKeyPtr key = KeyNew(kKeyRsa1);
  try {
    const int cipherNumber = ReadSsh1PublicPart(b, *key, comment);
    const SshCipherRow* row = CipherByNumber(cipherNumber);
    // The ciphered part must be whole 8-byte blocks and non-empty, which also makes the four check
    // bytes below readable.
    if (row == nullptr || b.Length() % 8 != 0 || b.Length() < 8) return nullptr;
    BignumPtr n = KeyNumber(*key, OSSL_PKEY_PARAM_RSA_N), e = KeyNumber(*key, OSSL_PKEY_PARAM_RSA_E);
    // Files written with the pass-phrase digest as IV, then the classic
    // SSH1 files that start the chain from zeros.
    for (int attempt = 0; attempt < 2; ++attempt) {
      CipherContext context;
      if (attempt == 0) {
        CipherSetKeyFromPassphrase(context, *row, passphrase);
      } else {
        uint8_t digest[16];
        EVP_Digest(passphrase.data(), passphrase.size(), digest, nullptr, EVP_md5(), nullptr);
        CipherInit(context, *row, digest, sizeof digest, nullptr, 0);
        OPENSSL_cleanse(digest, sizeof digest);
      }
      SshBuffer plain;
      CipherDecrypt(context, plain.AppendSpace(b.Length()), b.Data(), b.Length());
      const uint8_t* c = plain.Data();
      // Check-byte mismatch means this key setup was wrong; the other IV convention is tried, and
      // after both the function falls through to null.
      if (c[0] != c[2] || c[1] != c[3]) {
        plain.Wipe();
        continue;
      }
      plain.Consume(4);
      // Secure-heap bignums for the private numbers; the plaintext buffer is wiped as soon as they
      // are read.
      BignumPtr d(BN_secure_new()), iqmp(BN_secure_new()), q(BN_secure_new()), p(BN_secure_new());
      plain.GetBignum1(d.get());
      plain.GetBignum1(iqmp.get());
      plain.GetBignum1(q.get());
      plain.GetBignum1(p.get());
      plain.Wipe();
      // n and e come back from the key set by ReadSsh1PublicPart, so the full key is rebuilt from
      // the public and secret parts together.
      if (!KeySetRsa(*key, n.get(), e.get(), d.get(), p.get(), q.get(), iqmp.get())) return nullptr;
      return key;
    }
  } catch (const TException&) {
    // A truncated file holds no key.
  }
  return nullptr;
}

// ECDSA (on the three curves SSH names) and Ed25519 keys in PEM files.
int CurveTypeOfPkey(EVP_PKEY* pkey, int base) {
  // Ed25519 needs no group lookup; any base type other than EC and Ed25519 is unsupported here.
  if (base == EVP_PKEY_ED25519) return kKeyEd25519;
  if (base != EVP_PKEY_EC) return kKeyUnspec;
  char group[64] = {};
  size_t length = 0;
  // Both OpenSSL's curve names and the NIST names are accepted, e.g. "prime256v1" and "P-256" both
  // give kKeyEcdsaP256.
  if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
    return kKeyUnspec;
  const std::string name(group, length);
  if (name == "prime256v1" || name == "P-256") return kKeyEcdsaP256;
  if (name == "secp384r1" || name == "P-384") return kKeyEcdsaP384;
  if (name == "secp521r1" || name == "P-521") return kKeyEcdsaP521;
  return kKeyUnspec;
}

// OpenSSH-format key files readable by others are refused, as ssh does:
// a key that others could have copied is no proof of who logs in.
void CheckPrivateFileMode(const std::string& path) {
  // A key inside the encrypted store has no mode others could read it by.
  if (KeyFileStore() != nullptr) return;
  // A stat() failure is not treated as an error here; the later read decides whether the file
  // exists.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
    RAISE_MSG(KEYFILE_ERROR_PERMISSIONS, path.c_str(), static_cast<unsigned>(st.st_mode & 0777));
}

// Copies at most `size` bytes and returns the count; an empty pass-phrase returns 0, which
// libcrypto takes as failure.
int PassphraseCallback(char* buffer, int size, int /*rwflag*/, void* user) {
  const std::string& passphrase = *static_cast<const std::string*>(user);
  const int n = std::min(size, static_cast<int>(passphrase.size()));
  std::memcpy(buffer, passphrase.data(), static_cast<size_t>(n));
  return n;
}

SshKeyPtr LoadPemFile(int type, const SshSecureBytes& bytes, const std::string& passphrase, std::string* comment) {
  // Wraps the bytes without copying; the BIO is freed before `bytes` can go out of scope.
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  if (bio == nullptr) return nullptr;
  // The callback never asks the terminal: an empty pass-phrase simply fails.
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, PassphraseCallback, const_cast<std::string*>(&passphrase));
  BIO_free(bio);
  // Clears libcrypto's error queue so a failed parse leaves no stale errors for later calls.
  ERR_clear_error();
  if (pkey == nullptr) return nullptr;
  const int base = EVP_PKEY_get_base_id(pkey);
  int kind = kKeyUnspec;
  // A requested RSA or DSA type must match the PEM key; with kKeyUnspec, EC and Ed25519 keys are
  // also accepted. Anything else raises rather than returning null.
  if (base == EVP_PKEY_RSA && (type == kKeyRsa || type == kKeyUnspec)) kind = kKeyRsa;
  else if (base == EVP_PKEY_DSA && (type == kKeyDsa || type == kKeyUnspec)) kind = kKeyDsa;
  else if (type == kKeyUnspec) kind = CurveTypeOfPkey(pkey, base);
  if (kind == kKeyUnspec) {
    EVP_PKEY_free(pkey);
    RAISE_MSG(AUTHFILE_ERROR_BAD_EVP_TYPE);
  }
  // The new key takes over `pkey`, so it is not freed here.
  SshKeyPtr key = KeyNew(kind);
  key->pkey = pkey;
  if (comment) *comment = kind == kKeyRsa ? "rsa w/o comment" : "dsa w/o comment";
  return key;
}

}  // namespace

bool SaveKeyFile(const SshKey& key, const std::string& path, const std::string& passphrase,
                 const std::string& comment) {
  if (key.type == kKeyRsa1) return SaveSsh1File(key, path, passphrase, comment);
  if (key.type != kKeyRsa && key.type != kKeyDsa) RAISE_MSG(AUTHFILE_ERROR_SAVE_PRIVATE_KEY_BAD_TYPE, key.type);
  // One to four characters is refused with a message on standard output; an empty pass-phrase
  // writes the key unencrypted.
  if (!passphrase.empty() && passphrase.size() <= 4) {
    std::printf("%s\n", FORMAT_MSG(AUTHFILE_ERROR_SHORT_PASSPHRASE, static_cast<int>(passphrase.size())).c_str());
    return false;
  }
  // A secure-memory BIO, since the PEM text may hold the unencrypted private key; it is freed on
  // every exit path.
  BIO* bio = BIO_new(BIO_s_secmem());
  if (bio == nullptr) RAISE_MSG(AUTHFILE_ERROR_FDOPEN);
  const bool encrypt = !passphrase.empty();
  // Writes the traditional (type-specific) PEM form, encrypted with 3DES-CBC when a pass-phrase is
  // given.
  const int written = PEM_write_bio_PrivateKey_traditional(
      bio, key.pkey, encrypt ? EVP_des_ede3_cbc() : nullptr,
      encrypt ? reinterpret_cast<const unsigned char*>(passphrase.data()) : nullptr,
      static_cast<int>(passphrase.size()), nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  if (written <= 0 || length <= 0) {
    BIO_free(bio);
    RAISE_MSG(AUTHFILE_ERROR_FDOPEN);
  }
  try {
    WritePrivateFile(path, reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length));
  } catch (...) {
    BIO_free(bio);
    throw;
  }
  BIO_free(bio);
  return true;
}

// kKeyRsa1 reads only the SSH1 format; RSA, DSA and unspecified types read only PEM, and any other
// type raises.
SshKeyPtr LoadKeyFile(int type, const std::string& path, const std::string& passphrase, std::string* comment) {
  SshSecureBytes bytes;
  if (type == kKeyRsa1) {
    if (!ReadKeyFileBytes(path, SshBuffer::kMaxStringLength, &bytes) || !IsSsh1File(bytes)) return nullptr;
    return LoadSsh1File(bytes, passphrase, comment);
  }
  if (type != kKeyRsa && type != kKeyDsa && type != kKeyUnspec) RAISE_MSG(KEY_ERROR_BAD_KEY_TYPE, "read", type);
  if (!ReadKeyFileBytes(path, kMaxPemFile, &bytes)) return nullptr;
  return LoadPemFile(type, bytes, passphrase, comment);
}

// The format is chosen from the content, in this order: SSH1 magic, OpenSSH key text, then PEM.
SshKeyPtr LoadAnyPrivateKey(const std::string& path, const std::string& passphrase, std::string* keyComment) {
  SshSecureBytes bytes;
  if (!ReadKeyFileBytes(path, SshBuffer::kMaxStringLength, &bytes)) return nullptr;
  std::string ownComment;
  // Callees always get a comment string to fill, even when the caller asked for none.
  std::string& comment = keyComment ? *keyComment : ownComment;
  if (IsSsh1File(bytes)) return LoadSsh1File(bytes, passphrase, &comment);
  // SSH1 files may be longer, but the text formats are limited to kMaxPemFile bytes.
  if (bytes.size() > kMaxPemFile) bytes.resize(kMaxPemFile);
  if (IsOpenSshKeyText(bytes.data(), bytes.size())) {
    // Raises for an OpenSSH-format file that group or others can access, before any decryption is
    // tried.
    CheckPrivateFileMode(path);
    SshKeyPtr key;
    if (LoadOpenSshKey(bytes.data(), bytes.size(), passphrase, &key, &comment) != OpenSshKeyResult::kLoaded)
      return nullptr;
    return key;
  }
  return LoadPemFile(kKeyUnspec, bytes, passphrase, &comment);
}

// Needs no pass-phrase: only the cleartext part before the ciphered secret is parsed.
SshKeyPtr LoadSsh1PublicKey(const std::string& path, std::string* comment) {
  SshSecureBytes bytes;
  if (!ReadKeyFileBytes(path, SshBuffer::kMaxStringLength, &bytes) || !IsSsh1File(bytes)) return nullptr;
  SshBuffer b;
  b.Append(bytes.data(), bytes.size());
  SshKeyPtr key = KeyNew(kKeyRsa1);
  try {
    if (ReadSsh1PublicPart(b, *key, comment) < 0) return nullptr;
  } catch (const TException&) {
    return nullptr;
  }
  return key;
}

// An SSH1 file wins; otherwise the path itself and then "path.pub" are scanned for the first line
// that parses as a key, and `comment` is set to the path given.
SshKeyPtr LoadPublicKey(const std::string& path, std::string* comment) {
  if (SshKeyPtr key = LoadSsh1PublicKey(path, comment)) return key;
  for (const std::string& name : {path, path + ".pub"}) {
    SshSecureBytes bytes;
    if (!ReadKeyFileBytes(name, kMaxPemFile, &bytes)) continue;
    // Lines are split on newlines; a trailing carriage return survives but ends the key text, as
    // KeyRead stops at whitespace.
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (in && std::getline(in, line)) {
      // An overlong line is cut to kMaxPublicLine, so its key text usually fails to parse and the
      // next line is tried.
      if (line.size() > kMaxPublicLine) line.resize(kMaxPublicLine);
      const size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string::npos || line[start] == '#') continue;
      SshKeyPtr key = KeyNew(kKeyUnspec);
      const char* cursor = line.c_str() + start;
      try {
        if (KeyRead(*key, cursor) == 1) {
          if (comment) *comment = path;
          return key;
        }
      } catch (const TException&) {
        // Not a key line; the next one may be.
      }
    }
  }
  return nullptr;
}

}  // namespace talvine
