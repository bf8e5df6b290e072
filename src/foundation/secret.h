// Passwords and passphrases: wiped before their memory goes back.
#pragma once

#include <string>
#include <utility>

#include <string.h>  // explicit_bzero: a wipe the compiler keeps

namespace talvine {

inline void WipeSecretText(std::string& text) {
  // The whole capacity: the bytes beyond size() may hold an older secret.
  if (text.capacity() > 0) explicit_bzero(text.data(), text.capacity());
  text.clear();
}

class SshSecret {
 public:
  SshSecret() { text.reserve(511); }  // room enough that typing never reallocates
  explicit SshSecret(std::string value) : text(std::move(value)) {}
  SshSecret(const SshSecret& other) : text(other.text) {}
  SshSecret& operator=(const SshSecret& other) {
    if (this != &other) {
      WipeSecretText(text);
      text = other.text;
    }
    return *this;
  }
  ~SshSecret() { WipeSecretText(text); }

  const std::string& Text() const { return text; }
  bool Empty() const { return text.empty(); }
  void Assign(const std::string& value) {
    WipeSecretText(text);
    text.append(value);
  }
  void Clear() { WipeSecretText(text); }

 private:
  std::string text;
};

}  // namespace talvine
