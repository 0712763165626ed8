/*
 * Checks on a real file system how private folders are made and private files replaced. Modes and
 * contents are read back from disk after the calls, since a successful result alone would not show
 * a loose mode or a leftover. The write makes the folder first, then fills a temporary file beside
 * the target and renames it over the target. Obstacles placed at the folder and at the rename show
 * what remains after a failure at either step.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/profile/private_files.hpp"
#include "tests/core/conn/conn_test_support.hpp"

namespace vennart {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(EnsurePrivateDir, CreatesTheWholeChainOwnerOnly) {
    TempDir tmp;
    const auto deep = tmp / "a" / "b" / "c";
    ASSERT_TRUE(ensure_private_dir(deep));
    // The folders created on the way count as well: with only the last one at 0700, others could
    // still list its parents.
    for (const auto& p : {tmp / "a", tmp / "a" / "b", deep}) EXPECT_EQ(mode_of(p), 0700u) << p;
    // An existing folder is tightened, not recreated.
    write_file(deep / "keep", "x");
    // The looser mode is set on purpose, so that the second call has something to correct.
    ASSERT_EQ(::chmod(deep.c_str(), 0755), 0);
    ASSERT_TRUE(ensure_private_dir(deep));
    EXPECT_EQ(mode_of(deep), 0700u);
    EXPECT_EQ(read_file(deep / "keep"), "x");
}

TEST(EnsurePrivateDir, ParentThatIsAFileFails) {
    TempDir tmp;
    write_file(tmp / "file", "x");
    auto made = ensure_private_dir(tmp / "file" / "sub");
    // A path cannot go through a plain file, so creating the folder fails. The message is the
    // system's text alone, without the path.
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, ErrorCode::Internal);
    EXPECT_EQ(made.error().message, "Not a directory");
}

TEST(WriteFileAtomic, WritesPrivateFileInNewFolders) {
    TempDir tmp;
    const auto target = tmp / "data" / "nested" / "connections.json";
    ASSERT_TRUE(write_file_atomic(target, "[]"));
    EXPECT_EQ(read_file(target), "[]");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(tmp / "data"), 0700u);
    EXPECT_EQ(mode_of(tmp / "data" / "nested"), 0700u);
    // The temporary name is a dot, the target's name and `.tmp`, in the same folder. A rename can
    // only replace a file within one file system, and after success no temporary file may remain.
    EXPECT_FALSE(fs::exists(tmp / "data" / "nested" / ".connections.json.tmp"));
}

TEST(WriteFileAtomic, ReplacesContentAndTightensModes) {
    TempDir tmp;
    const auto dir = tmp / "d";
    fs::create_directory(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const auto target = dir / "connections.json";
    // The old content is longer than `new`, so writing over it without cutting it off would leave
    // a visible tail.
    write_file(target, "old content that is longer");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    // A temporary file left by an interrupted write, longer than the new content and world-readable.
    const auto leftover = dir / ".connections.json.tmp";
    write_file(leftover, "stale bytes of an earlier write that never finished");
    // The renamed file brings its own mode with it. If the write reused this leftover without
    // tightening it, the target would end up at 0644.
    ASSERT_EQ(::chmod(leftover.c_str(), 0644), 0);

    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_FALSE(fs::exists(leftover));

    // Empty content is an ordinary write: the file stays and has length zero.
    ASSERT_TRUE(write_file_atomic(target, ""));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(WriteFileAtomic, FailedRenameLeavesTargetUntouched) {
    TempDir tmp;
    // A target that is a folder with content cannot be replaced by a rename.
    const auto target = tmp / "connections.json";
    fs::create_directory(target);
    write_file(target / "inside", "kept");
    auto written = write_file_atomic(target, "[]");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, ErrorCode::Internal);
    EXPECT_TRUE(written.error().library_failure);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(read_file(target / "inside"), "kept");
    // The temporary file stays for the next write to reuse, private like the target would be.
    EXPECT_EQ(read_file(tmp / ".connections.json.tmp"), "[]");
    EXPECT_EQ(mode_of(tmp / ".connections.json.tmp"), 0600u);
}

TEST(WriteFileAtomic, NonUtf8NameUsesTheFallbackTemporaryName) {
    TempDir tmp;
    // The byte 0xff never occurs in valid UTF-8, so the temporary name is not built from this one.
    // The target is made a filled folder first, because a failed rename leaves the temporary file
    // behind where its name can be checked.
    const auto target = tmp / std::string("bad\xff");
    fs::create_directory(target);
    write_file(target / "inside", "kept");
    ASSERT_FALSE(write_file_atomic(target, "data"));
    EXPECT_EQ(read_file(tmp / ".file.tmp"), "data");

    // With the obstacle gone the same write succeeds, although `.file.tmp` still lies there from
    // the failed attempt.
    fs::remove_all(target);
    ASSERT_TRUE(write_file_atomic(target, "data"));
    EXPECT_EQ(read_file(target), "data");
    EXPECT_FALSE(fs::exists(tmp / ".file.tmp"));
}

// Here the failure comes at the folder step, before there is a place for a temporary file, and the
// file in the way keeps its content.
TEST(WriteFileAtomic, FolderThatIsAFileFails) {
    TempDir tmp;
    write_file(tmp / "data", "a file where the folder should be");
    auto written = write_file_atomic(tmp / "data" / "connections.json", "[]");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Not a directory");
    EXPECT_EQ(read_file(tmp / "data"), "a file where the folder should be");
}

}  // namespace
}  // namespace vennart
