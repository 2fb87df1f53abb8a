/*
 * Parses a multipart/form-data body incrementally from a ByteSource through one fixed-size window,
 * holding no more of the body than that window at once. MultipartReader moves from Preamble
 * through Headers and Body for each part to Done: callers call nextPart for a part's headers, then
 * readPartSome until it returns 0, and nextPart drains whatever of the previous part went unread.
 * The first error is stored and returned by every later call. readFormLimited builds a whole Form
 * on top, keeping files in memory up to a budget and spilling the rest to unlinked temporary files
 * that FormFile::open replays.
 */
#include "http/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace folian {
namespace {

// Every error from this reader, wrapped source and spool errors included, starts with this text.
constexpr std::string_view kPrefix = "invalid multipart form: ";

Error formError(std::string_view reason) { return Error(fmt::format("{}{}", kPrefix, reason)); }

bool isTSpecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }

// Printable ASCII other than space and the special characters above.
bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !isTSpecial(c);
}

bool isBoundaryChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// A boundary is 1 to 70 allowed characters and may contain a space but not end with one.
bool isValidBoundary(std::string_view b) {
  return !b.empty() && b.size() <= 70 && b.back() != ' ' &&
         std::all_of(b.begin(), b.end(), isBoundaryChar);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only space and tab are trimmed; CR, LF and other whitespace stay.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A header value of the form `value; name=token; name="quoted"`, as in
// Content-Type and Content-Disposition. Parameter names are lower-cased.
struct ParamValue {
  std::string value;
  std::vector<std::pair<std::string, std::string>> params;

  // Exact comparison: callers pass names in lower case, as the parser stores them.
  const std::string* param(std::string_view name) const {
    for (const auto& [k, v] : params) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

// Splits at the first ';', lower-cases the leading value, then reads name=value pairs separated by
// ';'. Gives nullopt for an empty value, a name without '=', an unquoted value with non-token
// characters, an unterminated quote, text after a value other than ';', or a repeated name. For
// form-data; name="f"; filename=a.txt it gives "form-data" with name=f and filename=a.txt.
std::optional<ParamValue> parseParamValue(std::string_view s) {
  ParamValue out;
  const std::size_t semi = s.find(';');
  out.value = lower(trimSpace(s.substr(0, semi)));
  if (out.value.empty()) return std::nullopt;
  s = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
  while (true) {
    s = trimSpace(s);
    if (s.empty()) return out;
    if (s.front() == ';') {  // an empty parameter
      s.remove_prefix(1);
      continue;
    }
    std::size_t i = 0;
    while (i < s.size() && isTokenChar(s[i])) ++i;
    if (i == 0) return std::nullopt;
    std::string name = lower(s.substr(0, i));
    s = trimSpace(s.substr(i));
    if (s.empty() || s.front() != '=') return std::nullopt;
    s = trimSpace(s.substr(1));
    std::string value;
    if (!s.empty() && s.front() == '"') {
      std::size_t j = 1;
      bool closed = false;
      for (; j < s.size(); ++j) {
        const char c = s[j];
        if (c == '"') {
          closed = true;
          break;
        }
        // Only a special character is unescaped: Windows paths such as
        // C:\dir\a.webm arrive with bare backslashes.
        if (c == '\\' && j + 1 < s.size() && isTSpecial(s[j + 1])) {
          value += s[++j];
          continue;
        }
        value += c;
      }
      if (!closed) return std::nullopt;
      // Steps past the closing quote.
      s = s.substr(j + 1);
    } else {
      std::size_t j = 0;
      while (j < s.size() && isTokenChar(s[j])) ++j;
      if (j == 0) return std::nullopt;
      value = std::string(s.substr(0, j));
      s = s.substr(j);
    }
    s = trimSpace(s);
    if (!s.empty()) {
      if (s.front() != ';') return std::nullopt;
      s.remove_prefix(1);
    }
    if (out.param(name)) return std::nullopt;  // a repeated parameter is ambiguous
    out.params.emplace_back(std::move(name), std::move(value));
  }
}

}  // namespace

// The media type is compared after lower-casing, so "Multipart/Form-Data" passes, while the
// boundary keeps its case. A quoted empty boundary is reported as missing.
Result<std::string> multipartBoundary(std::string_view contentType) {
  if (trimSpace(contentType).empty()) return fail(formError("Content-Type is not multipart/form-data"));
  const auto parsed = parseParamValue(contentType);
  if (!parsed) return fail(formError("malformed Content-Type"));
  if (parsed->value != "multipart/form-data") {
    return fail(formError("Content-Type is not multipart/form-data"));
  }
  const std::string* boundary = parsed->param("boundary");
  if (!boundary || boundary->empty()) return fail(formError("missing boundary"));
  if (!isValidBoundary(*boundary)) return fail(formError("invalid boundary"));
  return *boundary;
}

MultipartReader::MultipartReader(std::string boundary, ByteSource source, MultipartLimits limits)
    : delim_("\r\n--" + boundary), source_(std::move(source)), limits_(limits) {
  // maxHeaderBytes + 1 lets an unterminated header run pass the limit inside the window, so
  // readHeaders reports "part headers too large" before fill runs out of room; delim_.size() + 256
  // leaves room for a delimiter and some padding.
  const std::size_t size =
      std::max({limits_.bufferSize, limits_.maxHeaderBytes + 1, delim_.size() + 256});
  window_.resize(size);
  // The first boundary may open the body without a line break before it.
  window_[0] = '\r';
  window_[1] = '\n';
  // The seeded CRLF is not counted in bodyBytes_, which counts only bytes from the source.
  end_ = 2;
  // The window is still set up; the stored error makes nextPart and readPartSome fail from their
  // first call.
  if (!isValidBoundary(boundary)) setError("invalid boundary");
}

Result<MultipartReader> MultipartReader::forRequest(const Request& request, ByteSource source,
                                                    MultipartLimits limits) {
  auto boundary = multipartBoundary(request.header("Content-Type"));
  if (!boundary) return fail(boundary.error());
  return MultipartReader(std::move(*boundary), std::move(source), limits);
}

// Storing the error makes it stick: nextPart and readPartSome return it on every later call.
Error MultipartReader::setError(std::string_view reason) {
  error_ = formError(reason);
  return *error_;
}

Status MultipartReader::fill() {
  // After end of input nothing more is read; callers test eof_ themselves.
  if (eof_) return {};
  // With nothing unconsumed the window restarts at offset 0; when shifting instead, cand_ counts
  // from scan_ and needs no change.
  if (pos_ == end_) {
    pos_ = scan_ = end_ = 0;
  } else if (end_ == window_.size()) {
    // Only a partial line or delimiter is left: moving it costs little and
    // happens once per window of new data.
    std::memmove(window_.data(), window_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    scan_ -= pos_;
    pos_ = 0;
  }
  std::size_t want = window_.size() - end_;
  // Happens only when unconsumed bytes fill the whole window, as with a delimiter followed by more
  // padding than fits.
  if (want == 0) return fail(setError("malformed boundary line"));
  // One byte past the limit tells a body that ends exactly there from a larger one.
  if (const std::uint64_t left = limits_.maxBodyBytes - bodyBytes_; left < want) {
    // With maxBodyBytes 100 and 95 bytes read, at most 6 are asked for: a sixth byte puts the
    // count at 101 and fails, while a body of exactly 100 ends with the source returning 0.
    want = static_cast<std::size_t>(left + 1);
  }
  auto n = source_(window_.data() + end_, want);
  if (!n) {
    error_ = wrapf("{}{}", kPrefix, n.error());
    return fail(*error_);
  }
  // A source claiming more bytes than it was asked for is refused.
  if (*n > want) return fail(setError("body source overran its buffer"));
  if (*n == 0) eof_ = true;
  end_ += *n;
  bodyBytes_ += *n;
  if (bodyBytes_ > limits_.maxBodyBytes) {
    return fail(setError("http: request body too large"));
  }
  return {};
}

// Decides whether the possible delimiter at scan_ is one. cand_ keeps the
// progress, so bytes arriving one at a time are each looked at once.
MultipartReader::Delim MultipartReader::classify() {
  // cand_ counts the bytes from scan_ already matched; bodyChunk calls this only after setting it
  // to at least 1 for the carriage return it found.
  const std::size_t d = delim_.size();
  const char* w = window_.data() + scan_;
  const std::size_t avail = end_ - scan_;
  while (cand_ < d) {
    if (cand_ >= avail) return Delim::NeedMore;
    // A mismatch anywhere means the carriage return at scan_ is ordinary content.
    if (w[cand_] != delim_[cand_]) return Delim::Not;
    ++cand_;
  }
  // Runs when the delimiter has just been matched in full; on a resumed call cand_ is already past
  // it.
  if (cand_ == d) {
    if (avail <= d) return Delim::NeedMore;
    const char c = w[d];
    // "--" after the boundary closes the body; a lone '-', or any character but blank, tab or CR,
    // means the text only began like the delimiter, as CR LF "--abc" does for boundary "ab".
    if (c == '-') {
      if (avail <= d + 1) return Delim::NeedMore;
      return w[d + 1] == '-' ? Delim::Final : Delim::Not;
    }
    if (c != ' ' && c != '\t' && c != '\r') return Delim::Not;
  }
  // Transport padding, then the line end.
  while (cand_ < avail) {
    const char c = w[cand_];
    if (c == ' ' || c == '\t') {
      ++cand_;
      continue;
    }
    if (c == '\r') {
      if (cand_ + 1 >= avail) return Delim::NeedMore;
      if (w[cand_ + 1] == '\n') {
        cand_ += 2;
        return Delim::Next;
      }
    }
    // Anything else after the padding, a CR without LF included, is refused once the boundary has
    // matched.
    return Delim::Malformed;
  }
  return Delim::NeedMore;
}

// The next run of body bytes (preamble or part) before the next delimiter, at
// most `max` long and consumed. Empty once the delimiter has been passed;
// the state then says what follows it.
Result<std::string_view> MultipartReader::bodyChunk(std::size_t max) {
  // max must be nonzero: with content waiting a zero max would give an empty view while the state
  // stays unchanged.
  while (true) {
    // Bytes between pos_ and scan_ are known not to start a delimiter and can go out at once.
    if (scan_ > pos_) {
      const std::size_t n = std::min(max, scan_ - pos_);
      std::string_view chunk(window_.data() + pos_, n);
      pos_ += n;
      return chunk;
    }
    if (cand_ == 0) {
      // Only a CR can begin the delimiter, so the search jumps to the next one; cand_ = 1 records
      // its match with delim_[0].
      const void* cr = std::memchr(window_.data() + scan_, '\r', end_ - scan_);
      if (cr) {
        scan_ = static_cast<std::size_t>(static_cast<const char*>(cr) - window_.data());
        cand_ = 1;
      } else {
        scan_ = end_;
      }
      if (scan_ > pos_) continue;
      // No CR and no content to hand out: read more.
      if (cand_ == 0) {
        if (eof_) return fail(setError("unexpected end of body"));
        if (auto st = fill(); !st) return fail(st.error());
        continue;
      }
    }
    switch (classify()) {
      case Delim::NeedMore:
        // Reaching end of input before the closing delimiter is an error, even inside the
        // preamble.
        if (eof_) return fail(setError("unexpected end of body"));
        if (auto st = fill(); !st) return fail(st.error());
        break;
      case Delim::Not:
        // The carriage return is content; look on after it.
        cand_ = 0;
        ++scan_;
        break;
      case Delim::Malformed:
        return fail(setError("malformed boundary line"));
      case Delim::Final:
        // Drops what is left in the window; nothing more is read from the source.
        pos_ = scan_ = end_;  // the epilogue is ignored
        cand_ = 0;
        state_ = State::Done;
        return std::string_view();
      case Delim::Next:
        // Steps over the delimiter, its padding and CRLF, so pos_ lands on the first header line.
        pos_ = scan_ = scan_ + cand_;
        cand_ = 0;
        state_ = State::Headers;
        return std::string_view();
    }
  }
}

Status MultipartReader::skipToDelimiter() {
  const State from = state_;
  // Drains until bodyChunk changes the state; a field drained here still counts against
  // maxFieldBytes, so an unread oversized field fails now.
  while (state_ == from) {
    auto chunk = bodyChunk(window_.size());
    if (!chunk) return fail(chunk.error());
    if (from == State::Body) {
      partBytes_ += chunk->size();
      if (!partIsFile_ && partBytes_ > limits_.maxFieldBytes) {
        return fail(setError(fmt::format("field {} too large", partName_)));
      }
    }
  }
  return {};
}

Result<std::optional<PartHeader>> MultipartReader::nextPart() {
  if (error_) return fail(*error_);
  if (state_ == State::Preamble || state_ == State::Body) {
    if (auto st = skipToDelimiter(); !st) return fail(st.error());
  }
  // Once Done, each later call also returns an empty optional.
  if (state_ == State::Done) return std::optional<PartHeader>();
  // maxParts parts are allowed and the next one fails; parts readFormLimited skips count as well.
  if (++parts_ > limits_.maxParts) return fail(setError("too many parts"));
  auto part = readHeaders();
  if (!part) return fail(part.error());
  state_ = State::Body;
  partBytes_ = 0;
  partIsFile_ = part->isFile();
  partName_ = part->name;
  return std::optional<PartHeader>(std::move(*part));
}

Result<PartHeader> MultipartReader::readHeaders() {
  PartHeader part;
  std::size_t blockBytes = 0;
  std::size_t lines = 0;
  // scan_ tracks how far the current line has been searched for its end.
  scan_ = pos_;
  while (true) {
    const void* lf = std::memchr(window_.data() + scan_, '\n', end_ - scan_);
    if (!lf) {
      scan_ = end_;
      // The partial line is checked before waiting for more, so an endless header line fails here
      // instead of filling the window.
      if (blockBytes + (end_ - pos_) > limits_.maxHeaderBytes) {
        return fail(setError("part headers too large"));
      }
      if (eof_) return fail(setError("unexpected end of body"));
      if (auto st = fill(); !st) return fail(st.error());
      continue;
    }
    const auto stop = static_cast<std::size_t>(static_cast<const char*>(lf) - window_.data());
    // Counts the line with its CRLF; the limit covers the whole block, the closing empty line
    // included.
    blockBytes += stop + 1 - pos_;
    if (blockBytes > limits_.maxHeaderBytes) return fail(setError("part headers too large"));
    // A line must end in CRLF; a bare LF is refused.
    if (stop == pos_ || window_[stop - 1] != '\r') {
      return fail(setError("malformed part header"));
    }
    // line points into the window; addHeaderLine copies it before any fill can move those bytes.
    const std::string_view line(window_.data() + pos_, stop - 1 - pos_);
    pos_ = scan_ = stop + 1;
    if (line.empty()) break;
    if (++lines > limits_.maxHeaderLines) return fail(setError("too many part header lines"));
    if (auto st = addHeaderLine(line, part); !st) return fail(st.error());
  }

  if (auto disposition = part.headers.get("Content-Disposition"); !disposition.empty()) {
    const auto parsed = parseParamValue(disposition);
    if (!parsed) return fail(setError("malformed Content-Disposition"));
    // The disposition type was lower-cased by the parser. The name comes only from a form-data
    // disposition, the filename from any.
    if (parsed->value == "form-data") {
      if (const std::string* name = parsed->param("name")) part.name = *name;
    }
    if (const std::string* filename = parsed->param("filename")) part.filename = *filename;
  }
  // Empty when the part has no Content-Type; of repeated headers the first value is used.
  part.contentType = std::string(part.headers.get("Content-Type"));
  return part;
}

Status MultipartReader::addHeaderLine(std::string_view line, PartHeader& part) {
  const std::size_t colon = line.find(':');
  // A colon is required and the name before it must be non-empty.
  if (colon == 0 || colon == std::string_view::npos) return fail(setError("malformed part header"));
  const std::string_view name = line.substr(0, colon);
  // Blanks are not token characters, so folded continuation lines and a blank before the colon are
  // refused.
  if (!std::all_of(name.begin(), name.end(), isTokenChar)) {
    return fail(setError("malformed part header"));
  }
  const std::string_view value = trimSpace(line.substr(colon + 1));
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters other than tab, and DEL, are refused; bytes above 0x7f pass.
    if ((u < 0x20 && c != '\t') || u == 0x7f) return fail(setError("malformed part header"));
  }
  part.headers.add(std::string(name), std::string(value));
  return {};
}

Result<std::size_t> MultipartReader::readPartSome(char* buffer, std::size_t size) {
  if (error_) return fail(*error_);
  // Gives 0 before the first part and once the part has ended; after an empty chunk the state is
  // Headers or Done and nextPart takes over.
  if (state_ != State::Body || size == 0) return std::size_t{0};
  auto chunk = bodyChunk(size);
  if (!chunk) return fail(chunk.error());
  partBytes_ += chunk->size();
  if (!partIsFile_ && partBytes_ > limits_.maxFieldBytes) {
    return fail(setError(fmt::format("field {} too large", partName_)));
  }
  if (!chunk->empty()) std::memcpy(buffer, chunk->data(), chunk->size());
  return chunk->size();
}

// ---- spooling and whole forms ----

Result<std::unique_ptr<SpoolFile>> SpoolFile::create(const std::string& dir) {
  // An empty dir means the system temporary directory, or /tmp when that lookup fails.
  std::string base = dir;
  if (base.empty()) {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec).string();
    if (ec) base = "/tmp";
  }
  std::string path = base + "/.folian-upload-XXXXXX";
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  ::unlink(path.c_str());
  // The name was unlinked on the line above, so the data is reachable only through the descriptor
  // and goes away when it is closed.
  return std::unique_ptr<SpoolFile>(new SpoolFile(fd));
}

SpoolFile::~SpoolFile() { ::close(fd_); }

Status SpoolFile::write(const char* data, std::size_t size) {
  // Loops because write may store fewer bytes than asked, and retries on EINTR.
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write spool file", errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::size_t> SpoolFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) const {
  while (true) {
    // pread leaves the file offset alone, so each reader keeps its own position; 0 means the end.
    const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(sysError("read spool file", errno));
  }
}

// Each call starts a new reader at offset 0, shared by copies of the returned function; the
// captured pointers keep the data alive after the FormFile is gone.
ByteSource FormFile::open() const {
  auto offset = std::make_shared<std::uint64_t>(0);
  if (spool_) {
    return [spool = spool_, offset](char* buffer, std::size_t size) -> Result<std::size_t> {
      auto n = spool->readAt(*offset, buffer, size);
      if (n) *offset += *n;
      return n;
    };
  }
  return [memory = memory_, offset](char* buffer, std::size_t size) -> Result<std::size_t> {
    // Clamped to what remains, so the source returns 0 at the end.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, memory->size() - *offset));
    if (n > 0) std::memcpy(buffer, memory->data() + *offset, n);
    *offset += n;
    return n;
  };
}

// The first value under the name; null when there is none.
const std::string* Form::value(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() || it->second.empty() ? nullptr : &it->second.front();
}

const FormFile* Form::file(const std::string& name) const {
  auto it = files.find(name);
  return it == files.end() || it->second.empty() ? nullptr : &it->second.front();
}

Result<Form> readFormLimited(MultipartReader& reader, std::uint64_t maxMemory,
                             const std::string& spoolDir) {
  Form form;
  // Only file parts kept in memory draw on maxMemory; field values are bounded by maxFieldBytes,
  // summed over all fields.
  std::uint64_t memoryLeft = maxMemory;
  std::uint64_t fieldBytes = 0;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    auto next = reader.nextPart();
    if (!next) return fail(next.error());
    if (!*next) return form;
    PartHeader& header = **next;
    // A part with no name is skipped; the next nextPart call drains its body.
    if (header.name.empty()) continue;

    if (!header.isFile()) {
      std::string value;
      while (true) {
        auto n = reader.readPartSome(buffer.data(), buffer.size());
        if (!n) return fail(n.error());
        if (*n == 0) break;
        fieldBytes += *n;
        // This total covers every field of the form, while the reader's own check covers one
        // field.
        if (fieldBytes > reader.limits().maxFieldBytes) return fail(formError("form fields too large"));
        value.append(buffer.data(), *n);
      }
      form.values[header.name].push_back(std::move(value));
      continue;
    }

    FormFile file;
    file.header = std::move(header);
    while (true) {
      auto n = reader.readPartSome(buffer.data(), buffer.size());
      if (!n) return fail(n.error());
      if (*n == 0) break;
      // Switches to a spool file when this chunk would push the in-memory file past what is left
      // of maxMemory; bytes already held are copied over first and the memory let go. With 10 MiB
      // in all and a 4 MiB file kept earlier, a second file spills once it would pass 6 MiB.
      if (!file.spool_ && file.memory_->size() + *n > memoryLeft) {
        auto spool = SpoolFile::create(spoolDir);
        if (!spool) return fail(wrapf("{}{}", kPrefix, spool.error()));
        file.spool_ = std::move(*spool);
        if (auto st = file.spool_->write(file.memory_->data(), file.memory_->size()); !st) {
          return fail(wrapf("{}{}", kPrefix, st.error()));
        }
        file.memory_ = std::make_shared<std::string>();
      }
      if (file.spool_) {
        if (auto st = file.spool_->write(buffer.data(), *n); !st) {
          return fail(wrapf("{}{}", kPrefix, st.error()));
        }
      } else {
        file.memory_->append(buffer.data(), *n);
      }
      file.size += *n;
    }
    // Spooled files take nothing from the memory budget.
    if (!file.spool_) memoryLeft -= file.size;
    // Copied because file is moved into the map on the next line.
    const std::string name = file.header.name;
    form.files[name].push_back(std::move(file));
  }
}

}  // namespace folian
