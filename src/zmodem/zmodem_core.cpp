#include "zmodem/zmodem_core.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "foundation/clock.h"
#include "foundation/messages.h"
#include "foundation/threads.h"
#include "transport/connection.h"

namespace talvine {

using namespace zm;

namespace {

constexpr int kReadSize = 65536;
// Outgoing data leaves in pieces of about this size.
constexpr size_t kFlushSize = 32768;
constexpr int kRetryLimit = 100;
// A sender asks for a ZACK every so often and has no more than the window
// on its way: after damage the receiver has that much to skip before the
// resent data, and lrzsz gives a file up after a few long skips.
constexpr uint32_t kAckEvery = 8192, kWindow = 32768;
// The ZRPOS repeats the receiver sends while it skips what was on its way
// come within this time.
constexpr int64_t kRepeatMs = 200;
// How long the other side may go on talking after a failed transfer before
// the session takes the connection back.
constexpr int64_t kDrainQuietMs = 500, kDrainLimitMs = 5000;

void Fail(TError error) { throw TFailure{error}; }

// A name the other side chose, shown so that it cannot act on the terminal.
std::string Printable(const std::string& name) {
  std::string shown;
  for (unsigned char c : name) shown.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  return shown;
}

}  // namespace

CZModemCore::CZModemCore(TConnection& connection, const uint8_t* initial, size_t length, TCriticalSection* write_lock)
    : connection(connection), write_lock(write_lock), input(initial, initial + length) {
  observer = &silent;
  subpacket.reserve(TZModemReader::kMaxSubpacket);
}

CZModemCore::~CZModemCore() = default;

std::vector<uint8_t> CZModemCore::TakeLeftover() {
  std::vector<uint8_t> rest(input.begin() + static_cast<std::ptrdiff_t>(std::min(input_pos, input.size())), input.end());
  input.clear();
  input_pos = 0;
  return rest;
}

uint8_t CZModemCore::NextByte() {
  if (input_pos >= input.size()) Fill();
  return input[input_pos++];
}

void CZModemCore::Fill() {
  Flush();
  input.clear();
  input_pos = 0;
  const auto read = [this] {
    input.resize(kReadSize);
    const int n = connection.GetBuffer(input.data(), kReadSize, false);
    input.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n > 0;
  };
  if (polling) {
    // Between two data blocks only what is there already counts.
    if (cancel_requested && !draining) Fail(kUserCancelled);
    if (!connection.WaitForData(10000) || !read()) Fail(connection.State() == kConnected ? kNoData : kClosed);
    return;
  }
  const int64_t since = NowMs();
  for (;;) {
    if (cancel_requested && !draining) Fail(kUserCancelled);
    if (connection.State() != kConnected) Fail(kClosed);
    // Short waits, so that a cancel from the keyboard is seen at once.
    if (connection.WaitForData(100000) && read()) return;
    if (NowMs() - since >= silence_ms) Fail(kSilence);
  }
}

void CZModemCore::Flush() {
  if (output.empty()) return;
  if (write_lock) {
    TLockGuard guard(*write_lock);
    connection.PutBuffer(output.data(), static_cast<int>(output.size()), false);
  } else {
    connection.PutBuffer(output.data(), static_cast<int>(output.size()), false);
  }
  output.clear();
  flushed = true;
}

void CZModemCore::SendHex(const TZModemHeader& header) {
  ZModemAppendHexHeader(output, header);
  Flush();
}

void CZModemCore::SendCancel() {
  output.clear();
  ZModemAppendCancel(output);
  try {
    Flush();
  } catch (const TException&) {
    output.clear();
  }
}

TZModemHeader CZModemCore::ReadHeaderOrDamage() {
  try {
    return reader.ReadHeader();
  } catch (const TFailure& failure) {
    if (!IsDamage(failure.error)) throw;
    return TZModemHeader{};
  }
}

void CZModemCore::Drain(bool keep_after_transfer) {
  const int64_t start = NowMs(), saved = silence_ms;
  draining = true;
  silence_ms = kDrainQuietMs;
  // What came after the last ZModem byte (the XON that ends a hex header,
  // a cancel and its backspaces) is the shell's again: its prompt.
  std::vector<uint8_t> after_transfer;
  bool rubout = false;
  try {
    for (;;) {
      for (size_t i = input_pos; keep_after_transfer && i < input.size(); ++i) {
        const uint8_t c = input[i];
        if (c == ZDLE || c == XON) {
          after_transfer.clear();
          rubout = c == ZDLE;
        } else if (!(rubout && c == '\b') && after_transfer.size() < kReadSize) {
          rubout = false;
          after_transfer.push_back(c);
        }
      }
      input_pos = input.size();
      if (NowMs() - start >= kDrainLimitMs) break;
      Fill();
    }
  } catch (const TFailure&) {
  } catch (const TException&) {
  }
  input = std::move(after_transfer);
  input_pos = 0;
  draining = false;
  silence_ms = saved;
}

void CZModemCore::Finish(TError error, const std::string& text) {
  last_error = error;
  file.Close();
  if (!text.empty()) {
    error_text = text;
  } else if (error == kUserCancelled) {
    error_text = MSG(ZMODEM_ERROR_CANCELLED);
  } else if (error == kPeerCancelled) {
    error_text = MSG(ZMODEM_ERROR_PEER_CANCELLED);
  } else if (error == kSilence) {
    error_text = FORMAT_MSG(ZMODEM_ERROR_SILENCE, static_cast<int>(silence_ms / 1000));
  } else if (error == kClosed) {
    error_text = MSG(ZMODEM_ERROR_CLOSED);
  } else {
    error_text = FORMAT_MSG(ZMODEM_ERROR_PROTOCOL, static_cast<unsigned>(error));
  }
  if (error == kClosed || connection.State() != kConnected) return;
  // The other side is told, and what it sent meanwhile is not shown.
  if (error != kPeerCancelled) SendCancel();
  Drain();
}

void CZModemCore::Refuse() {
  error_text.clear();
  last_error = {};
  if (connection.State() == kConnected) SendCancel();
  Drain(true);
}

// ---------------------------------------------------------------- receiving

bool CZModemCore::ReceiveFiles(const std::string& target_directory) {
  directory = target_directory;
  error_text.clear();
  last_error = {};
  const TZModemHeader zrinit = TZModemHeader::Flags(ZRINIT, CANFDX | CANOVIO | CANFC32);
  try {
    SendHex(zrinit);
    int rqinits = 0, damaged = 0;
    for (;;) {
      const TZModemHeader header = ReadHeaderOrDamage();
      if (!header.format) {
        if (++damaged > kRetryLimit) Fail(kTooManyErrors);
        SendHex(zrinit);
        continue;
      }
      switch (header.type) {
        case ZRQINIT:
          if (++rqinits > kRetryLimit) Fail(kNoFileOffered);
          SendHex(zrinit);
          break;
        case ZFILE:
          try {
            reader.ReadSubpacket(header.format == 'C', subpacket);
          } catch (const TFailure& failure) {
            if (!IsDamage(failure.error) || ++damaged > kRetryLimit) throw;
            SendHex(zrinit);
            break;
          }
          rqinits = damaged = 0;
          // A skipped file is followed by the next offer unasked.
          if (ReceiveFile(header)) SendHex(zrinit);
          break;
        case ZSINIT:
        case ZCOMMAND:
          // Options are taken as they are (every control character is
          // escaped here anyway); a command is never run.
          try {
            reader.ReadSubpacket(header.format == 'C', subpacket);
          } catch (const TFailure& failure) {
            if (!IsDamage(failure.error)) throw;
            SendHex(TZModemHeader::At(ZNAK, 0));
            break;
          }
          SendHex(TZModemHeader::At(header.type == ZSINIT ? ZACK : ZCOMPL, header.type == ZSINIT ? 0 : 1));
          break;
        case ZFIN:
          SendHex(TZModemHeader::At(ZFIN, 0));
          SkipTrailer(true);
          return true;
        case ZCAN:
        case ZABORT:
          Fail(kPeerCancelled);
        default:
          break;
      }
    }
  } catch (const TFailure& failure) {
    Finish(failure.error, {});
  } catch (const TException& e) {
    Finish(kWriteFailed, e.text);
  }
  return false;
}

bool CZModemCore::ReceiveFile(const TZModemHeader& file_header) {
  // The file information: the name up to its NUL, then the size in decimal.
  const auto nul = std::find(subpacket.begin(), subpacket.end(), 0);
  const std::string name(subpacket.begin(), nul);
  int64_t size = -1;
  if (nul != subpacket.end() && nul + 1 != subpacket.end() && std::isdigit(*(nul + 1))) {
    const std::string rest(nul + 1, subpacket.end());
    size = std::strtoll(rest.c_str(), nullptr, 10);
  }
  if (!CZModemFile::IsSafeName(name)) {
    observer->FileSkipped(FORMAT_MSG(ZMODEM_SKIPPED_NAME, Printable(name).c_str()));
    SendHex(TZModemHeader::At(ZSKIP, 0));
    return false;
  }
  try {
    file.Create(directory, name);
  } catch (const TException& e) {
    observer->FileSkipped(e.text);
    SendHex(TZModemHeader::At(ZSKIP, 0));
    return false;
  }
  const std::string shown = Printable(name);
  uint32_t position = 0;
  SendHex(TZModemHeader::At(ZRPOS, position));
  observer->Progress(false, shown, 0, size);
  int retries = 0, repeats = 0;
  bool crc32_data = file_header.format == 'C';
  const auto ask_again = [&] {
    if (++retries > kRetryLimit) Fail(kFileRetries);
    SendHex(TZModemHeader::At(ZRPOS, position));
  };
  for (;;) {
    const TZModemHeader header = ReadHeaderOrDamage();
    if (!header.format) {
      ask_again();
      continue;
    }
    switch (header.type) {
      case ZDATA: {
        // Data for another position is what was on its way before the
        // sender saw the last ZRPOS.
        if (header.Position() != position) {
          ask_again();
          break;
        }
        crc32_data = header.format == 'C';
        const uint32_t before = position;
        const bool whole = ReceiveData(position, crc32_data, shown, size);
        if (position != before) retries = 0;
        if (!whole) ask_again();
        break;
      }
      case ZEOF:
        // All data before the ZEOF has arrived on a stream; a ZEOF elsewhere
        // means part of it was damaged and is still owed.
        if (header.Position() != position) {
          ask_again();
          break;
        }
        file.Commit(position);
        observer->FileDone(false, Printable(file.Path()), position);
        return true;
      case ZFILE:
        // Our ZRPOS went astray: the sender offers the file again.
        try {
          reader.ReadSubpacket(header.format == 'C', subpacket);
        } catch (const TFailure& failure) {
          if (!IsDamage(failure.error)) throw;
        }
        if (++repeats > kRetryLimit) Fail(kFileRetries);
        SendHex(TZModemHeader::At(ZRPOS, position));
        break;
      case ZCAN:
      case ZABORT:
        Fail(kPeerCancelled);
      default:
        break;
    }
  }
}

bool CZModemCore::ReceiveData(uint32_t& position, bool crc32_data, const std::string& shown, int64_t size) {
  for (;;) {
    uint8_t end;
    try {
      end = reader.ReadSubpacket(crc32_data, subpacket);
    } catch (const TFailure& failure) {
      if (!IsDamage(failure.error)) throw;
      return false;
    }
    file.Write(position, subpacket.data(), subpacket.size());
    position += static_cast<uint32_t>(subpacket.size());
    observer->Progress(false, shown, position, size);
    if (end == ZCRCW || end == ZCRCQ) SendHex(TZModemHeader::At(ZACK, position));
    if (end == ZCRCE || end == ZCRCW) return true;
  }
}

void CZModemCore::SkipTrailer(bool over_and_out) {
  // The line end of the last hex header, and the sender's "OO" that closes
  // the session; a sender that leaves it out is not waited for long, and
  // whatever came instead goes to the screen.
  const int64_t saved = silence_ms;
  silence_ms = std::min<int64_t>(silence_ms, 2000);
  try {
    for (int skipped = 0; skipped < 2 + (over_and_out ? 2 : 0); ++skipped) {
      if (!over_and_out && input_pos >= input.size()) break;
      const uint8_t c = NextByte();
      if (!((c & 0x7F) == '\r' || (c & 0x7F) == '\n' || c == XON || (over_and_out && c == 'O'))) {
        --input_pos;
        break;
      }
    }
  } catch (const TFailure&) {
  }
  silence_ms = saved;
}

// ------------------------------------------------------------------ sending

bool CZModemCore::SendFiles(const std::vector<std::string>& names) {
  error_text.clear();
  last_error = {};
  all_sent = true;
  try {
    output += "rz\r";
    Flush();
    Handshake();
    for (const std::string& name : names) SendFile(name);
    SendFin();
    return all_sent;
  } catch (const TFailure& failure) {
    Finish(failure.error, {});
  } catch (const TException& e) {
    Finish(kReadFailed, e.text);
  }
  return false;
}

void CZModemCore::Handshake() {
  for (int round = 0; round < kRetryLimit; ++round) {
    SendHex(TZModemHeader::At(ZRQINIT, 0));
    TZModemHeader header = ReadHeaderOrDamage();
    if (!header.format) continue;
    switch (header.type) {
      case ZRINIT:
        crc32 = (header.p[3] & CANFC32) != 0;
        return;
      case ZCHALLENGE:
        header.type = ZACK;
        SendHex(header);
        break;
      case ZCAN:
      case ZABORT:
        Fail(kPeerCancelled);
      default:
        break;
    }
  }
  Fail(kGivenUp);
}

void CZModemCore::SendFileHeader() {
  ZModemAppendBinaryHeader(output, TZModemHeader::At(ZFILE, 0), crc32);
  std::string info = file.Name();
  info.push_back('\0');
  info += std::to_string(file.Size());
  info.push_back('\0');
  ZModemAppendSubpacket(output, reinterpret_cast<const uint8_t*>(info.data()), info.size(), ZCRCW, crc32);
  Flush();
}

void CZModemCore::SendFile(const std::string& path) {
  try {
    file.Open(path);
  } catch (const TException& e) {
    observer->FileSkipped(e.text);
    all_sent = false;
    return;
  }
  const std::string shown = Printable(file.Name());
  SendFileHeader();
  int zrinits = 0, damaged = 0;
  for (;;) {
    const TZModemHeader header = ReadHeaderOrDamage();
    if (!header.format) {
      if (++damaged > kRetryLimit) Fail(kTooManyErrors);
      continue;
    }
    switch (header.type) {
      case ZRPOS:
        if (SendData(header.Position(), shown)) {
          observer->FileDone(true, shown, file.Size());
        } else {
          observer->FileSkipped(FORMAT_MSG(ZMODEM_SKIPPED_BY_PEER, shown.c_str()));
          all_sent = false;
        }
        file.Close();
        return;
      case ZSKIP:
      case ZFERR:
        observer->FileSkipped(FORMAT_MSG(ZMODEM_SKIPPED_BY_PEER, shown.c_str()));
        all_sent = false;
        file.Close();
        return;
      case ZNAK:
        SendFileHeader();
        break;
      case ZRINIT:
        if (++zrinits > 10) Fail(kGivenUp);
        break;
      case ZCAN:
      case ZABORT:
        Fail(kPeerCancelled);
      default:
        break;
    }
  }
}

bool CZModemCore::PollHeader(TZModemHeader& header) {
  // Line ends and flow control between headers are passed over here, so
  // that only a header that has begun to arrive is waited for.
  for (;;) {
    while (input_pos < input.size() && input[input_pos] != ZPAD && input[input_pos] != ZDLE) ++input_pos;
    if (input_pos < input.size()) break;
    if (!connection.WaitForData(0)) return false;
    Fill();
  }
  polling = true;
  try {
    header = ReadHeaderOrDamage();
  } catch (const TFailure& failure) {
    polling = false;
    if (failure.error == kNoData) return false;
    throw;
  }
  polling = false;
  return header.format != 0;
}

bool CZModemCore::SendData(uint32_t position, const std::string& shown) {
  std::vector<uint8_t> block(kBlockSize), next(kBlockSize);
  const int64_t size = file.Size();
  uint32_t last_resend = position;
  uint32_t acked = position, asked_at = position;  // the receiver's last ZACK, our last ZCRCQ
  int64_t resent_ms = 0;
  int resends = 0;
  // A ZRPOS that asks for no more than the last one did is a failure to
  // make progress; too many of them end the transfer.
  const auto resend_from = [&](uint32_t asked) {
    if (asked <= last_resend && ++resends > kRetryLimit) Fail(kTooManyErrors);
    if (asked > last_resend) resends = 0;
    last_resend = asked;
    resent_ms = NowMs();
    // What is still waiting to go out would only be skipped.
    output.clear();
    flushed = false;
    return asked;
  };
  for (;;) {
    size_t n = file.Read(position, block.data(), kBlockSize);
    bool restarted = false;
    if (n > 0) {
      ZModemAppendBinaryHeader(output, TZModemHeader::At(ZDATA, position), crc32);
      while (n > 0) {
        if (cancel_requested) Fail(kUserCancelled);
        const size_t following = file.Read(position + static_cast<uint32_t>(n), next.data(), kBlockSize);
        // The last subpacket ends the frame, so that the receiver reads the
        // ZEOF header that follows as a header; now and then one asks for a
        // ZACK, which keeps what is on its way within the window.
        uint8_t end = ZCRCG;
        if (following == 0) end = ZCRCE;
        else if (position + n - asked_at >= kAckEvery) end = ZCRCQ;
        if (end == ZCRCQ) asked_at = position + static_cast<uint32_t>(n);
        ZModemAppendSubpacket(output, block.data(), n, end, crc32);
        position += static_cast<uint32_t>(n);
        if (output.size() >= kFlushSize) Flush();
        observer->Progress(true, shown, position, size);
        block.swap(next);
        n = following;
        for (;;) {
          TZModemHeader header;
          if (position - acked > kWindow) {
            header = ReadHeaderOrDamage();
            if (!header.format) continue;
          } else if (!PollHeader(header)) {
            break;
          }
          if (header.type == ZACK && header.Position() <= position) {
            acked = std::max(acked, header.Position());
            continue;
          }
          // The receiver repeats its ZRPOS while it looks for our answer; a
          // repeat that comes before anything of the answer went out is the
          // same request.
          if (header.type == ZRPOS &&
              !(header.Position() == last_resend && (!flushed || NowMs() - resent_ms < kRepeatMs))) {
            position = acked = asked_at = resend_from(header.Position());
            restarted = true;
            break;
          }
          if (header.type == ZCAN || header.type == ZABORT) Fail(kPeerCancelled);
          if (header.type == ZSKIP) return false;
        }
        if (restarted) break;
      }
    }
    if (restarted) continue;
    SendHex(TZModemHeader::At(ZEOF, position));
    for (int tolerated = 0;;) {
      const TZModemHeader header = ReadHeaderOrDamage();
      const uint8_t type = header.format ? header.type : 0xFF;
      if (type == ZRINIT || type == ZFIN) return true;
      if (type == ZRPOS) {
        position = acked = asked_at = resend_from(header.Position());
        break;
      }
      if (type == ZSKIP || type == ZFERR) return false;
      if (type == ZCAN || type == ZABORT) Fail(kPeerCancelled);
      if (++tolerated >= 99) Fail(kTooManyErrors);
    }
  }
}

void CZModemCore::SendFin() {
  bool send = true;
  for (int round = 0; round < kRetryLimit; ++round) {
    if (send) SendHex(TZModemHeader::At(ZFIN, 0));
    const TZModemHeader header = ReadHeaderOrDamage();
    if (header.format && header.type == ZFIN) break;
    if (header.format && (header.type == ZCAN || header.type == ZABORT)) Fail(kPeerCancelled);
    // A ZRINIT still on its way from before does not answer the ZFIN; a
    // second ZFIN would only reach the shell after the receiver ended.
    send = !header.format || header.type != ZRINIT;
  }
  SkipTrailer(false);
  output += "OO";
  Flush();
}

}  // namespace talvine
