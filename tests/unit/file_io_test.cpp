/*
 * Checks that readWholeFile returns a file's exact bytes, NULs included, past a single read and
 * when stat reports no size, and that a missing path, a directory or a FIFO fail with an open- or
 * read-prefixed message.
 */
#include "base/file_io.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace folian {
namespace {

using folian::testing::TempDir;

TEST(FileIoTest, ReadWholeFile) {
  TempDir dir;
  folian::testing::writeFile(dir / "a.md", std::string("x\0y", 3));
  std::filesystem::create_directory(dir / "sub.md");
  // A FIFO with no writer, on which a blocking open or read would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);

  auto ok = readWholeFile((dir / "a.md").string());
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, std::string("x\0y", 3));

  // Larger than one read, and files whose size stat does not know.
  std::string big(300001, 'b');
  // Changing every 997th byte makes chunks differ, so data placed at the wrong offset would not
  // compare equal.
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  folian::testing::writeFile(dir / "big.md", big);
  auto bigRead = readWholeFile((dir / "big.md").string());
  ASSERT_TRUE(bigRead);
  EXPECT_EQ(*bigRead, big);
  auto status = readWholeFile("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Pid:"), std::string::npos);

  struct Case {
    const char* name;
    std::string want;
  };
  const std::string base = dir.path().string();
  const Case failures[] = {
      {"missing.md", "open " + base + "/missing.md: no such file or directory"},
      {"sub.md", "read " + base + "/sub.md: is a directory"},
      // Returns at once instead of waiting for a writer.
      {"pipe.md", "read " + base + "/pipe.md: not a regular file"},
  };
  for (const auto& c : failures) {
    auto r = readWholeFile(base + "/" + c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

}  // namespace
}  // namespace folian
