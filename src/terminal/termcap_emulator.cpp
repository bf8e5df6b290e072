/*
 * Runs a terminal described by a termcap-style entry on a console screen. ProcessInput joins any
 * incomplete tail held from the last read with the new bytes, and ProcessBuffer walks them in a
 * fixed order: first a control string still being dropped, then plain text, then host requests
 * answered from reports, then the description's named sequences, and for entries with ecma,
 * well-formed sequences the entry does not name. Each matched record's action comes from tables
 * built once in the constructor, and Perform carries it out on the screen. Plain bytes pass
 * through the recode or alternate map, or a UTF-8 decoder, to the screen, or to the printer while
 * print mode is on. ProcessKey turns key events into the description's bindings, typed characters
 * or key sequences.
 */
#include "terminal/termcap_emulator.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "console/console.h"
#include "platform/cell_text.h"
#include "terminal/ecma48.h"
#include "terminal/sgr.h"

namespace talvine {

// One effect per value, chosen by Perform's switch. kActions ties description names to these
// values, and several names may share one. aNone covers every name the table does not list.
enum TTermcapEmulator::TAction : uint8_t {
  aNone, aAlternateOff, aAlternateOn, aEraseToEndOfLine, aEraseToStartOfLine, aEraseLine,
  aEraseToEndOfScreen, aClearScreen, aEraseScreenPart, aCursorAddress, aRowAddress, aHome,
  aColumn, aRow, aScrollRegion, aInsertLine, aInsertLines, aDeleteLine, aDeleteLines,
  aDeleteChar, aDeleteChars, aEraseChars, aInsertBlank, aInsertBlanks, aInsertModeOn,
  aInsertModeOff, aLineFeed, aLineFeeds, aScrollUp, aScrollUps, aLeft, aLeftBy, aRight,
  aRightBy, aUp, aUpBy, aPushCursor, aPopCursor, aBold, aReverse, aAttributesOff,
  aStandoutOn, aStandoutOff, aResetAttributes, aGraphicRendition, aColour, aRepeat,
  aBeepFrequency, aBeepDuration, aPrintOn, aPrintOff, aSqlForms, aNewLine, aAlign,
  aFullScrollRegion, aPrivateModeSet, aPrivateModeReset, aScrollReverse, aTabSet, aEnterCa, aExitCa, aCursorInvisible, aCursorVisible,
};

namespace {

using TAction = TTermcapEmulator::TAction;

// Pairs a record name with its action. ActionOf scans these pairs in order and takes the first
// equal name.
struct TNamedAction {
  std::string_view name;
  TAction action;
};

// Names not listed here are consumed without effect.
constexpr TNamedAction kActions[] = {
    {"ae", TTermcapEmulator::aAlternateOff}, {"ae2", TTermcapEmulator::aAlternateOff},
    {"as", TTermcapEmulator::aAlternateOn}, {"as2", TTermcapEmulator::aAlternateOn},
    {"ce", TTermcapEmulator::aEraseToEndOfLine}, {"ce_with_0", TTermcapEmulator::aEraseToEndOfLine},
    {"cb", TTermcapEmulator::aEraseToStartOfLine}, {"cL", TTermcapEmulator::aEraseLine},
    {"cd", TTermcapEmulator::aEraseToEndOfScreen}, {"cl", TTermcapEmulator::aClearScreen},
    {"c0", TTermcapEmulator::aEraseScreenPart}, {"cm", TTermcapEmulator::aCursorAddress},
    {"cM", TTermcapEmulator::aRowAddress}, {"ho", TTermcapEmulator::aHome},
    {"add_cursor_home", TTermcapEmulator::aHome}, {"ch", TTermcapEmulator::aColumn},
    {"cv", TTermcapEmulator::aRow}, {"cs", TTermcapEmulator::aScrollRegion},
    {"al", TTermcapEmulator::aInsertLine}, {"sr", TTermcapEmulator::aScrollReverse},
    {"AL", TTermcapEmulator::aInsertLines}, {"SR", TTermcapEmulator::aInsertLines},
    {"dl", TTermcapEmulator::aDeleteLine}, {"DL", TTermcapEmulator::aDeleteLines},
    {"dc", TTermcapEmulator::aDeleteChar}, {"DC", TTermcapEmulator::aDeleteChars},
    {"ec", TTermcapEmulator::aEraseChars}, {"ic", TTermcapEmulator::aInsertBlank},
    {"IC", TTermcapEmulator::aInsertBlanks}, {"im", TTermcapEmulator::aInsertModeOn},
    {"ei", TTermcapEmulator::aInsertModeOff}, {"do", TTermcapEmulator::aLineFeed},
    {"kd", TTermcapEmulator::aLineFeed}, {"DO", TTermcapEmulator::aLineFeeds},
    {"sf", TTermcapEmulator::aScrollUp}, {"SF", TTermcapEmulator::aScrollUps},
    {"le", TTermcapEmulator::aLeft}, {"kl", TTermcapEmulator::aLeft},
    {"LE", TTermcapEmulator::aLeftBy}, {"nd", TTermcapEmulator::aRight},
    {"RI", TTermcapEmulator::aRightBy}, {"up", TTermcapEmulator::aUp},
    {"UP", TTermcapEmulator::aUpBy}, {"sc", TTermcapEmulator::aPushCursor},
    {"rc", TTermcapEmulator::aPopCursor}, {"md", TTermcapEmulator::aBold},
    {"mr", TTermcapEmulator::aReverse}, {"me", TTermcapEmulator::aAttributesOff},
    {"so", TTermcapEmulator::aStandoutOn}, {"se", TTermcapEmulator::aStandoutOff},
    {"mh", TTermcapEmulator::aStandoutOff}, {"ve", TTermcapEmulator::aResetAttributes},
    {"x0", TTermcapEmulator::aResetAttributes}, {"Q0", TTermcapEmulator::aGraphicRendition},
    {"Q1", TTermcapEmulator::aGraphicRendition}, {"Q01", TTermcapEmulator::aGraphicRendition},
    {"Q2", TTermcapEmulator::aGraphicRendition}, {"Q02", TTermcapEmulator::aGraphicRendition},
    {"Q3", TTermcapEmulator::aGraphicRendition}, {"Q4", TTermcapEmulator::aGraphicRendition},
    {"Q5", TTermcapEmulator::aGraphicRendition}, {"Q51", TTermcapEmulator::aGraphicRendition},
    {"x2", TTermcapEmulator::aColour}, {"rep", TTermcapEmulator::aRepeat},
    {"snd_freq", TTermcapEmulator::aBeepFrequency}, {"snd_dur", TTermcapEmulator::aBeepDuration},
    {"po", TTermcapEmulator::aPrintOn}, {"pf", TTermcapEmulator::aPrintOff},
    {"sqlforms_00", TTermcapEmulator::aSqlForms}, {"cm_hvp", TTermcapEmulator::aCursorAddress},
    {"nw", TTermcapEmulator::aNewLine}, {"align", TTermcapEmulator::aAlign},
    {"cs_full", TTermcapEmulator::aFullScrollRegion}, {"tab_set", TTermcapEmulator::aTabSet},
    {"xterm_mode_set", TTermcapEmulator::aPrivateModeSet},
    {"xterm_mode_reset", TTermcapEmulator::aPrivateModeReset},
    {"ti", TTermcapEmulator::aEnterCa}, {"te", TTermcapEmulator::aExitCa},
    {"vi", TTermcapEmulator::aCursorInvisible}, {"vs", TTermcapEmulator::aCursorVisible},
};

// ANSI colour number to console colour.
constexpr int kColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Missing parameters count as 0.
int Parameter(const TFoundSequence& found, int i) {
  // For example, a sequence with one parameter asked for index 1 yields 0, so cm with no numbers
  // addresses row 0, column 0.
  return i < found.parameterCount ? found.parameters[i] : 0;
}

}  // namespace

// A deferred autowrap is carried out as a printable character would. A
// terminal with xn (xterm, linux, vt100) keeps the wrap pending across
// attribute changes, erasing and column moves; hosts pad rows to the full
// width on such terminals and expect exactly that.
void TTermcapEmulator::ResolvePendingWrap(TConsoleScreen& target) const {
  // With xn nothing happens here, and the screen's own pending wrap stays. Otherwise the cursor
  // moves to column 0 of the next row. On a 24-row screen with the cursor at row 23, the screen
  // scrolls up one line and the cursor stays on that row; at row 10 it goes to row 11.
  if (keeps_wrap_pending || !target.PendingWrap()) return;
  const int height = target.GetSize().second;
  const int y = target.CursorY();
  // The test uses the screen's last row, not the scroll region's bottom.
  if (y >= height - 1) {
    target.GotoX(0);
    target.ScrollUp();
  } else {
    target.GotoXY(0, y + 1);
  }
}

namespace {

// Counts beyond what a screen can show change nothing more that one could
// see, and an endless count must not hold the reading thread.
int Bounded(int count, int limit) { return std::clamp(count, 0, limit); }

}  // namespace

// reports is built from *termcap, which works only because termcap is declared before reports in
// the class. If that order were swapped, reports would read a null pointer.
TTermcapEmulator::TTermcapEmulator(TConsole& console, const THostConfig& options, int screen)
    : TEmulator(console, options, screen),
      termcap(std::make_unique<TTermcap>(options.Term(), options.Termcap())),
      reports(*termcap) {
  // Both tables follow the order of the description's record lists. ProcessBuffer indexes them by
  // a record's offset from the list start, so the lists must not change after this point.
  for (const auto& record : termcap->EscapeSequences()) escape_actions.push_back(ActionOf(&record));
  for (const auto& record : termcap->PlainSequences()) plain_actions.push_back(ActionOf(&record));
  ReloadRecodeTables();
  // Bytes start out mapped to themselves. The ac string then gives pairs of sent byte and shown
  // byte: "jJ" shows 'J' for 'j'. A trailing odd byte is ignored because the loop needs i + 1
  // inside the string.
  for (int b = 0; b < 256; ++b) alternate[b] = uint8_t(b);
  const std::string ac = termcap->Get("ac");
  for (size_t i = 0; i + 1 < ac.size(); i += 2) alternate[uint8_t(ac[i])] = uint8_t(ac[i + 1]);
  TConsoleScreen& target = console.Screen(screen);
  // Boolean capabilities read as the string "1" when present; anything else counts as absent.
  keeps_wrap_pending = termcap->GetCapability("bool_xn") == "1";
  consumes_unnamed = termcap->GetCapability("bool_ecma") == "1";
  // ECMA-48 hosts get what an xterm cell holds; the others keep drawing
  // with console attributes.
  if (consumes_unnamed) target.UseSgrColours();
  // Backspace wrap is only turned on here, never off. Autowrap is set either way, so an entry
  // without am turns it off.
  if (termcap->GetCapability("bool_bw") == "1") target.SetBackspaceWrap(true);
  target.SetAutoWrap(termcap->GetCapability("bool_am") == "1");
  // Blanks shown in console colours until now are drawn again as defaults.
  if (consumes_unnamed) console.RedrawScreen(screen);
}

TTermcapEmulator::~TTermcapEmulator() = default;

// The base class must reload first, because the byte table is rebuilt from its incoming_high and
// incoming_low tables. The constructor calls this as well, before any input is read.
void TTermcapEmulator::ReloadRecodeTables() {
  TEmulator::ReloadRecodeTables();
  for (int b = 0; b < 256; ++b) recode[b] = RecodeIncoming(incoming_high, incoming_low, uint8_t(b));
}

// An exact name from kActions wins over the ignore_ rule below. For example, "ignore_x" with value
// "\E[?1;25h" maps to aPrivateModeSet. A value of just "\E[?" is too short (size 3) and gives
// aNone.
TTermcapEmulator::TAction TTermcapEmulator::ActionOf(const TTermcapSequence* sequence) const {
  for (const auto& named : kActions)
    if (named.name == sequence->name) return named.action;
  // Entries consume several private modes at once under ignore_ names
  // (\E[?%d;%dh); an ECMA-48 terminal acts on them.
  const std::string& value = sequence->value;
  // The value must end in 'h' or 'l'; any other ending falls through to aNone.
  if (sequence->name.starts_with("ignore_") && value.starts_with("\x1b[?") && value.size() > 3) {
    if (value.back() == 'h') return aPrivateModeSet;
    if (value.back() == 'l') return aPrivateModeReset;
  }
  return aNone;
}

// An empty read returns before pending is touched, so a held tail waits for real data.
void TTermcapEmulator::ProcessInput(const uint8_t* bytes, size_t length) {
  if (length == 0) return;
  const uint8_t* data = bytes;
  // A tail held from the last read goes in front of the new bytes in the reused joined buffer.
  // pending is cleared first because ProcessBuffer may fill it again from joined.
  if (!pending.empty()) {
    joined.assign(pending.begin(), pending.end());
    joined.insert(joined.end(), bytes, bytes + length);
    pending.clear();
    data = joined.data();
    length = joined.size();
  }
  console.BeginUpdate(screen);
  ProcessBuffer(data, length, console.Screen(screen));
  // The observer sees the screen after the whole read. Once ReadShown returns false, it is dropped
  // for good.
  if (text_observer && !text_observer->ReadShown(console.Screen(screen))) text_observer.reset();
  console.UpdateScreen(screen);
}

// Pointer bases of both record lists turn a matched record into an index for escape_actions or
// plain_actions.
void TTermcapEmulator::ProcessBuffer(const uint8_t* data, size_t length, TConsoleScreen& target) {
  const auto* escape_base = termcap->EscapeSequences().data();
  const auto* plain_base = termcap->PlainSequences().data();
  // One hold of the screen for the whole read: the per-character holds
  // inside are then only re-entries.
  TLockGuard hold(target.lock);
  size_t p = 0;
  while (p < length) {
    // Dropping a long control string can span reads; each call to SkipString returns where normal
    // scanning resumes.
    if (skipping_string != kNotSkipping) {
      p = SkipString(data, length, p);
      continue;
    }
    // A UTF-8 host's bytes from 128 up are text, whatever the description.
    if (!termcap->MayStartSequence(data[p]) || (host_utf8 && data[p] >= 0x80)) {
      PutPlain(data[p++], target);
      continue;
    }
    if (host_utf8) InterruptUtf8(target);
    // What the host asks the terminal is answered before any record of
    // the description can take it as a sequence to ignore.
    if (data[p] == 27 && !print_mode && reports.Answers()) {
      TReportRequest request = TReportRequest::kNone;
      size_t covered = 0;
      const TSequenceResult asked = reports.Find(data + p, length - p, request, covered);
      if (asked == TSequenceResult::Match) {
        Report(request, target);
        p += covered;
        continue;
      }
      // A request cut off by the end of the read is held for the next read. Past kMaxPendingInput
      // it is no longer held and goes on to description matching.
      if (asked == TSequenceResult::Incomplete && length - p <= kMaxPendingInput) {
        pending.assign(data + p, data + length);
        return;
      }
    }
    TFoundSequence found;
    TSequenceResult result = termcap->FindSequence(data + p, length - p, found);
    if (result == TSequenceResult::Match) {
      const TTermcapSequence* sequence = found.sequence;
      // A record belongs to the escape list exactly when its value starts with ESC (27); the other
      // table holds the plain records.
      const TAction action = sequence[0].value[0] == 27 ? escape_actions[sequence - escape_base]
                                                        : plain_actions[sequence - plain_base];
      // A printer takes escape sequences as they are, all but its own end.
      if (!print_mode || action == aPrintOff) {
        Perform(action, found, target);
        p += found.length;
        continue;
      }
    } else if (consumes_unnamed && !print_mode && data[p] == 27) {
      TEcmaSequence unnamed;
      const TSequenceResult shape = ScanEcma48(data + p, length - p, unnamed);
      // A description match that is still Incomplete takes precedence, so the unnamed form is only
      // used when the description rules it out.
      if (shape == TSequenceResult::Match && result == TSequenceResult::NoMatch) {
        PerformUnnamed(unnamed, target);
        p += unnamed.length;
        continue;
      }
      // When neither the description nor the ECMA-48 shape fits, PerformWithControls may still
      // consume the bytes; its Incomplete result is held like the others.
      if (shape == TSequenceResult::NoMatch && result == TSequenceResult::NoMatch) {
        size_t covered = 0;
        const TSequenceResult embedded = PerformWithControls(data + p, length - p, covered, target);
        if (embedded == TSequenceResult::Match) {
          p += covered;
          continue;
        }
        if (embedded == TSequenceResult::Incomplete && length - p <= kMaxPendingInput) {
          pending.assign(data + p, data + length);
          return;
        }
      }
      // Any incomplete reading holds the tail while it fits in kMaxPendingInput, so a sequence
      // split across reads is not shown as text.
      if (shape == TSequenceResult::Incomplete || result == TSequenceResult::Incomplete) {
        if (length - p <= kMaxPendingInput) {
          pending.assign(data + p, data + length);
          return;
        }
        // A control string longer than anything kept is dropped as it
        // arrives, up to its end.
        if (shape == TSequenceResult::Incomplete && length - p >= 2 && IsStringIntroducer(data[p + 1])) {
          skipping_string = data[p + 1] == ']' ? kSkippingOsc : kSkippingString;
          p += 2;
          continue;
        }
      }
      // Forced to NoMatch so the byte at p is shown below instead of being held.
      result = TSequenceResult::NoMatch;
    }
    // This is the path for entries without ecma: an incomplete description match is held while
    // short enough, else its first byte is shown.
    if (result == TSequenceResult::Incomplete && length - p <= kMaxPendingInput) {
      pending.assign(data + p, data + length);
      return;
    }
    // Only one byte is shown and the scan resumes right after it. An unmatched ESC is shown
    // through the recode table, and whatever follows it is read as fresh input.
    PutPlain(data[p], target);
    ++p;
  }
}

// Inside a dropped control string: up to and with its terminator. An ESC
// that does not start ST ends the string and is read again.
size_t TTermcapEmulator::SkipString(const uint8_t* data, size_t length, size_t p) {
  // The previous read ended on ESC inside the string. If the next byte is '\', it completes ST and
  // is consumed; any other byte ends the string and is processed normally from p.
  if (string_escape) {
    string_escape = false;
    skipping_string = kNotSkipping;
    return data[p] == '\\' ? p + 1 : p;
  }
  // Reaching the end of data leaves skipping_string set, so the next read keeps dropping bytes.
  for (; p < length; ++p) {
    if (data[p] == 7 && skipping_string == kSkippingOsc) {
      skipping_string = kNotSkipping;
      return p + 1;
    }
    if (data[p] == 27) {
      string_escape = true;
      return p + 1;
    }
  }
  return p;
}

// In origin mode rows are reported from the scroll region's top: with the region starting at row 5
// and the cursor at row 7, the row is 2. An answer is dropped once kMaxPendingAnswers bytes are
// waiting.
void TTermcapEmulator::Report(TReportRequest request, TConsoleScreen& target) {
  const int top = origin_mode ? target.ScrollRegion().first : 0;
  const std::string answer = reports.Answer(request, target.CursorY() - top, target.CursorX());
  if (!answer.empty() && PendingOutput() < kMaxPendingAnswers) Append(answer);
}

// VT (11) and FF (12) become LF only for ecma entries. A tab uses host-set stops when any exist;
// otherwise the screen handles byte 9 itself. In insert mode each printable byte first opens one
// blank cell. With ImplicitCr, LF is followed by CR.
inline void TTermcapEmulator::PutShown(uint8_t shown, TConsoleScreen& target) {
  if (consumes_unnamed && (shown == 11 || shown == 12)) shown = 10;  // VT and FF feed lines
  if (shown == 9 && !tab_stops.empty()) {
    NextTabStop(target);
    return;
  }
  if (insert_mode && shown > 31) target.InsertBlanks(1);
  target.PutChar(shown);
  if (shown == 10 && options.ImplicitCr()) target.PutChar(13);
}

// last_plain keeps the raw byte, before recoding, so rep repeats what the host sent. In print mode
// the byte skips both the screen and the observer.
void TTermcapEmulator::PutPlain(uint8_t byte, TConsoleScreen& target) {
  last_plain = byte;
  if (print_mode) {
    PrintByte(byte);
    return;
  }
  // The observer reads bytes: a UTF-8 host's as they came, others after
  // the incoming table.
  if (host_utf8 && (byte >= 0x80 || utf8.Pending())) {
    if (text_observer) Append(text_observer->TextShown(byte));
    PutUtf8(byte, target);
    return;
  }
  const uint8_t shown = alternate_mode ? alternate[byte] : recode[byte];
  if (text_observer) Append(text_observer->TextShown(shown));
  PutShown(shown, target);
}

// Decoded characters below 0x80 go back through the same maps as single bytes. Wider ones open
// CellWidth blank cells in insert mode, so a double-width glyph shifts the line by two.
void TTermcapEmulator::PutUtf8(uint8_t byte, TConsoleScreen& target) {
  DecodeUtf8(byte, [&](char32_t c) {
    if (c < 0x80) {
      PutShown(alternate_mode ? alternate[c] : recode[c], target);
      return;
    }
    if (insert_mode) target.InsertBlanks(CellWidth(c));
    target.PutGlyph(c);
  });
}

// p1 and p2 are 0 when the sequence has fewer parameters. width and height are the screen's size,
// used to bound counts.
void TTermcapEmulator::Perform(TAction action, const TFoundSequence& found, TConsoleScreen& target) {
  const int p1 = Parameter(found, 0), p2 = Parameter(found, 1);
  const auto [width, height] = target.GetSize();
  switch (action) {
    case aNone: break;
    case aAlternateOff: alternate_mode = false; break;
    case aAlternateOn: alternate_mode = true; break;
    case aEraseToEndOfLine:
      ResolvePendingWrap(target);
      target.EraseToEndOfLine();
      break;
    case aEraseToStartOfLine:
      target.EraseToStartOfLine();
      // Classic entries keep the cursor's cell; ECMA-48 erases it as well.
      if (consumes_unnamed) target.EraseChars(1);  // ECMA-48 erases the cursor's cell too
      break;
    case aEraseLine: target.EraseLine(); break;
    case aEraseToEndOfScreen: target.EraseToEndOfScreen(); break;
    case aClearScreen:
      target.GotoXY(0, 0);
      target.EraseToEndOfScreen();
      break;
    case aEraseScreenPart:
      // Values of p1 other than 0, 1 and 2 change nothing.
      if (p1 == 0) {
        target.EraseToEndOfScreen();
      } else if (p1 == 1) {
        target.EraseToStartOfScreen();
        if (consumes_unnamed) target.EraseChars(1);
      } else if (p1 == 2) {
        // The cursor stays where it is; the host's saved cursor is left alone.
        const int cx = target.CursorX(), cy = target.CursorY();
        target.GotoXY(0, 0);
        target.EraseToEndOfScreen();
        target.GotoXY(cx, cy);
      }
      break;
    // Address takes the row first: cm's first parameter is the row.
    case aCursorAddress: Address(p1, p2, target); break;
    case aRowAddress: Address(p1, 0, target); break;
    case aHome: Address(0, 0, target); break;
    case aColumn:
      ResolvePendingWrap(target);
      target.GotoX(p1);
      break;
    case aRow: target.GotoY(p1); break;
    case aScrollRegion:
      target.SetScrollRegion(p1, p2);
      // An ECMA-48 terminal homes the cursor with every new region.
      if (consumes_unnamed) Address(0, 0, target);
      break;
    case aInsertLine: target.InsertLines(1); break;
    case aScrollReverse:
      if (consumes_unnamed) ReverseIndex(target);
      else target.InsertLines(1);
      break;
    // Count turns 0 into 1 only for ecma entries; classic entries pass 0 through unchanged.
    case aInsertLines: target.InsertLines(Count(p1)); break;
    case aDeleteLine: target.DeleteLines(1); break;
    case aDeleteLines: target.DeleteLines(Count(p1)); break;
    case aDeleteChar: target.DeleteChars(1); break;
    case aDeleteChars: target.DeleteChars(Count(p1)); break;
    case aEraseChars: target.EraseChars(Count(p1)); break;
    case aInsertBlank: target.InsertBlanks(1); break;
    case aInsertBlanks: target.InsertBlanks(Count(p1)); break;
    case aInsertModeOn: insert_mode = true; break;
    case aInsertModeOff: insert_mode = false; break;
    case aLineFeed: target.PutChar(10); break;
    case aLineFeeds:
      if (consumes_unnamed) {
        MoveWithinMargins(Count(p1), target);
        break;
      }
      // Feeds are bounded by the height: 1000 on a 24-row screen gives 24 feeds, and a negative
      // count gives none.
      for (int i = Bounded(p1, height); i > 0; --i) target.PutChar(10);
      break;
    case aScrollUp: target.ScrollUp(); break;
    case aScrollUps:
      for (int i = Bounded(p1, height); i > 0; --i) target.ScrollUp();
      break;
    case aLeft: target.MoveBy(-1, 0); break;
    // Count runs before Bounded, so on an ecma entry "LE 0" moves one cell, while a classic
    // entry's 0 does not move.
    case aLeftBy: target.MoveBy(-Bounded(Count(p1), width), 0); break;
    case aRight: target.MoveBy(1, 0); break;
    case aRightBy: target.MoveBy(Bounded(Count(p1), width), 0); break;
    case aUp:
      if (consumes_unnamed) MoveWithinMargins(-1, target);
      else target.MoveBy(0, -1);
      break;
    case aUpBy:
      if (consumes_unnamed) MoveWithinMargins(-Count(p1), target);
      else target.MoveBy(0, -Bounded(p1, height));
      break;
    case aPushCursor: target.PushCursor(); break;
    case aPopCursor: target.PopCursor(); break;
    case aBold:
      if (consumes_unnamed) ChangeStyle(target, kBold, 0);
      else target.SetBold();
      break;
    case aReverse:
      if (consumes_unnamed) ChangeStyle(target, kReverse, 0);
      else target.SetReverse();
      break;
    case aAttributesOff:
      ResolvePendingWrap(target);
      target.ResetAttributes();
      alternate_mode = false;
      break;
    case aStandoutOn:
      ResolvePendingWrap(target);
      if (consumes_unnamed) {
        ChangeStyle(target, kReverse, 0);
        break;
      }
      // Classic standout is black (0) on white (7) console colours, and standout off restores 7 on
      // 0. It does not remember what was set before.
      target.SetForeground(0);
      target.SetBackground(7);
      break;
    case aStandoutOff:
      ResolvePendingWrap(target);
      if (consumes_unnamed) {
        ChangeStyle(target, 0, kReverse);
        break;
      }
      target.SetForeground(7);
      target.SetBackground(0);
      break;
    case aResetAttributes: target.ResetAttributes(); break;
    case aGraphicRendition: SelectGraphicRendition(found, target); break;
    case aColour:
      // A colour outside the map is ignored.
      if (p1 == 0) {
        target.ResetAttributes();
      } else if (p1 == 1 && p2 >= 0 && p2 < 8) {
        target.SetBackground(kColourMap[p2]);
      } else if (p1 == 2 && p2 >= 0 && p2 < 8) {
        target.SetForeground(kColourMap[p2]);
      } else if (p1 == 3) {
        // The value is used directly as a console attribute word.
        target.SetAttribute(uint16_t(p2));
      }
      break;
    case aRepeat: {
      // Once the screen is full the result repeats with the width: a huge
      // count ends where its remainder would.
      long count = std::max(p1, 0);
      const long full = long(width) * height;
      if (count > full) count = full + (count - full) % std::max(width, 1);
      for (; count > 0; --count) PutPlain(last_plain, target);
      break;
    }
    // The frequency is only stored here; snd_dur later uses it for the tone.
    case aBeepFrequency: beep_frequency = p1; break;
    case aBeepDuration: Beep(beep_frequency, p1); break;
    case aPrintOn:
      // Only a switch from off to on opens the printer, so a repeated po does not reopen it.
      if (!print_mode) StartPrinting();
      print_mode = true;
      break;
    case aPrintOff:
      if (print_mode) StopPrinting();
      print_mode = false;
      break;
    case aSqlForms:
      target.SetForeground(7);
      target.SetBackground(0);
      break;
    case aNewLine:
      target.PutChar(13);
      target.PutChar(10);
      break;
    case aAlign: Align(target); break;
    case aFullScrollRegion:
      // The region is reset to every row of the screen, and the cursor is then homed through
      // Address like any other home.
      target.SetScrollRegion(0, height - 1);
      Address(0, 0, target);
      break;
    // A stop is set at the cursor's current column.
    case aTabSet: SetTabStop(target.CursorX(), true, target); break;
    case aEnterCa:
    case aExitCa:
      // A full-screen program's start and end: the alternate screen.
      if (consumes_unnamed) SetPrivateMode(1049, action == aEnterCa, target);
      break;
    case aCursorInvisible:
    case aCursorVisible:
      if (consumes_unnamed) target.SetHostCursorVisible(action == aCursorVisible);
      break;
    case aPrivateModeSet:
    case aPrivateModeReset:
      // Consumed without effect by entries that are no ECMA-48 terminal.
      if (!consumes_unnamed) break;
      // The loop runs at least once, so a sequence with no parameters applies mode 0.
      for (int i = 0; i < std::max(found.parameterCount, 1); ++i)
        SetPrivateMode(Parameter(found, i), action == aPrivateModeSet, target);
      break;
  }
}

// No parameters means a full reset. Ecma entries give each parameter its own group, since a named
// record holds no sub-parameters. Classic entries map the values to console attributes.
void TTermcapEmulator::SelectGraphicRendition(const TFoundSequence& found, TConsoleScreen& target) {
  ResolvePendingWrap(target);
  if (found.parameterCount == 0) {
    target.ResetAttributes();
    return;
  }
  if (consumes_unnamed) {
    std::vector<std::vector<int>> groups;
    for (int i = 0; i < found.parameterCount; ++i) groups.push_back({found.parameters[i]});
    ApplySgrGroups(groups, target);
    return;
  }
  ApplyGraphicRendition(found.parameters, found.parameterCount, target);
}

// A nonzero font result from ApplySgr sets alternate_mode exactly when it is 11; a result of 0
// leaves the mode as it was.
void TTermcapEmulator::ApplySgrGroups(const std::vector<std::vector<int>>& groups, TConsoleScreen& target) {
  TStyle style = target.Style();
  const int font = ApplySgr(groups, style);
  target.SetStyle(style);
  if (font) alternate_mode = font == 11;
}

// Bits are set first and cleared second, so a bit in both set and clear ends up cleared.
void TTermcapEmulator::ChangeStyle(TConsoleScreen& target, uint8_t set, uint8_t clear) {
  TStyle style = target.Style();
  style.flags = uint8_t((style.flags | set) & ~clear);
  target.SetStyle(style);
}

// Values are applied left to right, and unknown ones are skipped. For example, 31 sets foreground
// kColourMap[1] = 4. 39 and 49 restore white on black console colours.
void TTermcapEmulator::ApplyGraphicRendition(const int* values, int count, TConsoleScreen& target) {
  for (int i = 0; i < count; ++i) {
    const int p = values[i];
    switch (p) {
      case 0: target.ResetAttributes(); break;
      case 1: target.SetBold(); break;
      case 2: case 22: target.SetNormalIntensity(); break;
      case 5: target.SetBlink(); break;
      case 7: target.SetReverse(); break;
      case 10: alternate_mode = false; break;
      case 11: alternate_mode = true; break;
      case 25: target.ClearBlink(); break;
      case 27: target.ClearReverse(); break;
      case 39: target.SetForeground(7); break;
      case 49: target.SetBackground(0); break;
      default:
        if (p >= 30 && p <= 37) target.SetForeground(kColourMap[p - 30]);
        else if (p >= 40 && p <= 47) target.SetBackground(kColourMap[p - 40]);
        break;
    }
  }
}

// A sequence the description does not name, consumed: SGR in the forms the
// named records cannot hold (many parameters, sub-parameters) still acts,
// and OSC 0 and 2 set the title; the rest has no effect.
void TTermcapEmulator::PerformUnnamed(const TEcmaSequence& sequence, TConsoleScreen& target) {
  // CSI g clears tab stops only when its parameters are plain; its first number picks which stops
  // to clear.
  if (sequence.kind == TEcmaSequence::kCsi) {
    if (sequence.final_byte == 'g' && sequence.plain_parameters) {
      ClearTabStops(ParseEcmaParameters(sequence.body)[0][0], target);
      return;
    }
    const std::string_view body = sequence.body;
    // Only '?' followed by digits and ';' counts here, so anything with sub-parameters or other
    // bytes is not taken as a list of modes.
    if ((sequence.final_byte == 'h' || sequence.final_byte == 'l') && !body.empty() && body[0] == '?' &&
        body.find_first_not_of("0123456789;", 1) == std::string_view::npos) {
      // Private modes the description's single-mode records do not cover.
      for (const auto& group : ParseEcmaParameters(body.substr(1)))
        SetPrivateMode(group[0], sequence.final_byte == 'h', target);
      return;
    }
    // Apart from tab clearing and private modes, only SGR with plain parameters acts here; other
    // CSI sequences are consumed without effect.
    if (sequence.final_byte != 'm' || !sequence.plain_parameters) return;
    ResolvePendingWrap(target);
    ApplySgrGroups(ParseEcmaParameters(sequence.body), target);
    return;
  }
  if (sequence.kind != TEcmaSequence::kOsc) return;
  const std::string_view body = sequence.body;
  const size_t semicolon = body.find(';');
  if (semicolon == std::string_view::npos) return;
  const std::string_view command = body.substr(0, semicolon);
  // The command is the text before the first ';'. "2;make" sets the title "make", while "1;x" or a
  // body with no ';' changes nothing.
  if (command != "0" && command != "2") return;
  std::string title;
  // Titles are kept in the console code page.
  const std::string text = host_utf8 ? console.CodePage().FromUtf8(body.substr(semicolon + 1))
                                     : std::string(body.substr(semicolon + 1));
  for (unsigned char c : text) {
    const uint8_t shown = host_utf8 ? c : recode[c];
    // Each character is checked after recoding, and every byte below 0x20 or equal to 0x7F is left
    // out.
    if (shown >= 0x20 && shown != 0x7F) title += char(shown);  // no control byte reaches the title
  }
  SetHostTitle(title);
}

// Frequency and length are ignored. The bell only sounds when the options allow beeps.
void TTermcapEmulator::Beep(int /*frequency*/, int /*milliseconds*/) {
  // A terminal has no tone of its own: the bell stands in for it, and
  // window flashing has no counterpart.
  if (options.EnableBeep()) console.Bell();
}

// Only key-down events count. The keypad's operator keys get their characters before lookup, so
// bindings match them as typed.
void TTermcapEmulator::ProcessKey(const TInputRecord& record) {
  if (record.event_type != KEY_EVENT || !record.event.key.key_down) return;
  TKeyEventRecord key = record.event.key;
  switch (key.virtual_key_code) {
    case VK_MULTIPLY: key.ascii_char = '*'; break;
    case VK_ADD: key.ascii_char = '+'; break;
    case VK_SUBTRACT: key.ascii_char = '-'; break;
  }
  // A description binding for the key takes precedence over any typed character or key sequence.
  const std::string binding = termcap->GetKeyBinding(key);
  if (!binding.empty()) {
    Append(binding);
    return;
  }
  // 224 with these scan codes is a key without a character, not the letter.
  if (key.ascii_char == 224 && (key.virtual_scan_code == 130 || key.virtual_scan_code == 131)) key.ascii_char = 0;
  // A typed character goes out through the outgoing recode table; when one is sent, the key is
  // done.
  if (AppendTypedCharacter(key, [this](uint8_t byte) { return RecodeOutgoing(outgoing_high, outgoing_low, byte); }))
    return;
  // With Alt the key's own sequence follows ESC, as Alt+Backspace sends
  // ESC DEL: no key is dropped.
  const std::string sequence = termcap->GetKeySequence(key.virtual_key_code);
  // ESC is added for Alt only when the key has a sequence, so Alt alone sends nothing.
  if (!sequence.empty() && (key.control_key_state & kAltPressed)) Append("\x1b");
  Append(sequence);
}

// The printer target comes from the options; StopPrinting closes it again.
void TTermcapEmulator::StartPrinting() { print_file.Open(options.Printer()); }

void TTermcapEmulator::PrintByte(uint8_t byte) {
  // Bytes from 128 up are translated through the print_high table; lower bytes are written as they
  // are.
  print_file.Write(byte < 128 ? byte : print_high.table[byte - 128]);
}

void TTermcapEmulator::StopPrinting() { print_file.Close(); }

}  // namespace talvine
