/*
 * Prepares TLS files for a client connection. One part checks that a root certificate file holds
 * certificates and no private key. The other unpacks a PKCS#12 identity into a certificate file
 * and an encrypted key file in a fresh temporary folder. The returned object owns that folder and
 * the key's password, so it has to stay alive for as long as the files are needed.
 */
#include "core/engines/client_tls_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace vennart {

namespace {

// Reports the oldest queued error and drops the rest, so that a later failure on this thread does
// not show leftovers from this one.
std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

Result<std::string> read_whole_file(const std::string& path, std::string_view label) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(ErrorCode::Connect,
                    fmt::format("failed to read {}: {}", label,
                                std::error_code(errno, std::system_category()).message()));
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

Status write_private_file(const std::string& path, BIO* source) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(source, &data);
    // O_EXCL makes an existing file an error instead of overwriting it, and mode 0600 limits
    // access to the owner from the moment the file exists.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(io_failure(std::error_code(errno, std::system_category())));
    const ssize_t written = ::write(fd, data, static_cast<std::size_t>(size));
    // Copied before close, which may change errno.
    const int saved = errno;
    ::close(fd);
    if (written != size) return std::unexpected(io_failure(std::error_code(saved, std::system_category())));
    return {};
}

}  // namespace

Status check_root_cert_pem(const std::string& path) {
    auto content = read_whole_file(path, "ssl_root_cert_path");
    if (!content) return std::unexpected(std::move(content.error()));
    BioPtr bio(BIO_new_mem_buf(content->data(), static_cast<int>(content->size())));
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    if (infos == nullptr) {
        return fail(ErrorCode::Connect,
                    fmt::format("invalid PEM in ssl_root_cert_path: {}", openssl_error_text()));
    }
    int certificates = 0;
    bool keys = false;
    // One file may hold several entries, so all are looked at before deciding: a bundle of two
    // certificates passes, while one certificate next to a private key fails.
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr) ++certificates;
        if (info->x_pkey != nullptr) keys = true;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    if (keys)
        return fail(ErrorCode::Connect, "invalid PEM in ssl_root_cert_path: the file holds a private key");
    // A file without any PEM block can give an empty list and no read error, so the count is
    // checked as well.
    if (certificates == 0) {
        return fail(ErrorCode::Connect, "invalid PEM in ssl_root_cert_path: no certificate found");
    }
    return {};
}

// Wipes the password before its memory is released, then deletes the folder with everything in it.
// An empty folder name means none was created. The error code overload keeps a failed removal from
// throwing out of the destructor.
ClientIdentityFiles::~ClientIdentityFiles() {
    OPENSSL_cleanse(key_password.data(), key_password.size());
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

Result<std::shared_ptr<ClientIdentityFiles>> convert_client_identity(
    const std::string& path, const std::optional<std::string>& passphrase, std::string_view folder_prefix) {
    auto content = read_whole_file(path, "ssl_client_identity_path");
    if (!content) return std::unexpected(std::move(content.error()));
    const auto invalid = [] {
        return fail(ErrorCode::Connect,
                    fmt::format("invalid PKCS#12 client identity: {}", openssl_error_text()));
    };
    BioPtr in(BIO_new_mem_buf(content->data(), static_cast<int>(content->size())));
    PKCS12* p12 = d2i_PKCS12_bio(in.get(), nullptr);
    if (p12 == nullptr) return invalid();
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    // A missing passphrase is tried as an empty one. On success the key, certificate and chain
    // belong to this function, and release frees them; the free functions accept null, so it also
    // works when some were not set.
    const int parsed = PKCS12_parse(p12, passphrase ? passphrase->c_str() : "", &key, &cert, &chain);
    PKCS12_free(p12);
    const auto release = [&] {
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(chain, X509_free);
    };
    if (parsed != 1 || key == nullptr || cert == nullptr) {
        release();
        return invalid();
    }

    // Created before the folder, so that each later early return destroys it and takes the folder
    // and any file already written along.
    auto files = std::make_shared<ClientIdentityFiles>();
    std::string folder =
        (std::filesystem::temp_directory_path() / fmt::format("{}XXXXXX", folder_prefix)).string();
    // Replaces the six X characters in place, so folder holds the real name only after this call.
    // That is why files->folder is set afterwards.
    if (::mkdtemp(folder.data()) == nullptr) {
        release();
        return std::unexpected(io_failure(std::error_code(errno, std::system_category())));
    }
    files->folder = folder;
    files->cert_path = folder + "/client.crt";
    files->key_path = folder + "/client.key";
    unsigned char random[24];
    RAND_bytes(random, sizeof random);
    // Two hex digits per byte turn 24 bytes into a password of 48 printable characters.
    for (unsigned char byte : random) files->key_password += fmt::format("{:02x}", byte);
    OPENSSL_cleanse(random, sizeof random);

    BioPtr cert_pem(BIO_new(BIO_s_mem()));
    // The client's own certificate goes first, followed by its chain. Without a chain sk_X509_num
    // gives -1 and the loop does not run.
    bool ok = PEM_write_bio_X509(cert_pem.get(), cert) == 1;
    for (int i = 0; ok && i < sk_X509_num(chain); ++i)
        ok = PEM_write_bio_X509(cert_pem.get(), sk_X509_value(chain, i)) == 1;
    BioPtr key_pem(BIO_new(BIO_s_mem()));
    // The key is written encrypted under the generated password, so whoever loads client.key also
    // needs key_password.
    ok = ok &&
         PEM_write_bio_PKCS8PrivateKey(key_pem.get(), key, EVP_aes_256_cbc(), files->key_password.data(),
                                       static_cast<int>(files->key_password.size()), nullptr, nullptr) == 1;
    // The PEM text now sits in the two memory BIOs, so the parsed objects can go before the
    // outcome is checked.
    release();
    if (!ok) return fail(ErrorCode::Connect, fmt::format("TLS setup failed: {}", openssl_error_text()));
    if (auto written = write_private_file(files->cert_path, cert_pem.get()); !written) {
        return std::unexpected(std::move(written.error()));
    }
    if (auto written = write_private_file(files->key_path, key_pem.get()); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return files;
}

}  // namespace vennart
