/*
 * Serves a file or an in-memory buffer over HTTP, with conditional requests, single byte ranges
 * and a content type. serveFile and serveOpenFile wrap an open regular file, and serveBytes wraps
 * a buffer. Each fills a Content with size, modification time, a head reader for sniffing and an
 * attach callback, and passes it to serveContent. serveContent answers 412 or 304 from the
 * precondition headers, applies Range through parseByteRanges after checking If-Range, and picks
 * the type by extension, falling back to sniffing. It then sends 200 or 206 with the chosen region
 * attached.
 */
#include "http/file_serve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "http/http_date.h"

namespace folian {
namespace {

// How many leading bytes sniffing examines.
constexpr std::size_t kSniffLen = 512;

// Lowers byte by byte through std::tolower; used for extensions, the range unit and tag matching.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equalFold(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Strips only spaces and tabs, the whitespace HTTP allows around list items and values.
std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ---- content types -------------------------------------------------------

struct ExtType {
  std::string_view ext;
  std::string_view type;
};

// Searched linearly with the lowered text after the last dot of the base name; the first equal
// entry wins.
constexpr ExtType kExtTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown; charset=utf-8"},
    {"markdown", "text/markdown; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"pdf", "application/pdf"},
    {"wasm", "application/wasm"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"flac", "audio/flac"},
    {"webm", "video/webm"},
    {"mp4", "video/mp4"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
};

bool hasPrefix(std::string_view data, std::string_view prefix) { return data.starts_with(prefix); }

bool isHTMLWhite(char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// An HTML tag at the start (case-insensitive), followed by a blank or '>'.
bool startsWithTag(std::string_view data, std::string_view tag) {
  // Needs one byte past the tag. "<b>" and "<B class" match "<B", while "<B" alone does not;
  // "<BR>" fails "<B" because 'R' is neither blank nor '>', and later matches "<BR".
  if (data.size() < tag.size() + 1) return false;
  if (!equalFold(data.substr(0, tag.size()), tag)) return false;
  const char next = data[tag.size()];
  return next == ' ' || next == '>';
}

// Tried in order on the text after leading HTML whitespace.
constexpr std::string_view kHTMLTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR", "<P",   "<!--"};

// "RIFF", four size bytes, then the form type.
bool isRiff(std::string_view data, std::string_view form) {
  // The four size bytes are skipped unread; form is compared at offset 8.
  return data.size() >= 8 + form.size() && hasPrefix(data, "RIFF") &&
         data.substr(8, form.size()) == form;
}

// An MPEG audio frame header without a leading ID3 tag.
bool isMpegFrame(std::string_view data) {
  if (data.size() < 3) return false;
  const auto b0 = static_cast<unsigned char>(data[0]);
  const auto b1 = static_cast<unsigned char>(data[1]);
  const auto b2 = static_cast<unsigned char>(data[2]);
  return b0 == 0xFF && (b1 & 0xE0) == 0xE0 && ((b1 >> 1) & 3) != 0 && (b2 >> 4) != 0xF &&
         ((b2 >> 2) & 3) != 3;
}

bool isBinaryByte(unsigned char b) {
  // Tab, line feed, form feed, carriage return and escape are not counted as binary, so text
  // containing them still sniffs as text.
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// ---- ranges --------------------------------------------------------------

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

enum class RangeStatus { Ok, Invalid, NoOverlap };

struct ParsedRanges {
  RangeStatus status = RangeStatus::Ok;
  std::vector<ByteRange> ranges;
};

// from_chars accepts digits only and must consume all of s, so signs, blanks and "" give nullopt.
// Values above INT64_MAX are refused as well.
std::optional<std::uint64_t> parseCount(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return v;
}

// `spec` is what follows "bytes=".
ParsedRanges parseByteRanges(std::string_view spec, std::uint64_t size) {
  ParsedRanges out;
  bool noOverlap = false;
  while (true) {
    const std::size_t comma = spec.find(',');
    const std::string_view part = trimOWS(spec.substr(0, comma));
    if (!part.empty()) {
      const std::size_t dash = part.find('-');
      if (dash == std::string_view::npos) return {RangeStatus::Invalid, {}};
      const std::string_view first = trimOWS(part.substr(0, dash));
      const std::string_view last = trimOWS(part.substr(dash + 1));
      if (first.empty()) {
        // Suffix form: the last n bytes.
        const auto n = parseCount(last);
        if (!n) return {RangeStatus::Invalid, {}};
        // A zero-length suffix selects nothing (and an empty file has no bytes to select).
        if (*n == 0 || size == 0) {
          noOverlap = true;
        } else {
          const std::uint64_t len = std::min(*n, size);
          out.ranges.push_back({size - len, len});
        }
      } else {
        const auto start = parseCount(first);
        if (!start) return {RangeStatus::Invalid, {}};
        std::optional<std::uint64_t> end;
        if (!last.empty()) {
          end = parseCount(last);
          // An end before its start is malformed, not merely unsatisfiable.
          if (!end || *end < *start) return {RangeStatus::Invalid, {}};
        }
        if (*start >= size) {
          noOverlap = true;
        } else {
          const std::uint64_t stop = end ? std::min(*end, size - 1) : size - 1;
          out.ranges.push_back({*start, stop - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }
  // Parts past the end matter only when no part produced a range: "2000-,0-9" on 1000 bytes is Ok
  // with one range.
  if (noOverlap && out.ranges.empty()) out.status = RangeStatus::NoOverlap;
  return out;
}

// ---- the common answer ---------------------------------------------------

// Where the bytes come from: an open file or a buffer.
struct Content {
  std::string_view name;
  std::uint64_t size = 0;
  std::optional<std::time_t> modified;
  std::function<std::string()> head;                 // up to kSniffLen bytes
  std::function<void(Response&, ByteRange)> attach;  // the body for a region
};

bool isGetOrHead(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

// If-Match / If-None-Match: we send no entity tag, so only "*" can match.
bool listHasStar(std::string_view list) {
  while (true) {
    const std::size_t comma = list.find(',');
    if (trimOWS(list.substr(0, comma)) == "*") return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// Starts from the caller's extra headers, so a Content-Type set there is kept and sniffing is
// skipped.
Response startResponse(const Headers& extra, const Content& c) {
  Response r;
  r.headers = extra;
  if (c.modified) r.headers.set("Last-Modified", httpDate(*c.modified));
  return r;
}

// A 304 carries no body, so the body-describing headers that extra may hold are taken out;
// Last-Modified stays.
void answerNotModified(Exchange& ex, const Headers& extra, const Content& c) {
  Response r = startResponse(extra, c);
  r.status = 304;
  r.headers.remove("Content-Type");
  r.headers.remove("Content-Length");
  r.headers.remove("Content-Encoding");
  ex.respond(std::move(r));
}

void answerPreconditionFailed(Exchange& ex, const Headers& extra, const Content& c) {
  Response r = startResponse(extra, c);
  r.status = 412;
  ex.respond(std::move(r));
}

void answerBadRange(Exchange& ex, const Headers& extra, std::uint64_t size,
                    std::string_view message) {
  Response r;
  r.status = 416;
  r.headers = extra;
  r.headers.set("Content-Type", "text/plain; charset=utf-8");
  r.headers.set("X-Content-Type-Options", "nosniff");
  r.headers.set("Accept-Ranges", "bytes");
  r.headers.set("Content-Range", fmt::format("bytes */{}", size));
  r.body = std::string(message) + "\n";
  r.headers.set("Content-Length", std::to_string(r.body.size()));
  ex.respond(std::move(r));
}

void serveContent(Exchange& ex, Content c, const Headers& extra) {
  const Request& req = ex.request();
  // The epoch stands for "unknown", as a zero time would.
  if (c.modified == 0) c.modified.reset();
  const std::optional<std::time_t> mod = c.modified;

  // Preconditions, in the order HTTP evaluates them; all at whole seconds.
  bool preconditionFailed = false;
  // If-Unmodified-Since is used only without If-Match, and an unparsable date is ignored. For
  // content modified at 100, a date of 90 gives 412.
  if (req.headers.has("If-Match")) {
    preconditionFailed = !listHasStar(req.header("If-Match"));
  } else if (mod && req.headers.has("If-Unmodified-Since")) {
    if (const auto t = parseHttpDate(req.header("If-Unmodified-Since"))) {
      preconditionFailed = *mod > *t;
    }
  }
  if (preconditionFailed) {
    answerPreconditionFailed(ex, extra, c);
    return;
  }
  // If-None-Match likewise outranks If-Modified-Since. With content modified at 100, an
  // If-Modified-Since of 100 gives 304, and 99 gives the full answer.
  if (req.headers.has("If-None-Match")) {
    if (listHasStar(req.header("If-None-Match"))) {
      if (isGetOrHead(req)) {
        answerNotModified(ex, extra, c);
      } else {
        answerPreconditionFailed(ex, extra, c);
      }
      return;
    }
  } else if (mod && isGetOrHead(req) && req.headers.has("If-Modified-Since")) {
    const auto t = parseHttpDate(req.header("If-Modified-Since"));
    if (t && *mod <= *t) {
      answerNotModified(ex, extra, c);
      return;
    }
  }

  // Range applies to GET and HEAD only.
  std::string_view range = isGetOrHead(req) ? trimOWS(req.header("Range")) : std::string_view{};
  if (!range.empty() && req.headers.has("If-Range")) {
    // An entity tag never matches (we send none); a date must equal ours.
    const auto t = parseHttpDate(trimOWS(req.header("If-Range")));
    // Any If-Range that is not a date exactly equal to ours drops the Range, so the whole content
    // goes out with 200.
    if (!mod || !t || *t != *mod) range = {};
  }
  std::optional<ByteRange> part;
  if (!range.empty()) {
    const std::size_t eq = range.find('=');
    // A Range without '=' is refused with 416, not ignored.
    if (eq == std::string_view::npos) {
      answerBadRange(ex, extra, c.size, "invalid range");
      return;
    }
    // A unit other than bytes is ignored, as HTTP requires, not refused.
    if (equalFold(trimOWS(range.substr(0, eq)), "bytes")) {
      const ParsedRanges parsed = parseByteRanges(range.substr(eq + 1), c.size);
      if (parsed.status == RangeStatus::Invalid) {
        answerBadRange(ex, extra, c.size, "invalid range");
        return;
      }
      // Clients that put a Range on every request still get an empty file.
      if (parsed.status == RangeStatus::NoOverlap && c.size != 0) {
        answerBadRange(ex, extra, c.size, "invalid range: failed to overlap");
        return;
      }
      // Several ranges get the whole content with 200, which HTTP allows
      // in place of a multipart/byteranges answer.
      if (parsed.ranges.size() == 1) part = parsed.ranges.front();
    }
  }

  Response r = startResponse(extra, c);
  // Extension first, so sniffing, and with it the head read, happens only for unknown or missing
  // extensions.
  if (!r.headers.has("Content-Type")) {
    std::string type = contentTypeByExtension(c.name);
    if (type.empty()) type = sniffContentType(c.head ? c.head() : std::string{});
    r.headers.set("Content-Type", std::move(type));
  }
  r.headers.set("Accept-Ranges", "bytes");
  // Without a single range the region is the whole content. Content-Range uses inclusive ends:
  // {800,200} of 1000 gives "bytes 800-999/1000".
  ByteRange region{0, c.size};
  if (part) {
    region = *part;
    r.status = 206;
    r.headers.set("Content-Range", fmt::format("bytes {}-{}/{}", region.start,
                                               region.start + region.length - 1, c.size));
  } else {
    r.status = 200;
  }
  r.headers.set("Content-Length", std::to_string(region.length));
  c.attach(r, region);
  ex.respond(std::move(r));
}

void notFound(Exchange& ex) { writeError(ex, 404, "404 page not found"); }

}  // namespace

// Only the base name after the last '/' counts: "a.d/readme" has no extension, and "X.PDF" is
// lowered to "pdf". A name ending in '.' gives an empty extension, which matches nothing.
std::string contentTypeByExtension(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  const std::string ext = lower(name.substr(dot + 1));
  for (const auto& [e, type] : kExtTypes) {
    if (e == ext) return std::string(type);
  }
  return {};
}

std::string sniffContentType(std::string_view head) {
  // Tags and "<?xml" are tried on the text after leading whitespace, while magic prefixes and
  // containers are tried on the raw bytes. The binary-byte test runs last, on the trimmed text.
  // Anything that passes all tests, including an empty head, is plain UTF-8 text.
  const std::string_view data = head.substr(0, kSniffLen);
  std::string_view text = data;
  while (!text.empty() && isHTMLWhite(text.front())) text.remove_prefix(1);

  for (std::string_view tag : kHTMLTags) {
    if (startsWithTag(text, tag)) return "text/html; charset=utf-8";
  }
  if (hasPrefix(text, "<?xml")) return "text/xml; charset=utf-8";

  struct Magic {
    std::string_view prefix;
    std::string_view type;
  };
  using namespace std::string_view_literals;
  static constexpr Magic kMagic[] = {
      {"%PDF-"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "application/postscript"},
      {"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
      {"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\x89PNG\r\n\x1A\n"sv, "image/png"},
      {"\xFF\xD8\xFF"sv, "image/jpeg"},
      {"BM"sv, "image/bmp"},
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"ID3"sv, "audio/mpeg"},
      {"OggS\x00"sv, "application/ogg"},
      {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
      {"\x1A\x45\xDF\xA3"sv, "video/webm"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"OTTO"sv, "font/otf"},
      {"ttcf"sv, "font/collection"},
      {"\x1F\x8B\x08"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6D"sv, "application/wasm"},
  };
  for (const auto& [prefix, type] : kMagic) {
    if (hasPrefix(data, prefix)) return std::string(type);
  }
  if (isRiff(data, "WEBP")) return "image/webp";
  if (isRiff(data, "WAVE")) return "audio/wave";
  if (isRiff(data, "AVI ")) return "video/avi";
  // "FORM", four size bytes, then "AIFF" at offset 8.
  if (data.size() >= 12 && hasPrefix(data, "FORM") && data.substr(8, 4) == "AIFF") {
    return "audio/aiff";
  }
  // "ftyp" at offset 4. A brand beginning "M4A" at offset 8 is audio, and any other brand is
  // video.
  if (data.size() >= 12 && data.substr(4, 4) == "ftyp") {
    return data.substr(8, 3) == "M4A" ? "audio/mp4" : "video/mp4";
  }
  if (isMpegFrame(data)) return "audio/mpeg";

  const bool binary = std::any_of(text.begin(), text.end(), [](char c) {
    return isBinaryByte(static_cast<unsigned char>(c));
  });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

void serveOpenFile(Exchange& ex, int fd, std::string_view name, const Headers& extra) {
  auto file = std::make_shared<FileBody>();
  file->fd = fd;  // owned from here on, whatever happens
  struct stat st {};
  // Only regular files: a FIFO or device would block the sender or never end.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    notFound(ex);
    return;
  }
  Content c;
  c.name = name;
  c.size = static_cast<std::uint64_t>(st.st_size);
  // Whole seconds; serveContent treats 0 as unknown.
  c.modified = st.st_mtim.tv_sec;
  // pread at offset 0 leaves the descriptor's file position unchanged. A failed or empty read
  // gives an empty head, which sniffs as text.
  c.head = [fd] {
    std::string buf(kSniffLen, '\0');
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
  };
  // Captures file by reference, which holds because serveContent calls attach before this function
  // returns; the response then shares ownership.
  c.attach = [&file](Response& r, ByteRange region) {
    file->offset = region.start;
    file->length = region.length;
    r.file = file;
  };
  serveContent(ex, c, extra);
}

void serveFile(Exchange& ex, const std::string& path, const Headers& extra) {
  // A NUL (from "%00" in a URL) would make the system open a shorter name
  // than the one checked and typed by extension.
  if (path.find('\0') != std::string::npos) {
    notFound(ex);
    return;
  }
  // O_NONBLOCK so that opening a FIFO cannot hang the request; it changes
  // nothing for the regular files we go on to serve.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    notFound(ex);
    return;
  }
  // The full path serves as the name; contentTypeByExtension strips it to the base name.
  serveOpenFile(ex, fd, path, extra);
}

void serveBytes(Exchange& ex, std::string_view name, std::string_view data,
                std::optional<std::time_t> modified, const Headers& extra) {
  Content c;
  c.name = name;
  c.size = data.size();
  // With modified empty, the date conditions and If-Range never apply; "*" conditions still do.
  c.modified = modified;
  c.head = [data] { return std::string(data.substr(0, kSniffLen)); };
  // data is captured as a view; only the chosen region is copied into the body, e.g. {800,200}
  // copies 200 bytes.
  c.attach = [data](Response& r, ByteRange region) {
    r.body = std::string(data.substr(region.start, region.length));
  };
  serveContent(ex, c, extra);
}

}  // namespace folian
