/*
 * Implements Go-style option parsing. FlagSet records each option's name, target pointer, usage
 * and default text; parse copies the arguments into rest_ and calls parseOne until it returns
 * false, and each call consumes one option, with its value, from the front. Integer values go
 * through parseGoInt, which strips the sign and passes the digits to parseUint0, and booleans go
 * through parseGoBool. printDefaults builds the sorted listing that defaultUsage heads, and
 * exitStatusFor turns the ParseOutcome left by parse into printed output and an exit status.
 */
#include "cli/flags.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gofmt.h"

namespace folian::cli {

namespace {

// Setting bit 0x20 ('x' - 'X') folds ASCII capitals to lower case; digits already carry that bit
// and are unchanged, while other bytes may map onto unrelated characters.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// strconv's underscoreOK: underscores only between digits, or between a base
// prefix and a digit.
bool underscoreOK(std::string_view s) {
  // saw holds the class of the last byte: '^' at the start, '0' for a digit or base prefix, '_'
  // for an underscore, '!' for anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    // The prefix counts as a digit, so "0x_1f" passes while "_1" and "1__2" fail.
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // A non-digit right after an underscore rejects the text; elsewhere it only resets saw.
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore, as in "12_", is rejected.
  return saw != '_';
}

enum class NumErr { kNone, kSyntax, kRange };

// strconv.ParseUint(s, 0, 64).
NumErr parseUint0(std::string_view s, uint64_t& out) {
  if (s.empty()) return NumErr::kSyntax;
  const std::string_view s0 = s;
  unsigned base = 10;
  // A leading 0 picks the base. 0b, 0o and 0x need at least one more byte; otherwise the 0 alone
  // means octal and is dropped. So "0" leaves no digits and yields 0, and "0x" is read as octal
  // and fails on the 'x'.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t maxVal = UINT64_MAX;
  // cutoff is the smallest n that overflows when multiplied by base. For base 10 it is
  // 1844674407370955162, so a 21-digit decimal stops here with out set to the maximum.
  const uint64_t cutoff = maxVal / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    // Underscores are skipped while digits are read and checked once at the end against the whole
    // original text s0, prefix included.
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return NumErr::kSyntax;
    }
    if (d >= base) return NumErr::kSyntax;
    if (n >= cutoff) {
      out = maxVal;
      return NumErr::kRange;
    }
    n *= base;
    uint64_t n1 = n + d;
    // Adding the digit can still wrap past the maximum even when n was below cutoff.
    if (n1 < n) {
      out = maxVal;
      return NumErr::kRange;
    }
    n = n1;
  }
  if (underscores && !underscoreOK(s0)) return NumErr::kSyntax;
  out = n;
  return NumErr::kNone;
}

std::string intText(int64_t v) { return fmt::format("{}", v); }

}  // namespace

Result<int64_t> parseGoInt(std::string_view s) {
  const Error parseErr("parse error");
  // Empty input fails before any sign is read; a bare sign leaves an empty string, which
  // parseUint0 rejects.
  if (s.empty()) return fail(parseErr);
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  uint64_t un = 0;
  NumErr e = parseUint0(s, un);
  if (e == NumErr::kSyntax) return fail(parseErr);
  // The magnitude may reach 2^63 only for a negative value: "9223372036854775808" is out of range
  // but "-9223372036854775808" is accepted.
  const uint64_t cutoff = uint64_t{1} << 63;
  if (e == NumErr::kRange || (!neg && un >= cutoff) || (neg && un > cutoff)) {
    return fail(Error("value out of range"));
  }
  if (neg) return static_cast<int64_t>(~un + 1);  // also right for -2^63
  return static_cast<int64_t>(un);
}

// Only these twelve exact spellings are accepted; mixed forms such as "tRUE" or "yes" give no
// value.
std::optional<bool> parseGoBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return std::nullopt;
}

void FlagSet::intFlag(std::string name, int64_t* target, std::string usage) {
  // The default text is taken from the target at registration, so the listing shows the value the
  // target held at this call.
  std::string def = intText(*target);
  flags_.push_back({std::move(name), target, std::move(usage), std::move(def)});
}

void FlagSet::boolFlag(std::string name, bool* target, std::string usage) {
  std::string def = *target ? "true" : "false";
  flags_.push_back({std::move(name), target, std::move(usage), std::move(def)});
}

void FlagSet::stringFlag(std::string name, std::string* target, std::string usage) {
  std::string def = *target;
  flags_.push_back({std::move(name), target, std::move(usage), std::move(def)});
}

// Linear search by exact name; when names repeat, the first registered flag wins.
const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

ParseOutcome FlagSet::parse(const std::vector<std::string>& args) {
  // rest_ starts as all the arguments and shrinks from the front as options are consumed, so
  // args() afterwards holds what followed them.
  rest_ = args;
  ParseOutcome outcome;
  while (parseOne(outcome)) {
  }
  return outcome;
}

bool FlagSet::parseOne(ParseOutcome& outcome) {
  if (rest_.empty()) return false;
  const std::string s = rest_.front();
  // A non-option argument or a lone "-" stops parsing and stays in rest_.
  if (s.size() < 2 || s[0] != '-') return false;
  size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the options and is consumed
      rest_.erase(rest_.begin());
      return false;
    }
  }
  std::string name = s.substr(minuses);
  // Names such as "---x" or "-=v" are rejected while still left in rest_.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    outcome = {ParseOutcome::kError, "bad flag syntax: " + s};
    return false;
  }
  // From here the option is consumed, even if it then proves unknown or malformed.
  rest_.erase(rest_.begin());

  bool hasValue = false;
  std::string value;
  // The search starts at 1 because name[0] is never '='. "-port=9000" splits into port and 9000,
  // and "-port=" gives an empty value that still counts as present.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }

  const Flag* flag = find(name);
  if (flag == nullptr) {
    // help and h act as built-in options only when no flag of that name was registered.
    if (name == "help" || name == "h") {
      outcome = {ParseOutcome::kHelp, ""};
    } else {
      outcome = {ParseOutcome::kError, "flag provided but not defined: -" + name};
    }
    return false;
  }

  if (bool* const* b = std::get_if<bool*>(&flag->target)) {
    // A switch never takes the next argument as its value.
    if (!hasValue) {
      **b = true;
      return true;
    }
    std::optional<bool> v = parseGoBool(value);
    if (!v) {
      outcome = {ParseOutcome::kError,
                 fmt::format("invalid boolean value {} for -{}: parse error", goQuote(value),
                             name)};
      return false;
    }
    **b = *v;
    return true;
  }

  // A non-switch without "=" takes the next argument whatever it looks like, so "-port -v" reads
  // "-v" as the port and fails with a parse error.
  if (!hasValue && !rest_.empty()) {
    hasValue = true;
    value = rest_.front();
    rest_.erase(rest_.begin());
  }
  if (!hasValue) {
    outcome = {ParseOutcome::kError, "flag needs an argument: -" + name};
    return false;
  }
  // Int targets are parsed; the only other non-switch target is a string, which takes the text as
  // it is.
  if (int64_t* const* i = std::get_if<int64_t*>(&flag->target)) {
    Result<int64_t> v = parseGoInt(value);
    if (!v) {
      outcome = {ParseOutcome::kError, fmt::format("invalid value {} for flag -{}: {}",
                                                   goQuote(value), name, v.error())};
      return false;
    }
    **i = *v;
  } else {
    *std::get<std::string*>(flag->target) = value;
  }
  return true;
}

std::string FlagSet::printDefaults() const {
  // Sorting pointers gives an alphabetical listing and leaves flags_ in registration order.
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string out;
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    std::string typeName;
    std::string usage = f->usage;
    // A back-quoted word in the usage names the value, as in Go.
    if (size_t open = usage.find('`'); open != std::string::npos) {
      if (size_t close = usage.find('`', open + 1); close != std::string::npos) {
        typeName = usage.substr(open + 1, close - open - 1);
        usage = usage.substr(0, open) + typeName + usage.substr(close + 1);
      }
    }
    if (typeName.empty()) {
      // Without such a word, ints show "int", strings show "string" and switches show no type.
      if (std::holds_alternative<int64_t*>(f->target)) typeName = "int";
      if (std::holds_alternative<std::string*>(f->target)) typeName = "string";
    }
    if (!typeName.empty()) line += " " + typeName;
    // Only a one-character name with no type name ("  -p", four bytes) keeps the usage on the same
    // line after a tab; a longer one puts it on an indented next line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    // A default equal to its type's zero value is left out. The test compares the saved text, so a
    // string default counts as zero only when it is empty.
    const bool isZero = std::visit(
        [&](auto* target) {
          using T = std::remove_pointer_t<decltype(target)>;
          if constexpr (std::is_same_v<T, int64_t>) return f->defValue == "0";
          if constexpr (std::is_same_v<T, bool>) return f->defValue == "false";
          if constexpr (std::is_same_v<T, std::string>) return f->defValue.empty();
        },
        f->target);
    if (!isZero) {
      // String defaults are quoted in Go syntax; ints and bools are printed bare.
      if (std::holds_alternative<std::string*>(f->target)) {
        line += " (default " + goQuote(f->defValue) + ")";
      } else {
        line += " (default " + f->defValue + ")";
      }
    }
    out += line + "\n";
  }
  return out;
}

std::string FlagSet::defaultUsage() const {
  // An empty set name gives a bare "Usage:" heading.
  std::string head = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  return head + printDefaults();
}

std::optional<int> exitStatusFor(const ParseOutcome& outcome, std::string_view usage,
                                 std::FILE* err) {
  // kOk lets the program continue with no output. Help writes the usage alone and gives 0; an
  // error writes the message, a newline and the usage, and gives 2.
  switch (outcome.kind) {
    case ParseOutcome::kOk:
      return std::nullopt;
    case ParseOutcome::kHelp:
      std::fwrite(usage.data(), 1, usage.size(), err);
      std::fflush(err);
      return 0;
    case ParseOutcome::kError:
      fmt::print(err, "{}\n{}", outcome.message, usage);
      std::fflush(err);
      return 2;
  }
  // Reached only for a value outside the three kinds.
  return std::nullopt;
}

}  // namespace folian::cli
