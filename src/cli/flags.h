#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace folian::cli {

// How a parse ended. Parsing itself never prints or exits, so that callers can
// be tested; exitStatusFor turns an outcome into output and a status the way
// Go's flag.ExitOnError does.
struct ParseOutcome {
  enum Kind { kOk, kHelp, kError };
  Kind kind = kOk;
  std::string message;  // for kError: "flag provided but not defined: -x"
};

// Option parsing with the rules of Go's flag package: one or two leading
// dashes, "-name=value" or "-name value" (never for switches), parsing stops at
// the first non-option argument, a lone "-", or after "--".
class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Each target holds the default value and receives the parsed one; it must
  // outlive the parse.
  void intFlag(std::string name, int64_t* target, std::string usage);
  void boolFlag(std::string name, bool* target, std::string usage);
  void stringFlag(std::string name, std::string* target, std::string usage);

  ParseOutcome parse(const std::vector<std::string>& args);

  // The arguments left after the options.
  const std::vector<std::string>& args() const { return rest_; }

  // Go's default usage: "Usage of NAME:" and the option listing.
  std::string defaultUsage() const;
  // Go's PrintDefaults text, options sorted by name.
  std::string printDefaults() const;

 private:
  using Target = std::variant<int64_t*, bool*, std::string*>;
  struct Flag {
    std::string name;
    Target target;
    std::string usage;
    std::string defValue;
  };

  const Flag* find(std::string_view name) const;
  // One option from rest_; false when parsing stops (outcome tells why).
  bool parseOne(ParseOutcome& outcome);

  std::string name_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

// When parsing ended the command, writes what Go's ExitOnError writes to `err`
// (the message, then `usage`) and gives the exit status: 0 for a help request,
// 2 for a rejected option. `usage` is written as it is.
std::optional<int> exitStatusFor(const ParseOutcome& outcome, std::string_view usage,
                                 std::FILE* err = stderr);

// strconv.ParseInt(s, 0, 64): sign, base prefixes 0x/0o/0b/0, underscores
// between digits. Errors read "parse error" or "value out of range", as the
// flag package reports them.
Result<int64_t> parseGoInt(std::string_view s);

// strconv.ParseBool.
std::optional<bool> parseGoBool(std::string_view s);

}  // namespace folian::cli
