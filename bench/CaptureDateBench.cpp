// Capture-date writing: ours (exiv2 in process for JPEG, the in-place header patch for MP4)
// against one exiftool kept running in stay-open mode, on the same generated files; and the
// MP4 patch time of a 1 GB file against a 1 MB one.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "library/ExiftoolProcess.h"
#include "library/MediaMetadataService.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "support/BenchSupport.h"
#include "support/MemoryPhotoLibrary.h"
#include "support/Mp4Builder.h"

namespace fs = std::filesystem;
using namespace tarnwell;
using namespace tarnwell::bench;

namespace {

// Times the writing of a capture date into generated photos and movies, once through
// MediaMetadataService and once through exiftool, and prints one line per comparison. Each side
// gets its own copies of one ffmpeg seed file, so neither meets dates the other has written. The
// last part builds a movie by hand, patches it again and again, and removes it before the next one
// is built. A failed date write is reported and the run goes on, while a failed raw write ends the
// program.
constexpr int kJpegCount = 500;
constexpr int kMp4Count = 20;
// Six GiB leaves room above the thousand JPEG copies of about 3 MB (some 3 GB) that lie in the
// scratch folder together; the 1 GB movies come only after those are gone.
constexpr std::uint64_t kNeededBytes = 6ull << 30;

// The folder must not hold these names yet, since copy_file without options throws when the
// destination exists.
std::vector<fs::path> copies(const fs::path& source, const fs::path& folder, int count, const char* ext) {
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(folder / ("file" + std::to_string(i) + "." + ext));
        fs::copy_file(source, files.back());
    }
    return files;
}

// A short write counts as a failure and is not continued, so a file is either complete up to this
// point or the program ends.
void writeAll(int fd, const void* data, std::size_t size) {
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
        printLine("write failed");
        std::exit(1);
    }
}

// ftyp, an mdat of `mediaBytes` (written out, or left as a hole), then the moov of a small movie.
void writeLargeMovie(const fs::path& file, std::uint64_t mediaBytes, bool dense) {
    // Only the first and last boxes of this small movie are used, because the mdat is written by
    // hand below.
    const auto boxes = test::movie({.mvhdVersion = 0, .tracks = {{0, 0}, {0, 1}}, .mediaBytes = 16});
    const auto head = test::serialize({boxes.front()});
    const auto moov = test::serialize({boxes.back()});
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    writeAll(fd, head.data(), head.size());
    // A size field of 1 means that the true box size follows the type as a 64-bit number, which
    // makes this header 16 bytes long instead of 8.
    std::uint8_t mdat[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
    // The size counts the header too. For 1 MiB of media it is 1,048,576 + 16 = 1,048,592, or
    // 0x100010, which the loop stores high byte first as 00 00 00 00 00 10 00 10.
    const std::uint64_t length = mediaBytes + 16;
    for (int i = 0; i < 8; ++i) mdat[8 + i] = static_cast<std::uint8_t>(length >> (56 - 8 * i));
    writeAll(fd, mdat, sizeof mdat);
    if (dense) {
        std::vector<std::uint8_t> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 131);
        // The last piece is cut to what remains, so the data matches the size in the header even
        // when mediaBytes is no multiple of 1 MiB.
        for (std::uint64_t done = 0; done < mediaBytes; done += chunk.size())
            writeAll(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), mediaBytes - done));
    } else {
        ::lseek(fd, static_cast<off_t>(mediaBytes), SEEK_CUR);
    }
    // In the sparse case this write past the skipped range is what makes the file long, as lseek
    // alone does not change its size. The fsync after it keeps the writing out of the movie away
    // from the timed patches.
    writeAll(fd, moov.data(), moov.size());
    ::fsync(fd);
    ::close(fd);
}

// Seconds our capture-date write takes over every file.
double ensureAll(MediaMetadataService& service, const PhotoAsset& asset, const std::vector<fs::path>& files) {
    return secondsOf([&] {
        for (const auto& file : files)
            if (!service.ensureMetadata(file, &asset, std::nullopt, DateFallbackMode::strictNone).isSuccess())
                printLine("ours failed: " + file.string());
    });
}

// The mean covers the whole ensureMetadata call, not just the patched bytes: 200 rounds in 0.1 s
// give 0.1 * 1000 / 200 = 0.5 ms.
double meanPatchMillis(MediaMetadataService& service, const fs::path& file, int rounds) {
    const double seconds = secondsOf([&] {
        for (int i = 0; i < rounds; ++i) {
            // The date moves on by one second each round, so no round asks for the date just
            // written. This holds across the warm-up too: it ends at offset 4 and the timed run
            // starts again at 0.
            const PhotoAsset asset{"bench", PhotoMediaType::video, 0,
                                   std::chrono::system_clock::time_point(std::chrono::seconds(1'500'000'000 + i)), {}};
            if (!service.ensureMetadata(file, &asset, std::nullopt, DateFallbackMode::strictNone).isSuccess())
                printLine("patch failed: " + file.string());
        }
    });
    return seconds * 1000.0 / rounds;
}

} // namespace

int main() {
    const ScratchFolder scratch("capturedate-bench", kNeededBytes);
    const fs::path& root = scratch.path();

    test::MemoryPhotoLibrary library;
    ExiftoolProcess exiftool;
    MediaMetadataService service(library, Clock::system(), exiftool, root / "Pictures");
    const PhotoAsset asset{"bench", PhotoMediaType::image, 0,
                           std::chrono::system_clock::time_point(std::chrono::seconds(1'566'587'730)), {}};
    // The asset's time is 2019-08-23 19:15:30 UTC, so this text is the same moment on a clock
    // three hours ahead of UTC.
    const std::string dateText = "2019:08:23 22:15:30";

    // JPEG: 500 photos of about 3 MB.
    const fs::path seed = root / "seed.jpg";
    runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=3000x2000",
                "-vf", "noise=alls=20:allf=t", "-frames:v", "1", "-q:v", "2", seed.string()});
    printLine("JPEG size: " + std::to_string(fs::file_size(seed)) + " bytes");
    auto ours = copies(seed, root / "ours-jpeg", kJpegCount, "jpg");
    // Both sets exist before either is timed, and the sync() that follows keeps the flushing of
    // the copies out of the first measurement.
    auto theirs = copies(seed, root / "exiftool-jpeg", kJpegCount, "jpg");
    ::sync();

    const double oursJpeg = ensureAll(service, asset, ours);
    const double exiftoolJpeg = secondsOf([&] {
        // With -overwrite_original exiftool leaves no backup copy beside the file.
        for (const auto& file : theirs)
            if (!exiftool.run({"-overwrite_original", "-EXIF:DateTimeOriginal=" + dateText,
                               "-EXIF:CreateDate=" + dateText, "-EXIF:ModifyDate=" + dateText,
                               "-FileModifyDate=" + dateText, file.string()})
                     .ok)
                printLine("exiftool failed: " + file.string());
    });
    fs::remove_all(root / "ours-jpeg");
    fs::remove_all(root / "exiftool-jpeg");

    // MP4: 20 short movies made by ffmpeg.
    const fs::path movie = root / "seed.mp4";
    runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc2=size=640x360:duration=2", "-c:v", "mpeg4", movie.string()});
    ours = copies(movie, root / "ours-mp4", kMp4Count, "mp4");
    theirs = copies(movie, root / "exiftool-mp4", kMp4Count, "mp4");
    const double oursMp4 = ensureAll(service, asset, ours);
    const double exiftoolMp4 = secondsOf([&] {
        for (const auto& file : theirs)
            if (!exiftool.run({"-overwrite_original", "-api", "QuickTimeUTC", "-QuickTime:CreateDate=" + dateText,
                               "-QuickTime:ModifyDate=" + dateText, "-QuickTime:TrackCreateDate=" + dateText,
                               "-QuickTime:TrackModifyDate=" + dateText, "-QuickTime:MediaCreateDate=" + dateText,
                               "-QuickTime:MediaModifyDate=" + dateText, "-FileModifyDate=" + dateText,
                               file.string()})
                     .ok)
                printLine("exiftool failed: " + file.string());
    });

    // MP4 patch time against file size, with the media data on disk and as a hole.
    double patch[2][2];  // [dense][large]
    for (int dense = 1; dense >= 0; --dense) {
        for (int large = 0; large < 2; ++large) {
            const fs::path file = root / (std::string(dense ? "dense" : "sparse") + (large ? "-1g.mp4" : "-1m.mp4"));
            writeLargeMovie(file, large ? (1ull << 30) : (1ull << 20), dense);
            meanPatchMillis(service, file, 5);  // warm-up
            // The index order is [dense][large], so patch[1][0] is the 1 MB movie with real media
            // data.
            patch[dense][large] = meanPatchMillis(service, file, 200);
            fs::remove(file);
        }
    }

    constexpr Decimals kDecimals{.figures = 2, .ratio = 4};
    // The two figures are rates but the ratio is time over time, so below 1 means ours is faster:
    // 5 s against 10 s prints 100 and 50 files/s with a ratio of 0.5.
    printBenchLine("jpeg_capture_date_500x3MB", kJpegCount / oursJpeg, kJpegCount / exiftoolJpeg, "files/s",
                   oursJpeg / exiftoolJpeg, kDecimals);
    printBenchLine("mp4_capture_date_20", kMp4Count / oursMp4, kMp4Count / exiftoolMp4, "files/s",
                   oursMp4 / exiftoolMp4, kDecimals);
    // Both figures here are ours; a ratio near 1 means that the patch time does not depend on the
    // file size.
    printBenchLine("mp4_patch_dense_1GB_vs_1MB", patch[1][1], patch[1][0], "ms", patch[1][1] / patch[1][0], kDecimals);
    printBenchLine("mp4_patch_sparse_1GB_vs_1MB", patch[0][1], patch[0][0], "ms", patch[0][1] / patch[0][0],
                   kDecimals);
    return 0;
}
