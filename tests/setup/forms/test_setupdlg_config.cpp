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

}  // namespace
