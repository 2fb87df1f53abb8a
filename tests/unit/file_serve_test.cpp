/*
 * Tests the HTTP file helpers through a FakeExchange that keeps the one Response a handler
 * produces. serveFile opens a path, serveOpenFile takes an open descriptor and serveBytes serves
 * an in-memory string. The tests cover content typing (extension first, then sniffing the leading
 * bytes), conditional headers, Range and If-Range, and how the caller's extra headers merge across
 * these entry points. File answers carry a descriptor region (fd, offset, length) instead of a
 * body, which bodyOf reads back so it can be compared as text.
 */
#include "http/file_serve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace folian {
namespace {

namespace fs = std::filesystem;

// Captures the one answer a handler gives.
class FakeExchange : public Exchange {
 public:
  explicit FakeExchange(Request r) : req_(std::move(r)) {}
  const Request& request() const override { return req_; }
  Result<std::string> readBody(std::size_t) override { return std::string(); }
  Result<std::size_t> readBodySome(char*, std::size_t) override { return std::size_t{0}; }
  // Each call is counted so serve() can insist on exactly one response.
  void respond(Response r) override {
    ++responses;
    response = std::move(r);
  }
  bool responded() const override { return responses > 0; }
  Result<std::unique_ptr<WebSocketConn>> upgradeWebSocket() override {
    return fail(Error("not a websocket"));
  }

  Response response;
  int responses = 0;

 private:
  Request req_;
};

Request makeRequest(std::string method,
                    std::initializer_list<std::pair<const char*, const char*>> headers = {}) {
  Request r;
  r.method = std::move(method);
  for (const auto& [k, v] : headers) r.headers.add(k, v);
  return r;
}

// What the connection would send: the buffer, or the file region read back.
std::string bodyOf(const Response& r) {
  if (!r.file) return r.body;
  std::string out(r.file->length, '\0');
  // pread reads at the region's offset without moving the descriptor's position; an error or short
  // read shortens the result, so a wrong region shows as a mismatch.
  const ssize_t n = ::pread(r.file->fd, out.data(), out.size(), static_cast<off_t>(r.file->offset));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Headers a page handler would add; the tests expect them in 200, 206, 304 and 416 answers but not
// in 404s.
Headers pageExtra() {
  Headers h;
  h.set("Content-Security-Policy", "sandbox");
  h.set("X-Content-Type-Options", "nosniff");
  return h;
}

constexpr std::time_t kMod = 1700000000;
// kMod written as an HTTP date, the value Last-Modified must carry.
constexpr const char* kModText = "Tue, 14 Nov 2023 22:13:20 GMT";

class FileServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "folian-serve-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes a file whose mtime lies inside kMod's second, to show the
  // sub-second part is dropped.
  std::string write(const std::string& name, std::string_view data) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << data;
    // Both timestamps are kMod plus 0.7s; rounding would give one second later than kModText, so
    // an exact match shows the fraction is cut off.
    const timespec times[2] = {{kMod, 700000000}, {kMod, 700000000}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  // Defaults to pageExtra() and fails the test unless the handler responded exactly once.
  Response serve(const std::string& path, Request req, const Headers& extra = pageExtra()) {
    FakeExchange ex(std::move(req));
    serveFile(ex, path, extra);
    EXPECT_EQ(ex.responses, 1);
    return std::move(ex.response);
  }

  fs::path dir_;
};

// The extension after the last dot of the final path component decides, ignoring letter case; an
// empty result means the name gives no type, as for the directory's dot in dir.d/file, an unknown
// .py or a trailing dot.
TEST(ContentTypeTest, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"A.HTM", "text/html; charset=utf-8"},
      {"static/js/app.js", "text/javascript; charset=utf-8"},
      {"notes/README.Md", "text/markdown; charset=utf-8"},
      {"data.json", "application/json"},
      {"x.js.map", "application/json"},
      {"pic.JPG", "image/jpeg"},
      {"icon.svg", "image/svg+xml"},
      {"doc.pdf", "application/pdf"},
      {"audio.mp3", "audio/mpeg"},
      {"audio.m4a", "audio/mp4"},
      {"clip.webm", "video/webm"},
      {"table.csv", "text/csv; charset=utf-8"},
      {"font.woff2", "font/woff2"},
      {"Makefile", ""},
      {"dir.d/file", ""},
      {"main.py", ""},
      {"trailing.", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(contentTypeByExtension(name), want) << name;
}

// Text with tabs, line ends or escape bytes stays text/plain while a NUL or other low control byte
// makes it binary; a NUL after the first 512 bytes is not seen. Leading whitespace is skipped
// before markup, <pre> does not count as HTML, and magic prefixes pick the remaining types.
TEST(ContentTypeTest, Sniffing) {
  using namespace std::string_literals;
  const std::pair<std::string, const char*> cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"hello\nworld\r\n\tthere\x1b[0m", "text/plain; charset=utf-8"},
      {"한국어 문서", "text/plain; charset=utf-8"},
      {"abc\0def"s, "application/octet-stream"},
      {"\x01\x02\x03", "application/octet-stream"},
      {std::string(512, 'a') + "\0"s, "text/plain; charset=utf-8"},
      {"  \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<HTML>", "text/html; charset=utf-8"},
      {"<p>hi", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7\n", "application/pdf"},
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"GIF89a", "image/gif"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {"ID3\x04\0\0\0\0\0\0"s, "audio/mpeg"},
      {"\xff\xfb\x90\x64", "audio/mpeg"},
      {"OggS\0\x02"s, "application/ogg"},
      {"\x1a\x45\xdf\xa3\x01\0\0\0"s, "video/webm"},
      {"\0\0\0\x20" "ftypisom\0\0\x02\0"s, "video/mp4"},
      {"\0\0\0\x20" "ftypM4A \0\0\0\0"s, "audio/mp4"},
  };
  for (const auto& [head, want] : cases) EXPECT_EQ(sniffContentType(head), want) << head;
}

TEST_F(FileServeTest, FullGet) {
  const std::string path = write("a.txt", "0123456789");
  // HEAD gets the same Response as GET, file region included.
  for (const char* method : {"GET", "HEAD"}) {
    const Response r = serve(path, makeRequest(method));
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.headers.get("Content-Length"), "10");
    EXPECT_EQ(r.headers.get("Last-Modified"), kModText);
    EXPECT_EQ(r.headers.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.headers.get("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(r.headers.has("Content-Range"));
    ASSERT_TRUE(r.file);
    EXPECT_EQ(r.file->offset, 0u);
    EXPECT_EQ(r.file->length, 10u);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(bodyOf(r), "0123456789");
  }
}

TEST_F(FileServeTest, ContentTypeOfFiles) {
  using namespace std::string_literals;
  // A name without a known extension gets its type from sniffing the file's first bytes.
  EXPECT_EQ(serve(write("blob", "\0\1\2"s), makeRequest("GET")).headers.get("Content-Type"),
            "application/octet-stream");
  EXPECT_EQ(serve(write("picture", "\x89PNG\r\n\x1a\nrest"), makeRequest("GET"))
                .headers.get("Content-Type"),
            "image/png");
  // The caller's type wins over the extension.
  Headers extra;
  extra.set("Content-Type", "application/json; charset=utf-8");
  const Response r = serve(write("transcript.txt", "{}"), makeRequest("GET"), extra);
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
  // Content-Type, Content-Length, Last-Modified and Accept-Ranges make four, so the caller's type
  // replaced the one from .txt instead of being added.
  EXPECT_EQ(r.headers.fields().size(), 4u);  // no duplicate Content-Type
}

// If-Match and If-Unmodified-Since can only fail, with 412, and a tagged If-Match never matches
// here; If-None-Match comes first and, when present without a match, disables If-Modified-Since;
// If-Modified-Since applies only to GET and HEAD, takes three date formats and ignores unparsable
// ones. A * in If-None-Match gives 304 for GET but 412 for POST.
TEST_F(FileServeTest, ConditionalRequests) {
  const std::string path = write("a.txt", "0123456789");
  struct Case {
    const char* name;
    const char* method;
    std::initializer_list<std::pair<const char*, const char*>> headers;
    int status;
  };
  const Case cases[] = {
      {"no condition", "GET", {}, 200},
      {"ims equal", "GET", {{"If-Modified-Since", kModText}}, 304},
      {"ims equal head", "HEAD", {{"If-Modified-Since", kModText}}, 304},
      {"ims later", "GET", {{"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}}, 304},
      {"ims earlier", "GET", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200},
      {"ims rfc850", "GET", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
      {"ims asctime", "GET", {{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
      {"ims unparsable", "GET", {{"If-Modified-Since", "yesterday"}}, 200},
      {"ims on post", "POST", {{"If-Modified-Since", kModText}}, 200},
      {"inm star", "GET", {{"If-None-Match", "*"}}, 304},
      {"inm star on post", "POST", {{"If-None-Match", "*"}}, 412},
      {"inm tag skips ims", "GET", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kModText}},
       200},
      {"if-match tag", "GET", {{"If-Match", "\"x\""}}, 412},
      {"if-match star", "GET", {{"If-Match", "*"}}, 200},
      {"ius earlier", "GET", {{"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 412},
      {"ius equal", "GET", {{"If-Unmodified-Since", kModText}}, 200},
  };
  for (const auto& c : cases) {
    const Response r = serve(path, makeRequest(c.method, c.headers));
    EXPECT_EQ(r.status, c.status) << c.name;
    // A 304 drops the body with its type and length but keeps Last-Modified and the caller's extra
    // headers.
    if (r.status == 304) {
      EXPECT_FALSE(r.headers.has("Content-Type")) << c.name;
      EXPECT_FALSE(r.headers.has("Content-Length")) << c.name;
      EXPECT_EQ(r.headers.get("Last-Modified"), kModText) << c.name;
      EXPECT_EQ(r.headers.get("Content-Security-Policy"), "sandbox") << c.name;
      EXPECT_FALSE(r.file) << c.name;
      EXPECT_TRUE(r.body.empty()) << c.name;
    }
  }

  // A Content-Type the caller set does not survive into a 304.
  Headers extra;
  extra.set("Cache-Control", "no-store");
  extra.set("Content-Type", "text/plain; charset=utf-8");
  const Response r = serve(path, makeRequest("GET", {{"If-Modified-Since", kModText}}), extra);
  EXPECT_EQ(r.status, 304);
  EXPECT_FALSE(r.headers.has("Content-Type"));
  EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
}

// method defaults to GET, so only the HEAD and POST cases spell it out.
struct RangeCase {
  const char* range;
  int status;
  const char* body;
  const char* contentRange;  // "" when absent
  const char* method = "GET";
};

// Worked on ten bytes: bytes=-3 is the last three, 7-9; an end past 9 is clamped; spaces around
// numbers are allowed. A list is served only when exactly one range overlaps, so 0-1,4-5 falls
// back to the whole body with 200. A start at or past 10, or a zero-length suffix, gives 416
// failed to overlap; malformed syntax gives 416 invalid range; an empty list, another unit or a
// POST ignores Range.
TEST(ServeBytesTest, Ranges) {
  const RangeCase cases[] = {
      {"bytes=0-4", 206, "01234", "bytes 0-4/10"},
      {"bytes=5-", 206, "56789", "bytes 5-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-100", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=3-1000", 206, "3456789", "bytes 3-9/10"},
      {"bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"bytes= 2 - 3 ", 206, "23", "bytes 2-3/10"},
      {"bytes=0-1, 20-30", 206, "01", "bytes 0-1/10"},
      {"bytes=0-4", 206, "01234", "bytes 0-4/10", "HEAD"},
      {"bytes=1000-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=10-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=-0", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=x", 416, "invalid range\n", "bytes */10"},
      {"bytes=5-2", 416, "invalid range\n", "bytes */10"},
      {"bytes=a-b", 416, "invalid range\n", "bytes */10"},
      {"bytes=--3", 416, "invalid range\n", "bytes */10"},
      {"bytes=0-4,x", 416, "invalid range\n", "bytes */10"},
      {"0-4", 416, "invalid range\n", "bytes */10"},
      {"bytes=0-1,4-5", 200, "0123456789", ""},
      {"bytes=", 200, "0123456789", ""},
      {"items=0-4", 200, "0123456789", ""},
      {"bytes=0-4", 200, "0123456789", "", "POST"},
  };
  Headers extra;
  extra.set("Cache-Control", "no-store");
  for (const auto& c : cases) {
    FakeExchange ex(makeRequest(c.method, {{"Range", c.range}}));
    serveBytes(ex, "digits.txt", "0123456789", kMod, extra);
    const Response& r = ex.response;
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    // An absent header reads as "", so the empty expectation also shows that 200 answers carry no
    // Content-Range.
    EXPECT_EQ(r.headers.get("Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(r.headers.get("Content-Length"), std::to_string(std::string_view(c.body).size()))
        << c.range;
    EXPECT_EQ(r.headers.get("Accept-Ranges"), "bytes") << c.range;
    EXPECT_EQ(r.headers.get("Cache-Control"), "no-store") << c.range;
    EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8") << c.range;
    if (c.status != 416) {
      EXPECT_EQ(r.headers.get("Last-Modified"), kModText) << c.range;
    }
  }
}

// The range is honoured only when If-Range is a date exactly equal to the modification time; an
// earlier date, an entity tag, or content with no known time all give the full 200.
TEST(ServeBytesTest, IfRange) {
  struct Case {
    const char* ifRange;
    std::optional<std::time_t> modified;
    int status;
  };
  const Case cases[] = {
      {kModText, kMod, 206},
      {"Tue, 14 Nov 2023 22:13:19 GMT", kMod, 200},
      {"\"etag\"", kMod, 200},
      {kModText, std::nullopt, 200},
  };
  for (const auto& c : cases) {
    FakeExchange ex(makeRequest("GET", {{"Range", "bytes=0-1"}, {"If-Range", c.ifRange}}));
    serveBytes(ex, "digits.txt", "0123456789", c.modified);
    EXPECT_EQ(ex.response.status, c.status) << c.ifRange;
  }
}

TEST(ServeBytesTest, EmptyContentAndNoTime) {
  // A Range on an empty body is ignored rather than refused.
  FakeExchange ex(makeRequest("GET", {{"Range", "bytes=0-"}}));
  // The type comes from the .css extension, and without a time no Last-Modified is sent.
  serveBytes(ex, "static/empty.css", "", std::nullopt);
  EXPECT_EQ(ex.response.status, 200);
  EXPECT_EQ(ex.response.headers.get("Content-Length"), "0");
  EXPECT_EQ(ex.response.headers.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_FALSE(ex.response.headers.has("Last-Modified"));

  // Without a time, If-Modified-Since cannot apply.
  FakeExchange ims(makeRequest("GET", {{"If-Modified-Since", kModText}}));
  serveBytes(ims, "static/app.js", "x", std::nullopt);
  EXPECT_EQ(ims.response.status, 200);
  EXPECT_EQ(ims.response.body, "x");
}

// bytes=2-5 becomes offset 2 and length 4 of the same descriptor, for HEAD too; an unsatisfiable
// range returns no file but keeps the caller's headers.
TEST_F(FileServeTest, FileRangeIsARegionOfTheFile) {
  const std::string path = write("a.bin", "0123456789");
  for (const char* method : {"GET", "HEAD"}) {
    const Response r = serve(path, makeRequest(method, {{"Range", "bytes=2-5"}}));
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.headers.get("Content-Range"), "bytes 2-5/10");
    EXPECT_EQ(r.headers.get("Content-Length"), "4");
    ASSERT_TRUE(r.file);
    EXPECT_EQ(r.file->offset, 2u);
    EXPECT_EQ(r.file->length, 4u);
    EXPECT_EQ(bodyOf(r), "2345");
  }
  const Response bad = serve(path, makeRequest("GET", {{"Range", "bytes=10-"}}));
  EXPECT_EQ(bad.status, 416);
  EXPECT_FALSE(bad.file);
  EXPECT_EQ(bad.headers.get("Content-Range"), "bytes */10");
  EXPECT_EQ(bad.headers.get("Content-Security-Policy"), "sandbox");
}

TEST_F(FileServeTest, NotFound) {
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  // The FIFO has no writer: opening it must not block the request.
  const std::string served = write("notes.md", "# notes");
  // "notes.md%00.png" must not open notes.md.
  const std::string withNul = served + std::string("\0.png", 5);
  // A directory, a missing path, a FIFO with no writer and a name with an embedded NUL all get the
  // same plain 404, without the caller's extra headers.
  for (const std::string& p : {(dir_ / "sub").string(), (dir_ / "missing.txt").string(),
                               (dir_ / "pipe").string(), withNul}) {
    const Response r = serve(p, makeRequest("GET"));
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_EQ(r.body, "404 page not found\n") << p;
    EXPECT_FALSE(r.file) << p;
    EXPECT_FALSE(r.headers.has("Content-Security-Policy")) << p;
  }
}

TEST_F(FileServeTest, OpenDescriptor) {
  const std::string path = write("prompt", "hello");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FakeExchange ex(makeRequest("GET", {{"Range", "bytes=-2"}}));
  // The type comes from the name given, prompt.txt, not from the file on disk; bytes=-2 of hello
  // is lo, served from the caller's own descriptor.
  serveOpenFile(ex, fd, "prompt.txt");
  EXPECT_EQ(ex.response.status, 206);
  EXPECT_EQ(ex.response.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(bodyOf(ex.response), "lo");
  ASSERT_TRUE(ex.response.file);
  EXPECT_EQ(ex.response.file->fd, fd);
}

}  // namespace
}  // namespace folian
