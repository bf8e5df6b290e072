/*
 * Implements the base emulator between a session's connection and its console screen. Recoding
 * tables are copied from the global configuration at construction and again by ReloadRecodeTables.
 * ProcessInput writes host bytes to the screen between BeginUpdate and UpdateScreen, decoding
 * UTF-8 under the screen lock when the host uses it. Typed characters become bytes appended to a
 * mutex-guarded buffer, which GetOutput drains by advancing read_position. The host title has its
 * own mutex, and its change callback runs outside that lock.
 */
#include "terminal/emulator.h"

#include <algorithm>
#include <cstring>

#include "config/global_config.h"
#include "console/console.h"

namespace talvine {
namespace {

// A table index that names no table recodes nothing.
TRecodeTable TableAt(int index, bool high) {
  const auto& tables = GlobalConfig().recode_tables;
  if (index >= 0 && static_cast<size_t>(index) < tables.size()) return tables[index];
  TRecodeTable identity{};
  // Entry i maps to 128 + i in a high table (bytes 128-255) and to i in a low one. Example: in a
  // high identity table, entry 5 holds 133.
  for (int i = 0; i < 128; ++i) identity.table[i] = static_cast<unsigned char>(high ? 128 + i : i);
  return identity;
}

}  // namespace

TEmulator::TEmulator(TConsole& console, const THostConfig& options, int screen)
    : console(console),
      options(options),
      screen(screen),
      incoming_high(TableAt(options.IncomingRecodeTable(), true)),
      incoming_low(TableAt(options.IncomingRecodeTableLow(), false)),
      outgoing_high(TableAt(options.OutgoingRecodeTable(), true)),
      outgoing_low(TableAt(options.OutgoingRecodeTableLow(), false)),
      print_high(TableAt(options.PrintRecodeTable(), true)),
      host_utf8(options.HostUtf8()) {}

TEmulator::~TEmulator() = default;

void TEmulator::ReloadRecodeTables() {
  incoming_high = TableAt(options.IncomingRecodeTable(), true);
  incoming_low = TableAt(options.IncomingRecodeTableLow(), false);
  outgoing_high = TableAt(options.OutgoingRecodeTable(), true);
  outgoing_low = TableAt(options.OutgoingRecodeTableLow(), false);
  print_high = TableAt(options.PrintRecodeTable(), true);
}

void TEmulator::ProcessInput(const uint8_t* bytes, size_t length) {
  if (length == 0) return;
  console.BeginUpdate(screen);
  TConsoleScreen& target = console.Screen(screen);
  if (host_utf8) {
    TLockGuard hold(target.lock);
    for (size_t i = 0; i < length; ++i) DecodeUtf8(bytes[i], [&](char32_t c) { target.PutGlyph(c); });
  } else {
    // Without UTF-8, each byte goes to PutChar, and no screen lock is taken here.
    for (size_t i = 0; i < length; ++i) target.PutChar(bytes[i]);
  }
  console.UpdateScreen(screen);
}

void TEmulator::InterruptUtf8(TConsoleScreen& target) {
  char32_t c;
  if (utf8.Interrupt(c)) target.PutGlyph(c);
}

bool TEmulator::AppendTypedCharacter(const TKeyEventRecord& key, const std::function<uint8_t(uint8_t)>& recode) {
  // Records made without the character (injected ones) carry only the byte.
  char32_t c = key.unicode_char;
  if (c == 0 && key.ascii_char != 0)
    c = key.ascii_char < 0x80 ? char32_t(key.ascii_char) : console.CodePage().ToUnicode(key.ascii_char);
  // Ctrl+Space types NUL, which no record can carry as its character.
  const bool nul = c == 0 && key.virtual_key_code == VK_SPACE && (key.control_key_state & kCtrlPressed);
  // False leaves the key to the caller, to be handled by its virtual-key code.
  if (c == 0 && !nul) return false;
  std::string bytes;
  // Example: Alt+x for a UTF-8 host appends ESC followed by "x".
  if (key.control_key_state & kAltPressed) bytes += '\x1b';
  if (nul) {
    bytes += '\0';
  } else if (host_utf8) {
    AppendUtf8(bytes, c);
  } else {
    uint8_t byte = static_cast<uint8_t>(c);
    // Returning true marks the key as handled even though no byte is sent.
    if (c >= 0x80 && !console.CodePage().FromUnicode(c, byte)) return true;  // not in the code page: not sent
    bytes += static_cast<char>(recode(byte));
  }
  Append(bytes);
  return true;
}

size_t TEmulator::GetOutput(uint8_t* buffer, size_t size) {
  std::lock_guard guard(output_mutex);
  // Example: with 10 bytes buffered and 4 already read, a 100-byte request copies 6 and then
  // resets the buffer.
  const size_t count = std::min(size, output.size() - read_position);
  if (count) std::memcpy(buffer, output.data() + read_position, count);
  read_position += count;
  if (read_position >= output.size()) {
    // Fully read: the memory goes back.
    std::vector<uint8_t>().swap(output);
    read_position = 0;
  }
  return count;
}

void TEmulator::ProcessKey(const TInputRecord& record) {
  if (record.event_type != KEY_EVENT || !record.event.key.key_down) return;
  // The base emulator sends the code page byte without recoding it.
  AppendTypedCharacter(record.event.key, [](uint8_t byte) { return byte; });
}

uint8_t TEmulator::TranslateIncoming(uint8_t byte) { return RecodeHigh(incoming_high, byte); }

uint8_t TEmulator::TranslateOutgoing(uint8_t byte) { return RecodeHigh(outgoing_high, byte); }

void TEmulator::Append(const uint8_t* bytes, size_t length) {
  if (length == 0) return;
  std::lock_guard guard(output_mutex);
  // Grows by what is needed plus room for the next few keys.
  if (output.capacity() < output.size() + length) output.reserve(output.size() + length + 1024);
  output.insert(output.end(), bytes, bytes + length);
}

size_t TEmulator::PendingOutput() const {
  std::lock_guard guard(output_mutex);
  return output.size() - read_position;
}

std::string TEmulator::HostTitle() const {
  std::lock_guard guard(title_mutex);
  return host_title;
}

void TEmulator::OnHostTitle(std::function<void()> changed) {
  std::lock_guard guard(title_mutex);
  title_changed = std::move(changed);
}

void TEmulator::SetHostTitle(std::string title) {
  // Longer than any window shows; the bound keeps a host from growing it.
  if (title.size() > kMaxHostTitle) title.resize(kMaxHostTitle);
  std::function<void()> changed;
  {
    std::lock_guard guard(title_mutex);
    if (title == host_title) return;
    host_title = std::move(title);
    // The callback is copied under the lock and called after its release, so the callback may call
    // HostTitle without deadlocking on the non-recursive mutex.
    changed = title_changed;
  }
  if (changed) changed();
}

std::string BracketPaste(std::string_view text) {
  static constexpr std::string_view kEnd = "\x1b[201~";
  std::string inner(text);
  // Taking one out may join the bytes around it into another: until none is left.
  for (size_t at; (at = inner.find(kEnd)) != std::string::npos;) inner.erase(at, kEnd.size());
  return "\x1b[200~" + inner + std::string(kEnd);
}

}  // namespace talvine
