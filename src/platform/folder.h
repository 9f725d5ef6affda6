// An open folder, and paths below it walked without following links: for
// writers that must stay inside a target folder whatever links someone
// placed there (the ZIP reader).
#pragma once

#include <string>

#include "platform/uniquefd.h"

namespace platform {

class FolderHandle {
 public:
  enum class Status { Ok, Link, NotFolder, Failed };

  FolderHandle() = default;

  // Opens the folder PATH itself (a link there is followed: the caller
  // named it).
  Status Open(const std::string& path, std::string* error = nullptr);

  // Opens the folder RELATIVE ("a/b/c", no "." or ".." parts) below this
  // one, creating missing folders when CREATE. Never follows a link: a
  // component that is a symbolic link gives Status::Link, one that is a file
  // Status::NotFolder.
  Status OpenBelow(const std::string& relative, bool create, FolderHandle& out,
                   std::string* error = nullptr) const;

  // What NAME in this folder is, without following a link: Ok for a regular
  // file, Link, NotFolder for a folder, Failed when there is nothing.
  Status Kind(const std::string& name) const;

  // Sets the modification time of the regular file NAME (seconds since
  // 1970, UTC); never through a link.
  bool SetFileTime(const std::string& name, long long unixSeconds) const;

  // Flushes everything written to the file system that holds this folder
  // (files, folders, renames), once. False only on an I/O error.
  bool SyncFileSystem() const;

  bool IsOpen() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

}  // namespace platform
