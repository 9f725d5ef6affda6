/*
 * Wraps POSIX IPv4 TCP calls for blocking use and keeps each failure's errno in a thread-local
 * value that LastSocketError returns. Sockets stay in blocking mode, but sends and receives pass
 * MSG_DONTWAIT and wait through WaitFor's poll, which bounds each wait. ConnectSocket makes the
 * socket non-blocking only for the connect itself. Helpers for names, addresses and error texts
 * sit beside the socket calls.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

namespace {

// Kept per thread, so one thread's failure never overwrites another's reason; successful calls
// leave it unchanged.
thread_local int last_error = 0;

void SetError(int code) {
  last_error = code;
}

// Waits until the socket is ready for `events`. True when ready; false on
// expiry (ETIMEDOUT) or failure. Interrupted waits resume with the time left.
bool WaitFor(SocketHandle socket, short events, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // With a negative limit this deadline is never used, and poll gets -1 and waits without end.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      // Recomputed on each pass, so a 500 ms wait interrupted after 200 ms polls again for about
      // 300 ms; a deadline already passed polls once with 0.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd pfd{socket, events, 0};
    int n = ::poll(&pfd, 1, wait_ms);
    if (n > 0) return true;  // ready, or an error/hang-up that the next call reports
    if (n == 0) {
      SetError(ETIMEDOUT);
      return false;
    }
    if (errno != EINTR) {
      SetError(errno);
      return false;
    }
  }
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

}  // namespace

SocketHandle CreateStreamSocket() {
  SocketHandle s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    SetError(errno);
    return kNoSocket;
  }
  return s;
}

bool ConnectSocket(SocketHandle socket, uint32_t address, uint16_t port, int timeout_ms) {
  // Connect without blocking so the wait can be bounded, then go back to
  // blocking mode for the callers.
  int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
    SetError(errno);
    return false;
  }
  sockaddr_in sa = MakeAddress(address, port);
  int rc = ::connect(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  int error = rc == 0 ? 0 : errno;
  // EINPROGRESS or EINTR means the connection goes on in the background. Once the socket is
  // writable, SO_ERROR holds the outcome: 0 on success, or an error such as ECONNREFUSED.
  if (error == EINPROGRESS || error == EINTR) {
    if (!WaitFor(socket, POLLOUT, timeout_ms)) return false;
    socklen_t len = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
  }
  if (error != 0) {
    SetError(error);
    return false;
  }
  // Restores the flags read earlier, so later calls see a blocking socket.
  if (::fcntl(socket, F_SETFL, flags) < 0) {
    SetError(errno);
    return false;
  }
  return true;
}

long SendSome(SocketHandle socket, const void* data, size_t size, int timeout_ms) {
  // Try first and wait only when the socket is full: a wait per call would
  // cost a system call per block for nothing.
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE, and MSG_DONTWAIT makes only
    // this call non-blocking.
    ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR && errno != EAGAIN) {
      SetError(errno);
      return -1;
    }
    // After EINTR the send is tried again at once. After EAGAIN it waits for room, and each such
    // wait gets the full timeout_ms again.
    if (errno == EAGAIN && !WaitFor(socket, POLLOUT, timeout_ms)) return -1;
  }
}

// For example, 10000 bytes sent as 4096, 4096 and 1808 return 10000; a failure after the first
// part returns -1. A size of 0 returns 0 without any call.
long SendAll(SocketHandle socket, const void* data, size_t size, int timeout_ms) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    long n = SendSome(socket, p + done, size - done, timeout_ms);
    if (n < 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(size);
}

long Receive(SocketHandle socket, void* buffer, size_t size, int timeout_ms) {
  for (;;) {
    // A result of 0 is passed on as end of stream; the wait happens only after a try finds no
    // data.
    ssize_t n = ::recv(socket, buffer, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR && errno != EAGAIN) {
      SetError(errno);
      return -1;
    }
    if (errno == EAGAIN && !WaitFor(socket, POLLIN, timeout_ms)) return -1;
  }
}

bool ShutdownSend(SocketHandle socket) {
  if (::shutdown(socket, SHUT_WR) == 0) return true;
  SetError(errno);
  return false;
}

AcceptStatus AcceptConnection(SocketHandle listening, SocketHandle& accepted) {
  // The accepted socket is made non-blocking and close-on-exec in the same call.
  accepted = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (accepted >= 0) return AcceptStatus::Taken;
  accepted = kNoSocket;
  const int code = errno;
  // Every failure is recorded, including the ordinary case of no connection waiting.
  SetError(code);
  switch (code) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return AcceptStatus::NoneWaiting;
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
      return AcceptStatus::PeerGone;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptStatus::OutOfDescriptors;
    default:
      return AcceptStatus::Failed;
  }
}

uint64_t DescriptorLimit() {
  rlimit limit{};
  // Failing to read the limit also gives 0, the same as no limit.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<uint64_t>(limit.rlim_cur);
}

bool StreamSocketPair(SocketHandle& first, SocketHandle& second) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  first = fds[0];
  second = fds[1];
  return true;
}

void CloseSocket(SocketHandle socket) {
  if (socket != kNoSocket) ::close(socket);
}

bool PeerAddress(SocketHandle socket, uint32_t& address, uint16_t& port) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // A peer of another family, such as the far end of a local socket pair, is refused.
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      sa.sin_family != AF_INET) {
    SetError(errno);
    return false;
  }
  address = ntohl(sa.sin_addr.s_addr);
  port = ntohs(sa.sin_port);
  return true;
}

int LastSocketError() {
  return last_error;
}

std::string SocketErrorText(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  // A null result falls back to "error N".
  return text ? text : "error " + std::to_string(code);
}

bool ParseIPv4(const std::string& text, uint32_t& address) {
  in_addr a{};
  // inet_pton with AF_INET takes only four-part dotted decimal, so "10.1" or a host name is
  // refused.
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  address = ntohl(a.s_addr);
  return true;
}

std::string FormatIPv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool LookupIPv4(const std::string& host, uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    // Only the first result is used later. getaddrinfo's own codes are not errno values, so apart
    // from EAI_SYSTEM they are all reported as EHOSTUNREACH.
    SetError(rc == EAI_SYSTEM ? errno : EHOSTUNREACH);
    return false;
  }
  address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return true;
}

}  // namespace platform
