/*
 * Builds the error values the back end returns. Every builder ends in make_error, and the library
 * ones pass through the string overload of io_failure, the one place that sets `library_failure`;
 * with_hint later reads that flag.
 */
#include "core/model/app_error.hpp"

#include <fmt/format.h>

namespace vennart {

std::string_view error_code_name(ErrorCode code) {
    return wire::Enum<ErrorCode>::names[static_cast<std::size_t>(code)];
}

AppError make_error(ErrorCode code, std::string message) {
    return AppError{.code = code, .message = std::move(message), .engine_code = {}, .hint = {}};
}

AppError io_failure(const std::error_code& ec) { return io_failure(ec.message()); }

AppError io_failure(std::string text) {
    AppError e = make_error(ErrorCode::Internal, std::move(text));
    e.library_failure = true;
    return e;
}

AppError json_failure(std::string description, std::uint64_t line, std::uint64_t column) {
    if (line != 0) description = fmt::format("{} at line {} column {}", description, line, column);
    return io_failure(std::move(description));
}

AppError csv_failure(std::string text) { return io_failure(std::move(text)); }

AppError with_hint(AppError error, std::string_view hint) {
    if (!error.library_failure) error.hint = std::string(hint);
    return error;
}

}  // namespace vennart
