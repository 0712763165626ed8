// The failure value of every back-end operation and the error object of the IPC boundary.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace boost::json {
class value;
}

namespace vennart {

class JsonWriter;

namespace wire {
class TypeScript;
template <class T>
struct Type;
template <class E>
struct Enum;
}  // namespace wire

// The stored number of each code is its position here.
enum class ErrorCode : std::uint8_t {
    Connect,
    Auth,
    Timeout,
    Cancelled,
    Syntax,
    Permission,
    Engine,
    Internal
};

template <>
struct wire::Enum<ErrorCode> {
    static constexpr std::string_view name = "AppErrorCode";
    static constexpr std::array<std::string_view, 8> names = {"Connect", "Auth",       "Timeout", "Cancelled",
                                                              "Syntax",  "Permission", "Engine",  "Internal"};
};

std::string_view error_code_name(ErrorCode code);

struct AppError {
    ErrorCode code = ErrorCode::Internal;
    std::string message;
    std::optional<std::string> engine_code;
    std::optional<std::string> hint;
    // True for a failure of a library that is not a database (I/O, JSON, CSV): such a value passes upward
    // as `Internal` with the library's text and takes no hint. Never written to JSON.
    bool library_failure = false;

    bool operator==(const AppError&) const = default;
};

template <class T>
using Result = std::expected<T, AppError>;

using Status = Result<void>;

// Builders for the system's own failures.
AppError make_error(ErrorCode code, std::string message);
inline std::unexpected<AppError> fail(ErrorCode code, std::string message) {
    return std::unexpected(make_error(code, std::move(message)));
}

// Library failures: `Internal` with the library's text.
AppError io_failure(const std::error_code& ec);
AppError io_failure(std::string text);
// A JSON reader failure; a line of 0 means no position is known.
AppError json_failure(std::string description, std::uint64_t line = 0, std::uint64_t column = 0);
AppError csv_failure(std::string text);

// Sets the hint of a classified failure (an earlier hint is dropped); library failures pass unchanged.
AppError with_hint(AppError error, std::string_view hint);

// The rejection object of a failed IPC command: the four keys in sorted order (code, engine_code, hint,
// message), an absent engine code or hint as null.
boost::json::value app_error_to_json(AppError error);
// The error inside a larger record (a finished job's `error`): the keys in field order (code, message,
// engine_code, hint), an absent engine code or hint as null.
template <>
struct wire::Type<AppError> {
    static std::string ts(TypeScript& t);
    static void write(JsonWriter& w, const AppError& error);
};

}  // namespace vennart
