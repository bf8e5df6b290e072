#include "foundation/threads.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "foundation/exception.h"

namespace talvine {

namespace {

int NewEventFd() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void Signal(int fd) {
  const uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool Drain(int fd) {
  uint64_t value;
  ssize_t n;
  while ((n = read(fd, &value, sizeof value)) < 0 && errno == EINTR) {
  }
  return n == sizeof value;
}

// poll() on `fds`; false on time-out. Retries on signals with the time left.
bool PollFor(std::vector<pollfd>& fds, int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int wait = -1;
    if (milliseconds >= 0)
      wait = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    const int n = poll(fds.data(), fds.size(), wait);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) RaiseError("TEvent::Wait. Event wait error.");
  }
}

}  // namespace

TSimpleThread::~TSimpleThread() {
  if (thread.joinable()) thread.detach();
  if (end_fd >= 0) close(end_fd);
}

void TSimpleThread::Start() {
  end_fd = NewEventFd();
  thread = std::thread(&TSimpleThread::Entry, this);
}

void TSimpleThread::Entry(TSimpleThread* self) {
  // The owner may destroy the object as soon as the end is visible, so the
  // thread signals through its own copy of the descriptor.
  const int fd = dup(self->end_fd);
  self->running = true;
  self->Run();
  self->running = false;
  self->ended = true;
  Signal(fd);
  close(fd);
}

void WaitForThreadEnd(const TSimpleThread& thread) {
  const int fd = thread.EndHandle();
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  // The descriptor wakes the wait; the flag, set after the thread's last
  // use of its object, orders that use before the object is destroyed.
  while (!thread.HasEnded()) poll(&p, 1, -1);
}

TEvent::TEvent() : fd(NewEventFd()) {
  if (fd < 0) RaiseError("TEvent::TEvent. Unable to create event.");
}

TEvent::~TEvent() { close(fd); }

void TEvent::Fire() {
  const uint64_t one = 1;
  ssize_t n;
  while ((n = write(fd, &one, sizeof one)) < 0 && errno == EINTR) {
  }
  if (n != sizeof one) RaiseError("TEvent::Fire. Unable to fire event.");
}

bool TEvent::TryTake() { return Drain(fd); }

int TEvent::Wait(int milliseconds) {
  TEvent* self = this;
  return Wait(&self, 1, milliseconds);
}

int TEvent::Wait(TEvent* const* events, int count, int milliseconds) {
  if (count > 1024) count = 1024;
  std::vector<pollfd> fds(count);
  for (int i = 0; i < count; ++i) fds[i] = {events[i]->fd, POLLIN, 0};
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int left = -1;
    if (milliseconds >= 0)
      left = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    if (!PollFor(fds, left)) return -1;
    // Another waiter may take the signal first; then wait on.
    for (int i = 0; i < count; ++i)
      if ((fds[i].revents & POLLIN) && events[i]->TryTake()) return i;
  }
}

TGateEvent::TGateEvent(bool signalled) : fd(NewEventFd()) {
  if (fd < 0) RaiseError("TEvent::TEvent. Unable to create event.");
  if (signalled) Signal(fd);
}

TGateEvent::~TGateEvent() { close(fd); }

void TGateEvent::Set() {
  if (!IsSet()) Signal(fd);
}

void TGateEvent::Reset() { Drain(fd); }

bool TGateEvent::IsSet() const { return Wait(0); }

bool TGateEvent::Wait(int milliseconds) const {
  std::vector<pollfd> fds{{fd, POLLIN, 0}};
  return PollFor(fds, milliseconds);
}

}  // namespace talvine
