/*
 * Builds one terminal description. The constructor reads the entry, then derives the sequence
 * lists, the standard keys and the bindings from the capability map, in that order. TableValue
 * adds an empty map entry for each table name the file lacks. AssignToKeyList, which runs last,
 * then takes only the "K_" names from the whole map. Lookups afterwards are linear scans over the
 * built lists.
 */
#include "terminal/termcap.h"

#include "foundation/exception.h"
#include "terminal/termcap_tables.h"

namespace talvine {

TTermcap::TTermcap(const std::string& terminalType, const std::string& fileName)
    : terminalType(terminalType), fileName(fileName) {
  std::vector<std::string> chain;
  Read(terminalType, true, chain);
  BuildSequenceLists();
  BuildKeyList();
  AssignToKeyList();
}

// The file's value when it has a non-empty one, else the default; a name
// the file lacks is entered with an empty value.
std::string TTermcap::TableValue(const std::string& name, const char* fallback) {
  // try_emplace inserts an empty value for a missing name, so the map afterwards holds every table
  // name.
  auto [it, inserted] = capabilities.try_emplace(name);
  if (!it->second.empty()) return it->second;
  return fallback ? fallback : "";
}

void TTermcap::BuildSequenceLists() {
  for (const TOutputCapability& entry : OutputCapabilities()) {
    std::string value = TableValue(entry.name, entry.fallback);
    if (value.empty()) continue;
    TTermcapSequence record{entry.name, value, entry.matchable};
    // Values starting with ESC go to the escape list, and others record their first byte for
    // MayStartSequence.
    if (uint8_t(value[0]) == 27) {
      escapeSequences.push_back(std::move(record));
    } else {
      plainFirstBytes.set(uint8_t(value[0]));
      plainSequences.push_back(std::move(record));
    }
  }
  for (size_t k = 0; k < escapeSequences.size(); ++k) {
    const TTermcapSequence& record = escapeSequences[k];
    if (!record.matchable || record.value.empty()) continue;
    // A record with a literal second byte is listed only under that byte. One whose second byte is
    // '%' or that has no second byte is listed under all 256. Example: ESC [ H is listed only
    // under '['.
    const bool literal_second = record.value.size() >= 2 && record.value[1] != '%';
    for (int b = 0; b < 256; ++b)
      if (!literal_second || uint8_t(record.value[1]) == b) escapesBySecondByte[b].push_back(uint16_t(k));
  }
}

void TTermcap::BuildKeyList() {
  for (const TStandardKey& key : StandardKeys()) {
    std::string value = TableValue(key.name, key.fallback);
    // When the file has no "k0", the "k;" capability is used instead.
    if (value.empty() && std::string_view(key.name) == "k0") value = GetCapability("k;");
    keys.push_back(TTermcapKey{key.code, key.name, value});
  }
}

void TTermcap::AssignToKeyList() {
  for (const auto& [name, value] : capabilities) {
    if (name.compare(0, 2, "K_") != 0) continue;
    uint32_t mask = 0;
    for (const TModifierMark& mark : ModifierMarks())
      if (name.find(mark.mark) != std::string::npos) mask |= mark.mask;
    int code = -1;
    for (const TKeyName& key : BindingKeyNames()) {
      if (name.find(std::string("_") + key.name) != std::string::npos) {
        code = key.code;
        break;
      }
    }
    // "..._X" binds the key of the letter X.
    if (name.size() >= 2 && name[name.size() - 2] == '_') code = uint8_t(name.back());
    // One unknown key name makes the whole constructor fail.
    if (code < 0) RaiseError("TTermcap::AssignToKeyList. Unknown key in: %s.", name.c_str());
    bindings.push_back(TTermcapBinding{uint16_t(code), mask, value});
  }
}

// Only the plain list is searched, so a capability whose value starts with ESC gives "" here.
std::string TTermcap::Get(const std::string& name) const {
  for (const TTermcapSequence& record : plainSequences)
    if (record.name == name) return record.value;
  return "";
}

std::string TTermcap::GetCapability(const std::string& name) const {
  auto it = capabilities.find(name);
  return it == capabilities.end() ? "" : it->second;
}

// Bindings are tried in map order, and the first whose Shift, Ctrl and Alt requirements are all
// met wins. Extra modifiers in the event do not rule a binding out.
std::string TTermcap::GetKeyBinding(uint16_t virtualKeyCode, uint32_t controlKeyState) const {
  for (const TTermcapBinding& binding : bindings) {
    if (binding.code != virtualKeyCode) continue;
    uint32_t required = binding.modifiers;
    uint32_t present = required & controlKeyState;
    if ((required & SHIFT_PRESSED) && !(present & SHIFT_PRESSED)) continue;
    if ((required & kCtrlPressed) && !(present & kCtrlPressed)) continue;
    if ((required & kAltPressed) && !(present & kAltPressed)) continue;
    return binding.value;
  }
  return "";
}

std::string TTermcap::GetKeySequence(uint16_t virtualKeyCode) const {
  for (const TTermcapKey& key : keys)
    if (key.code == virtualKeyCode) return key.value;
  return "";
}

}  // namespace talvine
