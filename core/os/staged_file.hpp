// A file the user asked for, written first under a temporary name beside its target and moved over the
// target in one rename only once it is complete and on disk. Until then the target is untouched; a staged
// file that is not committed is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/app_error.hpp"
#include "core/os/handles.hpp"

namespace vennart {

// ".{name}.{8 random hex digits}.qorvex-tmp" in the target's folder ("export" for a target without a file
// name). Only a name: nothing is created.
std::filesystem::path export_temp_path(const std::filesystem::path& target);

// Staged files and folders are noted in a folder of the data folder while they exist: a process that is
// killed leaves its notes, and the next start removes what they name. Set once at start-up; until then,
// nothing is noted.
void set_staging_notes_folder(std::filesystem::path folder);

// Removes the staged files and folders that the notes of processes no longer running name, and those
// notes. Only names the stagers write are removed (".{name}.{tag}.qorvex-tmp", ".{name}.{tag}.tmp");
// answers how many were removed.
std::size_t remove_staging_leftovers();

// The note of one staged file or folder, removed with this object. Never fails: a note that cannot be
// written only means a leftover that the next start does not find.
class StagingNote {
  public:
    StagingNote() = default;
    explicit StagingNote(const std::filesystem::path& staged);
    StagingNote(StagingNote&& other) noexcept : note_(std::exchange(other.note_, {})) {}
    StagingNote& operator=(StagingNote&&) = delete;
    StagingNote(const StagingNote&) = delete;
    StagingNote& operator=(const StagingNote&) = delete;
    ~StagingNote();

  private:
    std::filesystem::path note_;
};

// A folder under a fresh `export_temp_path` name (never an existing one), removed with everything in it
// when this object ends.
class StagingFolder {
  public:
    static Result<StagingFolder> create(const std::filesystem::path& target);
    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder();

    const std::filesystem::path& path() const { return path_; }

  private:
    StagingFolder(std::filesystem::path path, StagingNote note)
        : path_(std::move(path)), note_(std::move(note)) {}
    std::filesystem::path path_;
    StagingNote note_;
};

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
    StagedFile(std::filesystem::path target, std::filesystem::path temp, UniqueFd fd, StagingNote note);
    Status flush();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    UniqueFd fd_;
    std::string buffer_;
    std::uint64_t written_ = 0;
    bool closed_ = false;
    bool committed_ = false;
    // Declared last: the note goes only after the temporary file is gone.
    StagingNote note_;
};

}  // namespace vennart
