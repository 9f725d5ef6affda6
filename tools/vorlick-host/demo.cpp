#include "demo.h"

#include <algorithm>
#include <cctype>

#include "messagelog.h"

namespace host {
namespace {

struct TPickLine {
  const char* location;
  const char* ean;
  const char* text;
  int quantity;
  const char* unit;
};

constexpr TPickLine kOrder[] = {
    {"A-12-03", "4006381333931", "Gloves nitrile L", 24, "PCS"},
    {"B-04-17", "4012345678901", "Tape 50 mm brown", 6, "ROLLS"},
    {"C-07-02", "4098765432101", "Carton 40x30x20", 10, "PCS"},
};
constexpr size_t kLines = sizeof kOrder / sizeof kOrder[0];

constexpr int kColumns = 30;
constexpr const char* kBlue = "0x003080";
constexpr const char* kRed = "0xC00000";
constexpr const char* kGreen = "0x008000";
constexpr const char* kValue = "0x0000C0";
constexpr const char* kBlack = "0x000000";
constexpr const char* kWhite = "0xFFFFFF";
constexpr int kGoodBeep = 1;

// Host units of a picture pixel: 24000 units span 240 pixels, 32000 span 170
// (rounded up, so the terminal's truncating division lands on the pixel).
std::string X(int px) {
  return std::to_string(px * 100);
}
std::string Y(int py) {
  return std::to_string((py * 32000 + 169) / 170);
}

// Builds one batch of command lines.
class TPainter {
 public:
  void Cmd(const std::string& line) { out_ += line + '\n'; }
  void Fg(const char* colour) { Cmd(std::string("F ") + colour); }
  void Bg(const char* colour) { Cmd(std::string("H ") + colour); }
  void Cell(int column, int row, const std::string& text) {
    Cmd("P N " + std::to_string(column) + " " + std::to_string(row) + " " + text);
  }
  // Inverse bar over the first row: left text, right text.
  void Title(const char* colour, const std::string& left, const std::string& right) {
    std::string bar = " " + left;
    bar.append(std::max<int>(1, kColumns - 1 - int(bar.size()) - int(right.size())), ' ');
    bar += right + " ";
    Fg(colour);
    Bg(kWhite);
    Cmd("P I 1 1 " + bar.substr(0, kColumns));
    Fg(kBlack);
  }
  void Box(int x1, int y1, int x2, int y2, int width, int radius) {
    Cmd("3 " + X(x1) + " " + Y(y1) + " " + X(x2) + " " + Y(y2) + " " + std::to_string(width) + " " +
        std::to_string(radius));
  }
  void Rule(int py) { Cmd("2 0 " + Y(py) + " 24000 " + Y(py) + " 1"); }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(' ');
  return std::string(s.substr(a, b - a + 1));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A scanner set to send the classification puts "K" and the two-digit
// length in front of the code.
std::string WithoutClassification(const std::string& code) {
  if (code.size() >= 3 && code[0] == 'K' && std::isdigit(static_cast<unsigned char>(code[1])) &&
      std::isdigit(static_cast<unsigned char>(code[2])) &&
      size_t((code[1] - '0') * 10 + (code[2] - '0')) == code.size() - 3) {
    return code.substr(3);
  }
  return code;
}

// A quantity typed by the operator: digits only, else -1.
int Quantity(const std::string& text) {
  if (text.empty() || text.size() > 6) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

TBatch TDemoApp::Show() {
  return Screen({}, -1);
}

TBatch TDemoApp::Enter(Step step, int beep) {
  step_ = step;
  return Screen({}, beep);
}

TBatch TDemoApp::Screen(const TNotice& notice, int beep) {
  TPainter p;
  const TPickLine& line = kOrder[std::min(line_, kLines - 1)];
  std::string order =
      "Order 4711-" + std::string(order_ < 1000 ? "0" : "") + std::to_string(order_);
  std::string pick = "PICK " + std::to_string(line_ + 1) + "/" + std::to_string(kLines);
  std::string name;
  // Rows 11 to 15 carry the instruction; a notice takes their place.
  std::string hint[3];
  // Drawn last, in bold: the value the operator looks for.
  std::string big;
  int bigRow = 7;
  std::string legend;

  // The background starts grey until the terminal shows itself connected,
  // and the first screen arrives before that: say white explicitly.
  p.Cmd("H 0xFFFFFF");
  p.Cmd("C");
  switch (step_) {
    case Step::SignOn:
      name = "sign-on";
      p.Title(kBlue, "VORLICK DEMO", "SIGN ON");
      p.Cell(1, 3, signedOff_ ? "You have signed off." : "Welcome to the picking demo.");
      p.Cell(1, 5, "Please sign on.");
      big = "USER NAME";
      hint[0] = "Type your user name and";
      hint[1] = "press Enter, or scan your";
      hint[2] = "badge.";
      legend = "Enter: next";
      break;
    case Step::Password:
      name = "password";
      p.Title(kBlue, "VORLICK DEMO", "SIGN ON");
      p.Cell(1, 3, "User      " + user_);
      p.Cell(1, 5, "Please sign on.");
      big = "PASSWORD";
      hint[0] = "Type your password and";
      hint[1] = "press Enter. It shows as";
      hint[2] = "stars.";
      legend = "F1 Back       Enter: sign on";
      break;
    case Step::Location:
      name = "location";
      p.Title(kBlue, order, pick);
      p.Cell(1, 3, "Go to location:");
      p.Fg(kValue);
      p.Cell(1, 5, std::string("Next: ") + line.text);
      p.Fg(kBlack);
      big = line.location;
      hint[0] = "Scan the location label";
      hint[1] = "(or type it and press";
      hint[2] = "Enter).";
      legend = "                      F4 Done";
      break;
    case Step::Item:
      name = "item";
      p.Title(kBlue, order, pick);
      p.Cell(1, 3, std::string("Location  ") + line.location);
      p.Fg(kGreen);
      p.Cell(19, 3, "OK");
      p.Fg(kBlack);
      p.Cell(1, 5, "Pick item:");
      big = line.text;
      hint[0] = std::string("EAN ") + line.ean;
      hint[1] = "Scan the item barcode.";
      legend = "F1 Back";
      break;
    case Step::Quantity:
      name = "quantity";
      p.Title(kBlue, order, pick);
      p.Cell(1, 3, std::string("Item  ") + line.text);
      p.Cell(1, 5, "Quantity to pick:");
      big = std::to_string(line.quantity) + " " + line.unit;
      hint[0] = "Type the quantity you";
      hint[1] = "picked and press Enter.";
      legend = "F1 Back";
      break;
    case Step::Confirm:
      name = "confirm";
      p.Title(kBlue, order, "CONFIRM");
      p.Cell(1, 3, std::string("Location  ") + line.location);
      p.Cell(1, 5, std::string("Item      ") + line.text);
      p.Fg(kValue);
      p.Cell(1, 7,
             "Quantity  " + std::to_string(quantity_) + " of " + std::to_string(line.quantity) +
                 " " + line.unit);
      p.Fg(kBlack);
      if (quantity_ < line.quantity) p.Cell(1, 9, "Short pick: the rest stays.");
      big = "";
      hint[0] = "Is this right?";
      hint[1] = "Enter or F4: book it";
      hint[2] = "F1: change the quantity";
      legend = "F1 Back                F4 Done";
      break;
    case Step::Complete:
      name = "complete";
      p.Title(kGreen, order, "DONE");
      p.Cell(1, 3, "All lines picked:");
      p.Cell(1, 5, std::to_string(kLines) + " lines, " + std::to_string(picked_) + " pieces.");
      // A green tick in a circle.
      p.Fg(kGreen);
      p.Cmd("5 " + X(101) + " " + Y(55) + " " + X(139) + " " + Y(88) + " 3");
      p.Cmd("2 " + X(110) + " " + Y(71) + " " + X(117) + " " + Y(79) + " 3");
      p.Cmd("2 " + X(117) + " " + Y(79) + " " + X(131) + " " + Y(62) + " 3");
      p.Fg(kBlack);
      hint[0] = "Enter: next order";
      hint[1] = "F4: sign off";
      legend = "                      F4 Done";
      break;
  }

  if (!notice.first.empty()) {
    // The notice box over rows 11 to 15: white on red for errors.
    p.Fg(notice.error ? kRed : kGreen);
    p.Bg(notice.error ? kRed : kGreen);
    p.Box(2, 88, 238, 144, 1, 3);
    p.Fg(kWhite);
    p.Cell(2, 12, notice.first);
    p.Cell(2, 14, notice.second);
    p.Bg(kWhite);
    p.Fg(kBlack);
  } else {
    for (int i = 0; i < 3; ++i) {
      if (!hint[i].empty()) p.Cell(1, 11 + 2 * i, hint[i]);
    }
  }
  if (step_ == Step::Password) p.Cmd("I PWD");
  if (step_ == Step::Quantity) p.Cmd("I NUM");

  if (!big.empty()) {
    // The value in a rounded frame, large and bold ("S" keeps bold for the
    // rest of the batch, so it comes after the plain text).
    p.Box(2, 53, 238, 77, 2, 3);
    p.Cmd("S 1");
    p.Fg(kValue);
    p.Cell(2, bigRow, " " + big);
    p.Fg(kBlack);
  }
  p.Rule(150);
  p.Cmd("S 0");
  p.Cell(1, 18, legend);
  if (!buttonsSent_ && step_ == Step::SignOn) {
    // The terminal keeps host buttons until it ends: sent once per terminal.
    p.Cmd("6 " + X(4) + " " + Y(149) + " " + X(76) + " " + Y(168) + " 1 Back");
    p.Cmd("6 " + X(164) + " " + Y(149) + " " + X(236) + " " + Y(168) + " 4 Done");
    buttonsSent_ = true;
  }
  if (beep >= 0) p.Cmd("B " + std::to_string(beep));
  return {"screen " + name + (notice.error ? " with error" : ""), p.Take()};
}

TBatch TDemoApp::Answer(const protocol::TMessageInfo& message) {
  using Kind = protocol::TMessageInfo::Kind;
  switch (message.kind) {
    case Kind::Key:
      if (message.text == "1") return Back();
      if (message.text == "4") return Done();
      return {};
    case Kind::InputLine:
      return Text(message.text, false);
    case Kind::Barcode:
      return Text(WithoutClassification(message.text), true);
    default:
      return {};
  }
}

TBatch TDemoApp::Text(const std::string& raw, bool scanned) {
  const TPickLine& line = kOrder[line_];
  std::string text = Trim(raw);
  // What the operator gave, quoted after a lead text, cut to the notice box.
  auto shown = [&](const std::string& lead) {
    constexpr size_t kRoom = 28;  // columns 2 to 29
    size_t room = kRoom - lead.size() - 2;
    std::string safe = ScreenSafe(text, room);
    if (text.size() > room) safe = safe.substr(0, room - 2) + "..";
    return lead + "\"" + safe + "\"";
  };
  switch (step_) {
    case Step::SignOn:
      if (text.empty()) return Error("No user name given.", "Type it, then press Enter.");
      user_ = ScreenSafe(text, 20);
      return Enter(Step::Password);
    case Step::Password:
      if (scanned) return Error("Do not scan a password.", "Type it, then press Enter.");
      if (text.empty()) return Error("The password is empty.", "Type it, then press Enter.");
      line_ = 0;
      picked_ = 0;
      return Enter(Step::Location, kGoodBeep);
    case Step::Location:
      if (Upper(text) != line.location) {
        return Error(shown("Wrong location "), std::string("Go to ") + line.location + ".");
      }
      return Enter(Step::Item, kGoodBeep);
    case Step::Item:
      if (text != line.ean) return Error(shown("Wrong item "), std::string("Scan ") + line.ean);
      return Enter(Step::Quantity, kGoodBeep);
    case Step::Quantity: {
      if (scanned) return Error("Type the quantity,", "do not scan.");
      int quantity = Quantity(text);
      if (quantity < 1 || quantity > line.quantity) {
        return Error(shown("Not a quantity: "),
                     "Type 1 to " + std::to_string(line.quantity) + ", then Enter.");
      }
      quantity_ = quantity;
      return Enter(Step::Confirm);
    }
    case Step::Confirm:
      if (scanned) return Error("Nothing to scan here.", "Enter or F4 books the line.");
      return ConfirmLine();
    case Step::Complete:
      if (scanned) return Error("Nothing to scan here.", "Enter: next order.");
      ++order_;
      line_ = 0;
      picked_ = 0;
      return Enter(Step::Location);
  }
  return {};
}

TBatch TDemoApp::Back() {
  switch (step_) {
    case Step::Password:
      return Enter(Step::SignOn);
    case Step::Item:
      return Enter(Step::Location);
    case Step::Quantity:
      return Enter(Step::Item);
    case Step::Confirm:
      return Enter(Step::Quantity);
    default:
      return {};
  }
}

TBatch TDemoApp::Done() {
  switch (step_) {
    case Step::Location:
    case Step::Complete:
      return SignOff();
    case Step::Confirm:
      return ConfirmLine();
    default:
      return {};
  }
}

TBatch TDemoApp::ConfirmLine() {
  picked_ += quantity_;
  quantity_ = 0;
  if (++line_ < kLines) return Enter(Step::Location, kGoodBeep);
  line_ = kLines - 1;
  return Enter(Step::Complete, kGoodBeep);
}

TBatch TDemoApp::SignOff() {
  user_.clear();
  line_ = 0;
  picked_ = 0;
  signedOff_ = true;
  TBatch batch = Enter(Step::SignOn);
  signedOff_ = false;
  return batch;
}

}  // namespace host
