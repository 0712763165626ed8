/*
 * Makes a random token as hexadecimal text and checks a presented one against it.
 */
#include "platform/session_token.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "core/text/hex.hpp"

namespace vennart {

Result<std::string> make_session_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        char text[256] = {};
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return fail(ErrorCode::Internal, std::string("random source failed: ") + text);
    }
    std::string token = hex_lower(bytes);
    // The raw bytes are as secret as the token; OPENSSL_cleanse is used because a plain memset
    // before return may be optimised away.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return token;
}

bool token_matches(std::string_view expected, std::string_view given) {
    // The length is public (always 64); only the content must not leak through timing.
    if (expected.empty() || expected.size() != given.size()) return false;
    // Equal lengths are established by now, so neither view is read past its end.
    return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace vennart
