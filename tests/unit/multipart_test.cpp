/*
 * Tests the streaming multipart/form-data reader from http/multipart.h. A ByteSource callback
 * feeds the body. MultipartReader::nextPart advances to the next part's headers and returns an
 * empty optional at the end, and readPartSome copies that part's body into a caller buffer until
 * it returns 0. The same bodies are replayed under many chunk and read sizes, so delimiter
 * detection cannot depend on where a read splits. Further tests check error texts and inclusive
 * limits, parsing the boundary from Content-Type, and readFormLimited keeping fields in memory
 * while spooling large files to unnamed temp files.
 */
#include "http/multipart.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace folian {
namespace {

// Serves `body` in pieces of `chunk` bytes (the last one shorter).
ByteSource chunked(std::string body, std::size_t chunk) {
  // The body and read offset live in one shared_ptr, so all copies of the returned ByteSource
  // advance the same position.
  auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(body), 0);
  return [state, chunk](char* buffer, std::size_t size) -> Result<std::size_t> {
    auto& [data, offset] = *state;
    // Each call returns min(chunk, size, remaining) bytes, and 0 once drained. For example, a
    // 10-byte body with chunk 4 yields 4, 4, 2, then 0.
    const std::size_t n = std::min({chunk, size, data.size() - offset});
    std::copy_n(data.data() + offset, n, buffer);
    offset += n;
    return n;
  };
}

// Compared field by field with a defaulted ==.
struct Part {
  std::string name, filename, contentType, data;
  bool operator==(const Part&) const = default;
};

// Prints the data size instead of the bytes, so binary bodies do not flood failure messages.
std::ostream& operator<<(std::ostream& os, const Part& p) {
  return os << "{" << p.name << ", " << p.filename << ", " << p.contentType << ", " << p.data.size()
            << " bytes}";
}

// Every part with its body, or the reader's error text.
Result<std::vector<Part>> readAll(const std::string& body, std::size_t chunk,
                                  MultipartLimits limits = {}, std::size_t readSize = 4096,
                                  const std::string& boundary = "XyZ") {
  // Drains every part completely before asking for the next one. It checks that no read exceeds
  // the buffer and that partBytes matches what was collected. The first error from nextPart or
  // readPartSome is returned instead of the parts.
  MultipartReader reader(boundary, chunked(body, chunk), limits);
  std::vector<Part> parts;
  std::vector<char> buffer(readSize);
  while (true) {
    auto next = reader.nextPart();
    if (!next) return fail(next.error());
    if (!*next) return parts;
    Part p{(*next)->name, (*next)->filename, (*next)->contentType, ""};
    while (true) {
      auto n = reader.readPartSome(buffer.data(), buffer.size());
      if (!n) return fail(n.error());
      if (*n == 0) break;
      EXPECT_LE(*n, readSize);
      p.data.append(buffer.data(), *n);
    }
    EXPECT_EQ(reader.partBytes(), p.data.size());
    parts.push_back(std::move(p));
  }
}

// On success returns a marker text, so a test expecting an error fails with a readable message.
std::string errorText(const Result<std::vector<Part>>& r) {
  return r ? std::string("(no error)") : r.error().message();
}

// Bytes that look like line ends, dashes and parts of the boundary.
std::string binaryAudio() {
  // 300 bytes stepping by 7 modulo 256, then runs that mimic line ends, dashes, a partial
  // delimiter, a full delimiter followed by an extra character, and a close-delimiter lookalike.
  // None of them is a real delimiter line, so all of it must come back as body.
  std::string audio;
  for (int i = 0; i < 300; ++i) audio += static_cast<char>(i * 7 % 256);
  audio += "\r\n--XyZx\r\n\r\n--Xy\r\r\n-\n--XyZ-x";
  // The explicit length 3 keeps the leading NUL byte.
  audio += std::string("\0\r\n", 3);
  return audio;
}

// A text field and a file part with file name and content type, closed by the terminator and a
// CRLF.
std::string normalForm() {
  return "--XyZ\r\n"
         "Content-Disposition: form-data; name=\"meta\"\r\n"
         "\r\n"
         "{\"version\":1}\r\n"
         "--XyZ\r\n"
         "Content-Disposition: form-data; name=\"audio\"; filename=\"blob\"\r\n"
         "Content-Type: audio/webm;codecs=opus\r\n"
         "\r\n" +
         binaryAudio() +
         "\r\n"
         "--XyZ--\r\n";
}

const std::vector<Part> kNormalParts = {
    {"meta", "", "", "{\"version\":1}"},
    {"audio", "blob", "audio/webm;codecs=opus", binaryAudio()},
};

TEST(MultipartTest, NormalFormInEveryChunking) {
  const std::string body = normalForm();
  // Every chunk size from 1 byte to the whole body is paired with three read sizes, so a delimiter
  // is split at every possible point across reads.
  for (std::size_t chunk = 1; chunk <= body.size(); ++chunk) {
    for (std::size_t readSize : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
      auto parts = readAll(body, chunk, {}, readSize);
      ASSERT_TRUE(parts) << "chunk " << chunk << ": " << parts.error().message();
      ASSERT_EQ(*parts, kNormalParts) << "chunk " << chunk << " read " << readSize;
    }
  }
}

// nextPart skips whatever is left of the current part. After one byte of meta and none of audio,
// it still finds the audio part and then the end; after the end, readPartSome gives 0 and nextPart
// keeps reporting end.
TEST(MultipartTest, UnreadPartsAreSkipped) {
  const std::string body = normalForm();
  for (std::size_t chunk : {1, 3, 64, 100000}) {
    MultipartReader reader("XyZ", chunked(body, chunk));
    auto meta = reader.nextPart();
    ASSERT_TRUE(meta && *meta);
    char c;
    ASSERT_EQ(reader.readPartSome(&c, 1).value(), 1u);  // read only a piece
    auto audio = reader.nextPart();
    ASSERT_TRUE(audio && *audio);
    EXPECT_EQ((*audio)->name, "audio");
    auto end = reader.nextPart();  // audio never read
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    EXPECT_EQ(reader.readPartSome(&c, 1).value(), 0u);
    EXPECT_FALSE(reader.nextPart().value());
  }
}

TEST(MultipartTest, Framing) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<Part> parts;
  };
  const std::string field = "Content-Disposition: form-data; name=\"a\"\r\n\r\n";
  // A delimiter counts only at a line start and when followed by optional blanks and CRLF, or by
  // "--". The CRLF before it belongs to the delimiter, so "\r\r\n--XyZ--" leaves the body "\r".
  // Parameter names and disposition type ignore case, and Content-Type is trimmed. In a quoted
  // value a backslash is dropped only before a backslash or quote, so "C:\dir" keeps its
  // backslash.
  const Case cases[] = {
      {"preamble and epilogue",
       "This is the preamble.\r\n--XyZ\r\n" + field + "1\r\n--XyZ--\r\nepilogue --XyZ\r\nmore",
       {{"a", "", "", "1"}}},
      {"body opens with a line break", "\r\n--XyZ\r\n" + field + "1\r\n--XyZ--", {{"a", "", "", "1"}}},
      {"preamble holds a near boundary",
       "x\r\n--XyZa\r\n--XyZ\r\n" + field + "1\r\n--XyZ--", {{"a", "", "", "1"}}},
      {"boundary not at a line start is content",
       "--XyZ\r\n" + field + "a--XyZ\r\nb\r\n--XyZ--", {{"a", "", "", "a--XyZ\r\nb"}}},
      {"near boundary in the body",
       "--XyZ\r\n" + field + "\r\n--XyZa\r\n--Xy\r\n--XyZ-\r\n--XyZ--",
       {{"a", "", "", "\r\n--XyZa\r\n--Xy\r\n--XyZ-"}}},
      {"body ends in a carriage return", "--XyZ\r\n" + field + "\r\r\n--XyZ--", {{"a", "", "", "\r"}}},
      {"transport padding", "--XyZ \t\r\n" + field + "1\r\n--XyZ  \r\n" + field + "2\r\n--XyZ--",
       {{"a", "", "", "1"}, {"a", "", "", "2"}}},
      {"empty body, no line end after the terminator", "--XyZ\r\n" + field + "\r\n--XyZ--",
       {{"a", "", "", ""}}},
      {"no parts", "--XyZ--\r\n", {}},
      {"part without headers", "--XyZ\r\n\r\nx\r\n--XyZ--", {{"", "", "", "x"}}},
      {"not form-data has no name",
       "--XyZ\r\nContent-Disposition: attachment; name=a\r\n\r\nx\r\n--XyZ--", {{"", "", "", "x"}}},
      {"parameters: case, tokens, escapes, blanks",
       "--XyZ\r\ncontent-disposition:Form-Data ; NAME=a ; filename=\"C:\\dir\\\\x\\\".webm\"\r\n"
       "CONTENT-TYPE:  audio/ogg  \r\n\r\nx\r\n--XyZ--",
       {{"a", "C:\\dir\\x\".webm", "audio/ogg", "x"}}},
      {"UTF-8 file name", "--XyZ\r\nContent-Disposition: form-data; name=f; filename=\"녹음.webm\"\r\n\r\n"
       "\r\n--XyZ--",
       {{"f", "녹음.webm", "", ""}}},
  };
  // Each row is checked at four chunk sizes; 1000 covers the whole body in one read.
  for (const auto& c : cases) {
    for (std::size_t chunk : {1, 2, 7, 1000}) {
      auto parts = readAll(c.body, chunk);
      ASSERT_TRUE(parts) << c.name << ": " << parts.error().message();
      EXPECT_EQ(*parts, c.parts) << c.name << " chunk " << chunk;
    }
  }
}

TEST(MultipartTest, Boundary) {
  struct Case {
    const char* contentType;
    const char* want;  // boundary or error text
    bool ok;
  };
  // The media type ignores case and its parameters may come in any order. A quoted boundary may
  // hold a space, colon or question mark. An empty quoted boundary counts as missing, while a bare
  // "boundary=" is malformed. A trailing space, a backslash or a line break makes a boundary
  // invalid, and a repeated parameter is malformed.
  const Case cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryAbc123", "----WebKitFormBoundaryAbc123", true},
      {"Multipart/Form-Data;BOUNDARY=\"a b:c?\"", "a b:c?", true},
      {"multipart/form-data; charset=utf-8; boundary=\"x\"", "x", true},
      {"multipart/form-data", "invalid multipart form: missing boundary", false},
      {"multipart/form-data; boundary=", "invalid multipart form: malformed Content-Type", false},
      {"multipart/form-data; boundary=\"\"", "invalid multipart form: missing boundary", false},
      {"multipart/form-data; boundary=\"x \"", "invalid multipart form: invalid boundary", false},
      {"multipart/form-data; boundary=\"a\\\\b\"", "invalid multipart form: invalid boundary", false},
      {"multipart/form-data; boundary=\"a\r\nb\"", "invalid multipart form: invalid boundary", false},
      {"multipart/form-data; boundary=x; boundary=y", "invalid multipart form: malformed Content-Type",
       false},
      {"multipart/form-data; boundary=\"unclosed", "invalid multipart form: malformed Content-Type",
       false},
      {"application/x-www-form-urlencoded",
       "invalid multipart form: Content-Type is not multipart/form-data", false},
      {"", "invalid multipart form: Content-Type is not multipart/form-data", false},
  };
  for (const auto& c : cases) {
    auto b = multipartBoundary(c.contentType);
    EXPECT_EQ(b ? *b : b.error().message(), c.want) << c.contentType;
    EXPECT_EQ(b.has_value(), c.ok) << c.contentType;
  }
  // Boundary length is capped at 70 characters, inclusive.
  EXPECT_TRUE(multipartBoundary("multipart/form-data; boundary=" + std::string(70, 'b')));
  EXPECT_FALSE(multipartBoundary("multipart/form-data; boundary=" + std::string(71, 'b')));

  Request request;
  request.headers.add("Content-Type", "multipart/form-data; boundary=\"Xy Z\"");
  // forRequest takes the boundary from the request's Content-Type header, here a quoted one
  // containing a space.
  auto reader = MultipartReader::forRequest(
      request, chunked("--Xy Z\r\nContent-Disposition: form-data; name=q\r\n\r\nv\r\n--Xy Z--", 3));
  ASSERT_TRUE(reader);
  auto form = readFormLimited(*reader);
  ASSERT_TRUE(form) << form.error().message();
  ASSERT_NE(form->value("q"), nullptr);
  EXPECT_EQ(*form->value("q"), "v");
}

TEST(MultipartTest, MalformedAndOversizedBodies) {
  struct Case {
    const char* name;
    std::string body;
    MultipartLimits limits;
    std::string error;
  };
  const std::string field = "Content-Disposition: form-data; name=\"meta\"\r\n\r\n";
  // Builds n identical text parts named meta with body "x", closed without a trailing CRLF.
  auto parts = [&](int n) {
    std::string body;
    for (int i = 0; i < n; ++i) body += "--XyZ\r\n" + field + "x\r\n";
    return body + "--XyZ--";
  };
  // Starts from the default limits and tightens only what `set` changes, so each row tests one
  // limit.
  auto small = [](auto set) {
    MultipartLimits l;
    set(l);
    return l;
  };
  // The field-size error names the field. The body-size row allows one byte less than the whole
  // body.
  const Case cases[] = {
      {"empty body", "", {}, "unexpected end of body"},
      {"no boundary at all", "just text\r\n", {}, "unexpected end of body"},
      {"no terminating boundary", "--XyZ\r\n" + field + "{}\r\n", {}, "unexpected end of body"},
      {"ends inside the headers", "--XyZ\r\nContent-Disposition: form-da", {}, "unexpected end of body"},
      {"ends after a delimiter", "--XyZ\r\n" + field + "1\r\n--XyZ", {}, "unexpected end of body"},
      {"garbage after the headers", "--XyZ\r\n" + field.substr(0, field.size() - 2) + "garbage\r\n--XyZ--",
       {}, "malformed part header"},
      {"bare line feed in headers", "--XyZ\r\nContent-Disposition: form-data; name=a\n\r\n\r\n--XyZ--", {},
       "malformed part header"},
      {"folded header", "--XyZ\r\nContent-Disposition: form-data;\r\n name=a\r\n\r\n\r\n--XyZ--", {},
       "malformed part header"},
      {"control byte in a header", "--XyZ\r\nX-A: a\x01\r\n\r\n\r\n--XyZ--", {}, "malformed part header"},
      {"bad Content-Disposition", "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\n\r\n--XyZ--",
       {}, "malformed Content-Disposition"},
      {"junk after padding", "--XyZ\r\n" + field + "1\r\n--XyZ x\r\n", {}, "malformed boundary line"},
      {"too many parts", parts(4), small([](auto& l) { l.maxParts = 3; }), "too many parts"},
      {"part headers too large",
       "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(100, 'm') + "\"\r\n\r\n\r\n--XyZ--",
       small([](auto& l) { l.maxHeaderBytes = 100; }), "part headers too large"},
      {"one endless header line", "--XyZ\r\nX: " + std::string(200000, 'h'), {}, "part headers too large"},
      {"too many header lines", "--XyZ\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n\r\n--XyZ--",
       small([](auto& l) { l.maxHeaderLines = 2; }), "too many part header lines"},
      {"field too large", "--XyZ\r\n" + field + std::string(11, 'j') + "\r\n--XyZ--",
       small([](auto& l) { l.maxFieldBytes = 10; }), "field meta too large"},
      {"body too large", parts(3), small([&](auto& l) { l.maxBodyBytes = parts(3).size() - 1; }),
       "http: request body too large"},
  };
  // Every message carries the "invalid multipart form: " prefix; 1 << 20 delivers each body in one
  // read.
  for (const auto& c : cases) {
    for (std::size_t chunk : {1, 5, 1 << 20}) {
      EXPECT_EQ(errorText(readAll(c.body, chunk, c.limits)), "invalid multipart form: " + c.error)
          << c.name << " chunk " << chunk;
    }
  }

  // The limits are inclusive.
  MultipartLimits exact;
  // Each limit is set to exactly what parts(3) uses: three parts, its full length, one byte of
  // field data, and field.size() header bytes on one header line.
  exact.maxParts = 3;
  exact.maxBodyBytes = parts(3).size();
  exact.maxFieldBytes = 1;
  exact.maxHeaderBytes = field.size();
  exact.maxHeaderLines = 1;
  auto ok = readAll(parts(3), 2, exact);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), 3u);
}

TEST(MultipartTest, ErrorsAreFinalAndSourceErrorsWrapped) {
  int calls = 0;
  // The source hands out one partial part, then fails on every later call.
  MultipartReader reader("XyZ", [&](char* buffer, std::size_t) -> Result<std::size_t> {
    if (++calls > 1) return fail(Error("unexpected EOF"));
    const std::string start = "--XyZ\r\n\r\npartial";
    std::copy(start.begin(), start.end(), buffer);
    return start.size();
  });
  auto part = reader.nextPart();
  ASSERT_TRUE(part && *part);
  std::vector<char> buffer(100);
  // Bytes received before the failure are still delivered.
  auto n = reader.readPartSome(buffer.data(), buffer.size());
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer.data(), *n), "partial");
  // The failure is wrapped with the form prefix and keeps the source error as its cause. It is
  // repeated on every later call.
  for (int i = 0; i < 2; ++i) {
    n = reader.readPartSome(buffer.data(), buffer.size());
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message(), "invalid multipart form: unexpected EOF");
    ASSERT_NE(n.error().cause(), nullptr);
  }
  EXPECT_EQ(reader.nextPart().error().message(), "invalid multipart form: unexpected EOF");
  // Repeated errors do not call the source again: only the first read and the failing one
  // happened.
  EXPECT_EQ(calls, 2);

  // A boundary with a trailing space is accepted by the constructor and rejected on the first
  // nextPart.
  MultipartReader bad("bad boundary ", chunked("--x--", 5));
  EXPECT_EQ(bad.nextPart().error().message(), "invalid multipart form: invalid boundary");
}

// Gives each test its own temp directory as the spool target. entries counts the names in it, and
// readAllOf drains a FormFile through a fresh source from open().
class MultipartFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs a writable array, which it rewrites in place.
    char tmpl[] = "/tmp/multipart_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  static std::string readAllOf(const FormFile& f) {
    ByteSource src = f.open();
    std::string out;
    char buf[1000];
    // The loop also stops on a source error, because a failed Result tests false.
    while (auto n = src(buf, sizeof buf)) {
      if (*n == 0) break;
      out.append(buf, *n);
    }
    return out;
  }

  std::string dir_;
};

TEST_F(MultipartFormTest, FieldsInMemoryLargeFilesSpooledAndRemoved) {
  std::string big(5000, 'a');
  // Every seventh byte takes its index's low byte, so the data includes NUL, CR and LF values.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n{\"v\":1}\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"small\"; filename=\"s.txt\"\r\n\r\ntiny\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"blob\"\r\n"
      "Content-Type: audio/ogg\r\n\r\n" + big + "\r\n"
      "--XyZ\r\nContent-Disposition: form-data\r\n\r\nnameless\r\n"
      "--XyZ--\r\n";
  {
    MultipartReader reader("XyZ", chunked(body, 333));
    // With 1000 passed here, the 4-byte file stays in memory and the 5000-byte one is spooled.
    auto form = readFormLimited(reader, 1000, dir_);
    ASSERT_TRUE(form) << form.error().message();
    EXPECT_EQ(*form->value("meta"), "{\"v\":1}");
    // values holds only named text fields; files are kept apart.
    EXPECT_EQ(form->values.size(), 1u);  // the nameless part is skipped
    const FormFile* small = form->file("small");
    ASSERT_NE(small, nullptr);
    EXPECT_FALSE(small->spooled());
    EXPECT_EQ(readAllOf(*small), "tiny");
    const FormFile* audio = form->file("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->spooled());
    EXPECT_EQ(audio->size, big.size());
    EXPECT_EQ(audio->header.contentType, "audio/ogg");
    EXPECT_EQ(readAllOf(*audio), big);
    EXPECT_EQ(entries(), 0u);  // the spool file has no name in the directory
    // Opened before the form is dropped below.
    ByteSource keep = audio->open();
    form = fail(Error("gone"));  // the source keeps the content alive
    std::vector<char> buf(big.size() + 1);
    EXPECT_EQ(keep(buf.data(), buf.size()).value(), big.size());
  }
  EXPECT_EQ(entries(), 0u);

  // A body that breaks after a spooled part leaves nothing behind either.
  const std::string broken = body.substr(0, body.size() - 40);
  // Cut 40 bytes short, the body ends 20 bytes into the last part's headers, after the audio part
  // was already spooled.
  MultipartReader reader("XyZ", chunked(broken, 333));
  auto form = readFormLimited(reader, 1000, dir_);
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().message(), "invalid multipart form: unexpected end of body");
  EXPECT_EQ(entries(), 0u);

  // Spooling into a directory that does not exist fails with the prefix.
  MultipartReader again("XyZ", chunked(body, 333));
  form = readFormLimited(again, 1000, dir_ + "/missing");
  ASSERT_FALSE(form);
  // rfind with position 0 is a prefix test; the rest of the message follows the missing
  // directory's path.
  EXPECT_EQ(form.error().message().rfind("invalid multipart form: open " + dir_ + "/missing/", 0), 0u)
      << form.error().message();
}

// maxFieldBytes caps all text fields together: three 40-byte fields are each under 100, but their
// 120 bytes fail, with a message unlike the per-field one.
TEST_F(MultipartFormTest, FieldsAreCappedTogether) {
  std::string body;
  for (int i = 0; i < 3; ++i) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" + std::string(40, 'x') + "\r\n";
  }
  body += "--XyZ--";
  MultipartLimits limits;
  limits.maxFieldBytes = 100;
  MultipartReader reader("XyZ", chunked(body, 64), limits);
  auto form = readFormLimited(reader, 1000, dir_);
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().message(), "invalid multipart form: form fields too large");
}

// Streams a 100 MiB part built on the fly. The source maps each stream offset to the head, to a
// repeating 1000-byte pattern ending in CRLF, or to the tail. The many CRLFs not followed by a
// delimiter must not make the reader grow its window.
TEST(MultipartTest, HundredMegabytePartStreamsThroughTheWindow) {
  const std::string head =
      "--XyZ\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a.webm\"\r\n\r\n";
  const std::string tail = "\r\n--XyZ--\r\n";
  const std::uint64_t size = 100ull << 20;
  // The body is made up as it is read: nothing of that size exists in memory.
  std::string pattern(1000, '-');
  pattern[998] = '\r';
  pattern[999] = '\n';
  // Holds one copy of the pattern between head and tail; every body offset maps back into that
  // copy.
  const std::string whole = head + pattern + tail;  // offsets into this stand for the body
  std::uint64_t offset = 0;
  const std::uint64_t total = head.size() + size + tail.size();
  auto source = [&](char* buffer, std::size_t want) -> Result<std::size_t> {
    std::size_t n = 0;
    while (n < want && offset < total) {
      std::size_t from, len;
      if (offset < head.size()) {
        from = offset;
        len = head.size() - offset;
      } else if (offset < head.size() + size) {
        // i is the offset inside the body. It maps to slot i % 1000 of the pattern, and len stops
        // at the pattern's end or the body's end; for example i = 1500 gives from = head + 500 and
        // len 500.
        const std::uint64_t i = offset - head.size();
        from = head.size() + i % 1000;
        len = static_cast<std::size_t>(std::min<std::uint64_t>(1000 - i % 1000, head.size() + size - offset));
      } else {
        // Tail offsets skip past the single pattern copy in whole.
        from = head.size() + 1000 + (offset - head.size() - size);
        len = whole.size() - from;
      }
      // Never returns more than the caller asked for.
      len = std::min(len, want - n);
      std::copy_n(whole.data() + from, len, buffer + n);
      n += len;
      offset += len;
    }
    return n;
  };
  MultipartReader reader("XyZ", source);
  auto part = reader.nextPart();
  ASSERT_TRUE(part && *part);
  std::vector<char> buffer(1 << 16);
  std::uint64_t streamed = 0, lineEnds = 0;
  while (true) {
    auto n = reader.readPartSome(buffer.data(), buffer.size());
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    streamed += *n;
    lineEnds += std::count(buffer.data(), buffer.data() + *n, '\n');
  }
  EXPECT_EQ(streamed, size);
  // 104857600 / 1000 is 104857 whole patterns. The last 600 bytes are a partial pattern without
  // its LF, so integer division gives the exact count.
  EXPECT_EQ(lineEnds, size / 1000);
  // The window stayed at the default buffer size for the whole 100 MiB part.
  EXPECT_EQ(reader.windowSize(), MultipartLimits{}.bufferSize);
  EXPECT_FALSE(reader.nextPart().value());
}

}  // namespace
}  // namespace folian
