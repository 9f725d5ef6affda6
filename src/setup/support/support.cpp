/*
 * Builds the support ZIP and keeps the bounded memory of host batches that feeds its stream files.
 * THostBatches stores each batch as redacted bytes from BatchBytes and drops the oldest batches
 * whenever the byte budget or the batch limit would be passed; NewPicture starts over.
 * WriteSupportFile collects the version, system report, settings report and the current and
 * previous log into a TZipWriter, adds the live parts when it is given them, and puts the README
 * first. It then writes the finished archive atomically under a name that is not yet taken.
 */
#include "setup/support/support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "controls/version.h"
#include "device/CSysInfo.h"
#include "platform/atomicfile.h"
#include "platform/progfile.h"
#include "setup/settings/settingsreport.h"
#include "texts/log.h"
#include "update/zipwrite.h"

namespace support {

namespace {

// "U server;user;password": the password goes, server and user stay.
std::string Redacted(const std::string& line) {
  // Only lines starting with 'U' are touched, and the search starts at 2, past "U ". "U
  // host;bob;pw" becomes "U host;bob;***". A line with fewer than two ';' is kept whole.
  if (line.size() < 2 || line[0] != 'U') return line;
  const size_t first = line.find(';', 2);
  // With no first ';' this stays npos, so the check below returns the line unchanged.
  const size_t second = first == std::string::npos ? first : line.find(';', first + 1);
  if (second == std::string::npos) return line;
  return line.substr(0, second + 1) + "***";
}

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching end of file sets only eof and fail, so a complete read returns true; false means the
  // file could not be opened or a read failed hard.
  return !in.bad();
}

std::string TimeText(std::time_t now, const char* format) {
  std::tm t{};
  // The time is local time; strftime returns 0 when the result does not fit in 64 bytes, and the
  // text is then empty.
  localtime_r(&now, &t);
  char text[64];
  return std::strftime(text, sizeof text, format, &t) ? text : "";
}

}  // namespace

std::string BatchBytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) {
    // Every line is ended by LF, the last one too, so an empty list gives an empty string.
    bytes += Redacted(line);
    bytes += '\n';
  }
  return bytes;
}

void THostBatches::NewPicture() {
  batches_.clear();
  bytes_ = 0;
  // The dropped count restarts too, because it counts only what went missing from the current
  // picture's history.
  dropped_ = 0;
}

void THostBatches::Add(const std::vector<std::string>& lines, TStart start) {
  size_t size = 0;
  // The size is taken before redaction and decides whether the batch is too large. A batch that is
  // kept is then measured again by its redacted bytes, which is what bytes_ totals.
  for (const auto& line : lines) size += line.size() + 1;
  TBatch batch;
  batch.start = start;
  // A batch too large to keep is gone with the next one, and all before it.
  if (!batches_.empty() && batches_.back().tooLarge) {
    dropped_ += batches_.size();
    batches_.clear();
    bytes_ = 0;
  }
  // Example: with the 64 KiB budget, a 70,000-byte batch empties the deque and adds what it held
  // to dropped_. It is then kept only as an empty marker, so bytes_ stays 0.
  if (size > budget_) {
    // Only the screen's own copy of it stays; all before it goes.
    dropped_ += batches_.size();
    batches_.clear();
    bytes_ = 0;
    batch.tooLarge = true;
  } else {
    batch.bytes = BatchBytes(lines);
    size = batch.bytes.size();
  }
  // Evicting from the front keeps the order oldest first. With the limit of 4096, the 4097th Add
  // pops one batch. The loop cannot run for a marker, because the deque was just emptied.
  while (!batches_.empty() && (bytes_ + size > budget_ || batches_.size() + 1 > maxBatches_)) {
    bytes_ -= batches_.front().bytes.size();
    batches_.pop_front();
    ++dropped_;
  }
  // A too-large marker adds nothing, since its bytes are empty.
  bytes_ += batch.bytes.size();
  batches_.push_back(std::move(batch));
}

std::string SupportFileName(std::time_t now) {
  return "support-" + TimeText(now, "%Y%m%d-%H%M%S") + ".zip";
}

bool WriteSupportFile(const std::string& folder, const TLiveParts* live, std::string* path,
                      std::string* error, std::time_t now) {
  namespace fs = std::filesystem;
  unzip::TZipWriter zip(now);
  std::ostringstream readme;
  readme << "Support file of the Vorlick terminal in " << platform::ProgramFolder() << "\n"
         << "Written " << TimeText(now, "%Y-%m-%d %H:%M:%S %z") << " "
         << (live ? "by the running terminal" : "by vorlickctl support") << ".\n"
         << "It stays on the device until someone copies it; protected values (passwords, keys) "
            "appear only as \"set\" or \"default\".\n\n";

  std::string version;
  try {
    // A failure to read the version does not stop the support file; the exception's text goes into
    // version.txt instead.
    version = controls::VersionText(platform::ProgramFile()) + "\nversion number " +
              std::to_string(controls::VersionNumber(platform::ProgramFile())) + "\n";
  } catch (const std::exception& e) {
    version = "unknown: " + std::string(e.what()) + "\n";
  }
  version = "program " + platform::ProgramFile() + "\n" + version;

  std::vector<std::string> lines;
  device::TSysInfo().WriteReport(lines, false);
  std::string system;
  for (const auto& line : lines) system += line + "\n";

  std::vector<std::string> warnings;
  std::string settings = SettingsReport(&warnings);
  // Warnings from the settings report are appended after it rather than being lost.
  for (const auto& w : warnings) settings += "warning: " + w + "\n";

  std::vector<std::pair<std::string, std::string>> entries{
      {"version.txt", version}, {"system.txt", system}, {"settings.txt", settings}};
  // The log and the one before it, as they are now.
  texts::FlushLog();
  // A log file that does not exist yet, such as the ".1" file, is skipped without error.
  for (const std::string& log : {texts::LogFilePath(), texts::LogFilePath() + ".1"}) {
    std::string bytes;
    if (ReadWhole(log, bytes))
      entries.emplace_back("log/" + fs::path(log).filename().string(), bytes);
  }

  readme << "version.txt   the program file and its version\n"
         << "system.txt    the system report\n"
         << "settings.txt  the settings and where each comes from (as \"vorlickctl settings\" "
            "shows them)\n"
         << "log/          the log file and the one before it, if any\n";
  if (live) {
    // Empty images are left out, and the stream files keep the order of live->stream.
    if (!live->formPng.empty()) entries.emplace_back("form.png", live->formPng);
    if (!live->picturePng.empty()) entries.emplace_back("picture.png", live->picturePng);
    for (const auto& f : live->stream) entries.emplace_back("stream/" + f.name, f.bytes);
    readme << "form.png      the terminal's main form as the operator saw it\n"
           << "picture.png   the host's picture at its own size\n"
           << "stream/       the host's last batches, one file each, oldest first\n\n"
           << live->about;
  } else {
    readme << "\nNo terminal of this folder answered (none was running, or it runs as another "
              "user): this file holds what is on disk only. There is no form.png, no "
              "picture.png and no stream of the host's batches; ask for the support file from "
              "the setup dialog's log page, or run vorlickctl support as the terminal's user "
              "while it runs.\n";
  }
  // The README is added last because the live branch above still adds to it, but it is inserted at
  // the front so that it is the archive's first entry.
  entries.emplace(entries.begin(), "README.txt", readme.str());
  for (const auto& [name, bytes] : entries) {
    // One entry that cannot be added aborts the whole file, and nothing is written.
    if (!zip.Add(name, bytes)) {
      if (error) *error = "the support file would grow too large (at " + name + ")";
      return false;
    }
  }

  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string base = SupportFileName(now);
  std::string target = dir + base;
  // symlink_status counts a dangling symlink as taken too. If "support-X.zip" exists, the next
  // tries are "support-X-2.zip", then "-3"; substr removes ".zip" first.
  for (int n = 2; fs::exists(fs::symlink_status(target)); ++n) {
    target = dir + base.substr(0, base.size() - 4) + "-" + std::to_string(n) + ".zip";
  }
  // Owner-only from its creation on: it holds the operator's screen and log.
  std::string why;
  if (!platform::WriteFileAtomic(target, zip.Finish(), &why, 0600)) {
    if (error) *error = why + "; check that the program folder is writable and has free space";
    return false;
  }
  if (path) *path = target;
  return true;
}

}  // namespace support
