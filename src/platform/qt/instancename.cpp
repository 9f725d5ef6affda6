#include "platform/qt/instancename.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

QString InstanceSocketName(const std::string& programFolder, QString* problem) {
  // Qt creates the runtime folder when needed and insists on mode 0700 and
  // this user as its owner.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) {
    if (problem) *problem = "no private runtime folder (set XDG_RUNTIME_DIR)";
    return {};
  }
  const QFileInfo info(QString::fromStdString(programFolder));
  const QString canonical = info.canonicalFilePath();
  const QByteArray folder = (canonical.isEmpty() ? info.absoluteFilePath() : canonical).toUtf8();
  const QString tag = QString::fromLatin1(
      QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
  return runtime + "/vorlick-" + tag;
}

}  // namespace platform
