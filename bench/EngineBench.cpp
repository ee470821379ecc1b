// Backs up 1,000 photos of about 2 MB and 10 videos of about 100 MB from a folder library to the
// fake Google server through the whole road (scan, staging, dating, hashing, upload, batches,
// store writes), then uploads the same files with two parallel curl processes (the engine's own
// concurrency), and prints both times and our peak resident memory.

#include "platform/ProcessMemory.h"
#include "support/BenchSupport.h"
#include "support/BackupRoad.h"
#include "support/FakeGoogleServer.h"
#include "support/ImageFixtures.h"
#include "support/Mp4Builder.h"
#include "support/StoreProbe.h"
#include "support/TestMainThread.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using namespace tarnwell;
namespace fs = std::filesystem;

constexpr int kPhotos = 1000;
constexpr int kVideos = 10;
constexpr std::int64_t kVideoMediaBytes = 100'000'000;
constexpr double kRssBudgetMiB = 200.0;

// HOME and the XDG folders inside the scratch folder, so the road's store, index, settings,
// trash and Pictures folder all live there.
void pointHomeAt(const fs::path& home) {
    const std::vector<std::pair<const char*, fs::path>> variables = {
        {"HOME", home},
        {"XDG_DATA_HOME", home / ".local/share"},
        {"XDG_STATE_HOME", home / ".local/state"},
        {"XDG_CONFIG_HOME", home / ".config"},
        {"XDG_CACHE_HOME", home / ".cache"},
    };
    for (const auto& [name, value] : variables) {
        fs::create_directories(value);
        setenv(name, value.c_str(), 1);
    }
    fs::create_directories(home / "Pictures");
}

// A camera-like photo of about 2 MB with its capture date.
void makePhoto(const fs::path& file) {
    bench::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=1800x1350", "-vf", "noise=alls=50:allf=t", "-frames:v", "1", "-q:v", "2",
                       file.string()});
    bench::runProgram({"exiftool", "-q", "-overwrite_original", "-EXIF:DateTimeOriginal=2021:05:06 07:08:09",
                       "-EXIF:CreateDate=2021:05:06 07:08:09", "-EXIF:ModifyDate=2021:05:06 07:08:09", file.string()});
}

// A movie of ftyp, a 100 MB mdat written in pieces, and moov with its creation time (2018).
void makeVideo(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    const auto head = test::serialize({test::fileTypeBox()});
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const std::uint32_t mdatSize = static_cast<std::uint32_t>(8 + kVideoMediaBytes);
    const unsigned char mdatHeader[8] = {
        static_cast<unsigned char>(mdatSize >> 24), static_cast<unsigned char>(mdatSize >> 16),
        static_cast<unsigned char>(mdatSize >> 8), static_cast<unsigned char>(mdatSize), 'm', 'd', 'a', 't'};
    out.write(reinterpret_cast<const char*>(mdatHeader), 8);
    std::vector<char> block(1 << 20);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::int64_t written = 0; written < kVideoMediaBytes;) {
        for (char& c : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = static_cast<char>(state);
        }
        const auto chunk = std::min<std::int64_t>(kVideoMediaBytes - written, static_cast<std::int64_t>(block.size()));
        out.write(block.data(), chunk);
        written += chunk;
    }
    test::MovieShape shape;
    shape.mediaBytes = 0;
    const auto moov = test::serialize({test::movie(shape).back()});
    out.write(reinterpret_cast<const char*>(moov.data()), static_cast<std::streamsize>(moov.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(2);
    }
}

// One curl process uploading `files` one after another, a fresh connection each, as the upload
// task sends them.
std::vector<std::string> curlArguments(const std::string& url, const std::string& token,
                                       const std::vector<fs::path>& files) {
    std::vector<std::string> arguments{"curl", "--silent", "--show-error", "--fail", "-X", "POST",
                                       "-H", "Authorization: Bearer " + token,
                                       "-H", "Content-Type: application/octet-stream",
                                       "-H", "X-Goog-Upload-Protocol: raw",
                                       "-H", "Expect:",
                                       "-H", "Connection: close"};
    for (const auto& file : files) arguments.insert(arguments.end(), {"-T", file.string(), url});
    return arguments;
}

} // namespace

int main() {
    limitAllocatorArenas();  // as the application does at start
    const std::uintmax_t photoBytes = 2'100'000ULL * kPhotos;
    const std::uintmax_t videoBytes = static_cast<std::uintmax_t>(kVideoMediaBytes + 100'000) * kVideos;
    // The library and its staged copies, and some room.
    const bench::ScratchFolder scratch("tarnwell-engine-bench", 2 * (photoBytes + videoBytes) + 500'000'000ULL);
    const fs::path home = scratch.path() / "home";
    pointHomeAt(home);
    const fs::path pictures = home / "Pictures";

    std::vector<fs::path> files;
    makePhoto(pictures / "photo-0000.jpg");
    files.push_back(pictures / "photo-0000.jpg");
    for (int i = 1; i < kPhotos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo-%04d.jpg", i);
        fs::copy_file(files.front(), pictures / name);
        files.push_back(pictures / name);
    }
    makeVideo(pictures / "video-00.mp4");
    files.push_back(pictures / "video-00.mp4");
    for (int i = 1; i < kVideos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "video-%02d.mp4", i);
        fs::copy_file(pictures / "video-00.mp4", pictures / name);
        files.push_back(pictures / name);
    }

    test::FakeGoogleServer server;
    // Small bodies (token requests, batches) are kept, since the server answers from them; the
    // media bytes are not.
    server.keepBodiesUpTo(1 << 20);
    const auto tokens = server.grantTokens();

    double ours = 0;
    {
        test::TestMainThread mainThread;
        test::BackupRoad road({server.endpoints(), server.options().clientId, tokens.refreshToken}, Clock::system(),
                              mainThread);
        ours = bench::secondsOf([&] {
            road.startObserver();
            road.engine().syncOnce(false, nullptr);
        });
        int verified = 0;
        for (const SyncRecord& record : road.db.fetchVerifiedForDeletion()) verified += record.remoteMediaID.has_value();
        if (verified != kPhotos + kVideos || server.createdMediaItems().size() != files.size()) {
            std::fprintf(stderr, "engine_bench: %d of %zu backed up\n", verified, files.size());
            return 1;
        }
    }
    const double oursRss = bench::peakRssMiB();

    // Two curl processes, each with every other file, so sizes split evenly.
    const std::string url = server.baseUrl() + "/v1/uploads";
    std::vector<fs::path> halves[2];
    for (std::size_t i = 0; i < files.size(); ++i) halves[i % 2].push_back(files[i]);
    const std::size_t uploadsBefore = server.uploads().size();
    const double baseline = bench::secondsOf([&] {
        auto run = [&](const std::vector<fs::path>& half) {
            bench::runProgram(curlArguments(url, tokens.accessToken, half), bench::ProgramOutput::errorsOnly);
        };
        std::jthread second([&] { run(halves[1]); });
        run(halves[0]);
    });
    if (server.uploads().size() - uploadsBefore != files.size()) {
        std::fprintf(stderr, "engine_bench: curl uploaded %zu of %zu\n", server.uploads().size() - uploadsBefore,
                     files.size());
        return 1;
    }

    std::uintmax_t totalBytes = 0;
    for (const auto& file : files) totalBytes += fs::file_size(file);
    std::printf("engine_bench: %d photos and %d videos, %.2f GB\n", kPhotos, kVideos,
                static_cast<double>(totalBytes) / 1e9);
    const bench::Decimals decimals{.figures = 2, .ratio = 2};
    bench::printBenchLine("engine_backup_1000_photos_10_videos", ours, baseline, "s", ours / baseline, decimals);
    bench::printBenchLine("engine_peak_rss", oursRss, kRssBudgetMiB, "MB", oursRss / kRssBudgetMiB, decimals);
    return 0;
}
