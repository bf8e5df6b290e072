// File playback: the bytes of the file one by one and then the end, a file
// that cannot be opened, and the read-only error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "config/host_config.h"
#include "foundation/messages.h"
#include "transport/file_connection.h"
#include "transport_test_support.h"

namespace talvine {
namespace {

using test::RaisedText;

class FileConnectionTest : public ::testing::Test {
 protected:
  FileConnectionTest() {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/talvine-file-XXXXXX";
    dir = mkdtemp(pattern);
  }
  // Removes the directory and everything the test wrote into it.
  ~FileConnectionTest() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string Write(const std::string& content) {
    const std::string path = dir + "/capture.log";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The connection takes its path from the host's ADDRESS option in the "file:" form.
  std::unique_ptr<TFileConnection> Open(const std::string& path) {
    host.SetOption("ADDRESS", "file:" + path);
    return std::make_unique<TFileConnection>(&host, 0);
  }
  std::string dir;
  THostConfig host;
};

TEST_F(FileConnectionTest, PlaysEveryByteAndThenEnds) {
  // Escape sequences, CR LF, a NUL and the bytes 0xff and 0x80 must all come through unchanged;
  // the NUL needs the explicit length 3.
  std::string content = "\x1b[31mred\x1b[0m line\r\n";
  content += std::string("\0\xff\x80", 3);
  auto file = Open(Write(content));
  file->Connect();
  ASSERT_EQ(file->State(), kConnected);
  std::string played;
  char buffer[64];
  // Reads until the state leaves kConnected; asserting at most one byte per read checks that
  // playback goes byte by byte.
  while (file->State() == kConnected) {
    EXPECT_TRUE(file->WaitForData(1000));
    const int n = file->GetBuffer(buffer, sizeof buffer, false);
    ASSERT_LE(n, 1);
    played.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(played, content);
  EXPECT_EQ(file->State(), kClosedByPeer);
}

TEST_F(FileConnectionTest, AFileThatCannotBeOpenedIsAnError) {
  const std::string missing = dir + "/missing.log";
  auto file = Open(missing);
  // Building the connection does not open the file, so the error has to come from Connect.
  EXPECT_EQ(file->State(), kNotConnected);
  try {
    file->Connect();
    FAIL() << "connected to a missing file";
  } catch (const TException& e) {
    // The expected text is the catalogue's FILE_ERROR_OPEN filled with the path and
    // strerror(ENOENT).
    EXPECT_EQ(e.what(), RaisedText(FORMAT_MSG(FILE_ERROR_OPEN, missing.c_str(), std::strerror(ENOENT))));
  }
}

TEST_F(FileConnectionTest, SendingRaisesTheReadOnlyErrorAlsoOnTheReadingSide) {
  auto file = Open(Write("abc"));
  file->Connect();
  const std::string readOnly = "TFileConnection::PutBuffer. TFileConnection is read only connection.";
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the
          // exception.
          file->PutBuffer("k", 1, false);
        } catch (const TException& e) {
          EXPECT_EQ(e.what(), RaisedText(readOnly));
          throw;
        }
      },
      TException);
  char byte;
  // After a refused send, reading throws too.
  EXPECT_THROW(file->GetBuffer(&byte, 1, false), TException);
}

TEST_F(FileConnectionTest, AnEndRequestStopsThePlayback) {
  auto file = Open(Write(std::string(10000, 'x')));
  file->Connect();
  char byte;
  EXPECT_EQ(file->GetBuffer(&byte, 1, false), 1);
  // After Shutdown the next read gives 0 though 9999 bytes remain, and the state becomes
  // kClosedByPeer.
  file->Shutdown();
  EXPECT_EQ(file->GetBuffer(&byte, 1, false), 0);
  EXPECT_EQ(file->State(), kClosedByPeer);
}

}  // namespace
}  // namespace talvine
