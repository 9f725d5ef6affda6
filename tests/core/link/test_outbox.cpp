// The outbox of acknowledged delivery: what waits survives a restart and a
// torn write, leaves once acknowledged, and is bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/link/outbox.h"
#include "core/link/sendqueue.h"
#include "core/protocol/delivery.h"

namespace fs = std::filesystem;

namespace {

struct Dir {
  // Naming the folder after both the process id and this object's address keeps two live Dir
  // objects, or two test processes, from sharing one folder.
  fs::path path = fs::temp_directory_path() / ("outbox-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<uintptr_t>(this)));
  Dir() { fs::create_directories(path); }
  ~Dir() { fs::remove_all(path); }
  std::string File() const { return (path / "vorlick.outbox").string(); }
};

std::string Read(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Shows each waiting message as its sequence number, a space and its line, so one comparison
// checks numbering and content: the second message added, "B3132", reads "2 B3132".
std::vector<std::string> Lines(const TOutbox& box) {
  std::vector<std::string> out;
  for (const auto& m : box.Messages()) out.push_back(std::to_string(m.Seq) + " " + m.Line);
  return out;
}

}  // namespace

TEST(Outbox, WhatWaitsSurvivesARestartAndLeavesWhenAcknowledged) {
  Dir dir;
  {
    TOutbox box;
    ASSERT_TRUE(box.Open(dir.File()));
    EXPECT_EQ(box.Add("K#1\n", 1000), TOutbox::TAdd::Added);
    EXPECT_EQ(box.Add("B3132", 2000), TOutbox::TAdd::Added);
    EXPECT_EQ(box.Add("S41", 3000), TOutbox::TAdd::Added);
    ASSERT_TRUE(box.SetSession({"host:4180", std::string(16, 'a'), std::string(32, '1')}));
    // Acknowledging through 1 removes only the first message and returns that count of one; the
    // reopen below shows that the removal, the session and the next number were all written to the
    // file.
    EXPECT_EQ(box.Acknowledge(1), 1u);
  }
  // Only the file's owner may read it: it holds the session's secret.
  struct stat st {};
  ASSERT_EQ(::stat(dir.File().c_str(), &st), 0);
  // Only the owner's read and write bits may be set, because the file holds the session secret.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TOutbox box;
  ASSERT_TRUE(box.Open(dir.File()));
  EXPECT_EQ(Lines(box), (std::vector<std::string>{"2 B3132", "3 S41"}));
  EXPECT_EQ(box.Messages()[0].TimeMs, 2000);
  EXPECT_EQ(box.NextSeq(), 4u);
  EXPECT_EQ(box.Acknowledged(), 1u);
  // The recorded digest of an acknowledged message outlives the message, and it matches the text
  // without its line feed.
  EXPECT_EQ(box.DigestOf(1), protocol::delivery::MessageDigest("K#1"));
  EXPECT_EQ(box.DigestOf(3), protocol::delivery::MessageDigest("S41"));
  EXPECT_FALSE(box.DigestOf(0));
  ASSERT_TRUE(box.Session("host:4180"));
  EXPECT_EQ(box.Session("host:4180")->Secret, std::string(32, '1'));
  EXPECT_FALSE(box.Session("other:4180"));

  // Numbers never go back, also once nothing waits and the file is made
  // small again.
  box.Acknowledge(3);
  // With everything acknowledged and the session forgotten, the reopen still resumes numbering at
  // 4.
  box.ForgetSession();
  TOutbox again;
  ASSERT_TRUE(again.Open(dir.File()));
  EXPECT_EQ(again.Count(), 0u);
  EXPECT_EQ(again.NextSeq(), 4u);
  EXPECT_FALSE(again.HasSession());
}

TEST(Outbox, ATornOrDamagedEndIsCutOffAndWhatCameBeforeItKept) {
  Dir dir;
  {
    TOutbox box;
    ASSERT_TRUE(box.Open(dir.File()));
    box.Add("K#1", 1);
    box.Add("K#2", 2);
  }
  // The two intact records; each case appends a different bad tail to this.
  const std::string whole = Read(dir.File());
  struct Case {
    const char* what;
    std::string tail;
    size_t kept;
  } cases[] = {
      {"a record without its line feed", "M 3 3 0000000000000000 K#3 #0123", 2},
      {"a record whose check value does not match",
       "M 3 3 0000000000000000 K#3 #0000000000000000\n", 2},
      {"zeros a power loss left", std::string(512, '\0'), 2},
  };
  for (const auto& c : cases) {
    // The file is rebuilt from the intact copy on every pass, so no case sees what an earlier case
    // left behind.
    std::ofstream(dir.File(), std::ios::binary | std::ios::trunc) << whole << c.tail;
    {
      // Looked at beside a running terminal: said, and left as it is.
      TOutbox look;
      std::string notice;
      // The final true opens the file only to look: the bad tail is reported but left on disk,
      // which the check three lines down confirms.
      ASSERT_TRUE(look.Open(dir.File(), nullptr, &notice, true)) << c.what;
      EXPECT_EQ(look.Count(), c.kept) << c.what;
      EXPECT_NE(notice.find("torn or damaged"), std::string::npos) << c.what;
      EXPECT_EQ(Read(dir.File()), whole + c.tail) << c.what;
    }
    TOutbox box;
    std::string notice;
    // An ordinary open truncates the file back to its intact records and says so in the notice.
    ASSERT_TRUE(box.Open(dir.File(), nullptr, &notice)) << c.what;
    EXPECT_EQ(box.Count(), c.kept) << c.what;
    EXPECT_NE(notice.find("cut off"), std::string::npos) << c.what;
    EXPECT_EQ(Read(dir.File()), whole) << c.what;
    // What is added afterwards is read back after the next start.
    box.Add("K#3", 3);
    TOutbox after;
    ASSERT_TRUE(after.Open(dir.File()));
    EXPECT_EQ(Lines(after), (std::vector<std::string>{"1 K#1", "2 K#2", "3 K#3"})) << c.what;
  }
}

TEST(Outbox, IsBoundedAndDropsOnlyWhatOutlivedTheHoldTime) {
  Dir dir;
  // By the checks below, the first bound is a count of waiting messages and the second a total in
  // bytes.
  TOutbox box(5, 64);
  ASSERT_TRUE(box.Open(dir.File()));
  for (size_t i = 0; i < 5; ++i) ASSERT_EQ(box.Add("K#1", 0), TOutbox::TAdd::Added);
  EXPECT_EQ(box.Add("K#1", 0), TOutbox::TAdd::Full);
  EXPECT_EQ(box.Count(), 5u);
  box.Acknowledge(5);
  EXPECT_EQ(box.Add(std::string(62, 'X'), 0), TOutbox::TAdd::Added);
  // A 62-byte line leaves no room for three more bytes under the 64-byte bound.
  EXPECT_EQ(box.Add("K#1", 0), TOutbox::TAdd::Full);  // 64 bytes at most
  box.Acknowledge(6);

  box.Add("K#1", 1000);
  box.Add("B31", 2000);
  box.Add("S41", 9000);
  size_t keys = 0, lines = 0, barcodes = 0, other = 0;
  // Older than 5 s at 10 s, from the first one on.
  EXPECT_EQ(box.DropOlderThan(10000, 5000, 0, &keys, &lines, &barcodes, &other), 2u);
  // At time 10000 with a 5000 ms hold, the messages from 1000 and 2000 are 9000 and 8000 ms old
  // and go, one counted as a key and one as a barcode; the one from 9000 is only 1000 ms old and
  // stays.
  EXPECT_EQ(keys, 1u);
  EXPECT_EQ(barcodes, 1u);
  EXPECT_EQ(lines, 0u);
  TOutbox reopened;
  ASSERT_TRUE(reopened.Open(dir.File()));
  ASSERT_EQ(reopened.Count(), 1u);
  EXPECT_EQ(reopened.Messages()[0].Line, "S41");
  // What was written on this connection already is never dropped.
  reopened.Add("K#2", 0);
  const uint64_t last = reopened.Messages().back().Seq;
  // Both messages are far past a 1 ms hold at time 100000, yet one survives, so the third argument
  // limits what may be dropped.
  EXPECT_EQ(reopened.DropOlderThan(100000, 1, last, &keys, &lines, &barcodes, &other), 1u);
  EXPECT_EQ(reopened.Count(), 1u);
}

TEST(Outbox, AFileThatCannotBeWrittenIsReported) {
  Dir dir;
  fs::create_directories(dir.path / "sub");
  TOutbox box;
  std::string error;
  // A directory cannot be opened as the outbox file, and the error names the path.
  EXPECT_FALSE(box.Open((dir.path / "sub").string(), &error));
  EXPECT_NE(error.find("sub"), std::string::npos) << error;
}

TEST(Outbox, QueuedMessagesGoThereOnlyWithAcknowledgedDeliveryAndAFullOneTakesNoMore) {
  Dir dir;
  auto box = std::make_unique<TOutbox>(2, 1024);
  ASSERT_TRUE(box->Open(dir.File()));
  {
    std::unique_lock lock(SendQueueLock);
    // The outbox and the send queue are shared by the whole program, so they are swapped and
    // inspected only under SendQueueLock.
    DeliveryOutbox = std::move(box);
  }
  // Plain: the queue, as always.
  EXPECT_EQ(QueueMessage("K#1\n"), TQueued::Queued);
  // Turned on: what waited moves into the outbox first, in order.
  SetAcknowledgedDelivery(true);
  EXPECT_EQ(QueueMessage("K#2\n"), TQueued::Queued);
  // The line waiting in the queue moved into the outbox first and took number 1, so this third
  // message exceeds the bound of two.
  EXPECT_EQ(QueueMessage("K#3\n"), TQueued::Full);
  {
    std::unique_lock lock(SendQueueLock);
    EXPECT_TRUE(SendQueue.empty());
    EXPECT_EQ(Lines(*DeliveryOutbox), (std::vector<std::string>{"1 K#1", "2 K#2"}));
  }
  // The count includes what waits in the outbox.
  EXPECT_EQ(QueuedCount(), 2u);
  SetAcknowledgedDelivery(false);
  EXPECT_EQ(QueueMessage("K#4\n"), TQueued::Queued);
  std::unique_lock lock(SendQueueLock);
  EXPECT_EQ(SendQueue, (std::deque<std::string>{"K#4\n"}));
  SendQueue.clear();
  // Clears the shared queue and outbox so later tests start empty.
  DeliveryOutbox.reset();
}
