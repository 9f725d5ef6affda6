// The dialog of an installation with a site key for configuration barcodes.
#include <QLineEdit>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "device/scanner/beeps.h"
#include "platform/qt/systemsound.h"
#include "setup/settings/configcode.h"
#include "setupdlg_fixture.h"

namespace {

constexpr const char* kKey = "site-key-0123456789";
constexpr const char* kIni = "[SCANNER]\nID=AB12CD\n[TCPIP]\nServer=wms.site\nPort=4180\n";

class SignedCodesDialog : public setupdlg::DialogTest {
 protected:
  static void SetUpTestSuite() {
    // The variable is set before EnsureApplication builds the application, so this suite's dialog
    // takes its protected configuration, and with it the key for configuration barcodes, from this
    // file in the source tree.
    setenv("VORLICK_PROTECTED", VORLICK_SOURCE_DIR "/tests/setup/forms/protected-signed.ini", 1);
    setupdlg::EnsureApplication({});
  }
};

TEST_F(SignedCodesDialog, UnsignedCodesAreRefusedWithTheErrorBeep) {
  std::mutex lock;
  std::vector<unsigned> sounds;
  // The callback guards the vector with the mutex, so sounds played off the test's thread can be
  // recorded while the test reads them.
  platform::SetSystemSoundPlayer([&](unsigned type) {
    std::lock_guard<std::mutex> hold(lock);
    sounds.push_back(type);
  });
  PutFile("vorlick.ini", kIni);
  Open();
  Scan("%L%Iwms.evil");
  device::WaitForBeeps();
  EXPECT_EQ(Find<QLineEdit>("edServerIP")->text(), "wms.site");
  EXPECT_EQ(GetFile("vorlick.ini"), kIni);
  {
    std::lock_guard<std::mutex> hold(lock);
    // Without the device library ERROR_BEEP is three error sounds.
    EXPECT_EQ(sounds, std::vector<unsigned>(3, 0x30));
    sounds.clear();
  }

  Scan(configcode::Sign(kKey, "%L%Iwms.other"));
  device::WaitForBeeps();
  // The player is reset before the lambda's captured mutex and vector go out of scope, so no later
  // sound reaches them.
  platform::SetSystemSoundPlayer(nullptr);
  EXPECT_EQ(Find<QLineEdit>("edServerIP")->text(), "wms.other");
  EXPECT_NE(GetFile("vorlick.ini").find("Server=wms.other"), std::string::npos);
  EXPECT_TRUE(sounds.empty());
}

}  // namespace
