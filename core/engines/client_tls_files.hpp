// The TLS files a server profile names, made ready for a client library that reads files by path: the
// trusted-root file checked to hold certificates only, and a PKCS#12 client identity turned into PEM.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"

namespace vennart {

// A PEM file of certificates only; a private key or anything unreadable in it is refused
// ("invalid PEM in ssl_root_cert_path: …").
Status check_root_cert_pem(const std::string& path);

// A client identity as the libraries read it: a private folder (0700) holding the certificate chain and
// the key (0600), the key encrypted under a random password kept only in memory, so no key lies on disk in
// the clear. Removed with the last holder.
struct ClientIdentityFiles {
    ClientIdentityFiles() = default;
    ClientIdentityFiles(const ClientIdentityFiles&) = delete;
    ClientIdentityFiles& operator=(const ClientIdentityFiles&) = delete;
    ~ClientIdentityFiles();
    std::string folder;
    std::string cert_path;
    std::string key_path;
    std::string key_password;
};

// Reads the PKCS#12 file with its passphrase (absent: the empty one) into a new private folder under the
// system's temporary folder whose name begins with `folder_prefix`. A wrong passphrase or a malformed
// file is refused ("invalid PKCS#12 client identity: …").
Result<std::shared_ptr<ClientIdentityFiles>> convert_client_identity(
    const std::string& path, const std::optional<std::string>& passphrase, std::string_view folder_prefix);

}  // namespace vennart
