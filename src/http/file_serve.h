#pragma once

// Serving one file or one in-memory buffer the way browsers expect: content
// type, Last-Modified with conditional requests, a single byte range.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"

namespace folian {

// Content type for a file name by its extension ("" when unknown).
std::string contentTypeByExtension(std::string_view name);

// Content type from the first bytes: "text/plain; charset=utf-8" for text,
// "application/octet-stream" otherwise (and the few signatures worth knowing).
std::string sniffContentType(std::string_view head);

// Serves a file from disk: content type by extension or by sniffing,
// Last-Modified with If-Modified-Since (304), a single byte Range (206, 416
// when unsatisfiable), HEAD. `extra` headers are added to every answer.
// Answers 404 "404 page not found" when the file cannot be opened or is not
// a regular file.
void serveFile(Exchange& ex, const std::string& path, const Headers& extra = {});

// The same over a descriptor the caller has opened (inside a confined
// directory, say). Takes ownership of `fd`; `name` only picks the content type.
void serveOpenFile(Exchange& ex, int fd, std::string_view name, const Headers& extra = {});

// Serves bytes held in memory the same way (no Last-Modified when `modified`
// is empty).
void serveBytes(Exchange& ex, std::string_view name, std::string_view data,
                std::optional<std::time_t> modified, const Headers& extra = {});

}  // namespace folian
