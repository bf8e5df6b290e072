// One terminal description read from a termcap-style file: the escape
// sequences to recognise in host output, the sequences of the standard
// keys and the user's key bindings. Built once, read-only afterwards.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_record.h"

namespace talvine {

// A recognisable sequence of host output.
struct TTermcapSequence {
  std::string name;
  std::string value;
  bool matchable = true;
};

// A standard key and what it sends.
struct TTermcapKey {
  uint16_t code = 0;  // virtual-key code
  std::string name;
  std::string value;
};

// A user binding from a "K_..." capability.
struct TTermcapBinding {
  uint16_t code = 0;
  uint32_t modifiers = 0;  // control-key state bits the binding asks for
  std::string value;
};

enum class TSequenceResult { NoMatch, Match, Incomplete };

// What FindSequence recognised.
struct TFoundSequence {
  static constexpr int kMaxParameters = 16;  // further parameters are read but dropped
  const TTermcapSequence* sequence = nullptr;
  int parameters[kMaxParameters] = {};
  int parameterCount = 0;
  size_t length = 0;  // input bytes covered
};

class TTermcap {
 public:
  // Reads `terminalType` from `fileName` and builds every list; raises
  // TException when the file, the entry or a binding is unusable.
  TTermcap(const std::string& terminalType, const std::string& fileName);

  const std::string& TerminalType() const { return terminalType; }
  const std::string& FileName() const { return fileName; }

  // The value a capability of the output table got in the plain list.
  std::string Get(const std::string& name) const;
  // The value in the capability map (booleans as "bool_NAME" = "1").
  std::string GetCapability(const std::string& name) const;
  // The first binding for the key whose modifiers the event satisfies.
  std::string GetKeyBinding(uint16_t virtualKeyCode, uint32_t controlKeyState) const;
  std::string GetKeyBinding(const TKeyEventRecord& key) const {
    return GetKeyBinding(key.virtual_key_code, key.control_key_state);
  }
  // The standard sequence of a key (kb, ku, ... F2), empty when none.
  std::string GetKeySequence(uint16_t virtualKeyCode) const;

  // Matches host output at its start against the sequence lists: the
  // first matching record in table order wins; a record that needs more
  // input than there is stops the search with Incomplete.
  TSequenceResult FindSequence(const uint8_t* input, size_t length, TFoundSequence& found) const;
  // False when no sequence can start with `b`: the byte is plain text.
  bool MayStartSequence(uint8_t b) const { return b == 27 || plainFirstBytes.test(b); }

  const std::map<std::string, std::string>& Capabilities() const { return capabilities; }
  const std::vector<TTermcapBinding>& Bindings() const { return bindings; }
  const std::vector<TTermcapSequence>& PlainSequences() const { return plainSequences; }
  const std::vector<TTermcapSequence>& EscapeSequences() const { return escapeSequences; }
  const std::vector<TTermcapKey>& Keys() const { return keys; }

 private:
  void Read(const std::string& type, bool override, std::vector<std::string>& chain);
  void ReadCapabilities(const std::string& line, bool override, std::vector<std::string>& chain,
                        std::string& left);
  void BuildSequenceLists();
  void BuildKeyList();
  void AssignToKeyList();
  std::string TableValue(const std::string& name, const char* fallback);

  std::string terminalType;
  std::string fileName;
  std::map<std::string, std::string> capabilities;
  std::vector<TTermcapBinding> bindings;
  std::vector<TTermcapSequence> plainSequences;
  std::vector<TTermcapSequence> escapeSequences;
  std::vector<TTermcapKey> keys;
  std::bitset<256> plainFirstBytes;  // first bytes of the plain list's values
  // For each byte after ESC, the escape records (in list order) that can
  // match it; a record that does not is known to give no match.
  std::array<std::vector<uint16_t>, 256> escapesBySecondByte;
};

// File values: padding "N*" dropped, caret and backslash notations decoded,
// a decoded byte 0 ends the value.
std::string DecodeTermcapValue(std::string_view value);

}  // namespace talvine
