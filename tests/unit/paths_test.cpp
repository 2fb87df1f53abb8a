/*
 * Table tests for the string path helpers and for absPath, which also consults the working
 * directory and $PWD. The expected values define the contract: results come out cleaned, "."
 * stands for an empty result, and ".." never climbs above a leading "/". The WorkingDirTest
 * fixture saves the current directory and $PWD, then restores both in TearDown, so later tests in
 * the same process see the original state.
 */
#include "base/paths.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace folian {
namespace {

namespace fs = std::filesystem;

// A leading ".." stays in a relative path because nothing precedes it to cancel: in "abc/../../x"
// abc cancels the first "..", leaving "../x". In a rooted path the extra ".." are dropped, so
// "/abc/../../x" gives "/x".
TEST(PathsTest, CleanPath) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b///c", "a/b/c"},
      {"/abc/./def/", "/abc/def"},
      {"./abc", "abc"},
      {"abc/..", "."},
      {"abc/def/../ghi", "abc/ghi"},
      {"..", ".."},
      {"../../abc", "../../abc"},
      {"abc/../../x", "../x"},
      {"/..", "/"},
      {"/../../abc", "/abc"},
      {"/abc/../../x", "/x"},
      {"abc/./../def", "def"},
      {"a/b/../../..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << '"' << c.in << '"';
}

// Empty parts are skipped and the joined text is cleaned, so "a", "", "b/", "./c" give "a/b/c";
// only when every part is empty is the result "" rather than ".".
TEST(PathsTest, JoinPath) {
  EXPECT_EQ(joinPath("", ""), "");
  EXPECT_EQ(joinPath("a", ""), "a");
  EXPECT_EQ(joinPath("", "b"), "b");
  EXPECT_EQ(joinPath("/root", "a/b.md"), "/root/a/b.md");
  // An absolute second part stays below the first, as in Go.
  EXPECT_EQ(joinPath("/root", "/etc/x.md"), "/root/etc/x.md");
  // Cleaning after the join lets ".." climb out of the first part: "/root/../x" becomes "/x".
  EXPECT_EQ(joinPath("/root", "../x"), "/x");
  EXPECT_EQ(joinPath("/", "a"), "/a");
  EXPECT_EQ(joinPath({"a", "", "b/", "./c"}), "a/b/c");
}

// Containment is decided by whole path components, not by string prefix, and a trailing slash on
// the base is ignored.
TEST(PathsTest, IsWithin) {
  struct Case {
    const char* base;
    const char* candidate;
    bool want;
  };
  const Case cases[] = {
      {"/root", "/root", true},
      {"/root", "/root/a", true},
      {"/root", "/root/a/b.md", true},
      {"/root", "/root2/a.md", false},  // a sibling sharing the prefix
      {"/root", "/roo", false},
      {"/root", "/", false},
      {"/", "/", true},
      {"/", "/etc/x.md", true},
      {"/root/", "/root/a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isWithin(c.base, c.candidate), c.want) << c.base << " " << c.candidate;
  }
}

// A successful result joined onto base gives target, e.g. base "a" to target "../b" needs one ".."
// to leave "a", giving "../../b". Mixing absolute and relative paths fails, and so does a base
// starting with ".." that the target can't match, since the parent's name is unknown.
TEST(PathsTest, RelativePath) {
  struct Case {
    const char* base;
    const char* target;
    const char* want;  // nullptr: an error
  };
  const Case cases[] = {
      {"/r", "/r", "."},
      {"/r/", "/r", "."},
      {"/r", "/r/a/b", "a/b"},
      {"/r/a", "/r/b/c", "../b/c"},
      {"/r/a/b", "/r", "../.."},
      {"/", "/a", "a"},
      {"/r", "/", ".."},
      {"a", "a/b", "b"},
      {".", "a", "a"},
      {"a", "../b", "../../b"},
      {"..", "../b", "b"},
      {"../a", "b", nullptr},
      {"/r", "r", nullptr},
      {"r", "/r", nullptr},
  };
  for (const auto& c : cases) {
    auto got = relativePath(c.base, c.target);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.has_value()) << c.base << " " << c.target;
      EXPECT_EQ(got.error().message(),
                std::string("Rel: can't make ") + c.target + " relative to " + c.base);
    } else {
      ASSERT_TRUE(got.has_value()) << c.base << " " << c.target << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.base << " " << c.target;
    }
  }
}

// baseName ignores trailing slashes, while dirName keeps the cleaned text before the last slash:
// "/a/b/" gives "b" and "/a/b", and empty input gives "." for both.
TEST(PathsTest, BaseAndDirName) {
  struct Case {
    const char* in;
    const char* base;
    const char* dir;
  };
  const Case cases[] = {
      {"", ".", "."},
      {"/", "/", "/"},
      {"a", "a", "."},
      {"/a", "a", "/"},
      {"/a/b.md", "b.md", "/a"},
      {"/a/b/", "b", "/a/b"},
      {"a//b", "b", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(baseName(c.in), c.base) << '"' << c.in << '"';
    EXPECT_EQ(dirName(c.in), c.dir) << '"' << c.in << '"';
  }
}

// Changes the working directory and $PWD for one test and puts both back.
class WorkingDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = fs::current_path();
    if (const char* pwd = std::getenv("PWD")) oldPwd_ = pwd;
    std::string tmpl = (fs::temp_directory_path() / "folian-paths-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
  }
  // Restores the directory first, then $PWD exactly as it was, unset again if it had been unset.
  void TearDown() override {
    fs::current_path(oldCwd_);
    if (oldPwd_) {
      ::setenv("PWD", oldPwd_->c_str(), 1);
    } else {
      ::unsetenv("PWD");
    }
    fs::remove_all(tmp_);
  }

  fs::path oldCwd_;
  // Empty when $PWD was not set at all, so TearDown knows to unset it.
  std::optional<std::string> oldPwd_;
  fs::path tmp_;
};

// "link" is a symlink to "real"; realCwd is the physical working directory that the expected
// values are built from.
TEST_F(WorkingDirTest, AbsPath) {
  const fs::path real = tmp_ / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, tmp_ / "link");
  fs::current_path(real);
  const std::string realCwd = fs::current_path().string();

  ::unsetenv("PWD");
  // With no $PWD, an absolute input is only cleaned, and empty or relative inputs are resolved
  // against the physical directory.
  EXPECT_EQ(absPath("/x/../y//z/").value(), "/y/z");
  EXPECT_EQ(absPath("").value(), realCwd);
  EXPECT_EQ(absPath("a/../b.md").value(), realCwd + "/b.md");

  // A shell that reached the directory through a link keeps the link's name.
  const std::string linkCwd = (tmp_ / "link").string();
  ::setenv("PWD", linkCwd.c_str(), 1);
  // $PWD is used when it names the same directory as the working directory, even through a link.
  EXPECT_EQ(absPath("b.md").value(), linkCwd + "/b.md");

  // A stale $PWD that names another directory is not believed.
  ::setenv("PWD", tmp_.c_str(), 1);
  EXPECT_EQ(absPath("b.md").value(), realCwd + "/b.md");
}

}  // namespace
}  // namespace folian
