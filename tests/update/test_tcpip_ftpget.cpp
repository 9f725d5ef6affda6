// vorlickctl ftpget against pyftpdlib: the file arrives whole or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "support/ftp_server.h"

using ftptest::PatternBytes;
using ftptest::PyFtpServer;
using ftptest::ReadFile;
using ftptest::TempDir;
using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;

// The login the suite's server is started with; tests pass kPassword through a file or standard
// input, never on the command line, and check that it never appears in what vorlickctl writes to
// standard error.
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "Sup3r-S3cret";

// One FTP server and its root folder are shared by the whole suite, while each test gets its own
// work_ folder for input, output and logs, so tests cannot see each other's files.
class FtpGet : public testing::Test {
 protected:
  // The root holds update/CE/app.zip, 300000 pattern bytes made with seed 3; the download test
  // rebuilds the same bytes to compare, so both calls must keep the same arguments.
  static void SetUpTestSuite() {
    root_ = new TempDir;
    root_->Write("update/CE/app.zip", PatternBytes(300'000, 3));
    server_ = new PyFtpServer(root_->Path(), kUser, kPassword);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }
  // A server that failed to start reports a message here, which stops every test before it runs a
  // command against a missing server.
  void SetUp() override { ASSERT_EQ(server_->Failure(), ""); }

  // Runs vorlickctl ftpget with `args`, standard input from `input`;
  // returns the exit status and keeps what it wrote to standard error.
  int Run(const std::string& args, const std::string& input = "") {
    // Standard input always comes from a file, even an empty one, so the shell redirection in the
    // command below has something to read; the file is removed after the run.
    std::string in = work_.Write("stdin.txt", input);
    std::string command = std::string(VORLICK_BINARY_DIR) + "/tools/vorlickctl ftpget " + args +
                          " <" + in + " >" + work_.Path() + "/stdout.txt 2>" + work_.Path() +
                          "/stderr.txt";
    // std::system runs the line through the shell, which applies the redirections; its result is a
    // wait status, not the exit code.
    int rc = std::system(command.c_str());
    err_ = ReadFile(work_.Path() + "/stderr.txt");
    fs::remove(in);
    // A normal exit gives the tool's own code (0, 1 or 2 in these tests); death by a signal gives
    // -1, which none of the expectations accepts.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // The server's port is only known once it runs, so every command line gets it from here.
  std::string Port() const { return "--port " + std::to_string(server_->Port()); }
  std::string Out() const { return work_.Path() + "/out/app.zip"; }
  // Files in the output folder: OUT only, never a leftover part.
  std::vector<std::string> OutFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_.Path() + "/out"))
      names.push_back(e.path().filename().string());
    return names;
  }

  static TempDir* root_;
  static PyFtpServer* server_;
  TempDir work_;
  std::string err_;
};
TempDir* FtpGet::root_ = nullptr;
PyFtpServer* FtpGet::server_ = nullptr;

// The first run reads the password from a file with a trailing newline and uses the default
// folder; the second reads it from standard input and names the folder with --dir.
TEST_F(FtpGet, DownloadsWithPasswordFromFileOrStandardInput) {
  const std::string file = PatternBytes(300'000, 3);
  std::string pwfile = work_.Write("pw.txt", std::string(kPassword) + "\n");
  // A file already at OUT shows that a successful download replaces it.
  work_.Write("out/app.zip", "old");
  ASSERT_EQ(Run(Port() + " --user " + kUser + " --password-file " + pwfile + " 127.0.0.1 app.zip " +
                Out()),
            0)
      << err_;
  EXPECT_EQ(ReadFile(Out()), file);
  // Only app.zip may remain in the folder, so no partial download is left beside it.
  EXPECT_THAT(OutFolder(), testing::ElementsAre("app.zip"));
  EXPECT_THAT(err_, HasSubstr("PASS ******"));
  EXPECT_THAT(err_, HasSubstr("CWD update/CE"));
  EXPECT_THAT(err_, HasSubstr("app.zip: 100%"));
  EXPECT_THAT(err_, Not(HasSubstr(kPassword)));

  // Removing the first result makes sure the second comparison checks a fresh download.
  fs::remove(Out());
  ASSERT_EQ(Run(Port() + " --user " + kUser + " --dir /update/CE 127.0.0.1 app.zip " + Out(),
                std::string(kPassword) + "\n"),
            0)
      << err_;
  EXPECT_EQ(ReadFile(Out()), file);
  EXPECT_THAT(err_, Not(HasSubstr(kPassword)));
}

// Each case must exit with 1, print its advice, keep the old OUT content and leave no other file;
// port 1 is used as a port where the test expects no FTP server.
TEST_F(FtpGet, FailuresLeaveOutAsItWas) {
  const std::string right = std::string(kPassword) + "\n";
  const std::string user = Port() + " --user " + kUser;
  struct Case {
    std::string args;
    std::string password;
    std::string advice;
  } cases[] = {
      {user + " 127.0.0.1 app.zip", "wrong\n", "check --user and the password"},
      {user + " --dir nowhere 127.0.0.1 app.zip", right, "check --dir"},
      {user + " 127.0.0.1 missing.zip", right, "check --dir and FILE"},
      {"--port 1 --user " + std::string(kUser) + " 127.0.0.1 app.zip", right,
       "check HOST and --port"},
  };
  // Written once, so every later case also shows that no earlier one touched the file.
  work_.Write("out/app.zip", "old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Run(c.args + " " + Out(), c.password), 1);
    EXPECT_THAT(err_, HasSubstr(c.advice));
    EXPECT_EQ(ReadFile(Out()), "old");
    EXPECT_THAT(OutFolder(), testing::ElementsAre("app.zip"));
  }
}

// Each argument list must be refused with exit code 2 and the usage text, including a password
// given on the command line and port or timeout values that are zero or not numeric.
TEST_F(FtpGet, BadArgumentsShowUsage) {
  for (const char* args : {"", "127.0.0.1 app.zip", "--password secret 127.0.0.1 app.zip out",
                           "--port 0 127.0.0.1 app.zip out", "--port 21x 127.0.0.1 app.zip out",
                           "--timeout 0 127.0.0.1 app.zip out", "--dir"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Run(args), 2);
    EXPECT_THAT(err_, HasSubstr("usage: vorlickctl ftpget"));
  }
}

}  // namespace
