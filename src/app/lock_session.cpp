/*
 * Asks for a password twice and ends at once if the two differ. When they match, it clears its
 * screen, writes the locked message and keeps reading lines until one equals the password. Each
 * text is held in a TWipedText, whose destructor wipes it on return or exception.
 */
#include "app/lock_session.h"

#include "foundation/messages.h"
#include "foundation/secret.h"

namespace talvine {

namespace {

// The password lives no longer than the lock: wiped on every way out.
struct TWipedText {
  std::string text;
  ~TWipedText() { WipeSecretText(text); }
};

}  // namespace

std::string TLockSession::Name() { return MSG(LOCK_TITLE); }

int TLockSession::Run() {
  return RunGuarded([this] { return Lock(); });
}

int TLockSession::Lock() {
  TWipedText password, confirmed;
  BeginReadLine(false, nullptr, "%s", MSG(LOCK_ENTER_PASSWORD));
  password.text = ReadLineOrQuit();
  BeginReadLine(false, nullptr, "%s", MSG(LOCK_CONFIRM_PASSWORD));
  confirmed.text = ReadLineOrQuit();
  // A mismatch ends the session with 0 before anything is locked.
  if (password.text != confirmed.text) return 0;
  {
    // The console lock is taken before the screen's lock.
    TLockGuard guard(console.lock);
    TConsoleScreen& s = console.Screen(screen);
    TLockGuard screen_guard(s.lock);
    s.GotoXY(0, 0);
    s.EraseToEndOfScreen();
    s.WriteText(MSG(LOCK_CONSOLE_LOCKED));
  }
  Refresh();
  for (;;) {
    BeginReadLine(false, nullptr, "%s", MSG(LOCK_PASSWORD_TO_UNLOCK));
    TWipedText typed;
    typed.text = ReadLine();
    // Only an exact match leaves; every other line prompts again.
    if (typed.text == password.text) return 0;
  }
}

}  // namespace talvine
