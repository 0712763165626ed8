/*
 * Turns binary cell data into Base64 previews and back. CellValue::bytes cuts and encodes a value
 * but records its full length; decode_full_bytes compares that length with the bytes it decodes,
 * which is how a cut value is recognised. OpenSSL's block functions do the Base64 work, with
 * stricter input checks and padding removal around them.
 */
#include "core/model/cell_value.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace vennart {

std::string_view cell_kind_name(CellKind kind) {
    switch (kind) {
        case CellKind::Null: return "Null";
        case CellKind::Bool: return "Bool";
        case CellKind::Number: return "Number";
        case CellKind::Text: return "Text";
        case CellKind::Bytes: return "Bytes";
        case CellKind::Time: return "Time";
        case CellKind::Json: return "Json";
    }
    return "Null";
}

CellValue CellValue::bytes(std::span<const unsigned char> data) {
    // A 300-byte value keeps 256 bytes, which make 344 Base64 characters, and a `len` of 300.
    const auto kept = data.first(std::min(data.size(), kBytesPreviewLimit));
    return bytes_encoded(base64_encode(kept), data.size());
}

std::string base64_encode(std::span<const unsigned char> data) {
    // Four characters for each started group of three bytes: 4 bytes give 8. The closing NUL that
    // EVP_EncodeBlock adds lands on the string's own terminator.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    if (data.empty()) return out;
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool base64_decode(std::string_view text, std::vector<unsigned char>& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    if (text.empty()) return true;
    // EVP_DecodeBlock skips white space at the ends of its input, so the characters are checked
    // first. `=` may stand only last, or second to last when the last is `=` too.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool pad_ok = c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.back() == '=');
        if (!alnum && c != '+' && c != '/' && !pad_ok) return false;
    }
    out.resize(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives 3, and taking off 2 leaves the
    // single byte 0x41.
    std::size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return true;
}

Result<std::vector<unsigned char>> decode_full_bytes(const CellValue& cell) {
    std::vector<unsigned char> bytes;
    if (!base64_decode(cell.text, bytes)) return fail(ErrorCode::Syntax, "binary value is not valid base64");
    // Result cells keep only a preview of long binary values; writing one back would cut the stored value.
    if (bytes.size() != cell.len) {
        return fail(ErrorCode::Syntax,
                    fmt::format("binary value holds {} of its {} bytes (a preview) and cannot be written",
                                bytes.size(), cell.len));
    }
    return bytes;
}

}  // namespace vennart
