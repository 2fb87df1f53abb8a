#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace folian {

// An error value: a message, an optional wrapped cause and an optional sentinel
// identity. Errors are values; nothing is thrown across units.
//
// The message is the full text the user sees (a wrapping error's text already
// contains its cause's text, as with "audio write error: <cause>"). The cause
// is kept so that sentinels stay reachable through any depth of wrapping.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A sentinel: an error whose identity, not its text, is what callers test.
  static Error sentinel(std::string message) {
    Error e(std::move(message));
    e.identity_ = std::make_shared<const char>(0);
    return e;
  }

  // A new error with the given text that wraps `cause`.
  static Error wrap(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  const char* what() const { return message_.c_str(); }
  const Error* cause() const { return cause_.get(); }

  // True when this error, or any error it wraps, is `target` (by identity for
  // sentinels; errors without identity never match).
  bool is(const Error& target) const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.identity_ && a.identity_ == b.identity_;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const char> identity_;
};

inline bool isError(const Error& err, const Error& target) { return err.is(target); }

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// `return fail(err);` from a function returning Result<T> or Status.
inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// An error from formatted text, wrapping nothing.
template <class... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

namespace detail {
template <class T>
inline constexpr bool isErrorArg = std::is_same_v<std::remove_cvref_t<T>, Error>;

template <class First, class... Rest>
const Error& firstError(const First& first, const Rest&... rest) {
  if constexpr (isErrorArg<First>) {
    return first;
  } else {
    return firstError(rest...);
  }
}
}  // namespace detail

// An error from formatted text that wraps the first Error among the arguments,
// like Go's fmt.Errorf with %w: wrapf("audio write error: {}", err).
template <class... Args>
Error wrapf(fmt::format_string<Args...> format, Args&&... args) {
  static_assert((detail::isErrorArg<Args> || ...), "wrapf needs an Error argument to wrap");
  const Error& cause = detail::firstError(args...);
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  return Error::wrap(std::move(text), cause);
}

// The text of an errno value as Go prints it ("no such file or directory").
std::string errnoText(int errnum);

// An error for a failed system call on a path, worded as Go's *PathError:
// "open /x: no such file or directory".
Error pathError(std::string_view op, std::string_view path, int errnum);

// An error for a failed system call without a path: "listen: address already in use".
Error sysError(std::string_view op, int errnum);

}  // namespace folian

template <>
struct fmt::formatter<folian::Error> : fmt::formatter<std::string_view> {
  auto format(const folian::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
