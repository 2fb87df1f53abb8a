// Fuzz target for the multipart reader (src/http/multipart.h).
//
// Each input is a recipe: a config byte, a boundary, a seed for the read sizes
// and a payload, which is either the body itself or a list of parts to build a
// well-formed body from. Every body is parsed twice, once whole and once in
// random read sizes; both runs must agree, respect the limits and fail only
// with "invalid multipart form: ...". Bodies built from parts must come back
// exactly, and readFormLimited must leave no file in its spool directory.
//
// `make test` runs a short session (ctest test multipart_fuzz). A long one:
//   cmake --build BUILD --target multipart_fuzz
//   BUILD/multipart_fuzz -iterations=50000000 -seed=$RANDOM [corpus files or dirs...]
// The binary is built with g++ and the standalone driver (standalone_driver.cpp):
// clang 14, the only clang here, cannot compile <expected> from libstdc++ 12.
// With a clang that can, link this file with -fsanitize=fuzzer,address instead
// of the driver; LLVMFuzzerCustomMutator below then steers libFuzzer as well.
// A failing input is saved to ./fuzz-crash.bin (-artifact=PATH) and reruns when
// passed as a file argument.

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "http/multipart.h"

namespace {

using folian::MultipartLimits;
using folian::MultipartReader;
using folian::Result;

constexpr std::string_view kPrefix = "invalid multipart form: ";
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,-./:=? ";

[[noreturn]] void die(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "multipart_fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}
#define CHECK(cond, ...) \
  do {                   \
    if (!(cond)) die("check failed: " #cond, ##__VA_ARGS__); \
  } while (0)

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

enum Cfg : std::uint8_t {
  kStructured = 0x03,  // any of these: payload is a list of parts
  kSmall = 0x04,
  kPreamble = 0x08,
  kEpilogue = 0x10,
  kTruncate = 0x20,
  kForm = 0x40,
  kTinyReads = 0x80,  // the caller reads parts in 1..8 byte pieces
};

enum Kind : std::uint8_t {
  kFile = 0x01,
  kType = 0x02,
  kPadding = 0x04,
  kExtraHeader = 0x08,
  kEscaped = 0x10,
  kNoDisposition = 0x20,
  kOddCase = 0x40,
};

constexpr std::uint8_t kPartSeparator = 0xff;

struct Recipe {
  std::uint8_t cfg = 0;
  std::string boundary;
  std::uint64_t seed = 0;
  std::string payload;
  std::size_t headerSize = 0;  // bytes before the payload
};

Recipe decode(const std::uint8_t* data, std::size_t size) {
  Recipe r;
  std::size_t i = 0;
  auto byte = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
  r.cfg = byte();
  const std::size_t len = 1 + byte() % 70;
  for (std::size_t k = 0; k < len; ++k) r.boundary += kAlphabet[byte() % kAlphabet.size()];
  if (r.boundary.back() == ' ') r.boundary.back() = 'x';
  for (int k = 0; k < 8; ++k) r.seed = r.seed << 8 | byte();
  r.seed |= 1;  // xorshift must not start at 0
  r.headerSize = std::min(i, size);
  r.payload.assign(reinterpret_cast<const char*>(data) + r.headerSize, size - r.headerSize);
  return r;
}

struct Part {
  std::string name, filename, contentType, data;
  bool operator==(const Part&) const = default;
};

struct Outcome {
  std::vector<Part> parts;
  std::string error;  // empty on success
  bool operator==(const Outcome&) const = default;
};

// A well-formed body from the parts in the payload, and the parts it must give.
std::string buildBody(const Recipe& r, std::vector<Part>& want, bool& ambiguous) {
  const std::string delim = "\r\n--" + r.boundary;
  std::string body = (r.cfg & kPreamble) ? "preamble\r\n\r\n-x\r\n" : "";
  std::size_t start = 0;
  int index = 0;
  while (start <= r.payload.size()) {
    std::size_t stop = r.payload.find(static_cast<char>(kPartSeparator), start);
    if (stop == std::string::npos) stop = r.payload.size();
    const std::string segment = r.payload.substr(start, stop - start);
    start = stop + 1;
    const std::uint8_t kind = segment.empty() ? 0 : static_cast<std::uint8_t>(segment[0]);
    Part p;
    p.data = segment.empty() ? "" : segment.substr(1);
    if (p.data.find(delim) != std::string::npos) ambiguous = true;
    body += (index == 0 && !(r.cfg & kPreamble)) ? delim.substr(2) : delim;
    if (kind & kPadding) body += " \t ";
    body += "\r\n";
    if (!(kind & kNoDisposition)) {
      p.name = "p" + std::to_string(index);
      body += (kind & kOddCase) ? "content-DISPOSITION:form-data ;NAME=" + p.name
                                : "Content-Disposition: form-data; name=\"" + p.name + "\"";
      if (kind & kFile) {
        if (kind & kEscaped) {
          p.filename = "a\"b\\c.bin";
          body += "; filename=\"a\\\"b\\\\c.bin\"";
        } else {
          p.filename = "f" + std::to_string(index) + ".bin";
          body += "; filename=\"" + p.filename + "\"";
        }
      }
      body += "\r\n";
    }
    if (kind & kExtraHeader) body += "X-Extra:  value ; a=b\t\r\n";
    if (kind & kType) {
      p.contentType = "application/octet-stream";
      body += "Content-Type: " + p.contentType + "\r\n";
    }
    body += "\r\n" + p.data;
    want.push_back(std::move(p));
    ++index;
  }
  if (want.size() > MultipartLimits{}.maxParts) ambiguous = true;
  body += delim + "--";
  if (r.cfg & kEpilogue) body += "\r\nepilogue" + delim + "\r\n" + delim + "--\r\njunk";
  return body;
}

MultipartLimits limitsFor(const Recipe& r) {
  MultipartLimits l;
  if (r.cfg & kSmall) {
    l.maxParts = 6;
    l.maxHeaderBytes = 200;
    l.maxHeaderLines = 4;
    l.maxFieldBytes = 100;
    l.maxBodyBytes = 3000;
    l.bufferSize = 0;  // the smallest window the reader allows
  }
  return l;
}

// Reads in sizes drawn from rng; rng == nullptr serves everything at once.
folian::ByteSource sourceFor(const std::string& body, Rng* rng) {
  return [&body, rng, offset = std::size_t{0}](char* buffer, std::size_t size) mutable
         -> Result<std::size_t> {
    CHECK(size > 0);
    std::size_t n = size;
    if (rng) {
      const std::uint64_t v = rng->next();
      switch (v % 4) {
        case 0: n = 1; break;
        case 1: n = 1 + (v >> 8) % 8; break;
        case 2: n = 1 + (v >> 8) % 300; break;
        default: break;
      }
    }
    n = std::min({n, size, body.size() - offset});
    std::memcpy(buffer, body.data() + offset, n);
    offset += n;
    return n;
  };
}

void checkError(const folian::Error& e) {
  CHECK(e.message().compare(0, kPrefix.size(), kPrefix) == 0, e.message());
}

Outcome parse(const std::string& body, const MultipartLimits& limits, const std::string& boundary,
              Rng* rng, bool tinyReads = false) {
  MultipartReader reader(boundary, sourceFor(body, rng), limits);
  Outcome out;
  std::vector<char> buffer(4096);
  auto failed = [&](const folian::Error& e) {
    checkError(e);
    out.error = e.message();
    // Errors are final.
    auto again = reader.nextPart();
    CHECK(!again && again.error().message() == out.error);
    return out;
  };
  while (true) {
    CHECK(reader.bodyBytes() <= limits.maxBodyBytes + 1);
    auto next = reader.nextPart();
    if (!next) return failed(next.error());
    if (!*next) {
      CHECK(reader.bodyBytes() <= limits.maxBodyBytes);
      return out;
    }
    CHECK(out.parts.size() < limits.maxParts);
    const folian::PartHeader& h = **next;
    CHECK(h.name.size() + h.filename.size() <= 2 * limits.maxHeaderBytes);
    CHECK(h.headers.fields().size() <= limits.maxHeaderLines);
    Part p{h.name, h.filename, h.contentType, ""};
    while (true) {
      const std::size_t want =
          !rng ? buffer.size() : 1 + rng->next() % (tinyReads ? 8 : buffer.size());
      auto n = reader.readPartSome(buffer.data(), want);
      if (!n) return failed(n.error());
      CHECK(*n <= want);
      if (*n == 0) break;
      p.data.append(buffer.data(), *n);
      CHECK(h.isFile() || p.data.size() <= limits.maxFieldBytes);
    }
    CHECK(reader.partBytes() == p.data.size());
    out.parts.push_back(std::move(p));
  }
}

const std::string& spoolDir() {
  // Never destroyed, so the exit handler below can still use it.
  static const std::string* dir = [] {
    const char* tmp = getenv("TMPDIR");
    auto* path = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/multipart_fuzz_XXXXXX");
    if (!mkdtemp(path->data())) die("mkdtemp failed");
    return path;
  }();
  static const bool cleanup = atexit([] { rmdir(dir->c_str()); }) == 0;
  (void)cleanup;
  return *dir;
}

std::size_t spoolEntries() {
  DIR* d = opendir(spoolDir().c_str());
  if (!d) die("opendir failed");
  std::size_t n = 0;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  }
  closedir(d);
  return n;
}

std::string contents(const folian::FormFile& f) {
  auto src = f.open();
  std::string out;
  char buf[777];
  while (true) {
    auto n = src(buf, sizeof buf);
    CHECK(n.has_value());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// readFormLimited must agree with the part-by-part reading.
void checkForm(const std::string& body, const MultipartLimits& limits, const std::string& boundary,
               const Outcome& whole, bool comparable) {
  Rng rng{0x9e3779b97f4a7c15ull ^ body.size()};
  MultipartReader reader(boundary, sourceFor(body, &rng), limits);
  {
    auto form = folian::readFormLimited(reader, 64, spoolDir());
    if (!form) {
      checkError(form.error());
      const bool fieldsCap = form.error().message() == "invalid multipart form: form fields too large";
      CHECK(!comparable || fieldsCap || form.error().message() == whole.error, form.error().message());
    } else if (comparable) {
      CHECK(whole.error.empty(), whole.error);
      std::map<std::string, std::size_t> seenValues, seenFiles;
      std::size_t named = 0;
      for (const Part& p : whole.parts) {
        if (p.name.empty()) continue;
        ++named;
        if (p.filename.empty()) {
          const auto& list = form->values.at(p.name);
          CHECK(list.at(seenValues[p.name]++) == p.data);
        } else {
          const auto& f = form->files.at(p.name).at(seenFiles[p.name]++);
          CHECK(f.size == p.data.size() && f.header.filename == p.filename);
          CHECK(f.spooled() || f.size <= 64);
          CHECK(contents(f) == p.data);
        }
      }
      std::size_t total = 0;
      for (const auto& [k, v] : form->values) total += v.size();
      for (const auto& [k, v] : form->files) total += v.size();
      CHECK(total == named);
    }
  }
  CHECK(spoolEntries() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Recipe r = decode(data, size);
  const MultipartLimits limits = limitsFor(r);
  std::vector<Part> want;
  bool ambiguous = false;
  std::string body = r.payload;
  if (r.cfg & kStructured) {
    body = buildBody(r, want, ambiguous);
    if (r.cfg & kTruncate) body.resize(r.seed % (body.size() + 1));
  }

  const Outcome whole = parse(body, limits, r.boundary, nullptr);
  Rng rng{r.seed};
  const Outcome split = parse(body, limits, r.boundary, &rng, r.cfg & kTinyReads);
  // Past the body limit the two runs may stop at different faults.
  const bool comparable = body.size() <= limits.maxBodyBytes;
  if (comparable && !(whole == split)) die("whole and split reads differ:", whole.error + " / " + split.error);
  if ((r.cfg & kStructured) && !(r.cfg & (kTruncate | kSmall)) && !ambiguous) {
    CHECK(whole.error.empty(), whole.error);
    CHECK(whole.parts == want);
  }
  if (r.cfg & kForm) checkForm(body, limits, r.boundary, whole, comparable);
  return 0;
}

// Mutations that know the recipe: fresh well-formed bodies (kept raw or as
// part lists), tokens of the grammar and of this input's boundary.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
  Rng rng{(static_cast<std::uint64_t>(seed) << 32) ^ size ^ 0x2545f4914f6cdd1dull};
  rng.next();
  std::string in(reinterpret_cast<char*>(data), size);
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng.next() % n); };

  if (size < 12 || pick(8) == 0) {
    // A new recipe: header, then parts, sometimes expanded into a raw body.
    std::string out;
    out += static_cast<char>(rng.next());
    const std::size_t blen = pick(4) == 0 ? pick(256) : pick(12);
    out += static_cast<char>(blen);
    for (std::size_t k = 0; k < 1 + blen % 70; ++k) out += static_cast<char>(rng.next());
    for (int k = 0; k < 8; ++k) out += static_cast<char>(rng.next());
    const std::size_t parts = pick(5);
    for (std::size_t k = 0; k < parts; ++k) {
      if (k > 0) out += static_cast<char>(kPartSeparator);
      out += static_cast<char>(rng.next() & 0x7f);
      const std::size_t len = pick(4) == 0 ? pick(400) : pick(20);
      for (std::size_t j = 0; j < len; ++j) {
        out += pick(3) == 0 ? "\r\n-"[pick(3)] : static_cast<char>(rng.next() & 0x7f);
      }
    }
    Recipe r = decode(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
    if (pick(2) == 0 && (r.cfg & kStructured)) {
      std::vector<Part> ignored;
      bool ambiguous = false;
      const std::string body = buildBody(r, ignored, ambiguous);
      out[0] = static_cast<char>(r.cfg & ~kStructured);  // same config, raw body
      out.resize(r.headerSize);
      out += body;
    }
    in = std::move(out);
  }

  const Recipe r = decode(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
  const std::string tokens[] = {
      "\r\n", "\r", "\n", "--", "\r\n--" + r.boundary, "--" + r.boundary + "--", "\r\n--" + r.boundary + " \r\n",
      std::string(1, static_cast<char>(kPartSeparator)), "Content-Disposition: form-data; name=\"a\"\r\n",
      "; filename=\"x\"", "\"", "\\", ";", "=", ": ", "\r\n\r\n", " ", "\t",
      "\r\n--" + r.boundary.substr(0, r.boundary.size() / 2)};
  const std::size_t rounds = 1 + pick(4);
  for (std::size_t k = 0; k < rounds; ++k) {
    const std::size_t at = r.headerSize + pick(in.size() - std::min(in.size(), r.headerSize) + 1);
    switch (pick(7)) {
      case 0:  // flip a byte anywhere, header included
        if (!in.empty()) in[pick(in.size())] ^= static_cast<char>(1 << pick(8));
        break;
      case 1:
      case 2:
        in.insert(std::min(at, in.size()), tokens[pick(std::size(tokens))]);
        break;
      case 3:
        if (at < in.size()) in.erase(at, 1 + pick(std::min<std::size_t>(16, in.size() - at)));
        break;
      case 4:  // duplicate a slice
        if (at < in.size()) in.insert(at, in.substr(at, 1 + pick(64)));
        break;
      case 5: {  // a long run: padding, endless header lines, bodies past the limits
        const std::string unit = pick(2) ? tokens[pick(std::size(tokens))] : std::string(1, " \th"[pick(3)]);
        std::string run;
        for (std::size_t n = 1 + pick(600); n > 0; --n) run += unit;
        in.insert(std::min(at, in.size()), run);
        break;
      }
      default:
        if (!in.empty()) in[0] = static_cast<char>(rng.next());  // another config
        break;
    }
  }
  if (in.size() > maxSize) in.resize(maxSize);
  std::memcpy(data, in.data(), in.size());
  return in.size();
}
