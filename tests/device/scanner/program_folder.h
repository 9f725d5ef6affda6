// A temporary program folder: the program file, its log and ini file and the
// run-time libraries all live there while a test runs.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/progfile.h"
#include "texts/log.h"

class TempProgramFolder {
 public:
  explicit TempProgramFolder(bool verbose = true) {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("vorlick-scanner-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "vorlick.ini") << "[DEBUG]\nLOGVERBOSE=" << (verbose ? 1 : 0) << "\n";
    platform::OverrideProgramFile((dir_ / "vorlick").string());
    texts::ForgetVerboseSwitch();
  }
  ~TempProgramFolder() {
    platform::OverrideProgramFile("");
    texts::ForgetVerboseSwitch();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempProgramFolder(const TempProgramFolder&) = delete;
  TempProgramFolder& operator=(const TempProgramFolder&) = delete;

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

  // Puts a copy of the built library SOURCE into the folder as NAME.
  void AddLibrary(const std::string& source, const std::string& name) const {
    std::filesystem::copy_file(source, dir_ / name,
                               std::filesystem::copy_options::overwrite_existing);
  }

  // The log's lines without their time stamps.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    std::ifstream in(dir_ / "vorlick.err.txt");
    const size_t stamp = std::string("YYYY.MM.DD hh:nn:ss.zzz:").size();
    for (std::string line; std::getline(in, line);) {
      texts.push_back(line.size() >= stamp ? line.substr(stamp) : line);
    }
    return texts;
  }

 private:
  std::filesystem::path dir_;
};

// Lines of a text file; none when it does not exist.
inline std::vector<std::string> FileLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
