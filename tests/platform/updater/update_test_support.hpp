// Real keys, certificates and an HTTPS server on loopback for the updater tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vennart::update_test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Runs a shell command line; fails the calling test when it exits non-zero.
void run(const std::string& command);
std::string quote(const std::filesystem::path& p);
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

struct Keys {
    std::filesystem::path pub;
    std::filesystem::path sec;
    std::string config_pubkey;  // the public-key file as one Base64 text
};
Keys make_keys(const std::filesystem::path& dir, const std::string& name);

// Signs `file` with minisign and answers the signature file's text.
std::string sign(const Keys& keys, const std::filesystem::path& file, bool legacy,
                 const std::string& trusted_comment = "release build");

// A test CA and a server certificate for 127.0.0.1 signed by it.
struct Pki {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};
Pki make_pki(const std::filesystem::path& dir);

// Answers GET requests from a table of paths; anything else gets 404.
class HttpsServer {
  public:
    explicit HttpsServer(const Pki& pki);
    ~HttpsServer();
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const;
    void serve(const std::string& path, unsigned status, std::string body);
    void clear();

  private:
    struct Impl;
    void run();
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::pair<unsigned, std::string>> routes_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace vennart::update_test
