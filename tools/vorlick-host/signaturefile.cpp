/*
 * Decodes a signature's Base64 text and checks that it starts like a bitmap file. It reads width
 * and height from the header for the log, then writes the bytes unchanged to a new file named
 * after the current second and a counter.
 */
#include "signaturefile.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cstdint>

namespace host {

namespace {

// Little-endian: bytes 01 02 00 00 give 513. It reads up to at+3, so the size check before the
// calls covers offsets 18 and 22.
int32_t Int32At(const QByteArray& b, int at) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
                              static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
                              static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}

}  // namespace

std::string SaveSignature(std::string_view base64, const std::string& dir) {
  auto decoded = QByteArray::fromBase64Encoding(
      QByteArray(base64.data(), static_cast<qsizetype>(base64.size())),
      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return "signature not saved: the text is not Base64";
  const QByteArray& file = *decoded;
  // File header (14 bytes) and at least the information header's size fields.
  if (file.size() < 26 || !file.startsWith("BM")) {
    return "signature not saved: not a bitmap file (" + std::to_string(file.size()) + " bytes)";
  }
  const int32_t width = Int32At(file, 18);
  // A negative height marks a top-down bitmap, and the log shows its magnitude, widened to 64 bits
  // so that INT32_MIN negates.
  const int32_t height = Int32At(file, 22);

  const QDir folder(QString::fromStdString(dir));
  const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
  for (int n = 1; n <= 1000; ++n) {
    const QString path = folder.absoluteFilePath(QString("signature-%1-%2.bmp").arg(stamp).arg(n));
    QFile out(path);
    // NewOnly refuses an existing file, which moves on to the next counter; any other open failure
    // ends the attempt.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (out.exists()) continue;
      return "signature not saved: cannot write " + path.toStdString() + ": " +
             out.errorString().toStdString();
    }
    const bool written = out.write(file) == file.size() && out.flush();
    out.close();
    if (!written) {
      // A partly written file is removed, so no broken picture is left behind.
      out.remove();
      return "signature not saved: cannot write " + path.toStdString();
    }
    return "signature saved: " + std::to_string(width) + " x " +
           std::to_string(height < 0 ? -static_cast<int64_t>(height) : height) + " pixels, " +
           std::to_string(file.size()) + " bytes, " + path.toStdString();
  }
  return "signature not saved: too many signatures this second in " + dir;
}

}  // namespace host
