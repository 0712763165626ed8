// A file the user asked for, written first under a temporary name beside its target and moved over the
// target in one rename only once it is complete and on disk. Until then the target is untouched; a staged
// file that is not committed is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"
#include "core/os/handles.hpp"

namespace vennart {

// ".{name}.{8 random hex digits}.qorvex-tmp" in the target's folder ("export" for a target without a file
// name). Only a name: nothing is created.
std::filesystem::path export_temp_path(const std::filesystem::path& target);

// Creates a folder under a fresh `export_temp_path` name (never an existing one) and answers its path.
Result<std::filesystem::path> make_staging_folder(const std::filesystem::path& target);

// Creates the folder's missing ancestors; a path without a parent part needs none.
Status create_parent_folders(const std::filesystem::path& target);

// Flushes a file written by another writer to disk.
Status sync_file(const std::filesystem::path& file);

// Flushes the folder's entries (a rename inside it) to disk.
Status sync_folder(const std::filesystem::path& folder);

class StagedFile {
  public:
    // Creates the temporary file (mode 0666 before the umask) under a name no file has yet.
    static Result<StagedFile> create(std::filesystem::path target);

    StagedFile(StagedFile&&) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~StagedFile();

    // Buffered; a failure is the operating system's.
    Status write(std::string_view bytes);
    // Bytes handed to `write` so far.
    std::uint64_t size() const { return written_; }
    const std::filesystem::path& temp_path() const { return temp_; }
    const std::filesystem::path& target() const { return target_; }

    // Writes out the buffer, synchronises the file, closes it and leaves it in place under its temporary
    // name, for a writer that reads it back (the ZIP bundle's staged tables). The file stays this object's
    // to remove.
    Status close();
    // Closes as above, then moves the file over the target and synchronises the folder.
    Status commit();

  private:
    StagedFile(std::filesystem::path target, std::filesystem::path temp, UniqueFd fd);
    Status flush();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    UniqueFd fd_;
    std::string buffer_;
    std::uint64_t written_ = 0;
    bool closed_ = false;
    bool committed_ = false;
};

}  // namespace vennart
