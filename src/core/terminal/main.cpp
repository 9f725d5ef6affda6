// The terminal program: system report, single instance, main form, message
// loop; cooperative shutdown through the main form.
#include <QEvent>
#include <vector>

#include "core/link/sendqueue.h"
#include "core/terminal/application.h"
#include "core/terminal/uterm.h"
#include "device/CSysInfo.h"
#include "device/scanner/barcodereader.h"
#include "device/scanner/beeps.h"
#include "platform/atomicfile.h"
#include "platform/progfile.h"
#include "platform/qt/cursorrest.h"
#include "texts/MsgBase.h"
#include "texts/log.h"

namespace {

// A termination request (SIGTERM, SIGINT, the end of the desktop session)
// ends the program at once, whatever dialogs are open: every running event
// loop is left and a dialog opened afterwards returns at once, each as
// cancelled, so nothing the operator has not confirmed is stored. The main
// form's destructor then waits for the connection thread, which sees
// ClosingRequested within one pass.
void Terminate() {
  RequestClosing();
  QCoreApplication::exit(0);
}

// The message loop ends as soon as the main form has closed, without asking
// the other windows: the setup dialog may refuse to close, and the program
// must not live on without its main window.
class TEndWithForm : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && !event->spontaneous()) QCoreApplication::exit(0);
    return QObject::eventFilter(watched, event);
  }
};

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

  TSingleInstance instance(platform::ProgramFolder());
  if (!instance.Problem().isEmpty()) {
    texts::Log("Single instance not checked: " + instance.Problem().toStdString(), 0);
  }
  bool restarted = argc > 1 && std::string(argv[1]) == "restarted";
  if (!restarted && instance.AskRunningInstanceToFront()) {
    texts::Log("Second start refused: the terminal of this program folder is already running", 0);
    return 1;
  }

  // Files a killed copy (an update's program file, settings) was writing.
  std::string staleError;
  if (const size_t stale = platform::RemoveStaleTempFiles(platform::ProgramFolder(), &staleError)) {
    texts::Log("Removed " + std::to_string(stale) + " temporary file(s) of interrupted writes", 0);
  }
  if (!staleError.empty()) {
    texts::Log("Temporary files of interrupted writes not looked for: " + staleError, 0);
  }

  if (!WatchTermination(&Terminate)) {
    texts::Log("Termination signals cannot be watched; the terminal ends only from its menu", 0);
  }

  device::LoadDeviceLibrary();
  // A handheld idles for most of its shift, on battery.
  platform::TCursorRest cursorRest(platform::TCursorRest::kRestMs);
  int rc;
  {
    TTermN form;
    instance.Claim([&form] {
      form.showNormal();
      form.raise();
      form.activateWindow();
    });
    instance.OnSupportRequest([&form](std::string* error) { return form.WriteSupportFile(error); });
    QApplication::setQuitOnLastWindowClosed(false);
    TEndWithForm endWithForm;
    form.installEventFilter(&endWithForm);
    form.show();
    rc = app.exec();
    instance.OnSupportRequest(nullptr);
  }
  texts::Log("TTermN.finalization", 1);
  // After all forms are gone: a self-building message file is written now.
  texts::FreeMsgManager();
  device::FinalizeReader();
  device::FreeDeviceLibrary();
  return rc;
}
