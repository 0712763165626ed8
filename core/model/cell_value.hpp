// One cell of a result row, one bind, filter or key value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/app_error.hpp"

namespace vennart {

// The kind's number is its position here.
enum class CellKind : std::uint8_t { Null, Bool, Number, Text, Bytes, Time, Json };

// A compact tagged value: `text` holds the value of Number, Text, Time and Json and the Base64 of Bytes;
// `flag` the value of Bool; `len` the full length in bytes of Bytes.
struct CellValue {
    CellKind kind = CellKind::Null;
    bool flag = false;
    std::uint64_t len = 0;
    std::string text;

    static CellValue null() { return {}; }
    static CellValue boolean(bool v) { return {CellKind::Bool, v, 0, {}}; }
    static CellValue number(std::string v) { return {CellKind::Number, false, 0, std::move(v)}; }
    static CellValue make_text(std::string v) { return {CellKind::Text, false, 0, std::move(v)}; }
    static CellValue time(std::string v) { return {CellKind::Time, false, 0, std::move(v)}; }
    static CellValue json(std::string v) { return {CellKind::Json, false, 0, std::move(v)}; }
    // Keeps at most the first 256 bytes, Base64-encoded, and the full length.
    static CellValue bytes(std::span<const unsigned char> data);
    static CellValue bytes_encoded(std::string base64, std::uint64_t full_len) {
        return {CellKind::Bytes, false, full_len, std::move(base64)};
    }

    bool is_null() const { return kind == CellKind::Null; }
    bool operator==(const CellValue&) const = default;
};

using Row = std::vector<CellValue>;

inline constexpr std::size_t kBytesPreviewLimit = 256;

std::string_view cell_kind_name(CellKind kind);


// Standard Base64 with padding.
std::string base64_encode(std::span<const unsigned char> data);
// Decodes standard padded Base64; false on any malformed input.
bool base64_decode(std::string_view text, std::vector<unsigned char>& out);

// The bytes of a binary value, refused (`Syntax`) when its Base64 does not decode or it is only a preview,
// so that a cut value is never written back.
Result<std::vector<unsigned char>> decode_full_bytes(const CellValue& cell);

}  // namespace vennart
