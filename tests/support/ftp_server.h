// FTP peers for the client's tests, all on 127.0.0.1:
// - PyFtpServer: the real pyftpdlib server in a child process, one user.
// - ScriptedFtpServer: a small in-process server that answers from a table
//   and misbehaves on demand (replies a real server never gives).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ftptest {

// A fresh temporary folder, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Writes a file below the folder, creating its folders.
  std::string Write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// Deterministic bytes of every value, for file contents.
std::string PatternBytes(size_t size, uint32_t seed = 1);

// /usr/bin/python3 -m pyftpdlib serving `root` to one user, on a free port.
class PyFtpServer {
 public:
  PyFtpServer(const std::string& root, const std::string& user, const std::string& password);
  ~PyFtpServer();
  PyFtpServer(const PyFtpServer&) = delete;
  PyFtpServer& operator=(const PyFtpServer&) = delete;
  uint16_t Port() const { return port_; }
  // Empty when the server runs; otherwise why it could not be started.
  const std::string& Failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string failure_;
};

// What the data connection does after RETR's preliminary reply.
enum class DataEnd {
  Complete,      // sends the whole file, closes
  CloseHalfway,  // sends half, closes normally
  ResetHalfway,  // sends half, resets the connection
  Stall,         // sends half, then nothing while keeping it open; no final reply
  Trickle,       // sends one byte every 200 ms, then the final reply
  Endless,       // sends the file and more without end (at most 60 s), while open
};

struct Script {
  // Lines sent on connect.
  std::vector<std::string> greeting = {"220 Scripted server ready"};
  // When not empty: sent as it is (give the line end) after the greeting
  // again and again, every `endless_pause_ms`, until the client goes away
  // (at most 8 s; then the connection closes), as a server that never ends
  // its reply.
  std::string endless_line;
  int endless_pause_ms = 0;
  // Reply lines by command verb ("USER", "PASV", ...), replacing the
  // defaults. No lines: no reply at all (after QUIT, the connection stays
  // open until the client closes it). The line "<close>" closes the
  // control connection. In PASV replies "{p1}" and "{p2}" become the
  // data port's high and low byte.
  std::map<std::string, std::vector<std::string>> replies;
  std::string file;  // what RETR sends; SIZE answers its length by default
  DataEnd data_end = DataEnd::Complete;
  std::vector<std::string> final_reply = {"226 Transfer complete"};  // none: silence
};

class ScriptedFtpServer {
 public:
  explicit ScriptedFtpServer(Script script);
  ~ScriptedFtpServer();
  ScriptedFtpServer(const ScriptedFtpServer&) = delete;
  ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;
  uint16_t Port() const { return port_; }
  // Command lines received so far, without line ends.
  std::vector<std::string> Commands() const;
  // Data connections accepted so far.
  int DataConnections() const { return data_connections_; }

 private:
  void Run();
  void Session(int control);
  bool SendLines(int control, const std::vector<std::string>& lines, int data_port);
  void Transfer(int control, int& listener);

  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> data_connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<int> stalled_;  // data connections kept open
  std::thread thread_;
};

}  // namespace ftptest
