/*
 * Builds five movies and one photo, damages copies of them with a seeded random generator and
 * feeds each copy to the metadata readers and the patcher. movieSeeds supplies the sound movies,
 * mutate returns a damaged copy, and exercise runs the code on the file written from it and
 * compares the bytes afterwards. One generator runs on through all copies, so an added seed or an
 * extra draw shifts the mutants that come after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string_view>
#include <system_error>

#include "library/Mp4Boxes.h"
#include "library/Mp4MetadataItems.h"
#include "library/PhotoMetadata.h"
#include "support/ImageFixtures.h"
#include "support/Mp4Builder.h"
#include "support/TempHome.h"
#include "support/TimeZone.h"

// Randomly cut and corrupted movies and photos through the readers and the MP4 patcher: nothing
// may crash, hang, grow the file or change a byte outside a header box's time fields.

namespace tarnwell {
namespace {

using namespace tarnwell::test;

// Runs while the program's statics are set up, so the zone is in place before the tests start.
const bool kZoneFixed = setTimeZone("Europe/Istanbul");

constexpr std::uint32_t kSeed = 20240501;
constexpr int kMutantsPerSeed = 300;

std::vector<std::pair<std::string, Bytes>> movieSeeds(const std::filesystem::path& dir) {
    const auto metadata = [](std::vector<Mp4Box> boxes) {
        // A movie built with moovLast off ends in media data, so moov is then taken from index 1.
        auto& moov = boxes.back().type == "moov" ? boxes.back() : boxes[1];
        moov.children.push_back(quickTimeMetadata({{"com.apple.quicktime.creationdate", "2024-05-01T10:00:00+0200"},
                                                   {"com.apple.quicktime.location.ISO6709", "+41.0+029.0/"}}));
        // The literals are split after the escape because a hex escape swallows all hex digits
        // that follow, and the d and a of "day" are such digits.
        moov.children.push_back(containerBox(
            "udta", {userDataText("\xA9"
                                  "day",
                                  {{0, toBytes("2019-08-23T19:15:30Z")}}),
                     iTunesMetadata({{"\xA9"
                                      "day",
                                      "2020-01-01"}})}));
        return boxes;
    };
    std::vector<std::pair<std::string, Bytes>> seeds = {
        {"v0.mp4", serialize(metadata(movie({.tracks = {{0, 0}, {0, 1}}, .mediaBytes = 256})))},
        {"v1.mov", serialize(metadata(movie({.mvhdVersion = 1, .tracks = {{1, 1}}, .moovLast = false})))},
    };
    // In the large form the 32-bit size holds 1 and the real 64-bit size follows the type, giving
    // a 16-byte header.
    Mp4Box large = containerBox("moov", {headerBox("mvhd", 0, 5, 5), trackBox(0, 1, 5)});
    large.sizeForm = Mp4Box::SizeForm::large;
    seeds.push_back({"large.mp4", serialize({fileTypeBox(), large, mediaDataBox(64)})});

    const auto made = dir / "made.mov";
    makeFfmpegMovie(made, {"-metadata", "creation_time=2019-08-23T19:15:30Z", "-metadata", "date=2019"});
    seeds.push_back({"ffmpeg.mov", readFile(made)});
    makeFfmpegMovie(made.parent_path() / "made.mp4", {"-movflags", "+faststart", "-metadata", "date=2019"});
    seeds.push_back({"ffmpeg.mp4", readFile(made.parent_path() / "made.mp4")});
    return seeds;
}

// Offsets of 4-byte box type names that the patcher may write behind.
std::vector<std::size_t> headerTypeOffsets(const Bytes& bytes) {
    std::vector<std::size_t> offsets;
    // Every byte position is tried without walking the boxes, since a mutant's box sizes cannot be
    // relied on. A name that turns up in other data counts too.
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        const std::string_view type(reinterpret_cast<const char*>(bytes.data() + i), 4);
        if (type == "mvhd" || type == "tkhd" || type == "mdhd") offsets.push_back(i);
    }
    return offsets;
}

std::vector<std::size_t> boxTypeOffsets(const Bytes& bytes) {
    std::vector<std::size_t> offsets;
    // Starts at 4 because mutate writes the size field at the offset minus 4, which would wrap
    // below zero for a smaller offset.
    for (std::size_t i = 4; i + 4 <= bytes.size(); ++i) {
        const std::string_view type(reinterpret_cast<const char*>(bytes.data() + i), 4);
        for (const char* known : {"moov", "mvhd", "trak", "tkhd", "mdia", "mdhd", "mdat", "udta", "meta", "ilst",
                                  "keys", "data", "hdlr", "ftyp"}) {
            if (type == known) offsets.push_back(i);
        }
    }
    return offsets;
}

// Writes the highest byte first, so 16 becomes 00 00 00 10, and drops whatever falls past the end.
// mutate needs that: its offsets come from the seed, while an earlier cut may have shortened the
// copy.
void putBigEndian32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4 && at + static_cast<std::size_t>(i) < bytes.size(); ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
    }
}

Bytes mutate(const Bytes& seed, std::mt19937& random) {
    Bytes bytes = seed;
    const auto boxes = boxTypeOffsets(seed);
    // n must be above 0, as n - 1 would wrap; the checks for empty bytes and empty boxes keep to
    // that.
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const int steps = 1 + static_cast<int>(pick(3));
    for (int s = 0; s < steps && !bytes.empty(); ++s) {
        switch (pick(5)) {
        case 0:  // cut
            bytes.resize(pick(bytes.size()));
            break;
        case 1:  // flip some bytes
            // The mask lies between 1 and 255, so each flip changes its byte, though a second hit
            // on it can undo that.
            for (std::size_t n = 1 + pick(8); n > 0 && !bytes.empty(); --n) bytes[pick(bytes.size())] ^= static_cast<std::uint8_t>(1 + pick(255));
            break;
        case 2:    // a box size field set to a telling value
        case 3: {  // (twice as likely: it is where walkers break)
            if (boxes.empty()) break;
            const std::size_t typeAt = boxes[pick(boxes.size())];
            // 0 means a box that runs to the end of the file and 1 a 64-bit size behind the type;
            // 7 to 9 and 15 to 16 lie around the two header lengths, 8 and 16.
            const std::uint32_t values[] = {0, 1, 2, 7, 8, 9, 15, 16, 0x7FFFFFFF, 0xFFFFFFFF,
                                            static_cast<std::uint32_t>(bytes.size()),
                                            static_cast<std::uint32_t>(pick(1 << 16))};
            putBigEndian32(bytes, typeAt - 4, values[pick(std::size(values))]);
            // The four bytes behind the type are the upper half of a 64-bit size if the size field
            // is 1, else the start of the content.
            if (pick(4) == 0) putBigEndian32(bytes, typeAt + 4, values[pick(std::size(values))]);
            break;
        }
        case 4: {  // a block copied over another place (boxes nested in odd places)
            const std::size_t from = pick(bytes.size());
            const std::size_t to = pick(bytes.size());
            const std::size_t length = std::min({pick(64) + 1, bytes.size() - from, bytes.size() - to});
            std::copy_n(seed.begin() + static_cast<std::ptrdiff_t>(std::min(from, seed.size() - length)), length,
                        bytes.begin() + static_cast<std::ptrdiff_t>(to));
            break;
        }
        }
    }
    return bytes;
}

// Runs every reader and the patcher on `file`; returns what went wrong, or nothing.
std::string exercise(const std::filesystem::path& file, const Bytes& bytes, int& patched) {
    // The readers stand outside the try block, so they may not throw at all, whatever the bytes
    // are.
    const auto start = std::chrono::steady_clock::now();
    (void)readMP4CreationDate(file);
    (void)readMp4MetadataItems(file);
    (void)readPhotoProperties(file);
    // The two empty handlers are the accepted refusals. They fall through to the byte check as
    // well, so a patch that stops half way must not have touched other bytes either.
    try {
        patchMP4CreationDate(file, utcTime(2031, 2, 3, 4, 5, 6));
        ++patched;
    } catch (const MediaMetadataError&) {
    } catch (const std::system_error&) {
    } catch (const std::exception& error) {
        return std::string("unexpected exception: ") + error.what();
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) return "took over five seconds";

    const Bytes after = readFile(file);
    if (after.size() != bytes.size()) return "file size changed to " + std::to_string(after.size());
    const auto types = headerTypeOffsets(bytes);
    // The window below fits both header forms. Behind a type name at t, four bytes of version and
    // flags put the times at t + 8; a 64-bit size pushes them to t + 16, and two 8-byte times then
    // end at t + 32.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == after[i]) continue;
        // Time fields lie 8 to 32 bytes behind a header box's type name (16-byte headers included).
        const bool allowed = std::any_of(types.begin(), types.end(), [&](std::size_t t) { return i >= t + 8 && i < t + 32; });
        if (!allowed) return "byte " + std::to_string(i) + " changed outside a header box";
    }
    return {};
}

TEST(MediaFuzzTest, CorruptedMoviesAndPhotosNeitherCrashNorGrowNorChangeOtherBytes) {
    TempDir dir;
    auto seeds = movieSeeds(dir.path());
    const auto photo = dir.path() / "seed.jpg";
    makeImage(ImageKind::jpeg, photo, std::string("2019:08:23 22:15:30"));
    seeds.push_back({"photo.jpg", readFile(photo)});

    std::mt19937 random(kSeed);
    int failures = 0;
    // Counts over all six seeds: the final check wants more than 600 of the 1800 mutants to be
    // patched without an exception.
    int patched = 0;
    for (const auto& [name, seed] : seeds) {
        // failures is shared by all seeds, so after the fifth the remaining seeds are skipped too.
        for (int n = 0; n < kMutantsPerSeed && failures < 5; ++n) {
            const Bytes bytes = mutate(seed, random);
            // Photos also go through under a movie extension and movies under a photo one.
            const auto file = dir.path() / (n % 2 ? name : name + (name.ends_with(".jpg") ? ".mp4" : ".jpg"));
            writeFile(file, bytes);
            const std::string problem = exercise(file, bytes, patched);
            if (!problem.empty()) {
                ++failures;  // the mutants are reproducible from the fixed seed
                ADD_FAILURE() << name << " mutant " << n << " (seed " << kSeed << "): " << problem;
            }
            std::filesystem::remove(file);
        }
    }
    // Most mutants must still reach the writing path, or the byte check above proves nothing.
    EXPECT_GT(patched, kMutantsPerSeed * 2) << "of " << kMutantsPerSeed * seeds.size();
}

} // namespace
} // namespace tarnwell
