/*
 * Asks an HTTPS endpoint for a JSON manifest, compares the release it lists with the running
 * version and, on request, replaces an executable with the signed build. Updater::build checks the
 * configuration once and freezes it in shared settings; the Update that check returns holds the
 * same settings, so it can install after the Updater is gone. Installing keeps a fixed order:
 * download to a temporary file, verify the signature over it, inflate into a second temporary
 * file, rename that over the target. Failures travel back as AppError values, and the temporary
 * files delete themselves.
 */
#include "platform/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "core/os/handles.hpp"

namespace vennart {
namespace {

constexpr std::size_t kManifestLimit = 1 << 20;
constexpr std::string_view kUserAgent = "Vennart-Updater";

std::unexpected<AppError> refuse(std::string text) {
    return fail(ErrorCode::Internal, std::move(text));
}

std::string errno_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// A file descriptor that is closed when its owner goes.
// A private (0600) file beside the target, deleted when its owner goes unless it was renamed away.
class TempFile {
  public:
    // mkstemp fills in the six X characters within the buffer itself, so the path is built from
    // pattern after the call. Callers pass the target's own directory, because the later rename
    // works only within one file system.
    static Result<TempFile> create(const std::filesystem::path& dir) {
        std::string pattern = (dir / ".vennart-update-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            return std::unexpected(io_failure(
                fmt::format("cannot create a temporary file in {}: {}", dir.string(), errno_text(errno))));
        }
        return TempFile(UniqueFd(fd), std::filesystem::path(pattern));
    }
    TempFile(TempFile&&) = default;
    TempFile& operator=(TempFile&&) = delete;
    // The path doubles as the flag: released empties it, and a file whose path is still set here
    // was not renamed into place, so it is unlinked. The early returns in install and
    // download_and_install rely on this for their cleanup.
    ~TempFile() {
        fd_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    int close() { return fd_.close(); }
    // The file now lives under another name; nothing is left to delete.
    void released() { path_.clear(); }

  private:
    TempFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::filesystem::path path_;
};

// Loops because write may take fewer bytes than asked: if it takes 60 of 100, data moves on by 60
// and size drops to 40. A size of 0 succeeds without a call. On false errno still holds the
// reason, so callers must read it first.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Settings every request shares. `errbuf` must outlive the transfer.
Status configure(CURL* curl, const UpdaterSettings& s, const std::string& url, char* errbuf) {
    // curl_easy_setopt is variadic, so a value must already have the type its option expects;
    // hence 1L and the casts to long.
    const auto set = [&](CURLoption opt, auto value) {
        return curl_easy_setopt(curl, opt, value) == CURLE_OK;
    };
    // libcurl copies the string options, so url need not outlive this call. NOSIGNAL keeps libcurl
    // from using signals for its timeouts, which a program with several threads needs. The time
    // limit here covers connecting only; each caller adds its own for the transfer.
    bool ok = set(CURLOPT_URL, url.c_str()) && set(CURLOPT_ERRORBUFFER, errbuf) &&
              set(CURLOPT_PROTOCOLS_STR, "https") && set(CURLOPT_REDIR_PROTOCOLS_STR, "https") &&
              set(CURLOPT_FOLLOWLOCATION, 1L) && set(CURLOPT_MAXREDIRS, 10L) && set(CURLOPT_NOSIGNAL, 1L) &&
              set(CURLOPT_USERAGENT, kUserAgent.data()) &&
              set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.timeout.count()));
    // The named file replaces the system store; the built-in CA folder would otherwise still apply.
    if (ok && s.ca_file) ok = set(CURLOPT_CAINFO, s.ca_file->c_str()) && set(CURLOPT_CAPATH, nullptr);
    if (!ok) return refuse("the HTTP client could not be configured");
    return {};
}

Status perform(CURL* curl, const char* errbuf, std::string_view what) {
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        return refuse(
            fmt::format("{} failed: {}", what, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
    }
    // libcurl counts a completed HTTP exchange as success, a 404 included, so the status needs its
    // own test. Redirects have been followed by now, so this belongs to the last answer.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return refuse(fmt::format("{} failed: the server answered HTTP {}", what, status));
    return {};
}

struct ManifestSink {
    std::string body;
    bool too_large = false;
};

std::size_t write_manifest(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<ManifestSink*>(user);
    const std::size_t n = size * count;
    // Tested before appending, so body stays within 1,048,576 bytes: with 1,048,000 held, a chunk
    // of 576 still fits and one of 577 is refused. Returning less than n makes libcurl end the
    // transfer with a write error.
    if (sink->body.size() + n > kManifestLimit) {
        sink->too_large = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

struct ArchiveSink {
    CURL* curl = nullptr;
    int fd = -1;
    // 0 means that no write failed. The reason is saved here because libcurl keeps working after
    // the callback and may change errno before download reads it.
    int write_errno = 0;
    const DownloadProgress* progress = nullptr;
};

std::size_t write_archive(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<ArchiveSink*>(user);
    const std::size_t n = size * count;
    if (!write_all(sink->fd, reinterpret_cast<const unsigned char*>(data), n)) {
        sink->write_errno = errno;
        return 0;
    }
    if (*sink->progress) {
        // libcurl also reports -1 when the server gave no length. The callback then gets an empty
        // total instead of the huge number the cast would make of it.
        curl_off_t length = -1;
        curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        (*sink->progress)(
            n, length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    }
    return n;
}

Result<std::string> fetch_manifest(const UpdaterSettings& s) {
    global_init();
    CurlPtr curl(curl_easy_init());
    if (!curl) return refuse("the HTTP client could not be started");
    char errbuf[CURL_ERROR_SIZE] = {};
    if (auto ok = configure(curl.get(), s, s.endpoint, errbuf); !ok) return std::unexpected(ok.error());
    SlistPtr headers(curl_slist_append(nullptr, "Accept: application/json"));
    ManifestSink sink;
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(s.timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_manifest);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    auto ok = perform(curl.get(), errbuf, "fetching the update manifest");
    // Looked at before ok: an oversized body makes perform fail as well, but with libcurl's
    // general write error, which would hide the cause.
    if (sink.too_large) return refuse("the update manifest is larger than 1 MiB");
    if (!ok) return std::unexpected(ok.error());
    return std::move(sink.body);
}

Status download(const UpdaterSettings& s, const std::string& url, int fd, const DownloadProgress& progress) {
    global_init();
    CurlPtr curl(curl_easy_init());
    if (!curl) return refuse("the HTTP client could not be started");
    char errbuf[CURL_ERROR_SIZE] = {};
    if (auto ok = configure(curl.get(), s, url, errbuf); !ok) return ok;
    // An archive may take long on a slow line; only a stalled transfer is given up.
    const long stall_seconds = std::max<long>(1, static_cast<long>(s.timeout.count() / 1000));
    ArchiveSink sink{curl.get(), fd, 0, &progress};
    // Gives up when the speed stays below 1 byte per second for stall_seconds. A limit of 30000 ms
    // gives 30; 500 ms divides down to 0, which is raised to 1 because 0 would switch the check
    // off.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, stall_seconds);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_archive);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    auto ok = perform(curl.get(), errbuf, "downloading the update");
    if (sink.write_errno != 0) {
        return std::unexpected(
            io_failure(fmt::format("cannot write the downloaded update: {}", errno_text(sink.write_errno))));
    }
    return ok;
}

// An absent or null member leaves `out` empty; false when the member is neither null nor text.
bool optional_text(const boost::json::object& o, std::string_view key, std::optional<std::string>& out) {
    const auto* v = o.if_contains(key);
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = std::string(v->get_string());
    return true;
}

Result<std::optional<Update>> read_manifest(std::string_view body,
                                            const std::shared_ptr<const UpdaterSettings>& settings) {
    boost::system::error_code ec;
    const boost::json::value doc = boost::json::parse(body, ec);
    if (ec) return refuse(fmt::format("the update manifest is not valid JSON: {}", ec.message()));
    const auto* root = doc.if_object();
    if (root == nullptr) return refuse("the update manifest is not a JSON object");

    const auto* version = root->if_contains("version");
    if (version == nullptr || !version->is_string()) return refuse("the update manifest has no version text");
    const std::string version_text(version->get_string());
    const auto release = parse_semver(version_text);
    if (!release) {
        return refuse(
            fmt::format("the update manifest's version {} is not a semantic version", version_text));
    }
    // An equal version is no update either: with 0.15.0 running, manifests for 0.15.0 and 0.14.9
    // both stop here. The rest is then not examined, so such a manifest may lack a build for this
    // platform.
    if (compare_semver(*release, settings->current) <= 0) return std::optional<Update>{};

    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    if (!optional_text(*root, "notes", notes)) return refuse("the update manifest's notes are not text");
    if (!optional_text(*root, "pub_date", pub_date)) {
        return refuse("the update manifest's pub_date is not text");
    }

    const std::string_view platform = current_platform();
    const auto* platforms = root->if_contains("platforms");
    const auto* entry = platforms != nullptr && platforms->is_object()
                            ? platforms->get_object().if_contains(platform)
                            : nullptr;
    if (entry == nullptr || !entry->is_object()) {
        return refuse(fmt::format("the update manifest lists no build for {}", platform));
    }
    const auto* url = entry->get_object().if_contains("url");
    const auto* signature = entry->get_object().if_contains("signature");
    if (url == nullptr || !url->is_string() || signature == nullptr || !signature->is_string()) {
        return refuse(fmt::format("the update manifest's build for {} lacks its url or signature", platform));
    }
    Update update;
    update.version = version_text;
    update.notes = notes.value_or("");
    update.pub_date = std::move(pub_date);
    update.download_url = std::string(url->get_string());
    update.signature = std::string(signature->get_string());
    update.settings = settings;
    return std::optional<Update>(std::move(update));
}

// Resolved once: after an install has replaced the file, the link of the running process names a
// deleted file.
Result<std::filesystem::path> running_executable() {
    // Set by the first call, once even when several threads arrive together, and kept for the life
    // of the process, a failure included.
    static const auto path = []() -> Result<std::filesystem::path> {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) {
            return std::unexpected(
                io_failure(fmt::format("cannot find the running executable: {}", ec.message())));
        }
        return p;
    }();
    return path;
}

// Inflates the gzip archive in `from` (read from its start) into `to`.
Status unpack(int from, int to) {
    // The download and the signature check used this descriptor before, and read continues from
    // wherever they left its offset.
    if (::lseek(from, 0, SEEK_SET) < 0) {
        return std::unexpected(
            io_failure(fmt::format("cannot read the downloaded update: {}", errno_text(errno))));
    }
    z_stream zs{};
    // 16 added to the window bits: gzip framing only, so a bare deflate or plain file is refused.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {
        return refuse("the archive could not be unpacked: zlib failed to start");
    }
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};
    std::vector<unsigned char> in(1 << 16);
    std::vector<unsigned char> out(1 << 16);
    bool done = false;
    for (;;) {
        const ssize_t n = ::read(from, in.data(), in.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(
                io_failure(fmt::format("cannot read the downloaded update: {}", errno_text(errno))));
        }
        if (n == 0) break;
        // Reached when the archive ended exactly with the previous chunk and another read still
        // brought bytes; the test after the inner loop covers extra bytes within one chunk.
        // Together they also refuse a second gzip member appended to the first.
        if (done) return refuse("the archive could not be unpacked: data follows the end of the archive");
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
        // A chunk can inflate to far more than the output buffer holds, so inflate is called with
        // an emptied buffer until the input is used up. Output that zlib still holds back then
        // comes with the next chunk. The gzip trailer is read after the last output, so nothing is
        // left behind at the end.
        while (zs.avail_in > 0 && !done) {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                return refuse(fmt::format("the archive could not be unpacked: {}",
                                          zs.msg != nullptr ? zs.msg : "not a gzip archive"));
            }
            if (!write_all(to, out.data(), out.size() - zs.avail_out)) {
                return std::unexpected(
                    io_failure(fmt::format("cannot write the new executable: {}", errno_text(errno))));
            }
            done = rc == Z_STREAM_END;
        }
        if (done && zs.avail_in > 0) {
            return refuse("the archive could not be unpacked: data follows the end of the archive");
        }
    }
    // The file ended before Z_STREAM_END, as an empty download does too. zlib reports that code
    // only after the checksum and length in the trailer have matched.
    if (!done) return refuse("the archive could not be unpacked: the archive is cut short");
    return {};
}

Status fsync_dir(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        return std::unexpected(
            io_failure(fmt::format("cannot flush {}: {}", dir.string(), errno_text(errno))));
    }
    return {};
}

// Expects an archive whose signature has been verified. A failure before the rename leaves the
// target untouched. A failure of the final directory flush is reported too, though the target is
// the new file by then.
Status install(const TempFile& archive, const std::filesystem::path& target,
               const std::filesystem::path& dir) {
    auto exe = TempFile::create(dir);
    if (!exe) return std::unexpected(exe.error());
    if (auto ok = unpack(archive.fd(), exe->fd()); !ok) return ok;
    // mkstemp made the file 0600, so the execute bits have to be added. Flushing and closing come
    // before the rename; otherwise a crash could leave the target's name on a file whose contents
    // never reached the disk. The chain stops at the first failing call, so errno belongs to that
    // one.
    if (::fchmod(exe->fd(), 0755) != 0 || ::fsync(exe->fd()) != 0 || exe->close() != 0) {
        return std::unexpected(
            io_failure(fmt::format("cannot write the new executable: {}", errno_text(errno))));
    }
    // Linux refuses to open a running program for writing but lets its name be replaced; the
    // running process keeps the old file until it ends.
    if (::rename(exe->path().c_str(), target.c_str()) != 0) {
        return std::unexpected(
            io_failure(fmt::format("cannot replace {}: {}", target.string(), errno_text(errno))));
    }
    exe->released();
    return fsync_dir(dir);
}

}  // namespace

std::string_view current_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
#error "no update platform name for this architecture"
#endif
}

Result<Updater> Updater::build(const UpdaterConfig& config) {
    if (config.endpoint.empty()) return refuse("no update endpoint is configured");
    if (!config.endpoint.starts_with("https://")) {
        return refuse("the update endpoint is not an HTTPS address");
    }
    if (config.pubkey.empty()) return refuse("no update public key is configured");
    auto key = minisign::decode_public_key(config.pubkey);
    if (!key) return std::unexpected(key.error());
    const auto current = parse_semver(config.current_version);
    if (!current) {
        return refuse(
            fmt::format("the current version {} is not a semantic version", config.current_version));
    }
    if (config.timeout.count() <= 0) return refuse("the update time limit is not positive");
    auto settings = std::make_shared<UpdaterSettings>();
    settings->endpoint = config.endpoint;
    settings->pubkey = *key;
    settings->current_version = config.current_version;
    settings->current = *current;
    settings->ca_file = config.ca_file;
    settings->timeout = config.timeout;
    settings->target = config.target;
    return Updater(std::move(settings));
}

Result<std::optional<Update>> Updater::check() const {
    auto body = fetch_manifest(*settings_);
    if (!body) return std::unexpected(body.error());
    return read_manifest(*body, settings_);
}

Status Update::download_and_install(const DownloadProgress& on_progress,
                                    const DownloadFinished& on_finished) const {
    if (!settings) return refuse("the update carries no updater settings");
    auto sig = minisign::parse_signature(signature);
    if (!sig) return refuse(fmt::format("the update's signature cannot be read: {}", sig.error().message));
    std::filesystem::path target;
    if (settings->target) {
        target = *settings->target;
    } else {
        auto running = running_executable();
        if (!running) return std::unexpected(running.error());
        target = *running;
    }
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";

    auto archive = TempFile::create(dir);
    if (!archive) return std::unexpected(archive.error());
    if (auto ok = download(*settings, download_url, archive->fd(), on_progress); !ok) return ok;
    // The signature covers the compressed bytes, so it is checked before unpack feeds any of them
    // to zlib. Download, check and unpacking share one descriptor, so they work on the same file
    // even if its name changes in between.
    if (auto ok = minisign::verify_fd(settings->pubkey, *sig, archive->fd()); !ok) {
        return fail(ErrorCode::Internal,
                    fmt::format("the update's signature does not verify: {}", ok.error().message));
    }
    if (auto ok = install(*archive, target, dir); !ok) return ok;
    // Called after the install has succeeded, not when the last byte arrived, and skipped on
    // failure. An empty function is allowed.
    if (on_finished) on_finished();
    return {};
}

}  // namespace vennart
