/*
 * Checks on real files and folders that restrictToOwner and ensureOwnerOnlyFolder close them to
 * other users. Both return an optional problem, with nullopt meaning success. Each test sets up a
 * starting mode, calls the function and reads the mode back, also confirming that refused targets
 * keep theirs.
 */
#include "platform/PrivateFiles.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;

// EXPECT is used because ASSERT cannot return from a non-void function; if lstat fails, the zeroed
// struct yields mode 0.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The temporary stream is closed before chmod, which then sets the exact mode whatever the umask.
void makeFile(const fs::path& file, mode_t mode) {
    std::ofstream(file) << "x";
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

TEST(RestrictToOwnerTest, MakesAMissingDatabasePrivateAndNarrowsWhatOthersCouldRead) {
    // With no umask, a plainly created file would get 0666, so 0600 must come from the function
    // itself. The umask belongs to the whole process and is put back at the end.
    const mode_t savedMask = ::umask(0);
    test::TempDir dir;
    const fs::path fresh = dir.path() / "fresh.sqlite";
    EXPECT_EQ(restrictToOwner(fresh), std::nullopt);
    EXPECT_EQ(modeOf(fresh), 0600u);
    EXPECT_EQ(fs::file_size(fresh), 0u);

    const fs::path old = dir.path() / "old.sqlite";
    makeFile(old, 0644);
    // SQLite keeps database content in these companion files, so each has to be narrowed along
    // with the database.
    makeFile(old.string() + "-wal", 0666);
    makeFile(old.string() + "-shm", 0644);
    makeFile(old.string() + "-journal", 0640);
    EXPECT_EQ(restrictToOwner(old), std::nullopt);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_EQ(modeOf(old.string() + suffix), 0600u) << suffix;
    EXPECT_EQ(std::ifstream(old).get(), 'x');  // not emptied

    // The owner's own bits stay: a read-only database stays read-only.
    const fs::path readOnly = dir.path() / "read-only.sqlite";
    // Group and other bits are dropped and nothing is added: 0444 becomes 0400, not 0600.
    makeFile(readOnly, 0444);
    EXPECT_EQ(restrictToOwner(readOnly), std::nullopt);
    EXPECT_EQ(modeOf(readOnly), 0400u);

    // A link is not followed: what it points at keeps its mode.
    const fs::path target = dir.path() / "target";
    makeFile(target, 0644);
    fs::create_symlink(target, dir.path() / "link.sqlite");
    EXPECT_NE(restrictToOwner(dir.path() / "link.sqlite"), std::nullopt);
    EXPECT_EQ(modeOf(target), 0644u);
    ::umask(savedMask);
}

TEST(EnsureOwnerOnlyFolderTest, AcceptsOnlyARealFolderOfOurs) {
    test::TempDir dir;
    const fs::path made = dir.path() / "made";
    EXPECT_EQ(ensureOwnerOnlyFolder(made), std::nullopt);
    EXPECT_EQ(modeOf(made), 0700u);

    const fs::path open = dir.path() / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    EXPECT_EQ(ensureOwnerOnlyFolder(open), std::nullopt);
    EXPECT_EQ(modeOf(open), 0700u);

    // The link leads to a folder that has just been accepted, so being a link is what rules it
    // out.
    fs::create_directory_symlink(made, dir.path() / "link");
    makeFile(dir.path() / "file", 0600);
    for (const char* name : {"link", "file"}) {
        const auto problem = ensureOwnerOnlyFolder(dir.path() / name);
        ASSERT_NE(problem, std::nullopt) << name;
        EXPECT_NE(problem->find((dir.path() / name).string()), std::string::npos) << *problem;
    }
    // Just the last level is created; a missing parent is reported as a problem.
    EXPECT_NE(ensureOwnerOnlyFolder(dir.path() / "missing" / "folder"), std::nullopt);

    // The checks above have already run by now, though the test is then reported as skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
    const fs::path theirs = dir.path() / "theirs";
    fs::create_directory(theirs);
    ::chmod(theirs.c_str(), 0777);
    // Root could change this folder's mode, so the unchanged 0777 below shows that the owner is
    // checked first.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const auto problem = ensureOwnerOnlyFolder(theirs);
    ASSERT_NE(problem, std::nullopt);
    EXPECT_NE(problem->find("another user"), std::string::npos) << *problem;
    EXPECT_EQ(modeOf(theirs), 0777u);  // left as it was
}

} // namespace
} // namespace tarnwell
