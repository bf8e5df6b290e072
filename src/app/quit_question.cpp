// The quit key's question: every session is closed with the program, so
// the user confirms it first, on the main screen.
#include "app/session_registry.h"
#include "foundation/messages.h"

namespace talvine {

namespace {

enum class TAnswer { kNone, kYes, kNo };

TAnswer AnswerOf(const TInputRecord& record) {
  if (record.event_type != KEY_EVENT || !record.event.key.key_down) return TAnswer::kNone;
  switch (record.event.key.virtual_key_code) {
    case 'Y': return TAnswer::kYes;
    case 'N': case VK_ESCAPE: return TAnswer::kNo;
  }
  // Ctrl+C answers no, as at every other question.
  if (record.event.key.virtual_key_code == 'C' && (record.event.key.control_key_state & kCtrlPressed))
    return TAnswer::kNo;
  return TAnswer::kNone;
}

}  // namespace

bool TSessionRegistry::AskToQuit() {
  if (Count() == 0) return true;
  // A session that refuses to be left (the console lock) is not closed either.
  if (!SelectSession(-1)) return false;
  TSimpleSession* remembered = current;
  current = nullptr;
  RefreshTitle();
  TConsoleScreen& s = console.Screen(main_screen);
  {
    TLockGuard guard(s.lock);
    s.GotoX(0);
    s.EraseLine();
    s.WriteText(FormatText("Close %d sessions and end Talvine? (Y/N)", Count()));
  }
  console.UpdateScreen(main_screen);
  TAnswer answer = TAnswer::kNone;
  while (answer == TAnswer::kNone) {
    TInputRecord record{};
    if (!NextInput(record)) break;
    if (record.event_type == kPasteEvent) console.TakePastedText();
    answer = AnswerOf(record);
  }
  if (answer == TAnswer::kYes) return true;
  {
    TLockGuard guard(s.lock);
    s.GotoX(0);
    s.EraseLine();
  }
  console.UpdateScreen(main_screen);
  if (IsLive(remembered)) current = remembered;
  RefreshTitle();
  return false;
}

}  // namespace talvine
