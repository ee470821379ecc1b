/*
 * Exercises staging against a real SQLite file and real folders under a temporary home, with an
 * in-memory photo library supplying assets, export bytes and failures. The staging tests seed
 * rows, library content or files, run the service, then check the stored row, the files on disk
 * and the list of exported targets. The service is built on first use, so whatever a test does
 * before that first call is what the service finds at start. A separate test covers file hashing
 * alone, and the closing tests cover shortened long names and the sweep of leftover temporaries.
 */
#include "library/AssetStagingService.h"

#include "core/DatabaseManager.h"
#include "library/ExiftoolProcess.h"
#include "library/MediaMetadataService.h"
#include "library/PhotoMetadata.h"
#include "library/StagedFileName.h"
#include "library/StagedIdentifier.h"
#include "platform/FolderScanner.h"
#include "platform/Sha256.h"
#include "support/FileBytes.h"
#include "support/ManualClock.h"
#include "support/MemoryPhotoLibrary.h"
#include "support/StoreProbe.h"
#include "support/TempHome.h"

#include <fstream>
#include <set>
#include <gtest/gtest.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using test::MemoryPhotoLibrary;
using test::readBytes;
using test::writeBytes;

constexpr const char* kID = "0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF/L0/001";
// kID as it appears in a staged file name: slashes cannot stand inside one path component, so they
// become underscores and the dashes stay.
constexpr const char* kSafeID = "0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF_L0_001";

// Shared setup in which the service, the database and the test's own checks all work on the same
// temporary home.
class AssetStagingServiceTest : public ::testing::Test {
protected:
    // Relies on the declaration order of the members: home must exist before the paths for db and
    // folders are taken from it, and library, clock and exiftool before metadata is built on them.
    AssetStagingServiceTest()
        : db(home.path() / "state.sqlite"),
          metadata(library, clock, exiftool, home.pictures()),
          folders{home.pictures() / "TarnwellStaging_Permanent", home.path() / "tmp-staging"} {}

    // Builds the service on the first call and returns the same one afterwards. Start-up work such
    // as the sweep of leftovers therefore runs once, at that first call. Some tests call this bare
    // to get it over with before they delete a folder or plant files.
    AssetStagingService& staging() {
        if (!service) service = std::make_unique<AssetStagingService>(db, library, metadata, folders);
        return *service;
    }

    // A DISCOVERED row and an asset whose one resource exports `bytes` as `name`.
    void addAsset(const std::string& id, const std::string& name, const std::string& bytes,
                  PhotoResourceType type = PhotoResourceType::photo) {
        library.addAsset(PhotoAsset{id, PhotoMediaType::image, 0, std::nullopt, std::nullopt});
        library.setResources(id, {PhotoResource{type, name}});
        library.setExportContent(id, name, bytes);
        // The status is left at its default, which is what puts the row in the queue that
        // stageDiscoveredAssets reads.
        SyncRecord record;
        record.assetLocalIdentifier = id;
        db.insertIfNotExists(record);
    }

    // Reads the database file by its path instead of asking db, so the checks see what was really
    // stored. A missing row gives a default StoredRow, which lets a comparison fail instead of the
    // test throwing.
    test::StoredRow row(const std::string& id) {
        auto stored = test::readStoredRow(home.path() / "state.sqlite", id);
        return stored.value_or(test::StoredRow{});
    }

    test::TempHome home;
    DatabaseManager db;
    MemoryPhotoLibrary library;
    test::ManualClock clock;
    ExiftoolProcess exiftool;
    MediaMetadataService metadata;
    StagingFolders folders;
    // Declared last, so it is destroyed first, while the database, library and metadata it was
    // given still exist.
    std::unique_ptr<AssetStagingService> service;
};

TEST_F(AssetStagingServiceTest, StagesIntoThePermanentFolderWithHashAndSize) {
    addAsset(kID, "notes.bin", "hello staging");
    staging().stageDiscoveredAssets();

    const fs::path expected = folders.permanent / (std::string(kSafeID) + "_notes.bin");
    ASSERT_TRUE(fs::exists(expected));
    EXPECT_EQ(readBytes(expected), "hello staging");
    const test::StoredRow staged = row(kID);
    EXPECT_EQ(staged.status, "STAGED");
    EXPECT_EQ(staged.sha256Hash, Sha256::hex("hello staging"));
    // "hello staging" is 5 + 1 + 7 = 13 bytes.
    EXPECT_EQ(staged.fileSizeBytes, 13);
    EXPECT_EQ(staging().findStagingFile(kID), expected);
}

TEST_F(AssetStagingServiceTest, UsesThePrivateTemporaryFolderWhenThePermanentOneIsGone) {
    addAsset(kID, "a.bin", "x");
    staging();
    // Removed only after the service has started, so the fallback has to be chosen at staging time
    // and not just once at construction.
    fs::remove_all(folders.permanent);
    staging().stageDiscoveredAssets();

    const fs::path expected = folders.temporary / (std::string(kSafeID) + "_a.bin");
    EXPECT_TRUE(fs::exists(expected));
    // Lookup must search the fallback folder too, or a copy staged there could not be found again.
    EXPECT_EQ(staging().findStagingFile(kID), expected);
    struct stat st {};
    ASSERT_EQ(::lstat(folders.temporary.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AssetStagingServiceTest, RefusesATemporaryFolderThatIsALink) {
    fs::create_directories(home.path() / "elsewhere");
    // The link takes the folder's place before the service is built. With the permanent folder
    // removed below, it is the only place left to stage into.
    fs::create_symlink(home.path() / "elsewhere", folders.temporary);
    addAsset(kID, "a.bin", "x");
    staging();
    fs::remove_all(folders.permanent);
    staging().stageDiscoveredAssets();

    // Nothing may be written through the link; the row fails with an error saying that this is not
    // a real folder.
    EXPECT_TRUE(fs::is_empty(home.path() / "elsewhere"));
    EXPECT_EQ(row(kID).status, "FAILED");
    EXPECT_NE(row(kID).lastError.value_or("").find("gerçek bir klasör değil"), std::string::npos);
}

TEST_F(AssetStagingServiceTest, ASliceTakesTheTenOldestPendingRowsAndSkipsStagedOnes) {
    // The store stamps rows to the second: the staged row is made older than the rest.
    addAsset("ID-0/L0/001", "f.bin", "b");
    // Longer than one second, so ID-0 gets an earlier stamp than the rows that follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // These eleven rows may share one second, and the checks below then need ties to follow
    // insertion order: sorted as text, ID-10 and ID-11 would come before ID-2 and be staged.
    for (int i = 1; i < 12; ++i) addAsset("ID-" + std::to_string(i) + "/L0/001", "f.bin", "b");
    // ID-0 keeps its place among the ten oldest although it is already staged. The slice is thus
    // ID-0 to ID-9, of which nine are exported, and ID-10 and ID-11 wait for a later run.
    db.updateStatus("ID-0/L0/001", std::string(kProviderGooglePhotos), std::string(kAccountPendingOAuth),
                    SyncStatus::staged, std::nullopt, std::nullopt, std::nullopt);
    staging().stageDiscoveredAssets();

    EXPECT_EQ(library.exportedTargets().size(), 9u);  // ten oldest, one of them already STAGED
    EXPECT_EQ(row("ID-10/L0/001").status, "DISCOVERED");
    EXPECT_EQ(row("ID-11/L0/001").status, "DISCOVERED");
}

TEST_F(AssetStagingServiceTest, ReusesAnExistingCopyWithoutExporting) {
    addAsset(kID, "a.bin", "fresh bytes");
    staging();
    // The name must be exactly the one staging would choose for this asset, as that is how the
    // earlier copy is recognised.
    writeBytes(folders.permanent / (std::string(kSafeID) + "_a.bin"), "earlier copy");
    staging().stageDiscoveredAssets();

    EXPECT_TRUE(library.exportedTargets().empty());
    // The hash describes the file on disk, not the library's current "fresh bytes", so the row
    // matches what is really in the folder.
    EXPECT_EQ(row(kID).sha256Hash, Sha256::hex("earlier copy"));
    EXPECT_EQ(row(kID).status, "STAGED");
}

TEST_F(AssetStagingServiceTest, FailedExportLeavesNoFileAndMarksTheRowFailed) {
    addAsset(kID, "a.bin", "");
    library.setExportFailure(kID, "a.bin", "Disk dolu");
    staging().stageDiscoveredAssets();

    EXPECT_FALSE(staging().findStagingFile(kID));
    // Checks the whole folder and not just the lookup, since a partial file under a temporary name
    // would escape findStagingFile.
    EXPECT_TRUE(fs::is_empty(folders.permanent));
    EXPECT_EQ(row(kID).status, "FAILED");
    // The library's message reaches the row unchanged, and the single attempt counts as one retry.
    EXPECT_EQ(row(kID).lastError, "Disk dolu");
    EXPECT_EQ(row(kID).retryCount, 1);
}

// Two ways to have nothing to export: a row whose asset is not in the library, and an asset whose
// only resource is audio. Both must leave the DISCOVERED state, or they would keep taking up
// places in later slices.
TEST_F(AssetStagingServiceTest, MissingAssetOrResourceLeavesTheQueueAsFailed) {
    SyncRecord gone;
    gone.assetLocalIdentifier = "GONE/L0/001";
    db.insertIfNotExists(gone);
    library.addAsset(PhotoAsset{"AUDIO/L0/001", PhotoMediaType::audio, 0, std::nullopt, std::nullopt});
    library.setResources("AUDIO/L0/001", {PhotoResource{PhotoResourceType::audio, "a.m4a"}});
    SyncRecord audio;
    audio.assetLocalIdentifier = "AUDIO/L0/001";
    db.insertIfNotExists(audio);

    staging().stageDiscoveredAssets();

    EXPECT_EQ(row("GONE/L0/001").status, "FAILED");
    EXPECT_EQ(row("GONE/L0/001").lastError, "[Staging] Asset bulunamadı: GONE/L0/001");
    EXPECT_EQ(row("AUDIO/L0/001").status, "FAILED");
    EXPECT_EQ(row("AUDIO/L0/001").lastError, "[Staging] Resource bulunamadı: AUDIO/L0/001");
}

TEST_F(AssetStagingServiceTest, NamesThatCannotBeAPathComponentFailStaging) {
    // The explicit length of 7 keeps the NUL byte and what follows it; built from the literal
    // alone, the string would end after "x". The six names fit into one slice of ten, so a single
    // run handles them all.
    const std::vector<std::string> names = {"../escape.jpg", "a/b.jpg", ".", "..", std::string("x\0y.jpg", 7), ""};
    for (std::size_t i = 0; i < names.size(); ++i) addAsset("BAD-" + std::to_string(i) + "/L0/001", names[i], "b");
    staging().stageDiscoveredAssets();

    EXPECT_TRUE(library.exportedTargets().empty());
    EXPECT_EQ(db.countFailedRecords(), static_cast<int>(names.size()));
    // This is where "../escape.jpg" would land if it were resolved against the permanent folder.
    EXPECT_FALSE(fs::exists(home.pictures() / "escape.jpg"));
}

TEST_F(AssetStagingServiceTest, TakesThePhotoResourceNeverAPairedVideoOrAdjustments) {
    library.addAsset(PhotoAsset{kID, PhotoMediaType::image, kPhotoSubtypeLivePhoto, std::nullopt, std::nullopt});
    // The wanted photo comes last on purpose, so taking simply the first resource would fail here.
    library.setResources(kID, {PhotoResource{PhotoResourceType::adjustmentData, "adj.plist"},
                               PhotoResource{PhotoResourceType::pairedVideo, "live.mov"},
                               PhotoResource{PhotoResourceType::fullSizePhoto, "full.bin"}});
    library.setExportContent(kID, "full.bin", "still");
    SyncRecord record;
    record.assetLocalIdentifier = kID;
    db.insertIfNotExists(record);
    staging().stageDiscoveredAssets();

    ASSERT_EQ(library.exportedTargets().size(), 1u);
    EXPECT_EQ(fs::path(library.exportedTargets()[0]).filename(), std::string(kSafeID) + "_full.bin");
}

TEST_F(AssetStagingServiceTest, ACopyBelongsToAnIdentifierOnlyWhenItsNameGoesOnWithAnUnderscore) {
    staging();
    // "A/B/C" becomes "A_B_C", which is also the beginning of this name. The next character is D
    // and not an underscore, so the file belongs to another asset and must survive the removal
    // below.
    writeBytes(folders.permanent / "A_B_CD_other.jpg", "other asset");
    writeBytes(folders.permanent / "A_B_C_mine.jpg", "mine");

    EXPECT_EQ(staging().findStagingFile("A/B/C"), folders.permanent / "A_B_C_mine.jpg");
    staging().removeFromStaging("A/B/C");
    EXPECT_FALSE(fs::exists(folders.permanent / "A_B_C_mine.jpg"));
    EXPECT_TRUE(fs::exists(folders.permanent / "A_B_CD_other.jpg"));
    EXPECT_FALSE(staging().findStagingFile("A/B/C"));
}

TEST_F(AssetStagingServiceTest, LookupPrefersThePermanentFolderAndRemovalClearsBoth) {
    staging();
    writeBytes(folders.temporary / "A_x.jpg", "tmp");
    writeBytes(folders.permanent / "A_x.jpg", "perm");

    EXPECT_EQ(staging().findStagingFile("A"), folders.permanent / "A_x.jpg");
    staging().removeFromStaging("A");
    // Finding nothing shows that both copies went; had only the permanent one been removed, the
    // lookup would now return the temporary one.
    EXPECT_FALSE(staging().findStagingFile("A"));
}

TEST(FileDigestTest, HashesInChunksUpToAndAcrossTheBoundary) {
    test::TempDir dir;
    // An empty file, exactly 1 MiB, and one byte more, so that the last read is empty, full or a
    // single byte around that boundary.
    for (std::size_t size : {std::size_t{0}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
        std::string bytes(size, '\0');
        // As 31 is odd, the pattern runs through all 256 byte values, including NUL and bytes
        // above 127.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31);
        writeBytes(dir.path() / "f", bytes);
        const FileDigest digest = digestFile(dir.path() / "f");
        EXPECT_EQ(digest.sizeBytes, static_cast<std::int64_t>(size));
        EXPECT_EQ(digest.sha256, Sha256::hex(bytes));
    }
    // The loop compares digestFile only with Sha256 itself, so a fixed digest is needed to check
    // Sha256 on its own.
    EXPECT_EQ(Sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
} // namespace tarnwell

namespace tarnwell {
namespace {

// The safe identifier takes 43 bytes and its underscore one more, so a 219-byte name would give 43
// + 1 + 219 = 263 bytes, over the 255 a file name may have. Shortening must still keep the
// identifier, the extension and a way back to the full original name.
TEST_F(AssetStagingServiceTest, ALongNameIsShortenedToFitAndStaysItsAssetsAlone) {
    struct Case {
        std::string id;
        std::string name;
        std::string extension;
    };
    // 219 bytes; and one whose cut falls inside two-byte letters.
    const std::vector<Case> cases = {
        {kID, std::string(215, 'a') + ".JPG", ".JPG"},
        {"1A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF/L0/001", std::string(215, 'a') + ".JPG", ".JPG"},
        {"2A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF/L0/001", "x" + [] {
             std::string s;
             // Each of these letters takes two bytes in UTF-8, so the name has 1 + 240 + 5 = 246
             // bytes. The single "x" in front puts the letters at odd offsets.
             for (int i = 0; i < 120; ++i) s += "ş";
             return s;
         }() + ".heic", ".heic"},
    };
    // The content carries the identifier, so a copy stored under another asset's name would show.
    // The first two cases share one original name and differ only in their identifier.
    for (const Case& c : cases) addAsset(c.id, c.name, "bytes of " + c.id);
    staging().stageDiscoveredAssets();

    std::set<fs::path> files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(row(c.id).status, "STAGED");
        const std::optional<fs::path> file = staging().findStagingFile(c.id);
        ASSERT_TRUE(file);
        files.insert(*file);
        const std::string name = file->filename().string();
        EXPECT_LE(name.size(), kMaxStagedNameBytes);
        // Rewriting metadata puts a temporary file with a longer name beside the copy, and that
        // name has to fit within 255 bytes as well.
        EXPECT_LE(PhotoMetadataWriter::temporarySibling(*file).filename().string().size(), 255u);
        EXPECT_TRUE(name.starts_with(safeIdentifier(c.id) + "_"));
        EXPECT_TRUE(name.ends_with(c.extension));
        EXPECT_EQ(displayName(name), name);  // no character cut in two
        EXPECT_EQ(readBytes(*file), "bytes of " + c.id);
        EXPECT_EQ(localIdentifierFromStagedName(name), c.id);
        // The name on disk has lost its middle or end, yet the full name must come back for this
        // identifier and file.
        EXPECT_EQ(staging().originalFileName(c.id, *file), c.name);
    }
    EXPECT_EQ(files.size(), cases.size());  // the same long name never collides across assets
    staging().removeFromStaging(kID);
    EXPECT_FALSE(staging().findStagingFile(kID));
    // This asset has the same original name as the one just removed, so removal must go by
    // identifier alone.
    EXPECT_TRUE(staging().findStagingFile(cases[1].id));
}

TEST_F(AssetStagingServiceTest, TemporariesLeftByAnInterruptedRunAreSweptAtStart) {
    const fs::path outside = home.path() / "outside.jpg";
    writeBytes(outside, "not ours");
    // Both folders are made by hand because the leftovers must be in place before the service is
    // built.
    fs::create_directories(folders.permanent);
    fs::create_directories(folders.temporary);
    ::chmod(folders.temporary.c_str(), 0700);
    const std::string copy = std::string(kSafeID) + "_IMG_1.JPG";
    writeBytes(folders.permanent / copy, "the staged copy");
    // Partial exports end in six letters or digits, and partial rewrites carry the prefix and end
    // in .tmp. Both folders are swept.
    const std::vector<fs::path> leftovers = {folders.permanent / ".tarnwell-export-Ab12Cd",
                                             PhotoMetadataWriter::temporarySibling(folders.permanent / copy),
                                             folders.temporary / ".tarnwell-export-Qq11Ww",
                                             folders.temporary / ".tarnwell-rewrite-0123456789abcdef.tmp"};
    // Near misses that must stay: a suffix of the wrong form, a missing prefix or leading dot,
    // nothing after the dash, or the marker in the middle of a name.
    const std::vector<fs::path> kept = {folders.permanent / copy,
                                        folders.permanent / ".tarnwell-export-notes.txt",
                                        folders.permanent / ".holiday.tmp",
                                        folders.permanent / ("." + copy + ".tmp"),
                                        folders.permanent / ".tarnwell-rewrite",
                                        folders.permanent / ".tarnwell-rewrite-",
                                        folders.permanent / "tarnwell-rewrite-IMG_2.JPG.tmp",
                                        folders.permanent / "IMG_9.JPG.tarnwell-rewrite-x.tmp"};
    for (const auto& file : leftovers) {
        if (!fs::exists(file)) writeBytes(file, "partial");
    }
    for (const auto& file : kept) {
        // The staged copy heads this list and already exists; writing it again would replace the
        // content checked further down.
        if (!fs::exists(file)) writeBytes(file, "keep");
    }
    // The links exiftool reads a misnamed photo through: one to the copy beside it and one that
    // points outside the folder; and a link posing as a partial export.
    const std::vector<fs::path> links = {folders.permanent / (".tarnwell-rewrite-" + copy + ".src.jpg"),
                                         folders.temporary / ".tarnwell-rewrite-IMG_3.JPG.src.jpg"};
    fs::create_symlink(folders.permanent / copy, links[0]);
    fs::create_symlink(outside, links[1]);
    // This link and the two directories below have names that match the sweep's patterns, so only
    // their file type keeps them from being removed.
    fs::create_symlink(outside, folders.permanent / ".tarnwell-export-Zz99Yy");
    fs::create_directory(folders.permanent / ".tarnwell-export-dir000");
    fs::create_directory(folders.permanent / ".tarnwell-rewrite-dir.tmp");

    testing::internal::CaptureStdout();
    // Building the service is all that runs here, so both the removals and the printed line come
    // from its start.
    staging();
    const std::string printed = testing::internal::GetCapturedStdout();

    // symlink_status looks at the entry itself. A plain exists would follow a link and report on
    // its target instead.
    for (const auto& file : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
    for (const auto& link : links) EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << file;
    EXPECT_EQ(readBytes(folders.permanent / copy), "the staged copy");
    // Removing a link must not touch the file it points to, inside the folder or outside it.
    EXPECT_EQ(readBytes(outside), "not ours");
    EXPECT_TRUE(fs::is_symlink(folders.permanent / ".tarnwell-export-Zz99Yy"));
    EXPECT_TRUE(fs::is_directory(folders.permanent / ".tarnwell-export-dir000"));
    EXPECT_TRUE(fs::is_directory(folders.permanent / ".tarnwell-rewrite-dir.tmp"));
    // Four leftover files and two reader links make six; entries that were kept are not counted.
    EXPECT_EQ(printed, "[Staging] 🧹 Yarım kalmış 6 geçici dosya silindi\n");
}

} // namespace
} // namespace tarnwell
