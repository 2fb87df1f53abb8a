/*
 * Tests the docs tree builder and path resolvers against real files in a fresh temporary
 * directory, whose root/ subfolder is the tree root. BuildTreeLevel lists one level at a time:
 * directories first, then names ordered without regard to case, keeping only some file kinds and
 * directories. ResolveRelPath and ResolveRelDir turn a relative path into an absolute one under
 * the root, or fail with an exact message. relPath and containsExcludedDir are checked on plain
 * strings without touching the disk.
 */
#include "docs/tree.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace folian {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A temporary directory holding `root/` (the served folder) and whatever the
// test puts beside it.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "folian-tree-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The resolver reports absolute paths; compare against the physical one.
    tmp_ = fs::canonical(tmpl);
    root_ = (tmp_ / "root").string();
    fs::create_directory(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // Gives back access to the directory the permissions test locks, since remove_all could not
    // clear its contents otherwise. The error_code form ignores tests that never created it.
    fs::permissions(tmp_ / "root" / "locked", fs::perms::owner_all, ec);
    fs::remove_all(tmp_, ec);
  }

  // Creates a file (with parents) below the root; a name ending in '/' is a directory.
  void make(const std::string& rel) {
    fs::path p = fs::path(root_) / rel;
    if (rel.ends_with('/')) {
      fs::create_directories(p);
      return;
    }
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }

  static std::vector<std::string> names(const TreeNode& node) {
    std::vector<std::string> out;
    // Only the direct children, in the order BuildTreeLevel returned them.
    for (const TreeNode& c : node.children) out.push_back(c.name);
    return out;
  }

  fs::path tmp_;
  std::string root_;
};

TEST_F(TreeTest, ListsDirectoriesFirstThenCaseInsensitiveNames) {
  for (const char* n : {"b.md", "A.md", "src/", "Zeta/", "src/inner.md"}) make(n);

  auto top = BuildTreeLevel(root_, "");
  ASSERT_TRUE(top.has_value()) << top.error().message();
  EXPECT_EQ(top->name, "root");
  EXPECT_EQ(top->path, "");
  EXPECT_TRUE(top->isDir);
  // src and Zeta come first as directories, s before z ignoring case. Then A.md comes before b.md
  // the same way.
  EXPECT_EQ(names(*top), (std::vector<std::string>{"src", "Zeta", "A.md", "b.md"}));
  EXPECT_EQ(top->children[0].path, "src");
  EXPECT_TRUE(top->children[0].isDir);
  EXPECT_TRUE(top->children[0].children.empty());  // one level per call
  EXPECT_FALSE(top->children[2].isDir);

  auto sub = BuildTreeLevel(root_, "src");
  ASSERT_TRUE(sub.has_value()) << sub.error().message();
  EXPECT_EQ(sub->name, "src");
  EXPECT_EQ(sub->path, "src");
  ASSERT_EQ(sub->children.size(), 1u);
  EXPECT_EQ(sub->children[0].path, "src/inner.md");
}

TEST_F(TreeTest, NamesEqualButForCaseKeepByteOrder) {
  for (const char* n : {"readme.md", "README.md", "Readme.md", "a.md"}) make(n);
  auto top = BuildTreeLevel(root_, "");
  ASSERT_TRUE(top.has_value()) << top.error().message();
  // The three readme names tie when case is ignored and are then ordered by bytes, where uppercase
  // sorts before lowercase. a.md still leads because it is smaller ignoring case.
  EXPECT_EQ(names(*top), (std::vector<std::string>{"a.md", "README.md", "Readme.md", "readme.md"}));
}

TEST_F(TreeTest, ListsOnlyViewableRegularFilesAndAllowedDirectories) {
  for (const char* n : {".git/", ".github/", "node_modules/", "dist/", "docs/", ".gitignore", ".env",
                        "notes.txt", "image.png", "Makefile.bak", "docs/a.md"}) {
    make(n);
  }
  fs::create_symlink(fs::path(root_) / "notes.txt", fs::path(root_) / "link.md");
  fs::create_directory_symlink(fs::path(root_) / "docs", fs::path(root_) / "linkdir");
  fs::create_symlink(fs::path(root_) / "nowhere.md", fs::path(root_) / "dangling.md");
  // A named pipe with a viewable-looking name, so only its file type can exclude it.
  ASSERT_EQ(::mkfifo((fs::path(root_) / "pipe.md").c_str(), 0600), 0);

  auto top = BuildTreeLevel(root_, "");
  ASSERT_TRUE(top.has_value()) << top.error().message();
  // .git, node_modules and dist are dropped, while .github and docs stay. image.png and
  // Makefile.bak are dropped, while .env, .gitignore and notes.txt stay. The link to a file, the
  // link to a directory, the dangling link and the pipe are all left out despite their names.
  EXPECT_EQ(names(*top), (std::vector<std::string>{".github", "docs", ".env", ".gitignore", "notes.txt"}));
}

TEST_F(TreeTest, UnresolvableDirectoryIsInvalidTreePath) {
  for (const char* n : {"node_modules/x/", "file.md", "sub/"}) make(n);
  struct Case {
    std::string rel;
    std::string message;
  };
  // Every failure is tagged ErrInvalidTreePath and its message gets that prefix, including the
  // wrapped stat error for a missing directory.
  const Case cases[] = {
      {"node_modules", "invalid tree path: directory not allowed"},
      {"node_modules/x", "invalid tree path: directory not allowed"},
      {"../x", "invalid tree path: path escapes root"},
      {"sub/../../x", "invalid tree path: path escapes root"},
      {"file.md", "invalid tree path: path is not a directory"},
      {"missing", "invalid tree path: stat " + root_ + "/missing: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = BuildTreeLevel(root_, c.rel);
    ASSERT_FALSE(got.has_value()) << c.rel;
    EXPECT_TRUE(isError(got.error(), ErrInvalidTreePath)) << c.rel;
    EXPECT_EQ(got.error().message(), c.message) << c.rel;
  }
}

TEST_F(TreeTest, UnreadableDirectoryIsNotInvalidTreePath) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any directory";
  make("locked/");
  fs::permissions(fs::path(root_) / "locked", fs::perms::none);
  auto got = BuildTreeLevel(root_, "locked");
  ASSERT_FALSE(got.has_value());
  // A permission failure comes through untagged and with an open prefix. This differs from the
  // stat error for a missing path in the previous test.
  EXPECT_FALSE(isError(got.error(), ErrInvalidTreePath));
  EXPECT_EQ(got.error().message(), "open " + root_ + "/locked: permission denied");
}

TEST_F(TreeTest, JsonKeepsKeyOrderAndLeavesOutEmptyChildren) {
  make("empty/");
  make("docs/a.md");
  make("docs/sub/");

  auto empty = BuildTreeLevel(root_, "empty");
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  // An empty directory gets no children key at all, and the keys appear in the order name, path,
  // isDir.
  EXPECT_EQ(toJson(*empty).dump(), R"({"name":"empty","path":"empty","isDir":true})");

  auto docs = BuildTreeLevel(root_, "docs");
  ASSERT_TRUE(docs.has_value()) << docs.error().message();
  // Inside docs, the sub directory comes before a.md, following the same directories-first rule as
  // the listing.
  EXPECT_EQ(toJson(*docs).dump(),
            R"({"name":"docs","path":"docs","isDir":true,"children":[)"
            R"({"name":"sub","path":"docs/sub","isDir":true},)"
            R"({"name":"a.md","path":"docs/a.md","isDir":false}]})");

  // A name that is not UTF-8 must not make the encoder throw.
  make("bad\xff.md");
  auto top = BuildTreeLevel(root_, "");
  ASSERT_TRUE(top.has_value()) << top.error().message();
  // The invalid byte comes out as the replacement character U+FFFD, so the name stays in the
  // output rather than being dropped.
  EXPECT_NE(toJson(*top).dump().find("bad\uFFFD.md"), std::string::npos);
}

TEST_F(TreeTest, ResolveRelPath) {
  for (const char* n : {"a.md", "sub/b.md", "x.md/", "docs/", "node_modules/pkg/readme.md", "x"}) {
    make(n);
  }
  std::ofstream(tmp_ / "outside.md") << "secret";
  // root2 begins with the root's own path, so ../root2/a.md checks that a name that merely starts
  // with the root's path is still outside it.
  fs::create_directory(tmp_ / "root2");
  std::ofstream(tmp_ / "root2" / "a.md") << "sibling";

  struct Case {
    std::string rel;
    std::string want;   // resolved path when ok
    std::string error;  // error text otherwise
  };
  // docs and x.md are both directories and fail differently: one as a disallowed type, the other
  // as a directory. The node_modules file resolves even though that directory is left out of
  // listings.
  const Case cases[] = {
      {"a.md", root_ + "/a.md", ""},
      {"sub/./b.md", root_ + "/sub/b.md", ""},
      {"sub/../a.md", root_ + "/a.md", ""},
      {"/a.md", root_ + "/a.md", ""},  // a leading slash stays below the root
      {"node_modules/pkg/readme.md", root_ + "/node_modules/pkg/readme.md", ""},
      {"", "", "empty path"},
      {"docs", "", "file type not allowed"},
      {"image.png", "", "file type not allowed"},
      {"../outside.md", "", "path escapes root"},
      {"a/../../outside.md", "", "path escapes root"},
      {"../root2/a.md", "", "path escapes root"},
      {"missing.md", "", "stat " + root_ + "/missing.md: no such file or directory"},
      {"x.md", "", "path is a directory"},
      // The system must not look up the shorter name "x" that was never checked.
      {"x\0.md"s, "", "stat " + root_ + "/x\0.md: invalid argument"s},
  };
  for (const auto& c : cases) {
    auto got = ResolveRelPath(root_, c.rel);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.rel;
    } else {
      // The message dereferences got, which holds a value exactly when this assertion fails.
      ASSERT_FALSE(got.has_value()) << c.rel << " resolved to " << *got;
      EXPECT_EQ(got.error().message(), c.error) << c.rel;
    }
  }

  // A root given with a trailing separator is cleaned first.
  EXPECT_EQ(ResolveRelPath(root_ + "/", "a.md").value(), root_ + "/a.md");
  // The file system root takes no second separator.
  EXPECT_EQ(ResolveRelPath("/", root_.substr(1) + "/a.md").value(), root_ + "/a.md");
}

TEST_F(TreeTest, ResolveRelDir) {
  for (const char* n : {"sub/", "sub/.git/", "file.md", "node_modules/x/"}) make(n);
  struct Case {
    std::string rel;
    std::string want;
    std::string error;
  };
  // An empty rel names the root itself, and sub/.. folds back to it. .git is refused even when
  // nested below an allowed directory.
  const Case cases[] = {
      {"", root_, ""},
      {"sub", root_ + "/sub", ""},
      {"sub/..", root_, ""},
      {"file.md", "", "path is not a directory"},
      {"node_modules", "", "directory not allowed"},
      {"node_modules/x", "", "directory not allowed"},
      {"sub/.git", "", "directory not allowed"},
      {"../x", "", "path escapes root"},
      {"a/../../x", "", "path escapes root"},
      {"missing", "", "stat " + root_ + "/missing: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = ResolveRelDir(root_, c.rel);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.rel;
    } else {
      ASSERT_FALSE(got.has_value()) << c.rel << " resolved to " << *got;
      EXPECT_EQ(got.error().message(), c.error) << c.rel;
    }
  }
}

TEST(TreePathsTest, RelPathAndExcludedDirs) {
  struct Case {
    const char* path;
    const char* rel;
    bool excluded;
  };
  // relPath is taken against /r, uses .. for paths outside it, and gives an empty string for the
  // root or for a path it cannot relate. In this table a path counts as excluded when
  // node_modules, .vscode or .git is one of its components, even outside /r. Node_Modules does not
  // match.
  const Case cases[] = {
      {"/r", "", false},
      {"/r/", "", false},
      {"/r/a/b.md", "a/b.md", false},
      {"/r/a/node_modules/b", "a/node_modules/b", true},
      {"/r/.vscode", ".vscode", true},
      {"/r/Node_Modules/b", "Node_Modules/b", false},  // names compare with case
      {"/r/.github/x", ".github/x", false},
      {"/r/build.md", "build.md", false},
      {"/other/.git", "../other/.git", true},
      {"relative", "", false},  // no relative path can be formed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relPath("/r", c.path), c.rel) << c.path;
    EXPECT_EQ(containsExcludedDir("/r", c.path), c.excluded) << c.path;
  }
}

}  // namespace
}  // namespace folian
