// vorlickctl support: a support file of a terminal installation. The
// running terminal of the folder writes it (with its form and the host's
// last batches); with none answering, what is on disk is collected here.
#include <QCoreApplication>
#include <QLocalSocket>
#include <filesystem>
#include <iostream>

#include "command.h"
#include "platform/convert.h"
#include "platform/progfile.h"
#include "platform/qt/headless.h"
#include "platform/qt/instancename.h"
#include "setup/support/support.h"

namespace {

constexpr const char* kName = "support";

int RunSupport(const vorlickctl::Invocation& call) {
  if (!call.args.empty()) {
    return vorlickctl::UsageError(kName, "unexpected argument '" + call.args[0] + "'");
  }
  // Milliseconds; 30000 holds unless --timeout gives a whole number above 0.
  int32_t timeout = 30000;
  if (call.Has("timeout") &&
      (!platform::TryStrToInt(call.Value("timeout"), timeout) || timeout <= 0)) {
    return vorlickctl::UsageError(
        kName, "--timeout needs milliseconds above 0, not '" + call.Value("timeout") + "'");
  }
  if (call.Has("dir")) {
    const std::string dir = call.Value("dir");
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      std::cerr << "vorlickctl support: " << dir
                << " is no folder; give the folder that holds the terminal program\n";
      return vorlickctl::kExitFailed;
    }
    // The folder is made absolute and normalized, so "../inst" becomes a plain absolute path
    // before vorlick is appended.
    platform::OverrideProgramFile(
        (std::filesystem::absolute(dir, ec) / "vorlick").lexically_normal().string());
  }
  const std::string folder = platform::ProgramFolder();

  // QLocalSocket needs a QCoreApplication, prepared headless first; argc and argv stay alive until
  // the function returns, as QCoreApplication requires.
  platform::PrepareHeadlessQt();
  int argc = 1;
  char argv0[] = "vorlickctl";
  char* argv[] = {argv0, nullptr};
  QCoreApplication app(argc, argv);

  QString problem;
  // An empty name, with problem saying why, skips straight to collecting from disk.
  const QString name = platform::InstanceSocketName(folder, &problem);
  if (!name.isEmpty()) {
    QLocalSocket socket;
    socket.connectToServer(name);
    // A terminal that does not accept the connection within 1000 ms is treated as not answering.
    if (socket.waitForConnected(1000)) {
      socket.write(QByteArray(platform::kInstanceSupport) + "\n");
      socket.waitForBytesWritten(1000);
      // The terminal answers when the file is written.
      while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState &&
             socket.waitForReadyRead(timeout)) {
      }
      // The loop above ends on a full line, a dropped connection or a wait of up to timeout with
      // no data; each wait starts afresh, so the total can exceed timeout. Without a full line the
      // command fails.
      if (!socket.canReadLine()) {
        std::cerr << "vorlickctl support: the terminal of " << folder << " gave no answer within "
                  << timeout
                  << " ms; look for a support-*.zip in that folder, or try again with a longer "
                     "--timeout\n";
        return vorlickctl::kExitFailed;
      }
      const std::string answer = socket.readLine().trimmed().toStdString();
      // A line starting with "error: " is the terminal's failure report, and substr(7) strips
      // those seven characters; any other line is printed as it came.
      if (answer.rfind("error: ", 0) == 0) {
        std::cerr << "vorlickctl support: the terminal could not write the file: "
                  << answer.substr(7) << "\n";
        return vorlickctl::kExitFailed;
      }
      std::cout << answer << "\n";
      return vorlickctl::kExitOk;
    }
  }
  std::cerr << "vorlickctl support: no terminal of " << folder << " answered"
            << (problem.isEmpty() ? "" : " (" + problem.toStdString() + ")")
            << "; collecting what is on disk (no form, no host batches)\n";
  std::string path, error;
  // nullptr stands in for the form; path receives where the file was written.
  if (!support::WriteSupportFile(folder, nullptr, &path, &error)) {
    std::cerr << "vorlickctl support: " << error << "\n";
    return vorlickctl::kExitFailed;
  }
  std::cout << path << "\n";
  return vorlickctl::kExitOk;
}

}  // namespace

VORLICKCTL_COMMAND(kName, "[--dir PROGRAMDIR] [--timeout MS]",
                   "write a support file (ZIP) into the installation's program folder",
                   {{"dir", "PROGRAMDIR", "the installation's program folder (default: this one)"},
                    {"timeout", "MS",
                     "how long to wait for the running terminal's answer (default 30000)"}},
                   &RunSupport);
