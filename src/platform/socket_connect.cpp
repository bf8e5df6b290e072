/*
 * Connects to the first of several addresses that answers. It starts non-blocking connects in the
 * given order, and a new attempt starts when none is pending, when the attempt delay has passed,
 * or at once after a pending one fails. All pending sockets are polled for POLLOUT together with
 * wakeFd, and the first whose SO_ERROR is 0 wins. The others are closed, and the winner is made
 * blocking and returned with its address. Along the way result.error and socketFailed follow the
 * most recent failure.
 */
#include "platform/socket_connect.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace talvine {

namespace {

using TClock = std::chrono::steady_clock;

// Pairs each pending socket with its index in `addresses`, so the winner's address can be
// reported.
struct TAttempt {
  int socket;
  size_t index;
};

// After POLLOUT, SO_ERROR holds the outcome of the connect: 0 means connected. If getsockopt
// itself fails, its errno is returned.
int ErrorOf(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return errno;
  return error;
}

void CloseAll(std::vector<TAttempt>& attempts) {
  for (const TAttempt& attempt : attempts) close(attempt.socket);
  attempts.clear();
}

}  // namespace

TConnectResult ConnectToAny(const std::vector<TNetAddress>& addresses, int wakeFd, int attemptDelayMs) {
  TConnectResult result;
  // This value is kept only when `addresses` is empty.
  result.error = EADDRNOTAVAIL;  // no address at all
  std::vector<TAttempt> pending;
  size_t next = 0;
  TClock::time_point nextStart = TClock::now();
  for (;;) {
    // With three addresses and a 250 ms delay, the first starts at once and the second after 250
    // ms if the first is still silent.
    if (next < addresses.size() && (pending.empty() || TClock::now() >= nextStart)) {
      const TNetAddress& address = addresses[next];
      const size_t index = next++;
      const int socket = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (socket < 0) {
        result.error = errno;
        result.socketFailed = true;
        // A socket that could not be made moves straight to the next address, with no delay.
        continue;
      }
      if (connect(socket, address.Get(), address.length) == 0) {
        pending.push_back({socket, index});
        // The immediate winner is the last entry of `pending`, which is where the code after the
        // loop looks for it.
        break;  // at once (the loopback may answer so)
      }
      // EINTR is treated like EINPROGRESS: the connect carries on in the background.
      if (errno != EINPROGRESS && errno != EINTR) {
        result.error = errno;
        result.socketFailed = false;
        close(socket);
        continue;
      }
      pending.push_back({socket, index});
      nextStart = TClock::now() + std::chrono::milliseconds(attemptDelayMs);
      continue;
    }
    // Reached only when no address is left and nothing is pending, since an empty `pending` would
    // otherwise start another attempt.
    if (pending.empty()) return result;

    std::vector<pollfd> fds;
    for (const TAttempt& attempt : pending) fds.push_back({attempt.socket, POLLOUT, 0});
    // wakeFd is last, so fds[i] lines up with pending[i]. A negative descriptor such as kNoSocket
    // is ignored by poll.
    fds.push_back({wakeFd, POLLIN, 0});
    int timeout = -1;
    if (next < addresses.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextStart - TClock::now());
      // The extra millisecond covers truncation: 249.6 ms left becomes 249 + 1 = 250, so poll does
      // not wake just before nextStart. The timeout is 0 once the time has passed, and with no
      // address left the wait has no limit.
      timeout = left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0;
    }
    const int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) {
      result.error = errno;
      result.socketFailed = false;
      CloseAll(pending);
      return result;
    }
    // On a timeout or EINTR the loop goes round, and the top of the loop starts the next attempt
    // if it is due.
    if (n <= 0) continue;
    // Any event on wakeFd, an error included, ends every attempt and reports EINTR.
    if (fds.back().revents != 0) {
      result.error = EINTR;
      result.socketFailed = false;
      CloseAll(pending);
      return result;
    }
    bool won = false;
    // A failed attempt is erased from both `pending` and `fds` at the same index, so the two stay
    // aligned without advancing i.
    for (size_t i = 0; i < pending.size() && !won;) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      const int error = ErrorOf(pending[i].socket);
      if (error == 0) {
        std::swap(pending[i], pending.back());
        won = true;
        break;
      }
      // A failure starts the next attempt at once.
      result.error = error;
      result.socketFailed = false;
      close(pending[i].socket);
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      // Setting nextStart to now lets the next address start on the next pass instead of waiting
      // out the delay.
      nextStart = TClock::now();
    }
    if (won) break;
  }
  // The winner is the last one in `pending`.
  const TAttempt winner = pending.back();
  pending.pop_back();
  CloseAll(pending);
  const int flags = fcntl(winner.socket, F_GETFL);
  // O_NONBLOCK is cleared so the caller gets a blocking socket. If this fails, the socket is
  // closed and result.socket stays kNoSocket.
  if (flags < 0 || fcntl(winner.socket, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    result.error = errno;
    close(winner.socket);
    return result;
  }
  result.socket = winner.socket;
  result.error = 0;
  result.socketFailed = false;
  result.address = addresses[winner.index];
  return result;
}

}  // namespace talvine
