// Watches the file-system calls of the capture-date writers through this executable's own fsync
// and rename, which stand in front of the C library's for the code linked into it.
#include <cerrno>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/AppLogger.h"
#include "library/ExiftoolProcess.h"
#include "library/MediaMetadataService.h"
#include "library/PhotoMetadata.h"
#include "platform/DateFormat.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/MemoryPhotoLibrary.h"
#include "support/Mp4Builder.h"
#include "support/TempHome.h"

namespace {

// Guards the three variables below, because the replaced calls may run on any thread.
std::mutex eventsMutex;
std::string watchedFolder;            // only calls on paths inside it are recorded
std::vector<std::string> events;      // "fsync <path>", "rename <from> <to>"
std::string failingFsyncPrefix;       // a path starting with it fails its fsync with ENOSPC

// Asks /proc which file a descriptor refers to. readlink adds no terminating zero, so the string
// is built from the returned length; a failure gives an empty string, which is never watched.
std::string pathOf(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The empty check matters: every path starts with an empty prefix, so without it all calls would
// be recorded while no test is watching.
bool watched(const std::string& path) { return !watchedFolder.empty() && path.rfind(watchedFolder, 0) == 0; }

} // namespace

extern "C" int fsync(int fd) {
    // RTLD_NEXT finds the next definition after this one, the C library's. Calling fsync by name
    // here would call this function again without end.
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    const std::string path = pathOf(fd);
    {
        std::lock_guard lock(eventsMutex);
        if (watched(path)) {
            // Recorded before the failure is decided, so a refused sync appears in the list too.
            // It returns without reaching the real call, with errno set as a full disk would set
            // it.
            events.push_back("fsync " + path);
            if (!failingFsyncPrefix.empty() && path.rfind(failingFsyncPrefix, 0) == 0) {
                errno = ENOSPC;
                return -1;
            }
        }
    }
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    {
        std::lock_guard lock(eventsMutex);
        // Only the source path decides, and both paths are noted as the caller passed them. The
        // entry is made before the real call, so it shows an attempt and not a success.
        if (watched(from)) events.push_back(std::string("rename ") + from + " " + to);
    }
    return real(from, to);
}

namespace tarnwell {
namespace {
namespace fs = std::filesystem;

class MediaRewriteDurabilityTest : public ::testing::Test {
protected:
    test::TempHome home;
    test::MemoryPhotoLibrary library;
    test::ManualClock clock;
    ExiftoolProcess exiftool;
    MediaMetadataService service{library, clock, exiftool, home.pictures()};
    fs::path staging = home.path() / "staging";
    const PhotoAsset asset{"A/L0/001", PhotoMediaType::image, 0,
                           dates::parse("2020-01-01 10:00:00", "yyyy-MM-dd HH:mm:ss", dates::Zone::utc), {}};

    MediaRewriteDurabilityTest() {
        fs::create_directories(staging);
        std::lock_guard lock(eventsMutex);
        // /proc gives resolved paths, so the prefix has to be resolved as well or a symlink in the
        // temporary path would hide the calls. Watching starts after the members are built, which
        // keeps their own file work out of the list.
        watchedFolder = fs::canonical(staging).string();
        events.clear();
        failingFsyncPrefix.clear();
    }
    ~MediaRewriteDurabilityTest() override {
        std::lock_guard lock(eventsMutex);
        // Other tests in this executable go through the same replaced calls; with the folder
        // cleared they are neither recorded nor made to fail.
        watchedFolder.clear();
        failingFsyncPrefix.clear();
    }

    std::vector<std::string> recorded() {
        std::lock_guard lock(eventsMutex);
        return events;
    }
    void failFsyncOf(const fs::path& prefix) {
        std::lock_guard lock(eventsMutex);
        failingFsyncPrefix = prefix.string();
    }
    // Only the folder is resolved. The temporary file no longer exists after its rename, and
    // canonical throws for a missing path.
    fs::path real(const fs::path& file) { return fs::canonical(file.parent_path()) / file.filename(); }
};

TEST_F(MediaRewriteDurabilityTest, ARewrittenCopyIsOnTheDiskBeforeItsRenameAndTheFolderAfter) {
    for (auto kind : {test::ImageKind::jpeg, test::ImageKind::png}) {
        SCOPED_TRACE(test::extensionOf(kind));
        const fs::path file = staging / (std::string("photo.") + test::extensionOf(kind));
        test::makeImage(kind, file);
        {
            std::lock_guard lock(eventsMutex);
            events.clear();
        }
        ASSERT_TRUE(service.ensureMetadata(file, &asset, std::nullopt, DateFallbackMode::strictNone).isSuccess());

        const fs::path tmp = real(PhotoMetadataWriter::temporarySibling(file));
        EXPECT_EQ(tmp.filename().string().rfind(kRewriteTemporaryPrefix, 0), 0u);
        // The copy's bytes must be on the disk before the rename, or a crash could leave the
        // photo's name on an incomplete file. The sync of the folder afterwards makes the rename
        // itself durable.
        EXPECT_EQ(recorded(), (std::vector<std::string>{"fsync " + tmp.string(),
                                                        "rename " + tmp.string() + " " + real(file).string(),
                                                        "fsync " + fs::canonical(staging).string()}));
        fs::remove(file);
    }

    const fs::path movie = staging / "clip.mp4";
    test::writeFile(movie, test::serialize(test::movie({.time = 0})));
    {
        std::lock_guard lock(eventsMutex);
        events.clear();
    }
    ASSERT_TRUE(service.ensureMetadata(movie, &asset, std::nullopt, DateFallbackMode::strictNone).isSuccess());
    // A movie is patched in place: one sync of the file itself, with no temporary copy and no
    // rename.
    EXPECT_EQ(recorded(), std::vector<std::string>{"fsync " + real(movie).string()});
}

// A sync that fails (a full disk found at the last moment) fails the write with its cause; a photo
// keeps its bytes and no temporary file stays.
TEST_F(MediaRewriteDurabilityTest, AFailedSyncIsAFailedWrite) {
    struct Case {
        const char* name;
        std::string error;
    };
    const Case cases[] = {
        {"photo.jpg", "CGImageDestination finalize başarısız: No space left on device"},
        {"photo.png", "CGImageDestination finalize başarısız: No space left on device"},
        {"clip.mov", "fsync: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = staging / c.name;
        const bool isMovie = fs::path(c.name).extension() == ".mov";
        if (isMovie) {
            test::writeFile(file, test::serialize(test::movie({.time = 0})));
        } else {
            test::makeImage(fs::path(c.name).extension() == ".png" ? test::ImageKind::png : test::ImageKind::jpeg, file);
        }
        const std::string before = test::readBytes(file);
        // A photo's sync happens on its temporary copy, so the shared name prefix is made to fail;
        // a movie's happens on the movie itself.
        failFsyncOf(isMovie ? real(file) : fs::canonical(staging) / kRewriteTemporaryPrefix);

        EXPECT_EQ(service.ensureMetadata(file, &asset, std::nullopt, DateFallbackMode::strictNone),
                  MetadataResult::failed(c.error));
        // The movie has been patched in place by the time its sync fails, so its bytes are not
        // compared.
        if (!isMovie) {
            EXPECT_EQ(test::readBytes(file), before);
        }
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(staging)) entries.push_back(entry.path().filename());
        // The folder must hold just the case's own file, which also rules out a leftover under an
        // unexpected name.
        EXPECT_EQ(entries, std::vector<fs::path>{c.name});
        fs::remove(file);
    }
}

} // namespace
} // namespace tarnwell
