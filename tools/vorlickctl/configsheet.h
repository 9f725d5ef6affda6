// Configuration barcodes on paper: the QR code of one code, and a labelled
// sheet of codes for an administrator who sets up many terminals.
#pragma once

#include <QImage>
#include <string>
#include <vector>

namespace vorlickctl {

// TEXT as a QR code (8-bit mode, error correction level M) with the standard
// quiet zone of four modules, SCALE pixels per module, black on white. A null
// image when the encoder refuses the text.
QImage QrCodeImage(const std::string& text, int scale);

// PATH for the first of several files, PATH with "-N" before its extension
// for file N (counted from 0): codes.png, codes-2.png, ...
std::string NumberedPath(const std::string& path, size_t index);

struct TSheetCode {
  std::string setting;  // as the administrator wrote it, e.g. "Server"
  std::string value;
  std::string code;  // the barcode's text
};

// Writes a sheet: a title, a line saying whether the codes are signed, and
// for each code, in the order given, its QR code (0.68 mm a module, large
// enough to scan from paper) beside its setting, value and text. A4 pages
// at 300 dpi: a PDF document when PATH ends in ".pdf" (any letter case),
// otherwise PNG pictures (PATH, then PATH-2 ... for further pages). False
// with WHY when it cannot be written.
bool WriteConfigSheet(const std::string& path, const std::string& title, bool signedCodes,
                      const std::vector<TSheetCode>& codes, std::string& why);

}  // namespace vorlickctl
