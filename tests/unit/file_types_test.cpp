/*
 * Checks the path classifiers against tables of paths. IsViewablePath, IsMarkdownPath and
 * IsPDFPath are expected to judge the base name after the last separator. lowerName is expected to
 * lower names by Unicode rules and replace bytes that are not UTF-8 with U+FFFD.
 */
#include "docs/file_types.h"

#include <gtest/gtest.h>

namespace folian {
namespace {

TEST(FileTypesTest, IsViewablePath) {
  struct Case {
    const char* path;
    bool want;
  };
  // The table covers both directions. Exact base names such as Dockerfile, Makefile and .gitignore
  // count, while look-alikes such as Makefile.bak, .envrc and x.env.local do not. Extensions match
  // without regard to case.
  const Case cases[] = {
      {"README.md", true},
      {"Dockerfile", true},
      {".env.local", true},
      {".env.production", true},
      {".env", true},
      {"Makefile", true},
      {"notes.TXT", true},
      {"docs/guide/intro.md", true},
      {"/abs/path/main.CPP", true},
      {"report.pdf", true},
      {"go.sum", true},
      {"app.properties", true},
      {".gitignore", true},
      {".EditorConfig", true},
      {"sub/.dockerignore", true},
      {"image.png", false},
      {"Makefile.bak", false},
      {"archive.tar.gz", false},
      {"notes.markdown", false},
      {"LICENSE", false},
      {".envrc", false},
      {"x.env.local", false},
      {"docs", false},
      {"docs.md/", true},  // the base name drops trailing separators
      {"", false},
      {"dir.md/file", false},
      // Lowering follows Unicode: the Kelvin sign lowers to "k".
      {"Main.\u212At", true},
  };
  // The streamed path names the failing case, and the quotes keep an empty path visible.
  for (const auto& c : cases) EXPECT_EQ(IsViewablePath(c.path), c.want) << '"' << c.path << '"';
}

TEST(FileTypesTest, MarkdownAndPDF) {
  struct Case {
    const char* path;
    bool md;
    bool pdf;
  };
  // Backslashes split base names too, so "docs\\paper.pdf" is a PDF and "win\\dir.md\\file" is not
  // Markdown. A bare ".md" counts as Markdown, while "md" without a dot does not.
  const Case cases[] = {
      {"README.md", true, false},
      {"a/b/NOTES.MD", true, false},
      {"notes.markdown", false, false},
      {"REPORT.PDF", false, true},
      {"docs\\paper.pdf", false, true},
      {"win\\dir.md\\file", false, false},
      {"dir.md/file", false, false},
      {".md", true, false},
      {"md", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMarkdownPath(c.path), c.md) << '"' << c.path << '"';
    EXPECT_EQ(IsPDFPath(c.path), c.pdf) << '"' << c.path << '"';
  }
}

TEST(FileTypesTest, LowerName) {
  EXPECT_EQ(lowerName("README.Md"), "readme.md");
  EXPECT_EQ(lowerName("\u00c9CLAIR"), "\u00e9clair");
  EXPECT_EQ(lowerName("\uac00\ub098.md"), "\uac00\ub098.md");
  // The lone 0xff byte is not valid UTF-8 and comes back as the replacement character, while the
  // ASCII "A" before it is still lowered.
  EXPECT_EQ(lowerName("A\xff"), "a\uFFFD");
}

}  // namespace
}  // namespace folian
