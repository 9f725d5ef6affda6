#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "platform/atomicfile.h"
#include "platform/files.h"
#include "platform/folder.h"

namespace fs = std::filesystem;
using platform::AtomicFile;

// While set, every allocation of 64 KiB or more fails, as on a device whose
// memory has run out (the copy's buffer is such an allocation).
static std::atomic<bool> g_failLargeAllocations{false};

void* operator new(size_t size) {
  if (size >= 64 * 1024 && g_failLargeAllocations.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace {

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("atomicfile-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "target.bin").string();
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(AtomicFileTest, TargetChangesOnlyAtCommit) {
  std::ofstream(path_) << "old";
  AtomicFile f;
  ASSERT_TRUE(f.Open(path_));
  ASSERT_TRUE(f.Write("new content"));
  EXPECT_EQ(Read(path_), "old");
  EXPECT_EQ(Entries(), 2u);  // target and the temporary file beside it
  ASSERT_TRUE(f.Commit());
  EXPECT_EQ(Read(path_), "new content");
  EXPECT_EQ(Entries(), 1u);
}

// A commit that leaves the flush to the caller still puts the whole file
// in place and nothing beside it.
TEST_F(AtomicFileTest, CommitWithTheFlushLeftToTheCaller) {
  AtomicFile f;
  ASSERT_TRUE(f.Open(path_));
  ASSERT_TRUE(f.Write("later"));
  ASSERT_TRUE(f.Commit(nullptr, AtomicFile::Flush::Later));
  EXPECT_EQ(Read(path_), "later");
  EXPECT_EQ(Entries(), 1u);
  platform::FolderHandle folder;
  ASSERT_EQ(folder.Open(dir_.string()), platform::FolderHandle::Status::Ok);
  EXPECT_TRUE(folder.SyncFileSystem());
}

TEST_F(AtomicFileTest, DestructionWithoutCommitLeavesTheTargetAndNoTemporaryFile) {
  std::ofstream(path_) << "old";
  {
    AtomicFile f;
    ASSERT_TRUE(f.Open(path_));
    ASSERT_TRUE(f.Write("half"));
  }
  EXPECT_EQ(Read(path_), "old");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFileTest, PermissionsKeptOrSetExplicitly) {
  std::ofstream(path_) << "old";
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(platform::WriteFileAtomic(path_, "kept"));
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const std::string secret = (dir_ / "secret.ini").string();
  ASSERT_TRUE(platform::WriteFileAtomic(secret, "pw", nullptr, 0600));
  EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AtomicFileTest, FailuresNameTheFileAndLeaveNothingBehind) {
  std::string error;
  AtomicFile f;
  EXPECT_FALSE(f.Open((dir_ / "missing" / "x").string(), AtomicFile::kKeepMode, &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;

  // The target's name is a folder: the rename fails, the folder stays.
  fs::create_directories(dir_ / "isdir" / "inner");
  ASSERT_TRUE(f.Open((dir_ / "isdir").string()));
  ASSERT_TRUE(f.Write("x"));
  error.clear();
  EXPECT_FALSE(f.Commit(&error));
  EXPECT_NE(error.find("isdir"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(dir_ / "isdir" / "inner"));
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFileTest, OpenAtNeverWritesThroughALink) {
  const fs::path outside = dir_ / "outside.txt";
  std::ofstream(outside) << "outside";
  fs::create_directories(dir_ / "box");
  fs::create_symlink(outside, dir_ / "box" / "victim.txt");
  int dirfd = ::open((dir_ / "box").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  AtomicFile f;
  ASSERT_TRUE(f.OpenAt(dirfd, "victim.txt"));
  ASSERT_TRUE(f.Write("replaced"));
  ASSERT_TRUE(f.Commit());
  ::close(dirfd);
  // The link itself was replaced by a regular file; its target is untouched.
  EXPECT_EQ(Read(outside), "outside");
  EXPECT_FALSE(fs::is_symlink(dir_ / "box" / "victim.txt"));
  EXPECT_EQ(Read(dir_ / "box" / "victim.txt"), "replaced");
  EXPECT_FALSE(f.OpenAt(dirfd, "../escape"));
}

}  // namespace

// The update's file steps: a second name for the running program, a copy
// into place with given permissions, and removal.
TEST_F(AtomicFileTest, SecondNameCopyAndRemove) {
  const fs::path prog = dir_ / "prog", backup = dir_ / "prog-bak.exe", copy = dir_ / "copy";
  std::ofstream(prog, std::ios::binary) << "old program";
  std::ofstream(backup, std::ios::binary) << "older backup";
  std::string error;
  // The second name replaces an older file and is the same file, not a copy.
  ASSERT_TRUE(platform::AddFileNameDurable(prog.string(), backup.string(), &error)) << error;
  EXPECT_EQ(Read(backup), "old program");
  EXPECT_TRUE(fs::equivalent(prog, backup));
  // Replacing the first name leaves the second with the old content.
  ASSERT_TRUE(platform::WriteFileAtomic(prog.string(), "new program", &error, 0750)) << error;
  EXPECT_EQ(Read(prog), "new program");
  EXPECT_EQ(Read(backup), "old program");
  EXPECT_EQ(platform::FileMode(prog.string()), 0750);

  ASSERT_TRUE(platform::CopyFileAtomic(prog.string(), copy.string(), &error, 0700)) << error;
  EXPECT_EQ(Read(copy), "new program");
  EXPECT_EQ(platform::FileMode(copy.string()), 0700);
  EXPECT_EQ(Entries(), 3u);  // no temporary file left

  // A folder under the second name is never replaced; the reason names it.
  fs::create_directories(dir_ / "taken" / "inside");
  EXPECT_FALSE(platform::AddFileNameDurable(prog.string(), (dir_ / "taken").string(), &error));
  EXPECT_NE(error.find("taken"), std::string::npos) << error;
  EXPECT_FALSE(platform::CopyFileAtomic((dir_ / "none").string(), copy.string(), &error));
  EXPECT_EQ(Read(copy), "new program");

  EXPECT_TRUE(platform::RemoveFileDurable(copy.string(), &error)) << error;
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(platform::RemoveFileDurable(copy.string(), &error));  // already gone
  EXPECT_EQ(platform::FileMode(copy.string()), -1);
}

TEST_F(AtomicFileTest, CopyThatRunsOutOfMemoryKeepsNoDescriptor) {
  const std::string from = (dir_ / "from.bin").string();
  std::ofstream(from) << "content";
  const size_t before = OpenDescriptors();
  g_failLargeAllocations = true;
  EXPECT_THROW(platform::CopyFileAtomic(from, path_), std::bad_alloc);
  g_failLargeAllocations = false;
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(Entries(), 1u) << "no temporary file left";
}

TEST_F(AtomicFileTest, WholeFileReadTellsWhyItFailed) {
  using platform::ReadFailure;
  std::ofstream(path_, std::ios::binary) << std::string(100, 'x');
  struct Case {
    std::string path;
    uint64_t max;
    bool ok;
    ReadFailure failure;
  } cases[] = {
      {path_, 100, true, ReadFailure::kNone},
      {path_, 99, false, ReadFailure::kTooLarge},
      {(dir_ / "missing").string(), UINT64_MAX, false, ReadFailure::kMissing},
      {dir_.string(), UINT64_MAX, false, ReadFailure::kFolder},
  };
  for (const auto& c : cases) {
    std::string data = "stale", error;
    ReadFailure failure = ReadFailure::kError;
    EXPECT_EQ(platform::ReadWholeFile(c.path, data, &error, c.max, &failure), c.ok) << c.path;
    EXPECT_EQ(failure, c.failure) << c.path;
    EXPECT_EQ(data, c.ok ? std::string(100, 'x') : "") << c.path;
    EXPECT_EQ(error.empty(), c.ok) << error;
    if (!c.ok) {
      EXPECT_EQ(error.rfind("cannot read " + c.path + ": ", 0), 0u) << error;
    }
  }
}

// A temporary file left by a killed writer goes at the next start; one that
// a live writer holds stays, and its write still completes.
TEST_F(AtomicFileTest, StaleTemporaryFilesAreRemovedLiveOnesKept) {
  std::ofstream(dir_ / ".target.bin.tmp-k1ll3d") << "half of a program";
  std::ofstream(dir_ / ".keep.tmp-notours") << "not a temporary name of ours";
  std::ofstream(dir_ / "other.txt") << "unrelated";
  AtomicFile live;
  ASSERT_TRUE(live.Open((dir_ / "live.bin").string()));
  ASSERT_TRUE(live.Write("whole"));
  // The folder is read to its end: a failure of readdir (EOVERFLOW of a
  // 32-bit build without large-file offsets) is no end of the folder.
  std::string error;
  EXPECT_EQ(platform::RemoveStaleTempFiles(dir_.string(), &error), 1u);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(fs::exists(dir_ / ".target.bin.tmp-k1ll3d"));
  EXPECT_TRUE(fs::exists(dir_ / ".keep.tmp-notours"));
  EXPECT_TRUE(fs::exists(dir_ / "other.txt"));
  EXPECT_TRUE(fs::exists(live.TempPath()));
  ASSERT_TRUE(live.Commit());
  EXPECT_EQ(Read(dir_ / "live.bin"), "whole");
  EXPECT_EQ(platform::RemoveStaleTempFiles((dir_ / "missing").string(), &error), 0u);
  EXPECT_EQ(error, "");
  // A file where the folder should be cannot be read as one: said so.
  EXPECT_EQ(platform::RemoveStaleTempFiles((dir_ / "other.txt").string(), &error), 0u);
  EXPECT_NE(error.find("cannot read the folder"), std::string::npos) << error;
}
