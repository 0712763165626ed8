/*
 * Packs files into a ZIP archive that replaces the target only when finished. Names and sizes are
 * checked first, then libzip builds the archive at the staged file's path, and the result is
 * synced and committed. An empty input list bypasses libzip and writes a fixed end record. The
 * input files must stay in place until zip_close, which is when libzip reads them.
 */
#include "core/export/zip_bundle.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/model/json_write.hpp"
#include "core/os/staged_file.hpp"

namespace vennart {

namespace {

constexpr std::uint64_t kMaxEntryBytes = 4294967295ULL;
// DOS dates pack years since 1980, month and day as year << 9 | month << 5 | day, so 0 << 9 | 1 <<
// 5 | 1 is 0x21.
constexpr zip_uint16_t kDosDate1980 = 0x0021;  // 1980-01-01
// ZIP keeps the Unix file mode in the upper 16 bits of the external attributes.
constexpr zip_uint32_t kRegularFile0644 = 0100644U << 16;

// Frees an archive without writing it, which is what each early return after zip_open needs.
struct DiscardArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveOwner = std::unique_ptr<zip_t, DiscardArchive>;

AppError zip_failure(std::string detail) {
    return io_failure(fmt::format("i/o error: {}", detail));
}

std::string entry_name(const std::filesystem::path& input) {
    const std::string name = input.filename().native();
    // Two inputs that both fall back to "export.bin" count as duplicates in write_zip_bundle.
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "export.bin";
    return name;
}

}  // namespace

Status write_zip_bundle(const std::filesystem::path& target,
                        const std::vector<std::filesystem::path>& inputs) {
    // The names and sizes are checked before anything is written.
    std::set<std::string> names;
    for (const auto& input : inputs) {
        if (!names.insert(entry_name(input)).second)
            return std::unexpected(io_failure("invalid Zip archive: Duplicate filename"));
        struct stat st {};
        if (::stat(input.c_str(), &st) != 0)
            return std::unexpected(io_failure(std::error_code(errno, std::system_category())));
        if (static_cast<std::uint64_t>(st.st_size) > kMaxEntryBytes)
            return std::unexpected(io_failure("Large file option has not been set"));
    }

    auto staged = StagedFile::create(target);
    if (!staged) return std::unexpected(std::move(staged.error()));
    if (inputs.empty()) {
        // libzip writes no file for an archive without entries: the archive is its end record alone.
        static constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};
        // The length is passed explicitly because the record is 22 bytes with zeros after the
        // signature; a C string would stop at the first zero.
        if (auto written = staged->write(std::string_view(kEmptyArchive, sizeof kEmptyArchive)); !written)
            return written;
        return staged->commit();
    }
    // libzip writes the archive itself, under the staged name.
    if (auto closed = staged->close(); !closed) return closed;

    int open_error = 0;
    ArchiveOwner archive(zip_open(staged->temp_path().c_str(), ZIP_TRUNCATE, &open_error));
    if (!archive) {
        // No archive handle exists to ask for the message, so the code is turned into text through
        // a temporary zip_error_t, and the text is copied before zip_error_fini releases it.
        zip_error_t error;
        zip_error_init_with_code(&error, open_error);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(zip_failure(std::move(text)));
    }
    for (const auto& input : inputs) {
        zip_source_t* source = zip_source_file(archive.get(), input.c_str(), 0, -1);
        if (source == nullptr) return std::unexpected(zip_failure(zip_strerror(archive.get())));
        const std::string name = entry_name(input);
        const zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes over the source only on success; after a failure it still belongs
            // to this function.
            zip_source_free(source);
            return std::unexpected(zip_failure(zip_strerror(archive.get())));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        // Without a set time libzip would store the file's modification time, and equal contents
        // would give different archives.
        if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_dostime(archive.get(), at, 0, kDosDate1980, 0) != 0 ||
            zip_file_set_external_attributes(archive.get(), at, 0, ZIP_OPSYS_UNIX, kRegularFile0644) != 0) {
            return std::unexpected(zip_failure(zip_strerror(archive.get())));
        }
    }
    // A failed zip_close leaves the handle valid, so its error can be read and the owner can still
    // discard it.
    if (zip_close(archive.get()) != 0) return std::unexpected(zip_failure(zip_strerror(archive.get())));
    // A successful zip_close has already freed the handle; keeping it in the owner would free it
    // twice.
    archive.release();
    if (auto synced = sync_file(staged->temp_path()); !synced) return synced;
    return staged->commit();
}

}  // namespace vennart
