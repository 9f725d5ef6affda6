// Blocking IPv4 stream sockets for the calling thread.
//
// Every call that can wait takes a time limit in milliseconds (a negative
// limit waits forever). Calls that fail leave their reason in LastSocketError()
// of the calling thread, in the OS's error numbering; a time limit that
// expires reports ETIMEDOUT there. Addresses are 32-bit values in host order
// (127.0.0.1 is 0x7F000001); ports are host order too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

// A new IPv4 stream socket, or kNoSocket.
SocketHandle CreateStreamSocket();

// Connects within timeout_ms. False on failure or expiry (LastSocketError
// tells which); the socket is then unusable and should be closed.
bool ConnectSocket(SocketHandle socket, uint32_t address, uint16_t port, int timeout_ms);

// One send call of up to `size` bytes within timeout_ms. Returns the count
// sent, or -1. Never raises SIGPIPE.
long SendSome(SocketHandle socket, const void* data, size_t size, int timeout_ms);

// Sends all bytes, repeating partial sends; each wait is bounded by
// timeout_ms. Returns size, or -1 when a send failed or timed out.
long SendAll(SocketHandle socket, const void* data, size_t size, int timeout_ms);

// Waits at most timeout_ms for data, then one receive call of up to `size`
// bytes. Returns the count (> 0), 0 when the peer ended the stream, -1 on
// failure or expiry.
long Receive(SocketHandle socket, void* buffer, size_t size, int timeout_ms);

// Ends the sending direction (the peer reads end-of-stream).
bool ShutdownSend(SocketHandle socket);

// Two connected stream sockets of this process (a local pair), for a
// layer that sits between a connection and its reader. False when the
// system has none left.
bool StreamSocketPair(SocketHandle& first, SocketHandle& second);

// What AcceptConnection found.
enum class AcceptStatus {
  Taken,             // a connection, in the handle
  NoneWaiting,       // no connection waits now
  PeerGone,          // a connection ended before it was taken: try the next
  OutOfDescriptors,  // the process (or the system) has no descriptor left
  Failed,            // anything else (LastSocketError tells)
};
// Takes one waiting connection of a listening socket without waiting. The
// new handle does not block and is closed when the process runs another
// program.
AcceptStatus AcceptConnection(SocketHandle listening, SocketHandle& accepted);

// How many descriptors (sockets and files) this process may have open; 0
// when there is no limit. The system hands out the lowest free number, so a
// new descriptor's number tells how close the process is to the limit.
uint64_t DescriptorLimit();

// Closes the handle. Closing kNoSocket does nothing.
void CloseSocket(SocketHandle socket);

// The address of the connected peer; false when not connected.
bool PeerAddress(SocketHandle socket, uint32_t& address, uint16_t& port);

// The reason of the last failed call on this thread; 0 when none.
int LastSocketError();
// A readable text for an error number ("Connection refused").
std::string SocketErrorText(int code);

// Parses a dotted IPv4 address ("192.168.1.20"); false when the text is not one.
bool ParseIPv4(const std::string& text, uint32_t& address);
// The dotted form of an address.
std::string FormatIPv4(uint32_t address);
// Asks the system's name lookup for the first IPv4 address of a host name.
bool LookupIPv4(const std::string& host, uint32_t& address);

}  // namespace platform
