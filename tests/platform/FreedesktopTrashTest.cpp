/*
 * Moves real files to the trash and then reads the disk back, so what is checked is the outcome:
 * the file under files/, its .trashinfo record under info/, and the owner and mode of the folders.
 * Two fixtures share that pattern. The first works in a temporary home, where the trash is
 * .local/share/Trash and records hold absolute paths. The second mounts a small disk inside such a
 * home, so the trash has to be chosen among folders at the disk's top and records hold paths
 * relative to it. Both pass a manual clock to the trash.
 */
#include "platform/FreedesktopTrash.h"
#include "support/FileBytes.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;

using test::readBytes;

class FreedesktopTrashTest : public ::testing::Test {
protected:
    // Istanbul is three hours ahead of UTC, so a record written in UTC instead of local time would
    // show: the clock's 08:00 must come out as 11:00.
    void SetUp() override { test::setTimeZone("Europe/Istanbul"); }

    fs::path put(const std::string& name, const std::string& bytes = "bytes") {
        const fs::path file = home.pictures() / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // Members are built in this order: clock has to precede trash, which is constructed from it,
    // and home has to precede trashFolder, which is derived from its path.
    test::TempHome home;
    test::ManualClock clock;  // 2027-01-15 08:00:00 UTC
    FreedesktopTrash trash{clock};
    fs::path trashFolder = home.path() / ".local/share/Trash";
};

TEST_F(FreedesktopTrashTest, MovesTheFileAndRecordsWhereItCameFromAndWhen) {
    const fs::path file = put("Tatil günü #1.jpg", "photo");
    fs::remove_all(home.path() / ".local/share");  // the trash and its parent are made when missing

    const auto result = trash.moveToTrash(file);

    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(result.trashedFile, trashFolder / "files/Tatil günü #1.jpg");
    EXPECT_EQ(readBytes(result.trashedFile), "photo");
    EXPECT_EQ(result.infoFile, trashFolder / "info/Tatil günü #1.jpg.trashinfo");
    // Encoding goes byte by byte over the UTF-8 name: the space becomes %20, each ü the pair
    // %C3%BC and # becomes %23, while slashes stay. The folder part is compared as it is, so the
    // temporary home's path must hold nothing that needs encoding.
    EXPECT_EQ(readBytes(result.infoFile), "[Trash Info]\nPath=" + home.pictures().string() +
                                            "/Tatil%20g%C3%BCn%C3%BC%20%231.jpg\nDeletionDate=2027-01-15T11:00:00\n");
    struct stat st {};
    ASSERT_EQ(::stat(trashFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FreedesktopTrashTest, NamesAlreadyInTheTrashGetASuffix) {
    struct Case {
        std::string name;
        std::vector<std::string> trashedAs;
    };
    // The count starts at 2 and goes before the last extension, or at the end when there is none.
    // A leading dot does not start an extension, so .profile.jpg becomes .profile.2.jpg.
    const std::vector<Case> cases = {
        {"IMG_1.jpg", {"IMG_1.jpg", "IMG_1.2.jpg", "IMG_1.3.jpg"}},
        {"README", {"README", "README.2"}},
        {".profile.jpg", {".profile.jpg", ".profile.2.jpg"}},
    };
    for (const auto& c : cases) {
        for (const auto& expected : c.trashedAs) {
            SCOPED_TRACE(expected);
            // The previous round moved the original away, so the same name can be written again.
            // The expected name doubles as the content, which exposes a move that overwrote or
            // mixed up earlier files.
            const auto result = trash.moveToTrash(put(c.name, expected));
            ASSERT_TRUE(result.ok) << result.error;
            EXPECT_EQ(result.trashedFile.filename(), expected);
            EXPECT_EQ(readBytes(result.trashedFile), expected);
            EXPECT_TRUE(fs::exists(trashFolder / "info" / (expected + ".trashinfo")));
        }
    }
    // A file in files/ without its .trashinfo still takes its name.
    std::ofstream(trashFolder / "files/orphan.jpg") << "left over";
    const auto result = trash.moveToTrash(put("orphan.jpg"));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.trashedFile.filename(), "orphan.2.jpg");
    EXPECT_EQ(readBytes(trashFolder / "files/orphan.jpg"), "left over");
}

TEST_F(FreedesktopTrashTest, OddNamesAreEncodedAndLongOnesShortenedToFit) {
    // A raw newline would split the line-based record, and 0xFF is not valid UTF-8, so the name
    // must be treated as bytes. The percent sign itself becomes %25, or decoding would be
    // ambiguous.
    const std::string odd = "a\nb\xFF%.jpg";
    const auto oddResult = trash.moveToTrash(put(odd));
    ASSERT_TRUE(oddResult.ok) << oddResult.error;
    EXPECT_NE(readBytes(oddResult.infoFile).find("/a%0Ab%FF%25.jpg\n"), std::string::npos);

    // This is 248 bytes, as each ç takes two: valid as a file name, but 258 once the ten bytes of
    // .trashinfo are added. Hence the trashed name must be cut even though the original fits.
    const std::string longName = std::string(120, 'x') + std::string(60, 'y') + "çç" + std::string(60, 'z') + ".jpg";
    ASSERT_LE(longName.size(), 255u);
    const auto first = trash.moveToTrash(put(longName, "first"));
    const auto second = trash.moveToTrash(put(longName, "second"));
    for (const auto* result : {&first, &second}) {
        ASSERT_TRUE(result->ok) << result->error;
        EXPECT_LE(result->infoFile.filename().string().size(), 255u);
        EXPECT_EQ(result->trashedFile.extension(), ".jpg");
        // Shortening affects the name in the trash; the record must still hold the full name, or
        // the file could not be restored under it.
        EXPECT_NE(readBytes(result->infoFile).find(FreedesktopTrash::encodePath(longName)), std::string::npos);
    }
    // Both files have the same long name, so the suffix for duplicates has to fit within the limit
    // too.
    EXPECT_NE(first.trashedFile, second.trashedFile);
    EXPECT_EQ(readBytes(second.trashedFile), "second");
}

TEST_F(FreedesktopTrashTest, AFileThatCannotBeMovedLeavesNoTrace) {
    const auto missing = trash.moveToTrash(home.pictures() / "missing.jpg");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("missing.jpg"), std::string::npos) << missing.error;

    fs::create_directories(home.pictures() / "Folder");
    const auto folder = trash.moveToTrash(home.pictures() / "Folder");
    EXPECT_FALSE(folder.ok);
    EXPECT_TRUE(fs::exists(home.pictures() / "Folder"));

    // A refusal may come before info/ is made, and is_empty throws on a missing folder.
    if (fs::exists(trashFolder / "info")) {
        EXPECT_TRUE(fs::is_empty(trashFolder / "info"));
    }
}

// A file system of its own (a tmpfs in a mount namespace private to this test process), so that
// files there go to the trash at its top, where other users can make folders too.
class SharedDiskTrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: mounts a file system and makes folders of another user";
        // The order matters: unshare first gives the process its own mount table, then marking
        // every mount private stops later mounts from spreading back to the parent namespace. If
        // unshare fails, the mount call is not run and the system's own table stays untouched.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
        top = home.path() / "disk";
        fs::create_directory(top);
        if (::mount("tmpfs", top.c_str(), "tmpfs", 0, "size=4m,mode=0777") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        // TearDown runs even after a skip in SetUp, hence the flag. It also runs before home is
        // destroyed, so the disk is gone from the folder by then; MNT_DETACH works even if
        // something there is still open.
        if (mounted) ::umount2(top.c_str(), MNT_DETACH);
    }

    // A failed ASSERT here returns from this helper alone; the arrange step that called it carries
    // on.
    void makeFolder(const fs::path& folder, mode_t mode, uid_t owner) {
        ASSERT_EQ(::mkdir(folder.c_str(), mode), 0) << folder;
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);  // past the umask, sticky bit included
        ASSERT_EQ(::lchown(folder.c_str(), owner, owner), 0);
    }

    static constexpr uid_t kOtherUser = 65534;  // "nobody"
    test::TempHome home;
    test::ManualClock clock;
    // Built before SetUp mounts the disk, so the mount has to be noticed when a file is moved.
    FreedesktopTrash trash{clock};
    fs::path top;
    bool mounted = false;
};

// The order of preference is .Trash/<uid>, then .Trash-<uid>, then refusal; for uid 0 these are
// .Trash/0 and .Trash-0. The test runs as root, whom permissions do not stop, so another user's
// folder must be recognised by its owner and not by a failed write.
TEST_F(SharedDiskTrashTest, UsesOnlyTrashFoldersThatAreOursAndClosedToOthers) {
    const std::string uid = std::to_string(::getuid());
    const fs::path shared = top / ".Trash";
    const fs::path own = top / (".Trash-" + uid);
    struct Case {
        std::string name;
        std::function<void()> arrange;
        fs::path expectedTrash;  // empty: the file is refused and stays
    };
    const std::vector<Case> cases = {
        {"none yet: our own is made", [] {}, own},
        {"ours in the administrator's .Trash",
         [&] {
             makeFolder(shared, 01777, 0);
             makeFolder(shared / uid, 0700, ::getuid());
         },
         shared / uid},
        {"made in the administrator's .Trash when missing", [&] { makeFolder(shared, 01777, 0); }, shared / uid},
        {"another user's in .Trash: our own instead",
         [&] {
             makeFolder(shared, 01777, 0);
             makeFolder(shared / uid, 0700, kOtherUser);
         },
         own},
        {".Trash without the sticky bit: our own instead", [&] { makeFolder(shared, 0777, 0); }, own},
        {".Trash a link: our own instead",
         [&] {
             // The target would qualify by itself, being sticky and root's, so the link is the
             // sole reason to pass it over.
             makeFolder(top / "elsewhere", 01777, 0);
             fs::create_directory_symlink(top / "elsewhere", shared);
         },
         own},
        {"ours open to all is closed", [&] { makeFolder(own, 0777, ::getuid()); }, own},
        {"another user's: refused", [&] { makeFolder(own, 0700, kOtherUser); }, {}},
        {"a link to a folder of ours: refused",
         [&] {
             // The target is ours with mode 0700, which leaves the link as the one ground for
             // refusal.
             makeFolder(top / "mine", 0700, ::getuid());
             fs::create_directory_symlink(top / "mine", own);
         },
         {}},
        {"its files/ of another user: refused",
         [&] {
             // The outer folder is fine here, so the check has to reach the folders inside it as
             // well.
             makeFolder(own, 0700, ::getuid());
             makeFolder(own / "files", 0777, kOtherUser);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Folders left from the previous case would otherwise decide this one.
        for (const auto& entry : fs::directory_iterator(top)) fs::remove_all(entry.path());
        c.arrange();
        const fs::path file = top / "photo.jpg";
        std::ofstream(file) << "photo";

        const auto result = trash.moveToTrash(file);

        if (c.expectedTrash.empty()) {
            EXPECT_FALSE(result.ok);
            EXPECT_TRUE(fs::exists(file));
            EXPECT_NE(result.error.find("no trash folder of this user"), std::string::npos) << result.error;
            EXPECT_NE(result.error.find(own.string()), std::string::npos) << result.error;
            continue;
        }
        // ASSERT would end the whole test; this records the failure and goes on to the next case.
        if (!result.ok) {
            ADD_FAILURE() << result.error;
            continue;
        }
        EXPECT_EQ(result.trashedFile, c.expectedTrash / "files/photo.jpg");
        EXPECT_EQ(readBytes(result.trashedFile), "photo");
        // The record is relative to the disk's top, so it stays right when the disk is mounted
        // elsewhere.
        EXPECT_NE(readBytes(result.infoFile).find("\nPath=photo.jpg\n"), std::string::npos);
        for (const fs::path& folder : {c.expectedTrash, c.expectedTrash / "files", c.expectedTrash / "info"}) {
            struct stat st {};
            // lstat reports a link as itself, and the mask 07777 also catches a stray sticky or
            // set-id bit.
            EXPECT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
            EXPECT_EQ(st.st_uid, ::getuid()) << folder;
        }
    }
}

} // namespace
} // namespace tarnwell
