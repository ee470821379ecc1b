/*
 * Checks how FreedesktopTrash moves files into the home trash: the names it picks, the .trashinfo
 * record it writes and what remains when a move is refused. The fixture supplies a temporary home,
 * a manual clock and a fixed time zone, so paths and dates can be compared literally. A test
 * creates a file with put, hands it to moveToTrash and reads the result's two paths back from
 * disk.
 */
#include "platform/FreedesktopTrash.h"
#include "support/FileBytes.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;

using test::readBytes;

class FreedesktopTrashTest : public ::testing::Test {
protected:
    // The deletion date is expected in local time, so the zone is pinned: 08:00 UTC becomes 11:00
    // in Istanbul.
    void SetUp() override { test::setTimeZone("Europe/Istanbul"); }

    // The stream is a temporary, so the bytes are flushed and the file closed before the path is
    // returned.
    fs::path put(const std::string& name, const std::string& bytes = "bytes") {
        const fs::path file = home.pictures() / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // Declaration order matters: trash takes the clock and trashFolder is built from home, so each
    // must follow what it uses.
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
    // The path is percent-encoded byte by byte with slashes kept: ü is the two UTF-8 bytes C3 BC,
    // a space is %20 and # is %23.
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
    // The number starts at 2 and goes before the extension, or at the end of a name without one. A
    // leading dot does not begin an extension.
    const std::vector<Case> cases = {
        {"IMG_1.jpg", {"IMG_1.jpg", "IMG_1.2.jpg", "IMG_1.3.jpg"}},
        {"README", {"README", "README.2"}},
        {".profile.jpg", {".profile.jpg", ".profile.2.jpg"}},
    };
    for (const auto& c : cases) {
        for (const auto& expected : c.trashedAs) {
            SCOPED_TRACE(expected);
            // The expected name doubles as the content, so a file that overwrote an earlier one
            // would show.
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
    // A newline, a byte that is not valid UTF-8 and a percent sign must become %0A, %FF and %25.
    const std::string odd = "a\nb\xFF%.jpg";
    const auto oddResult = trash.moveToTrash(put(odd));
    ASSERT_TRUE(oddResult.ok) << oddResult.error;
    EXPECT_NE(readBytes(oddResult.infoFile).find("/a%0Ab%FF%25.jpg\n"), std::string::npos);

    // This is 120 + 60 + 4 + 60 + 4 = 248 bytes: it fits as a file name, but with the ten bytes of
    // ".trashinfo" it would be 258, over the limit of 255.
    const std::string longName = std::string(120, 'x') + std::string(60, 'y') + "çç" + std::string(60, 'z') + ".jpg";
    ASSERT_LE(longName.size(), 255u);
    const auto first = trash.moveToTrash(put(longName, "first"));
    const auto second = trash.moveToTrash(put(longName, "second"));
    for (const auto* result : {&first, &second}) {
        ASSERT_TRUE(result->ok) << result->error;
        EXPECT_LE(result->infoFile.filename().string().size(), 255u);
        EXPECT_EQ(result->trashedFile.extension(), ".jpg");
        // Shortening affects the names inside the trash; the record still holds the full original
        // name.
        EXPECT_NE(readBytes(result->infoFile).find(FreedesktopTrash::encodePath(longName)), std::string::npos);
    }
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

    // The info folder may or may not exist after two refused moves; if it does, no record may be
    // left in it.
    if (fs::exists(trashFolder / "info")) {
        EXPECT_TRUE(fs::is_empty(trashFolder / "info"));
    }
}

} // namespace
} // namespace tarnwell
