// Fingerprints of a key file, or of every key in a known-hosts or
// authorized-keys file.
#pragma once

#include <string>

namespace talvine {

// MD5 in hex (or with `sha256` OpenSSH's "SHA256:" form), or SHA-1 in
// Bubble Babble; the exit status.
int KeygenPrintFingerprints(const std::string& path, bool bubbleBabble, bool sha256 = false);

}  // namespace talvine
