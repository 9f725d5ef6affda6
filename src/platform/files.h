// Small file services: reading a whole file, appending a line, file times,
// the local clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Why ReadWholeFile failed.
enum class ReadFailure { kNone, kMissing, kFolder, kTooLarge, kError };

// Reads the whole file PATH into DATA (replacing it). False when the file is
// missing, is a folder, holds more than MAXBYTES or cannot be read; then
// DATA is empty, ERROR (if given) says why ("cannot read PATH: ...") and
// FAILURE (if given) tells which.
bool ReadWholeFile(const std::string& path, std::string& data, std::string* error = nullptr,
                   uint64_t maxBytes = UINT64_MAX, ReadFailure* failure = nullptr);

// Appends DATA to the file PATH in one write, creating the file with the
// permissions MODE (less the umask) when it does not exist. Appends of other
// threads and processes land before or after it, never inside. False when
// the file cannot be opened or written.
bool AppendToFile(const std::string& path, std::string_view data, int mode = 0644);

struct LocalDateTime {
  int year = 0, month = 0, day = 0;  // month and day from 1
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The local wall-clock time now.
LocalDateTime LocalNow();

// The local time of the last change of the file PATH; nothing when the file
// cannot be asked.
std::optional<LocalDateTime> FileModifiedLocal(const std::string& path);

// The permission bits of PATH (for example 0640), following links; nothing
// when it does not exist or cannot be asked.
std::optional<unsigned> FilePermissions(const std::string& path);
// Whether this process may write PATH (a file, or a folder to create and
// rename files in).
bool MayWrite(const std::string& path);
// Whether this process may read PATH.
bool MayRead(const std::string& path);
// Whether PATH certainly does not exist (not merely hidden behind a folder
// this process may not search).
bool FileMissing(const std::string& path);
// The name of the group PATH belongs to (following links); empty when it
// cannot be told.
std::string FileGroupName(const std::string& path);
// Whether PATH names a Unix-domain socket.
bool IsSocket(const std::string& path);

}  // namespace platform
