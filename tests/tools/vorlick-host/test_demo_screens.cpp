// Every screen of the demo and the sample screen, drawn as the operator sees
// them: "vorlickctl replay --form" must find no host button over text and no
// other host bug in any of them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  int status = -1;
  std::string out, err;
};

Result Shell(const std::string& command, const fs::path& dir) {
  std::string cmd =
      command + " >" + (dir / "run.out").string() + " 2>" + (dir / "run.err").string();
  int raw = std::system(cmd.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir / "run.out"), Slurp(dir / "run.err")};
}

fs::path Fresh(const std::string& name) {
  fs::path dir = fs::path(testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace

TEST(DemoScreens, NoWarningOnAnyScreen) {
  fs::path dir = Fresh("demo-screens");
  fs::path screens = dir / "screens";
  fs::create_directories(screens);
  Result written = Shell(std::string(VORLICK_HOST) + " --demo-screens " + screens.string(), dir);
  ASSERT_EQ(written.status, 0) << written.err;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(screens)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  // Each step and each error screen: sign-on, password, location, item,
  // quantity, confirm, complete and their errors.
  ASSERT_GE(files.size(), 20u);
  for (const char* step : {"sign-on", "password", "location", "item", "quantity", "confirm",
                           "complete", "with-error"}) {
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& f) {
      return f.find(step) != std::string::npos;
    })) << step;
  }
  // All screens as one terminal gets them: the buttons of the first stay
  // over every later one.
  std::string all;
  for (const auto& f : files) all += " " + f;
  Result lint = Shell(std::string(VORLICKCTL) + " lint" + all, dir);
  EXPECT_EQ(lint.status, 0) << lint.err;
  EXPECT_EQ(lint.err, "");
  // And each screen drawn on the form after the first (which made the
  // buttons): replay --form warns about nothing and shows both buttons.
  for (size_t i = 1; i < files.size(); ++i) {
    std::string png = (dir / "screen.png").string();
    Result r = Shell(std::string(VORLICKCTL) + " replay --form --led 32768 " + files[0] + " " +
                         files[i] + " " + png,
                     dir);
    EXPECT_EQ(r.status, 0) << files[i];
    EXPECT_EQ(r.err, "") << files[i];
    QImage form(QString::fromStdString(png));
    ASSERT_EQ(form.size(), QSize(240, 339));
    EXPECT_EQ(form.pixel(4, 183), qRgb(112, 112, 112)) << files[i];    // Back's left edge
    EXPECT_EQ(form.pixel(235, 183), qRgb(112, 112, 112)) << files[i];  // Done's right edge
  }

  // On a wide display (factor 4) the screens are drawn alike: the error box
  // over rows 11 to 15 covers the same part of the display area. The
  // buttons, made for the design form, land beyond the wide one: lint says
  // so and says nothing else.
  lint = Shell(std::string(VORLICKCTL) + " lint --factor 4" + all, dir);
  std::istringstream findings(lint.err);
  int outside = 0;
  for (std::string line; std::getline(findings, line);) {
    EXPECT_NE(line.find("reaches outside the form (480 x 640)"), std::string::npos) << line;
    ++outside;
  }
  EXPECT_EQ(outside, 2) << lint.err;
  for (const auto& f : files) {
    if (f.find("with-error") == std::string::npos) continue;
    for (int factor : {1, 4}) {
      std::string png = (dir / "error.png").string();
      Result r = Shell(std::string(VORLICKCTL) + " replay --form --factor " +
                           std::to_string(factor) + " " + f + " " + png,
                       dir);
      ASSERT_EQ(r.status, 0) << f;
      QImage form(QString::fromStdString(png));
      // Rows 11 to 15 (picture pixels 90 to 135) stretched over the display.
      const int top = 22, height = factor == 1 ? 174 : 474;
      for (int y : {95, 112, 130}) {
        const int at = top + y * height / 170;
        EXPECT_EQ(form.pixel(form.width() - 5, at), qRgb(192, 0, 0)) << f << " factor " << factor;
      }
    }
    break;
  }
}

TEST(DemoScreens, TheSamplesAreClean) {
  fs::path dir = Fresh("sample-screen");
  const std::string samples = std::string(VORLICK_SOURCE_DIR) + "/samples/";
  for (const std::string args : {"picking.stream", "--script count.host"}) {
    std::string files = args;
    files.insert(args.rfind(' ') == std::string::npos ? 0 : args.rfind(' ') + 1, samples);
    Result r = Shell(std::string(VORLICKCTL) + " lint " + files, dir);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    EXPECT_EQ(r.err, "") << args;
  }
}
