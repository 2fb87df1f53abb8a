#pragma once

// A streaming multipart/form-data reader. The body is pulled from a source
// through a fixed window, so a part of any size passes through in bounded
// memory; every malformed or oversized body ends in an error whose text starts
// with "invalid multipart form: ".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/http.h"

namespace folian {

// Fills up to `size` bytes of `buffer`; 0 at the end of the body.
// Exchange::readBodySome fits.
using ByteSource = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

struct MultipartLimits {
  std::uint64_t maxBodyBytes = std::uint64_t{2} << 30;  // the whole request body
  std::size_t maxParts = 1000;
  std::size_t maxHeaderBytes = 16 * 1024;  // one part's header block, blank line included
  std::size_t maxHeaderLines = 100;        // header fields of one part
  std::uint64_t maxFieldBytes = 32 << 20;  // one non-file part (no filename)
  std::size_t bufferSize = 64 * 1024;      // the read window
};

struct PartHeader {
  std::string name;         // Content-Disposition name ("" when absent or not form-data)
  std::string filename;     // Content-Disposition filename, as sent
  std::string contentType;  // the part's Content-Type header, as sent
  Headers headers;          // every header field of the part

  // A part with a non-empty filename carries a file; the rest are fields.
  bool isFile() const { return !filename.empty(); }
};

// The boundary of a "multipart/form-data; boundary=..." Content-Type.
Result<std::string> multipartBoundary(std::string_view contentType);

class MultipartReader {
 public:
  MultipartReader(std::string boundary, ByteSource source, MultipartLimits limits = {});

  // A reader for a request's body: checks the Content-Type and takes its boundary.
  static Result<MultipartReader> forRequest(const Request& request, ByteSource source,
                                            MultipartLimits limits = {});

  MultipartReader(MultipartReader&&) = default;
  MultipartReader& operator=(MultipartReader&&) = default;

  // Skips what is left of the current part and reads the next part's headers;
  // nullopt after the closing boundary. Errors are final: every later call
  // returns the same error.
  Result<std::optional<PartHeader>> nextPart();

  // Up to `size` bytes of the current part's body; 0 at its end (or for size 0).
  Result<std::size_t> readPartSome(char* buffer, std::size_t size);

  // Bytes of the current part's body handed out or skipped so far.
  std::uint64_t partBytes() const { return partBytes_; }
  // Bytes taken from the source so far.
  std::uint64_t bodyBytes() const { return bodyBytes_; }
  // The fixed size of the read window; memory use does not grow past it.
  std::size_t windowSize() const { return window_.size(); }
  const MultipartLimits& limits() const { return limits_; }

 private:
  enum class State { Preamble, Headers, Body, Done };
  enum class Delim { NeedMore, Not, Next, Final, Malformed };

  Error setError(std::string_view reason);
  Status fill();
  Delim classify();
  Result<std::string_view> bodyChunk(std::size_t max);
  Status skipToDelimiter();
  Result<PartHeader> readHeaders();
  Status addHeaderLine(std::string_view line, PartHeader& part);

  std::string delim_;  // "\r\n--" + boundary
  ByteSource source_;
  MultipartLimits limits_;
  std::vector<char> window_;
  std::size_t pos_ = 0;   // first unconsumed byte
  std::size_t end_ = 0;   // end of the data in the window
  std::size_t scan_ = 0;  // [pos_, scan_) holds no delimiter
  std::size_t cand_ = 0;  // bytes matched of a possible delimiter at scan_
  bool eof_ = false;
  State state_ = State::Preamble;
  std::optional<Error> error_;
  std::uint64_t bodyBytes_ = 0;
  std::uint64_t partBytes_ = 0;
  std::size_t parts_ = 0;
  bool partIsFile_ = false;
  std::string partName_;
};

// A temporary file for a large part, unlinked as soon as it is made: nothing is
// left behind on any way out, and the descriptor closes with the object.
class SpoolFile {
 public:
  static Result<std::unique_ptr<SpoolFile>> create(const std::string& dir);
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  Status write(const char* data, std::size_t size);
  Result<std::size_t> readAt(std::uint64_t offset, char* buffer, std::size_t size) const;

 private:
  explicit SpoolFile(int fd) : fd_(fd) {}
  int fd_;
};

struct Form;

// Reads a whole form: fields into strings (together at most the reader's
// maxFieldBytes), file parts into memory while they fit into `maxMemory` bytes
// in all, larger ones into spool files in `spoolDir` (the system's temporary
// directory when empty). Parts without a name are skipped.
Result<Form> readFormLimited(MultipartReader& reader, std::uint64_t maxMemory = 32 << 20,
                             const std::string& spoolDir = {});

class FormFile {
 public:
  PartHeader header;
  std::uint64_t size = 0;

  bool spooled() const { return spool_ != nullptr; }
  // A source over the whole content from its start; it keeps the content
  // alive, so it may outlive this object.
  ByteSource open() const;

 private:
  friend Result<Form> readFormLimited(MultipartReader&, std::uint64_t, const std::string&);
  std::shared_ptr<std::string> memory_ = std::make_shared<std::string>();
  std::shared_ptr<SpoolFile> spool_;
};

struct Form {
  std::map<std::string, std::vector<std::string>> values;
  std::map<std::string, std::vector<FormFile>> files;

  // The first value or file of that name, or nullptr.
  const std::string* value(const std::string& name) const;
  const FormFile* file(const std::string& name) const;
};

}  // namespace folian
