/*
 * Builds the surroundings of the updater tests from external tools and a small server. The
 * minisign and openssl command lines write keys, signatures and certificates into a folder the
 * caller supplies, and the results come back as paths or file contents. HttpsServer then loads the
 * certificate and answers requests on a thread of its own from a route table that tests change
 * under a mutex. Its destructor stops that thread and joins it.
 */
#include "tests/platform/updater/update_test_support.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <span>
#include <sstream>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/model/cell_value.hpp"

namespace vennart::update_test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string
    // and holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vennart-update-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void run(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    // ASSERT_EQ returns from this function only, so the caller carries on after the failure is
    // recorded.
    ASSERT_EQ(rc, 0) << command;
}

std::string quote(const std::filesystem::path& p) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

Keys make_keys(const std::filesystem::path& dir, const std::string& name) {
    Keys k{dir / (name + ".pub"), dir / (name + ".key"), {}};
    // The -W option creates the secret key without a password, so that signing later needs no
    // prompt.
    run("minisign -G -W -p " + quote(k.pub) + " -s " + quote(k.sec));
    const std::string file = read_file(k.pub);
    k.config_pubkey =
        base64_encode(std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size()));
    return k;
}

// The signature goes next to the signed file with .minisig appended, so signing the same path
// again targets the same signature file. The -l option selects the legacy form.
std::string sign(const Keys& keys, const std::filesystem::path& file, bool legacy,
                 const std::string& trusted_comment) {
    const auto sig = std::filesystem::path(file.string() + ".minisig");
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + quote(keys.sec) + " -m " + quote(file) +
        " -x " + quote(sig) + " -t " + quote(trusted_comment));
    return read_file(sig);
}

Pki make_pki(const std::filesystem::path& dir) {
    Pki p{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const auto ca_key = dir / "ca.key";
    const auto csr = dir / "server.csr";
    const auto ext = dir / "server.ext";
    write_file(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    // The CA comes first, because its certificate and key sign the server's request in the last
    // step. The -nodes option leaves the keys unencrypted so they load without a passphrase.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
        "'/CN=Vennart Update Test CA' -addext basicConstraints=critical,CA:TRUE -addext "
        "keyUsage=critical,keyCertSign,cRLSign -keyout " +
        quote(ca_key) + " -out " + quote(p.ca_cert));
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout " +
        quote(p.server_key) + " -out " + quote(csr));
    run("openssl x509 -req -days 2 -in " + quote(csr) + " -CA " + quote(p.ca_cert) + " -CAkey " +
        quote(ca_key) + " -CAcreateserial -extfile " + quote(ext) + " -out " + quote(p.server_cert));
    return p;
}

struct HttpsServer::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::atomic<bool> stopping{false};
};

HttpsServer::HttpsServer(const Pki& pki) : impl_(std::make_unique<Impl>()) {
    impl_->tls.use_certificate_chain_file(pki.server_cert.string());
    impl_->tls.use_private_key_file(pki.server_key.string(), asio::ssl::context::pem);
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The real number
    // is known only after bind and is read back below.
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // Started last, once the acceptor is listening and the port is set, because the thread uses
    // this state at once.
    thread_ = std::thread([this] { run(); });
}

HttpsServer::~HttpsServer() {
    // Set before the wake-up connection, so that the loop sees it as soon as accept returns.
    impl_->stopping = true;
    // Wakes the blocking accept.
    boost::system::error_code ec;
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    thread_.join();
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::serve(const std::string& path, unsigned status, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[path] = {status, std::move(body)};
}

void HttpsServer::clear() {
    std::lock_guard lock(mutex_);
    routes_.clear();
}

// Handles one connection at a time with one request each. A failed handshake or read, such as a
// client that rejects the certificate, drops that connection and the loop goes on.
void HttpsServer::run() {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket(impl_->io);
        impl_->acceptor.accept(socket, ec);
        if (impl_->stopping) return;
        if (ec) continue;
        asio::ssl::stream<tcp::socket> stream(std::move(socket), impl_->tls);
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec) continue;
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> req;
        http::read(stream, buffer, req, ec);
        if (ec) continue;
        std::pair<unsigned, std::string> answer{404, "not found"};
        {
            // The route is copied under the lock and sent after its release, so a slow client does
            // not block serve() or clear().
            std::lock_guard lock(mutex_);
            if (auto it = routes_.find(std::string(req.target())); it != routes_.end()) answer = it->second;
        }
        http::response<http::string_body> res{static_cast<http::status>(answer.first), req.version()};
        res.body() = std::move(answer.second);
        res.keep_alive(false);
        // Sets Content-Length from the body, so it must come after the body is assigned.
        res.prepare_payload();
        http::write(stream, res, ec);
        // Sends close_notify without waiting for the client's.
        SSL_shutdown(stream.native_handle());
    }
}

}  // namespace vennart::update_test
