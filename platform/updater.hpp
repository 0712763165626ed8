// The updater: fetches the release manifest, tells whether it lists a newer version, and downloads,
// verifies and installs that version's archive over the executable.
//
// The manifest (JSON, served over HTTPS at the configured endpoint):
//   {
//     "version": "0.16.0",                       semantic version of the release (required)
//     "notes": "…",                              release notes (optional, may be null)
//     "pub_date": "2025-01-31T12:00:00Z",        RFC 3339 publication time (optional, may be null)
//     "platforms": {                             one entry per build (required when the version is newer)
//       "linux-x86_64":  {"url": "https://…/vennart-0.16.0-linux-x86_64.gz", "signature": "…"},
//       "linux-aarch64": {"url": "https://…", "signature": "…"}
//     }
//   }
// `signature` is the text of the minisign signature file (.minisig) of the archive. The archive is the
// new executable compressed with gzip; its signature covers the compressed bytes as downloaded.
//
// Only HTTPS is spoken, redirects included. Server certificates are checked against the system's CA
// store unless the configuration names a CA file; the standard proxy variables apply.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"
#include "platform/minisign.hpp"
#include "platform/semver.hpp"

namespace vennart {

struct UpdaterConfig {
    // HTTPS address of the manifest.
    std::string endpoint;
    // The minisign public-key file as one Base64 text.
    std::string pubkey;
    // The version of this build; a release must rank above it to count as an update.
    std::string current_version;
    // Trusted certificates in place of the system's store.
    std::optional<std::filesystem::path> ca_file;
    // Limit of the manifest fetch, and of connecting and of a stalled transfer for the archive.
    std::chrono::milliseconds timeout{30000};
    // The executable to replace; the running one when absent.
    std::optional<std::filesystem::path> target;
};

// The manifest key of this build's platform ("linux-x86_64", "linux-aarch64").
std::string_view current_platform();

// What an updater was built from, checked; shared by the updater and the updates it finds.
struct UpdaterSettings {
    std::string endpoint;
    minisign::PublicKey pubkey;
    std::string current_version;
    SemVer current;
    std::optional<std::filesystem::path> ca_file;
    std::chrono::milliseconds timeout{};
    std::optional<std::filesystem::path> target;
};

// Bytes of the archive received in this chunk, and its full length when the server told it.
using DownloadProgress = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using DownloadFinished = std::function<void()>;

// A newer release found by a check.
struct Update {
    std::string version;
    std::string notes;
    std::optional<std::string> pub_date;
    std::string download_url;
    std::string signature;
    std::shared_ptr<const UpdaterSettings> settings;

    // Downloads the archive to a private file beside the target, verifies its signature and only then
    // unpacks it and renames it over the target. A failed check deletes the download; the target is
    // either the old or the new executable, never a partial one. Blocks for the whole transfer.
    Status download_and_install(const DownloadProgress& on_progress = {},
                                const DownloadFinished& on_finished = {}) const;
};

class Updater {
  public:
    // Fails when the endpoint is not an HTTPS address, the key is not a minisign public key or the
    // current version is not a semantic version.
    static Result<Updater> build(const UpdaterConfig& config);

    // Fetches the manifest; answers the release when its version ranks above the current one.
    // Blocks for the network round trip.
    Result<std::optional<Update>> check() const;

  private:
    explicit Updater(std::shared_ptr<const UpdaterSettings> settings) : settings_(std::move(settings)) {}
    std::shared_ptr<const UpdaterSettings> settings_;
};

}  // namespace vennart
