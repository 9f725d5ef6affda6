// The terminal program: system report, single instance, main form, message
// loop; cooperative shutdown through the main form.
#include <QTimer>
#include <csignal>
#include <vector>

#include "core/application.h"
#include "core/sendqueue.h"
#include "core/uterm.h"
#include "device/CSysInfo.h"
#include "device/beeps.h"
#include "device/barcodereader.h"
#include "texts/MsgBase.h"
#include "texts/log.h"

namespace {

std::atomic<bool> g_signalled{false};
void OnSignal(int) {
  // Ends the program the same way as the close button.
  ClosingRequested = true;
  g_signalled = true;
}

void WriteSystemReport() {
  std::vector<std::string> lines;
  device::TSysInfo info;
  info.WriteReport(lines, true);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
  texts::Log(text, 1);
}

}  // namespace

int main(int argc, char** argv) {
  texts::InstallLogSink();
  // Message texts: read before the first form asks for them.
  texts::DMMsg();
  TVorlickApplication app(argc, argv);
  QApplication::setApplicationName(TTermN::kCaption);
  WriteSystemReport();

  TSingleInstance instance(TTermN::kCaption);
  bool restarted = argc > 1 && std::string(argv[1]) == "restarted";
  if (!restarted && instance.AskRunningInstanceToFront()) {
    texts::Log("Second start refused: the terminal is already running", 0);
    return 1;
  }

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);

  device::LoadDeviceLibrary();
  int rc;
  {
    TTermN form;
    instance.Claim([&form] {
      form.showNormal();
      form.raise();
      form.activateWindow();
    });
    // A signal asks the form to close like the close button does; the status
    // timer completes it once the connection thread has ended.
    // The message loop ends when the main form has closed, also while the
    // setup dialog (a window of its own) is still open.
    QApplication::setQuitOnLastWindowClosed(false);
    QTimer signalWatch;
    QObject::connect(&signalWatch, &QTimer::timeout, &form, [&form] {
      if (g_signalled.exchange(false)) form.close();
      if (form.isHidden()) QCoreApplication::quit();
    });
    signalWatch.start(200);
    form.show();
    rc = app.exec();
  }
  texts::Log("TTermN.finalization", 1);
  // After all forms are gone: a self-building message file is written now.
  texts::FreeMsgManager();
  device::FinalizeReader();
  device::FreeDeviceLibrary();
  return rc;
}
