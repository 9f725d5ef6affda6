// The dialog of a terminal started with the switch "-CONFIG".
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "setupdlg_fixture.h"

namespace {

class ConfigModeDialog : public setupdlg::DialogTest {
 protected:
  static void SetUpTestSuite() { setupdlg::EnsureApplication({"restarted", "-CONFIG"}); }
};

TEST_F(ConfigModeDialog, ReaderStringIsShownAndStored) {
  PutFile("vorlick.ini",
          "[SCANNER]\nID=AB12CD\n[TCPIP]\nServer=wms.site\n[Reader]\nCdParam=I:4-20,K:4-30\n");
  Open();
  EXPECT_TRUE(dlg_->Core().ConfigMode());
  EXPECT_FALSE(Find<QLabel>("labBarcodeOpenStr")->isHidden());
  auto* reader = Find<QComboBox>("edBidReader");
  EXPECT_FALSE(reader->isHidden());
  EXPECT_EQ(reader->currentText(), "I:4-20,K:4-30");

  reader->setCurrentText("I:4-20,K:4-30,M:6-20");
  Find<QPushButton>("btOK")->click();
  EXPECT_TRUE(dlg_->isHidden());
  EXPECT_NE(GetFile("vorlick.ini").find("CdParam=I:4-20,K:4-30,M:6-20"), std::string::npos);
}

// The switch changes nothing of the unlocking: the installation's own
// password opens the settings, the built-in one does not.
TEST_F(ConfigModeDialog, InstallationsAdminPasswordUnlocks) {
  PutFile("vorlick.ini", "[SCANNER]\nID=AB12CD\n[TCPIP]\nServer=wms.site\n");
  Open();
  QTest::keyClicks(dlg_->edAdminPass, "*%QORVA$*");
  ClickTab(1);
  EXPECT_EQ(Page(), 0);
  dlg_->edAdminPass->clear();
  QTest::keyClicks(dlg_->edAdminPass, setupdlg::kAdminPassword);
  ClickTab(1);
  EXPECT_EQ(Page(), 1);
}

}  // namespace
