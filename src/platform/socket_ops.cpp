/*
 * Translates system error numbers and getaddrinfo failures into Windows Sockets codes, and wraps
 * poll and ppoll so that interrupted waits are retried. Errno values are looked up in a fixed
 * table, and a resolver failure is mapped by its EAI_ code, with EAI_SYSTEM going back through the
 * errno table. Both waits treat a poll failure other than EINTR as readable, so the caller's next
 * read reports the error.
 */
#include "platform/socket_ops.h"

#include <netdb.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace talvine {

namespace {

struct TErrnoCode {
  int error;
  int code;
};

// The system errors that have a Windows Sockets meaning.
constexpr TErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},           {EACCES, 10013},          {EPERM, 10013},
    {EFAULT, 10014},          {EINVAL, 10022},          {EMFILE, 10024},
    {ENFILE, 10024},          {EAGAIN, 10035},          {EINPROGRESS, 10036},
    {EALREADY, 10037},        {ENOTSOCK, 10038},        {EBADF, 10038},
    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},      {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},      {EPIPE, 10054},           {ENOBUFS, 10055},
    {ENOMEM, 10055},          {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},       {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},
    {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
};

// The remaining time is truncated to whole milliseconds and never negative.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

int WsaCodeFromErrno(int error) {
  // Several errno values can share one code, such as EPIPE and ECONNRESET both giving 10054. A
  // value not in the table, such as ENOENT, comes back unchanged.
  for (const TErrnoCode& row : kErrnoCodes)
    if (row.error == error) return row.code;
  return error;
}

int WsaCodeFromResolver(int resolverError, int error) {
  switch (resolverError) {
    case EAI_NONAME:
      return kWsaHostNotFound;
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return kWsaNoData;
    case EAI_MEMORY:
      return WsaCodeFromErrno(ENOMEM);
    case EAI_SYSTEM:
      return WsaCodeFromErrno(error);
    default:
      // Every other resolver failure is reported as unrecoverable.
      return kWsaNoRecovery;
  }
}

TSocketWait WaitSocketOrWake(int socket, int wakeFd, int milliseconds) {
  // The deadline is fixed once, so a retry after EINTR waits only for the time left. A negative
  // `milliseconds` waits without limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  pollfd fds[2] = {{socket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  TSocketWait result;
  for (;;) {
    const int n = poll(fds, 2, milliseconds < 0 ? -1 : MillisecondsLeft(deadline));
    if (n >= 0) {
      // Hang-up and errors make the next read report what happened.
      result.readable = fds[0].revents != 0;
      result.woken = fds[1].revents != 0;
      return result;
    }
    if (errno != EINTR) {
      result.readable = true;  // let the read raise the error
      return result;
    }
  }
}

bool WaitSocketReadable(int socket, int64_t microseconds) {
  // A negative wait becomes 0, a check that does not block.
  if (microseconds < 0) microseconds = 0;
  pollfd fd = {socket, POLLIN, 0};
  // For example, 1,500,000 µs becomes 1 s and 500,000,000 ns.
  timespec timeout{static_cast<time_t>(microseconds / 1000000),
                   static_cast<long>(microseconds % 1000000) * 1000};
  for (;;) {
    const int n = ppoll(&fd, 1, &timeout, nullptr);
    // True only when fd is ready. A failure other than EINTR also gives true, so the read reports
    // the error.
    if (n >= 0) return n > 0;
    if (errno != EINTR) return true;
  }
}

}  // namespace talvine
