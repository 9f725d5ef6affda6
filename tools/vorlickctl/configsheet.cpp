/*
 * Turns configuration codes into QR symbols with libqrencode and lays them out either as one
 * grayscale picture or as labelled A4 pages. WriteConfigSheet first encodes every code and
 * measures each row, failing before any output is opened if a code is refused. It then paints the
 * rows top to bottom with one QPainter and starts a new page when a row would cross the bottom
 * margin. A PDF writer keeps the painter open across pages, while PNG output begins and saves a
 * fresh picture per page through the startPage and endPage lambdas.
 */
#include "configsheet.h"

#include <qrencode.h>

#include <QDate>
#include <QFont>
#include <QFontMetrics>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>

namespace vorlickctl {
namespace {

// Deleter that lets a unique_ptr release libqrencode results with QRcode_free, so early returns
// free them too.
struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// Blank modules left on each side of a symbol; QrSide and both painters offset by it, so their
// sizes agree.
constexpr int kQuietModules = 4;

// The page: A4 at 300 dots per inch, in dots.
constexpr int kDpi = 300;
constexpr int kPageWidth = 2480;
constexpr int kPageHeight = 3508;
constexpr int kMargin = 150;  // 12.7 mm
// 8 dots a module at 300 dpi: 0.68 mm, comfortably above the 0.5 mm a
// handheld scanner reads from paper.
constexpr int kModuleDots = 8;
constexpr int kRowGap = 60;
constexpr int kTextGap = 50;  // between a code and its labels

// Sizes are in pixels, that is device dots, so a 64-pixel title is about 5.4 mm tall at 300 dpi.
QFont SheetFont(int pixelSize, bool bold, bool mono = false) {
  QFont font(mono ? "Liberation Mono" : "Liberation Sans");
  font.setStyleHint(mono ? QFont::TypeWriter : QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

// Dark modules as filled squares, so that a PDF holds crisp vector squares
// and not a picture a viewer might smooth.
void PaintQr(QPainter& painter, const QRcode& code, int left, int top) {
  const int modules = code.width;
  const int origin = kQuietModules * kModuleDots;
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // libqrencode marks a dark module by the lowest bit of its byte; the other bits are ignored
      // here.
      if ((code.data[y * modules + x] & 1) == 0) continue;
      painter.fillRect(left + origin + x * kModuleDots, top + origin + y * kModuleDots, kModuleDots,
                       kModuleDots, Qt::black);
    }
  }
}

// Printed side including both quiet zones: a 21-module symbol takes (21 + 8) * 8 = 232 dots.
int QrSide(const QRcode& code) {
  return (code.width + 2 * kQuietModules) * kModuleDots;
}

// Height a text takes when wrapped into WIDTH (anywhere, for codes and pins
// that have no spaces).
int TextHeight(const QFont& font, int width, const QString& text) {
  // The very tall box keeps the measured rectangle from being clipped, so the result is the full
  // wrapped height.
  return QFontMetrics(font)
      .boundingRect(QRect(0, 0, width, 100000), Qt::TextWrapAnywhere, text)
      .height();
}

struct Row {
  const TSheetCode* code;
  std::unique_ptr<QRcode, QrFree> qr;
  int height = 0;
};

}  // namespace

// Encodes with automatic version (0) and writes each dark module as a SCALE by SCALE block of zero
// bytes after the quiet zone; at scale 4 a 21-module symbol gives a 116-pixel square.
QImage QrCodeImage(const std::string& text, int scale) {
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
  if (!code) return {};
  const int modules = code->width;
  const int side = (modules + 2 * kQuietModules) * scale;
  QImage image(side, side, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if ((code->data[y * modules + x] & 1) == 0) continue;
      for (int dy = 0; dy < scale; ++dy) {
        uchar* row = image.scanLine((y + kQuietModules) * scale + dy);
        for (int dx = 0; dx < scale; ++dx) row[(x + kQuietModules) * scale + dx] = 0;
      }
    }
  }
  return image;
}

// Index 1 of "out/codes.png" gives "out/codes-2.png"; index 0 returns the path unchanged.
std::string NumberedPath(const std::string& path, size_t index) {
  if (index == 0) return path;
  const auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  // A dot only counts when it follows the last slash, so "dir.v1/codes" becomes "dir.v1/codes-2"
  // instead of splitting the directory name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(index + 1) + path.substr(dot);
}

bool WriteConfigSheet(const std::string& path, const std::string& title, bool signedCodes,
                      const std::vector<TSheetCode>& codes, std::string& why) {
  const QFont titleFont = SheetFont(64, true);
  const QFont noteFont = SheetFont(34, false);
  const QFont settingFont = SheetFont(46, true);
  const QFont valueFont = SheetFont(40, false);
  const QFont codeFont = SheetFont(30, false, true);

  // Rows are encoded and measured before the writer or any picture exists, so a refused code
  // returns before output is opened.
  std::vector<Row> rows;
  for (const auto& c : codes) {
    Row row{&c, std::unique_ptr<QRcode, QrFree>(
                    QRcode_encodeString8bit(c.code.c_str(), 0, QR_ECLEVEL_M))};
    if (!row.qr) {
      why = "the QR encoder refused '" + c.code + "'";
      return false;
    }
    const int side = QrSide(*row.qr);
    // Equals the text column used when drawing (width - side - kTextGap); if the two differ,
    // wrapped text can outgrow the height reserved for it.
    const int textWidth = kPageWidth - 2 * kMargin - side - kTextGap;
    // Mirrors the drawing steps below: setting line, 10-dot gap, wrapped value, 10-dot gap,
    // wrapped code text.
    const int text = QFontMetrics(settingFont).height() + 10 +
                     TextHeight(valueFont, textWidth, QString::fromStdString(c.value)) + 10 +
                     TextHeight(codeFont, textWidth, QString::fromStdString(c.code));
    row.height = std::max(side, text);
    rows.push_back(std::move(row));
  }

  // PDF pages from a writer, PNG pages as pictures saved one by one.
  std::string lower = path;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The length test needs something before the extension, so a bare ".pdf" is written as PNG.
  const bool pdf = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".pdf") == 0;
  std::unique_ptr<QPdfWriter> writer;
  QImage image;
  QPainter painter;
  size_t pngPages = 0;
  // For PNG each page is a new white picture tagged with 300 dpi in dots per meter (300 / 0.0254
  // rounds to 11811); for PDF the writer already supplies the page.
  auto startPage = [&]() {
    if (pdf) return true;
    image = QImage(kPageWidth, kPageHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setDotsPerMeterX(static_cast<int>(kDpi / 0.0254 + 0.5));
    image.setDotsPerMeterY(static_cast<int>(kDpi / 0.0254 + 0.5));
    return painter.begin(&image);
  };
  auto endPage = [&]() {
    if (pdf) return true;
    painter.end();
    // The post-increment names the first page PATH and later ones PATH-2, PATH-3 and so on.
    const std::string pagePath = NumberedPath(path, pngPages++);
    if (!image.save(QString::fromStdString(pagePath), "PNG")) {
      why = "cannot write " + pagePath;
      return false;
    }
    return true;
  };
  if (pdf) {
    writer = std::make_unique<QPdfWriter>(QString::fromStdString(path));
    writer->setPageSize(QPageSize(QPageSize::A4));
    writer->setResolution(kDpi);
    // Zero margins put the painter's origin at the paper corner, so kMargin alone sets the printed
    // margin.
    writer->setPageMargins(QMarginsF(0, 0, 0, 0));
    writer->setTitle(QString::fromStdString(title));
    writer->setCreator("vorlickctl configcode");
    if (!painter.begin(writer.get())) {
      why = "cannot write " + path;
      return false;
    }
  } else if (!startPage()) {
    why = "cannot draw the sheet";
    return false;
  }

  const int width = kPageWidth - 2 * kMargin;
  int y = kMargin;
  int page = 1;
  // Draws the title, with " (2)" and up after the first page, the note on count, signing and
  // today's ISO date, and a separator, moving y past them.
  auto heading = [&]() {
    painter.setPen(Qt::black);
    painter.setFont(titleFont);
    const QString head = page == 1 ? QString::fromStdString(title)
                                   : QString::fromStdString(title) + QString(" (%1)").arg(page);
    painter.drawText(QRect(kMargin, y, width, QFontMetrics(titleFont).height()),
                     Qt::AlignLeft | Qt::AlignVCenter, head);
    y += QFontMetrics(titleFont).height() + 10;
    painter.setFont(noteFont);
    const QString note =
        QString(codes.size() == 1 ? "%1 code, %2. Scan it. %3"
                                  : "%1 codes, %2. Scan them from top to bottom. %3")
            .arg(codes.size())
            .arg(signedCodes ? "signed with the site key"
                             : "unsigned (terminals with a site key refuse them)")
            .arg(QDate::currentDate().toString(Qt::ISODate));
    const QRect noteBox(kMargin, y, width, TextHeight(noteFont, width, note));
    painter.drawText(noteBox, Qt::TextWordWrap, note);
    // bottom() is the last pixel inside the box, hence the +1 before the gap.
    y = noteBox.bottom() + 1 + kRowGap;
    painter.drawLine(kMargin, y - kRowGap / 2, kMargin + width, y - kRowGap / 2);
  };
  heading();
  int number = 0;
  for (const Row& row : rows) {
    ++number;
    // A row that would cross the bottom margin goes on a new page: the PNG picture is saved and
    // replaced, or the PDF writer advances, and the heading is repeated.
    if (y + row.height > kPageHeight - kMargin) {
      if (!endPage()) return false;
      if (pdf) {
        writer->newPage();
      } else if (!startPage()) {
        why = "cannot draw the sheet";
        return false;
      }
      ++page;
      y = kMargin;
      heading();
    }
    const int side = QrSide(*row.qr);
    PaintQr(painter, *row.qr, kMargin, y);
    const int textLeft = kMargin + side + kTextGap;
    const int textWidth = width - side - kTextGap;
    // Text starts half a quiet zone (16 dots) below the row top.
    int ty = y + kQuietModules * kModuleDots / 2;
    painter.setFont(settingFont);
    painter.drawText(QRect(textLeft, ty, textWidth, QFontMetrics(settingFont).height()),
                     Qt::AlignLeft,
                     QString("%1. %2").arg(number).arg(QString::fromStdString(row.code->setting)));
    ty += QFontMetrics(settingFont).height() + 10;
    const QString value = QString::fromStdString(row.code->value);
    const int valueHeight = TextHeight(valueFont, textWidth, value);
    painter.setFont(valueFont);
    painter.drawText(QRect(textLeft, ty, textWidth, valueHeight), Qt::TextWrapAnywhere, value);
    ty += valueHeight + 10;
    const QString text = QString::fromStdString(row.code->code);
    painter.setFont(codeFont);
    // The barcode text is printed in gray; the pen goes back to black after it so separators and
    // headings stay black.
    painter.setPen(Qt::darkGray);
    painter.drawText(QRect(textLeft, ty, textWidth, TextHeight(codeFont, textWidth, text)),
                     Qt::TextWrapAnywhere, text);
    painter.setPen(Qt::black);
    // Advances by the height measured earlier, not by what was drawn, so the layout depends on
    // both computations agreeing.
    y += row.height + kRowGap;
    painter.drawLine(kMargin, y - kRowGap / 2, kMargin + width, y - kRowGap / 2);
  }
  if (pdf) {
    // Ending the painter finishes the PDF file; for PNG the last page is still unsaved and endPage
    // writes it.
    if (!painter.end()) {
      why = "cannot write " + path;
      return false;
    }
    return true;
  }
  return endPage();
}

}  // namespace vorlickctl
