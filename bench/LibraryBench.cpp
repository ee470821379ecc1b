// The photo folder as a library: 2,000 photos and 20 videos (about 4 GB) are indexed and staged
// (export, capture date, SHA-256, store write) and set against `cp -r` followed by
// `openssl dgst -sha256` over the same files. Then an unchanged library is indexed again and set
// against `find` listing it, and the peak memory after half and after all of the library is
// printed (it should not grow with the number of files).

#include "core/DatabaseManager.h"
#include "library/AssetStagingService.h"
#include "library/ExiftoolProcess.h"
#include "library/MediaFileFacts.h"
#include "library/MediaMetadataService.h"
#include "platform/Clock.h"
#include "platform/FolderPhotoLibrary.h"
#include "platform/UserDefaults.h"
#include "support/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
using namespace tarnwell;
using namespace tarnwell::bench;
namespace fs = std::filesystem;

// Builds a photo folder in a scratch home, takes it through indexing and staging, and compares the
// time with plain command-line tools doing similar work. The library is staged in two steps, so
// that peak memory can be read at the halfway point and again at the end. FolderPhotoLibrary
// supplies the assets, DatabaseManager holds their records, and AssetStagingService works through
// the records that are still DISCOVERED. The re-index timing comes last, when the folder has
// already been indexed and no longer changes.
constexpr int kPhotos = 2000;
constexpr int kVideos = 20;

// The index is padded to four digits, so stem IMG_3 and index 7 give IMG_3_0007.jpg. The folder
// must exist already.
void copyMany(const fs::path& source, const fs::path& folder, const std::string& stem, const std::string& ext,
              int count) {
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_%04d.%s", stem.c_str(), i, ext.c_str());
        fs::copy_file(source, folder / name, fs::copy_options::overwrite_existing);
    }
}

// Photos of about 1.9 MB (noisy pixels compress badly) with a capture date, and 10 MB videos.
void buildLibrary(const fs::path& scratch, const fs::path& root) {
    // The base files lie in the scratch folder, outside root, so they are not counted as part of
    // the library.
    const fs::path photo = scratch / "base.jpg";
    const fs::path video = scratch / "base.mp4";
    runProgram({"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc2=s=2400x1600", "-vf", "noise=alls=30:allf=t",
                "-frames:v", "1", "-q:v", "2", photo.string()});
    // The date is written before the copying, so one exiftool call dates all 2,000 photos.
    runProgram({"exiftool", "-overwrite_original", "-DateTimeOriginal=2021:06:01 12:00:00", photo.string()});
    runProgram({"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30", "-t", "20", "-b:v", "4M",
                "-pix_fmt", "yuv420p", video.string()});
    for (int folder = 0; folder < 10; ++folder) {
        const fs::path album = root / ("Album " + std::to_string(folder));
        fs::create_directories(album);
        // Ten albums get 200 photos and 2 videos each. Both totals must stay divisible by 10, or
        // the integer division would create fewer files than the constants say.
        copyMany(photo, album, "IMG_" + std::to_string(folder), "jpg", kPhotos / 10);
        copyMany(video, album, "VID_" + std::to_string(folder), "mp4", kVideos / 10);
    }
}

// Stages every DISCOVERED row, a slice of ten at a time, as sync passes would.
void stageEverything(DatabaseManager& db, FolderPhotoLibrary& library, AssetStagingService& staging,
                     std::size_t limit) {
    std::vector<SyncRecord> records;
    for (const PhotoAsset& asset : library.fetchAllAssets(true)) {
        // The limit lets main stage half of the library first. Its second call goes through the
        // library from the start again, so the batch then also holds assets that already have a
        // record.
        if (records.size() == limit) break;
        SyncRecord record;
        record.assetLocalIdentifier = asset.localIdentifier;
        record.mediaType = asset.mediaType == PhotoMediaType::video ? MediaType::video : MediaType::photo;
        records.push_back(record);
    }
    db.insertDiscoveredBatch(records);
    // The loop ends when the next ten pending rows include no DISCOVERED one. It therefore relies
    // on such rows not being hidden behind ten others, and on staging moving them out of that
    // state.
    for (;;) {
        bool discovered = false;
        for (const SyncRecord& r : db.fetchPendingRecords(10))
            discovered = discovered || r.syncStatus == SyncStatus::discovered;
        if (!discovered) break;
        staging.stageDiscoveredAssets();
    }
}

} // namespace

int main() {
    // Twelve GiB allows for about 4 GB three times over: the library, its staged files and the
    // copy made by cp.
    ScratchFolder scratch("tarnwell-library-bench", 12ull << 30);
    const fs::path home = scratch.path() / "home";
    const fs::path root = home / "Pictures";
    fs::create_directories(root);
    // The environment is set before any of the objects below is made, so whatever looks up these
    // folders finds the scratch home.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    std::printf("building the library...\n");
    buildLibrary(scratch.path(), root);

    UserDefaults defaults(home / ".config/defaults.json");
    defaults.setValue(FolderPhotoLibrary::kAuthorizationKey, "authorized");
    FolderPhotoLibrary::Options options;
    // The library takes its file reader as a callback with a result type of its own, so the
    // creation date and the location are carried over from one FileFacts to the other.
    options.readFacts = [](const fs::path& file) {
        const FileFacts facts = readFileFacts(file);
        return FolderPhotoLibrary::FileFacts{facts.creationDate, facts.location};
    };
    options.indexFile = home / "index.sqlite";
    FolderPhotoLibrary library(defaults, Clock::system(), options);
    DatabaseManager db(home / "state.sqlite");
    ExiftoolProcess exiftool;
    MediaMetadataService metadata(library, Clock::system(), exiftool, root);
    // Staged files go outside root; inside it, the next indexing would find them as new photos.
    const StagingFolders folders{scratch.path() / "staged", scratch.path() / "staged-tmp"};
    AssetStagingService staging(db, library, metadata, folders);

    double halfRss = 0;
    const double ours = secondsOf([&] {
        // The first call stops at (2000 + 20) / 2 = 1010 assets. The memory reading has to come
        // before the second call, because a peak never falls again.
        stageEverything(db, library, staging, (kPhotos + kVideos) / 2);
        halfRss = peakRssMiB();
        stageEverything(db, library, staging, kPhotos + kVideos);
    });
    // Read before the baseline and the re-index runs, so their memory is not included.
    const double fullRss = peakRssMiB();

    const fs::path copies = scratch.path() / "cp-copy";
    const double baseline = secondsOf([&] {
        runProgram({"cp", "-r", root.string(), copies.string()});
        std::vector<std::string> dgst = {"openssl", "dgst", "-sha256"};
        // One openssl process gets all the file paths, so its start-up is paid once and not per
        // file. Directories are left out, as they cannot be hashed.
        for (const auto& entry : fs::recursive_directory_iterator(copies))
            if (entry.is_regular_file()) dgst.push_back(entry.path().string());
        runProgram(dgst);
    });

    std::vector<double> reindex, find;
    for (int i = 0; i < 5; ++i) {
        reindex.push_back(secondsOf([&] { library.fetchAllAssets(true); }));
        find.push_back(secondsOf([&] { runProgram({"find", root.string()}); }));
    }

    printBenchLine("stage_all", ours, baseline, "s", ours / baseline);
    printBenchLine("reindex", median(reindex) * 1000, median(find) * 1000, "ms", median(reindex) / median(find));
    // Here the baseline is our own halfway peak: a ratio near 1 means that memory did not grow
    // with the second half.
    printBenchLine("peak_rss", fullRss, halfRss, "MiB", fullRss / halfRss);
    return 0;
}
