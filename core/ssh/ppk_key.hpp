// PuTTY's private key files (format versions 2 and 3), read into OpenSSH's own private key form.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/profile/secrets.hpp"

namespace vennart {

// Whether the text is a PuTTY key file.
bool is_ppk_text(std::string_view text);

// The key of a PuTTY key file as an unencrypted "OPENSSH PRIVATE KEY" text, checked against the file's MAC.
// An encrypted file needs its passphrase (`nullptr` when none was given). RSA, Ed25519 and ECDSA keys.
// The failure text names what is wrong and never holds key material or the passphrase.
std::expected<SecretText, std::string> ppk_to_openssh(std::string_view text, const SecretText* passphrase);

}  // namespace vennart
