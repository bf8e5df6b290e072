/*
 * Prints fingerprints for a path in one of two ways. It first tries the path as a single public
 * key file. If that gives no key or throws, it reads the file as key lines, known_hosts or
 * authorized_keys style, and prints one line per key it finds. PrintKey writes each line as the
 * bit count, the fingerprint and the comment. The status is 1 with an invalid-key message only
 * when no key was printed at all.
 */
#include "keygen/keygen_fingerprint.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "foundation/messages.h"
#include "keygen/keygen_files.h"
#include "keygen/keygen_lines.h"
#include "ssh/key_file.h"

namespace talvine {

namespace {

// Lines longer than this are reported with a short excerpt and skipped instead of being parsed.
constexpr size_t kMaxKeyLine = 16383;
// How much of an over-long line the message shows.
constexpr size_t kShownOfLongLine = 40;

void PrintKey(const SshKey& key, bool bubbleBabble, bool sha256, const std::string& comment) {
  const std::string fingerprint = bubbleBabble ? KeyFingerprint(key, kDigestSha1, kDigestBubbleBabble)
                                  : sha256     ? KeyFingerprintSha256(key)
                                               : KeyFingerprint(key, kDigestMd5, kDigestHex);
  std::printf("%d %s %s\n", KeyBits(key), fingerprint.c_str(), comment.c_str());
}

// Past the host (known_hosts) or options (authorized_keys) field; double
// quotes may hold blanks, and \" inside them is a quote.
const char* SkipFirstField(const char* p) {
  bool quoted = false;
  // The escaped-quote test runs first, so \" inside quotes does not close them; an unclosed quote
  // runs to the end of the line, which the caller then skips.
  for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
    if (*p == '\\' && p[1] == '"') ++p;
    else if (*p == '"') quoted = !quoted;
  }
  return p;
}

// A line that starts with digits and a blank is taken as an RSA1 key line, so it goes to the key
// reader without a first field being skipped.
bool StartsWithNumberAndBlank(const char* p) {
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  return *p == ' ' || *p == '\t';
}

}  // namespace

int KeygenPrintFingerprints(const std::string& path, bool bubbleBabble, bool sha256) {
  std::string comment;
  try {
    if (SshKeyPtr key = LoadPublicKey(path, &comment)) {
      PrintKey(*key, bubbleBabble, sha256, comment);
      return 0;
    }
  } catch (const TException&) {
    // Not a public key file: it may be a file of key lines.
  }
  // Reached when the path is not a public key file; a null file ends the loop at once and leads to
  // the invalid-key message.
  KeygenFilePtr file = KeygenOpenKeyFile(path);
  bool found = false;
  KeygenLine line;
  // `number` counts every line read, skipped ones included, so the too-long message names the
  // line's real position in the file.
  for (int number = 1; file && KeygenReadFileLine(file.get(), kMaxKeyLine, &line); ++number) {
    if (line.tooLong) {
      const std::string shown = line.text.substr(0, kShownOfLongLine) + "...";
      std::printf("%s", FORMAT_MSG(KEYGEN_ERROR_LINE_TOO_LONG, number, shown.c_str()).c_str());
      continue;
    }
    const char* p = line.text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '#') continue;
    if (!StartsWithNumberAndBlank(p)) {
      p = SkipFirstField(p);
      if (*p == '\0') continue;
      ++p;
    }
    SshKeyPtr key = KeygenReadKeyLine(p);
    if (!key) continue;
    while (*p == ' ' || *p == '\t') ++p;
    // Whatever follows the key, with leading blanks removed, is the comment; an empty rest prints
    // "no comment".
    PrintKey(*key, bubbleBabble, sha256, *p ? p : "no comment");
    found = true;
  }
  if (!found) {
    std::printf("%s", FORMAT_MSG(KEYGEN_ERROR_INVALID_KEY, path.c_str()).c_str());
    return 1;
  }
  return 0;
}

}  // namespace talvine
