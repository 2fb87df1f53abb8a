/*
 * Checks ConfinedDir, which opens one directory and then acts on its entries by single name only.
 * The five name-taking operations refuse empty, dot and dot-dot names and names with a slash.
 * Symbolic links are never followed: opening one as a directory fails, stat describes the link
 * itself, and unlink removes just the link. removeAll deletes a subtree without reaching through
 * links into the directory outside.
 */
#include "base/confined_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace folian {
namespace {

namespace fs = std::filesystem;

// root holds tree/deep/f.txt, file.txt and two links to outside, one at the top and one inside
// tree; outside/precious.txt is checked after removals to show nothing beyond a link was touched.
class ConfinedDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "confined-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
    root_ = tmp_ / "root";
    outside_ = tmp_ / "outside";
    fs::create_directories(root_ / "tree" / "deep");
    fs::create_directories(outside_);
    touch(root_ / "tree" / "deep" / "f.txt");
    touch(root_ / "file.txt");
    touch(outside_ / "precious.txt");
    fs::create_directory_symlink(outside_, root_ / "tree" / "link-out");
    fs::create_directory_symlink(outside_, root_ / "dirlink");
  }
  void TearDown() override { fs::remove_all(tmp_); }

  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path tmp_, root_, outside_;
};

TEST_F(ConfinedDirTest, RefusesNamesThatLeaveTheDirectory) {
  auto root = ConfinedDir::open(root_.string());
  ASSERT_TRUE(root) << root.error().message();
  for (const char* name : {"", ".", "..", "tree/deep", "../outside"}) {
    EXPECT_FALSE(root->openDir(name)) << name;
    EXPECT_FALSE(root->stat(name)) << name;
    EXPECT_FALSE(root->unlink(name)) << name;
    EXPECT_FALSE(root->removeDir(name)) << name;
    EXPECT_FALSE(root->removeAll(name)) << name;
  }
  EXPECT_TRUE(fs::exists(outside_ / "precious.txt"));
  EXPECT_TRUE(fs::exists(root_ / "tree" / "deep" / "f.txt"));
}

TEST_F(ConfinedDirTest, NeverFollowsLinks) {
  auto root = ConfinedDir::open(root_.string());
  ASSERT_TRUE(root);

  auto opened = root->openDir("dirlink");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message().find("dirlink"), std::string::npos);

  auto st = root->stat("dirlink");
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISLNK(st->st_mode));

  // Listing twice through the same descriptor gives the same names.
  for (int i = 0; i < 2; ++i) {
    auto names = root->list();
    ASSERT_TRUE(names);
    // list() promises no order, so names are sorted before comparing.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"dirlink", "file.txt", "tree"}));
  }

  ASSERT_TRUE(root->unlink("dirlink"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "dirlink")));
  EXPECT_TRUE(fs::exists(outside_ / "precious.txt"));
}

TEST_F(ConfinedDirTest, RemoveAllStaysInside) {
  auto root = ConfinedDir::open(root_.string());
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->removeDir("tree"));  // not empty
  // tree contains link-out, which removeAll deletes as a link while precious.txt survives.
  ASSERT_TRUE(root->removeAll("tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree")));
  EXPECT_TRUE(fs::exists(outside_ / "precious.txt"));
  EXPECT_TRUE(fs::exists(root_ / "file.txt"));
  // A name that no longer exists counts as removed.
  EXPECT_TRUE(root->removeAll("tree"));  // already gone
  ASSERT_TRUE(root->removeAll("file.txt"));
  EXPECT_FALSE(fs::exists(root_ / "file.txt"));
}

TEST_F(ConfinedDirTest, OpenReportsMissingRoot) {
  auto missing = ConfinedDir::open((tmp_ / "nope").string());
  ASSERT_FALSE(missing);
  // The message has the form "open <path>: <reason>".
  EXPECT_EQ(missing.error().message(),
            "open " + (tmp_ / "nope").string() + ": no such file or directory");
}

}  // namespace
}  // namespace folian
