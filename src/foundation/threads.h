// Threads, events and locks. Events are eventfd descriptors so that a wait
// can cover events, sockets and the terminal in one poll().
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace talvine {

// Base of every thread the program starts: one overridable Run.
class TSimpleThread {
 public:
  TSimpleThread() = default;
  TSimpleThread(const TSimpleThread&) = delete;
  TSimpleThread& operator=(const TSimpleThread&) = delete;
  // Does not stop or wait for the thread.
  virtual ~TSimpleThread();

  virtual int Run() { return -1; }
  void Start();

  bool IsRunning() const { return running.load(); }
  bool HasEnded() const { return ended.load(); }
  // Readable once the thread has ended; -1 before Start.
  int EndHandle() const { return end_fd; }

  std::atomic<bool> running{false};

 private:
  static void Entry(TSimpleThread* self);

  std::thread thread;
  std::atomic<bool> ended{false};
  int end_fd = -1;
};

// Waits until a started thread has left its Run.
void WaitForThreadEnd(const TSimpleThread& thread);

// Auto-reset event: a wait that sees it signalled also resets it.
class TEvent {
 public:
  TEvent();
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Fire();
  // Waits until one of `count` events is signalled or `milliseconds` pass
  // (-1 waits without limit). Returns the index of the event taken, or -1.
  static int Wait(TEvent* const* events, int count, int milliseconds);
  int Wait(int milliseconds);

  int Handle() const { return fd; }
  // Takes the signal if it is set; true when it was.
  bool TryTake();

 private:
  int fd;
};

// Manual-reset event ("gate"): stays signalled until Reset.
class TGateEvent {
 public:
  explicit TGateEvent(bool signalled = true);
  ~TGateEvent();
  TGateEvent(const TGateEvent&) = delete;
  TGateEvent& operator=(const TGateEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when signalled within `milliseconds` (-1: no limit).
  bool Wait(int milliseconds) const;
  int Handle() const { return fd; }

 private:
  int fd;
};

// Recursive lock; `locked` records that some thread holds it.
class TCriticalSection {
 public:
  virtual ~TCriticalSection() = default;
  void Enter() {
    mutex.lock();
    locked = true;
  }
  void Leave() {
    locked = false;
    mutex.unlock();
  }
  bool locked = false;

 private:
  std::recursive_mutex mutex;
};

// Holds a TCriticalSection for its scope, also when an exception passes.
class TLockGuard {
 public:
  explicit TLockGuard(TCriticalSection& section) : section(&section) { section.Enter(); }
  ~TLockGuard() { Release(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;
  // Leaves early; the guard then does nothing.
  void Release() {
    if (section) section->Leave();
    section = nullptr;
  }

 private:
  TCriticalSection* section;
};

}  // namespace talvine
