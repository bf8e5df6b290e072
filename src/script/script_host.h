// A host's script runs on a thread of its own beside the session: it is
// started with the session, drives it through the automation object, and
// its failure is shown by the session when the host next sends data.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "foundation/threads.h"
#include "script/automation.h"

namespace talvine {

class TScriptStartThread : public TSimpleThread {
 public:
  TScriptStartThread(std::shared_ptr<TComTalvine> ta, std::string file);
  int Run() override;

  // Fired once the engine is ready, or failed to be.
  TEvent started;
  // After the end: empty unless the script failed.
  std::string ErrorText();

 private:
  void SetError(const std::string& text);

  std::shared_ptr<TComTalvine> ta;
  const std::string file;
  std::mutex error_mutex;
  std::string error;
};

// The session's side of its script.
class TScriptHook {
 public:
  // Starts the script and returns once its engine is ready.
  TScriptHook(TScriptTarget& target, const std::string& file);
  // The script no longer reaches the session when this returns. A script
  // still running is asked to end and given a moment to do so; one that
  // does not is left to end on its own.
  ~TScriptHook();
  TScriptHook(const TScriptHook&) = delete;
  TScriptHook& operator=(const TScriptHook&) = delete;

  // Session thread, for each block the host sent: hands the bytes to a
  // running script. True once the script has ended, with its error text in
  // `error` (empty when it ended well); the hook is done then.
  bool Received(const uint8_t* bytes, size_t length, std::string& error);

 private:
  std::shared_ptr<TComTalvine> ta;
  std::unique_ptr<TScriptStartThread> thread;
};

}  // namespace talvine
