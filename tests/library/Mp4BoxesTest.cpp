#include "library/Mp4Boxes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "support/ImageFixtures.h"
#include "support/Mp4Builder.h"
#include "support/TempHome.h"
#include "support/TimeZone.h"

namespace tarnwell {
namespace {

using namespace tarnwell::test;
using std::chrono::system_clock;

// Local-time rules (the 2026 year) must see a zone ahead of UTC; set before ICU reads it.
const bool kZoneFixed = setTimeZone("Europe/Istanbul");

// Largest value a 4-byte time field can hold. Counted in seconds from 1904 it is 2040-02-06
// 06:28:15 UTC, and later dates are capped to it when a version-0 box is patched.
constexpr std::uint64_t kMax32 = 4'294'967'295;

// Converts the reader's answer back to the number stored in the header. The constant is the
// seconds from 1904-01-01 to 1970-01-01, so 1970-01-01 00:00:00 comes back as 2'082'844'800.
std::optional<std::uint64_t> readSince1904(const std::filesystem::path& file) {
    const auto date = readMP4CreationDate(file);
    if (!date) return std::nullopt;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count() + 2'082'844'800);
}

Mp4Box moovWith(std::vector<Mp4Box> children) { return containerBox("moov", std::move(children)); }

// Declares `size` no matter how long the payload is, which lets header and content contradict each
// other. The size counts the 8 header bytes, so 14 fits a 6-byte payload and 7 is less than the
// header itself.
Mp4Box rawBox(std::uint32_t size, const std::string& type, Bytes payload = {}) {
    Mp4Box box = leafBox(type, std::move(payload));
    box.declaredSize = size;
    return box;
}

// Every byte that differs between `before` and `after` lies in one of `fields` (both times).
void expectOnlyTimeFieldsChanged(const Bytes& before, const Bytes& after, const std::vector<TimeField>& fields) {
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        const bool inField = std::any_of(fields.begin(), fields.end(), [&](const TimeField& f) {
            // The width is that of one time, and the modification time directly follows the
            // creation time. A field at offset 100 with width 4 covers bytes 100 to 107.
            return i >= f.offset && i < f.offset + 2 * static_cast<std::uint64_t>(f.width);
        });
        ASSERT_TRUE(inField) << "byte " << i << " changed outside the header time fields";
    }
}

class Mp4BoxesTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::vector<Mp4Box>& boxes, const std::string& name = "clip.mp4",
                                std::vector<TimeField>* fields = nullptr) {
        const auto file = dir_.path() / name;
        writeFile(file, serialize(boxes, fields));
        return file;
    }
    TempDir dir_;
};

TEST_F(Mp4BoxesTest, ReaderFindsTheFirstMovieHeaderOrNothing) {
    const std::uint64_t t2019 = since1904(2019, 8, 23, 19, 15, 30);
    const std::uint64_t t2040 = kMax32 + 1000;  // only a version-1 box holds it
    struct Case {
        const char* what;
        std::vector<Mp4Box> boxes;
        std::optional<std::uint64_t> expected;
        Bytes prefix = {};  // raw bytes before the boxes
    };
    std::vector<Case> cases = {
        {"version 0", movie({.mvhdVersion = 0, .time = t2019}), t2019},
        {"version 1 with a 64-bit time", movie({.mvhdVersion = 1, .time = t2040}), t2040},
        {"version 2 reads 64 bits", {fileTypeBox(), moovWith({headerBox("mvhd", 2, t2019, t2019)})}, t2019},
        {"moov before the media data", movie({.time = t2019, .moovLast = false}), t2019},
        {"only the first of two moov boxes",
         {moovWith({headerBox("mvhd", 0, t2019, 0)}), moovWith({headerBox("mvhd", 0, t2019 + 5, 0)})}, t2019},
        {"moov with a 64-bit large size",
         {fileTypeBox(), [&] {
              Mp4Box moov = moovWith({headerBox("mvhd", 0, t2019, 0)});
              moov.sizeForm = Mp4Box::SizeForm::large;
              return moov;
          }()},
         t2019},
        {"moov of size 0 runs to the end of the file",
         {fileTypeBox(), [&] {
              Mp4Box moov = moovWith({headerBox("mvhd", 0, t2019, 0)});
              moov.sizeForm = Mp4Box::SizeForm::zero;
              return moov;
          }()},
         t2019},
        {"mvhd after other moov children", {moovWith({leafBox("iods", Bytes(16)), headerBox("mvhd", 0, t2019, 0)})},
         t2019},
        {"creation time 0", movie({.time = 0}), std::nullopt},
        {"before 1970", movie({.time = since1904(1969, 12, 31, 23, 59, 59)}), std::nullopt},
        {"1970-01-01T00:00:00Z, the placeholder of clockless phones", movie({.time = since1904(1970, 1, 1)}),
         std::nullopt},
        {"a second after 1970", movie({.time = since1904(1970, 1, 1) + 1}), since1904(1970, 1, 1) + 1},
        {"no moov", {fileTypeBox(), mediaDataBox(64)}, std::nullopt},
        {"moov without mvhd", {moovWith({trackBox(0, 0, t2019)})}, std::nullopt},
        {"a size of 7 ends the walk before moov", {rawBox(7, "free", Bytes(8)), movie({.time = t2019})[2]},
         std::nullopt},
        // The next header would start inside this one's type, where a moov is waiting.
        {"a size of 7 ends the walk", {movie({.time = t2019})[2]}, std::nullopt, Bytes{0, 0, 0, 7, 'f', 'r', 'e'}},
        {"a large size of 12 ends the walk",
         {[] {
              Mp4Box box = leafBox("free", Bytes(8));
              box.sizeForm = Mp4Box::SizeForm::large;
              box.declaredSize = 12;
              return box;
          }(),
          movie({.time = t2019})[2]},
         std::nullopt},
        {"a non-ASCII type ends the walk", {leafBox("fr\xC3\xA9", Bytes(8)), movie({.time = t2019})[2]},
         std::nullopt},
        {"mvhd too short for its time", {moovWith({leafBox("mvhd", Bytes{0, 0, 0, 0, 0x12})}), mediaDataBox(16)},
         std::nullopt},
        {"mvhd box shorter than its declared time, the next box's bytes not taken",
         {moovWith({rawBox(14, "mvhd", Bytes{0, 0, 0, 0, 0xD9, 0x9C}), leafBox("free", Bytes(16, 0x44))})},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto file = dir_.path() / "clip.mp4";
        Bytes bytes = c.prefix;
        const Bytes boxes = serialize(c.boxes);
        bytes.insert(bytes.end(), boxes.begin(), boxes.end());
        writeFile(file, bytes);
        EXPECT_EQ(readSince1904(file), c.expected) << c.what;
    }
}

TEST_F(Mp4BoxesTest, ReaderTakesNothingFromFilesThatAreNotMovies) {
    const auto tiny = dir_.path() / "tiny.mp4";
    writeFile(tiny, Bytes(15, 0));
    EXPECT_FALSE(readMP4CreationDate(tiny));
    EXPECT_FALSE(readMP4CreationDate(dir_.path() / "missing.mp4"));
    EXPECT_FALSE(readMP4CreationDate(dir_.path()));  // a folder

    // A plain blocking open of a FIFO for reading waits for a writer, so a reader that opened it
    // that way would hang here.
    const auto fifo = dir_.path() / "pipe.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(readMP4CreationDate(fifo));  // returns at once: no writer is ever attached
}

// A date whose local year is 2026 is dropped unless the file name contains 2026, even inside a
// longer identifier. Istanbul is three hours ahead of UTC: 2025-12-31 22:30 UTC is 01:30 on 1
// January 2026 there and is dropped, while 2026-12-31 21:30 UTC is already 2027 and is kept.
TEST_F(Mp4BoxesTest, YearOf2026CountsOnlyWithTheYearInTheName) {
    struct Case {
        const char* what;
        system_clock::time_point date;
        const char* name;
        bool kept;
    };
    const Case cases[] = {
        {"2026 without the digits", utcTime(2026, 6, 1), "IMG_0042.mov", false},
        {"2026 with the digits", utcTime(2026, 6, 1), "20260314_101500.mov", true},
        {"digits inside an identifier prefix", utcTime(2026, 6, 1), "0A1B2026-AAAA_x.mov", true},
        {"2025 in UTC is 2026 in Istanbul", utcTime(2025, 12, 31, 22, 30), "clip.mov", false},
        {"2026 in UTC is 2027 in Istanbul", utcTime(2026, 12, 31, 21, 30), "clip.mov", true},
        {"2025", utcTime(2025, 6, 1), "clip.mov", true},
        {"2027", utcTime(2027, 6, 1), "clip.mov", true},
    };
    for (const auto& c : cases) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(c.date.time_since_epoch()).count();
        const auto file = write(movie({.time = static_cast<std::uint64_t>(seconds + 2'082'844'800)}), c.name);
        const auto date = readMP4CreationDate(file);
        EXPECT_EQ(date.has_value(), c.kept) << c.what;
        if (date) {
            EXPECT_EQ(*date, c.date) << c.what;
        }
    }
}

TEST_F(Mp4BoxesTest, PatchWritesEveryHeaderBoxOfTheFirstMoovAndNothingElse) {
    // mvhd v0, two tracks with tkhd v0 and mdhd v1, then a second moov that must stay untouched.
    auto boxes = movie({.mvhdVersion = 0, .tracks = {{0, 1}, {0, 1}}, .time = 100, .mediaBytes = 4096});
    boxes.push_back(moovWith({headerBox("mvhd", 0, 100, 100)}));
    std::vector<TimeField> fields;
    const auto file = write(boxes, "clip.mp4", &fields);
    // One mvhd, a tkhd and an mdhd for each of two tracks, and the second moov's mvhd: 1 + 2 * 2 +
    // 1.
    ASSERT_EQ(fields.size(), 6u);
    // Fields come in file order. With the last one off the list, a write to the second moov fails
    // the comparison below.
    fields.pop_back();  // the second moov's mvhd
    const Bytes before = readFile(file);

    const auto target = utcTime(2045, 1, 1);  // beyond what 32 bits hold
    patchMP4CreationDate(file, target);

    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);  // before reading, which may touch the access time
    // Patching also sets the file's own access and modification times to the target date.
    EXPECT_EQ(info.st_mtim.tv_sec, system_clock::to_time_t(target));
    EXPECT_EQ(info.st_atim.tv_sec, system_clock::to_time_t(target));

    const Bytes after = readFile(file);
    expectOnlyTimeFieldsChanged(before, after, fields);
    const std::uint64_t exact = since1904(2045, 1, 1);
    int eightByteBoxes = 0;
    for (const auto& f : fields) {
        // 2045-01-01 is 4'449'686'400 seconds from 1904, above kMax32. An 8-byte field holds that
        // as it is; a 4-byte field gets the maximum instead of a value wrapped round to 1908.
        const std::uint64_t expected = f.width == 8 ? exact : kMax32;
        EXPECT_EQ(readBigEndian(after, f.offset, f.width), expected) << f.boxType;
        EXPECT_EQ(readBigEndian(after, f.offset + f.width, f.width), expected) << f.boxType << " modification";
        eightByteBoxes += f.width == 8;
    }
    EXPECT_EQ(eightByteBoxes, 2);  // the two mdhd
}

TEST_F(Mp4BoxesTest, PatchTimeValuesAtTheEdges) {
    struct Case {
        const char* what;
        system_clock::time_point target;
        std::uint64_t version0;
        std::uint64_t version1;
    };
    const auto t1904 = utcTime(1904, 1, 1);
    // In the last row, half a second before 1970 lies in second 2'082'844'799 from 1904. Cutting
    // the 1970-based -0.5 toward zero would give 0 and so 2'082'844'800, one second too late.
    const Case cases[] = {
        {"1904-01-01 writes 0", t1904, 0, 0},
        {"last 32-bit second", utcTime(2040, 2, 6, 6, 28, 15), kMax32, kMax32},
        {"one second later caps version 0", utcTime(2040, 2, 6, 6, 28, 16), kMax32, kMax32 + 1},
        // A double would round this up to the next second before truncating.
        {"a nanosecond short of a second stays in that second",
         utcTime(2019, 8, 23, 19, 15, 30) + std::chrono::nanoseconds(999'999'999),
         since1904(2019, 8, 23, 19, 15, 30), since1904(2019, 8, 23, 19, 15, 30)},
        {"half a second before 1970", utcTime(1970, 1, 1) - std::chrono::milliseconds(500),
         since1904(1970, 1, 1) - 1, since1904(1970, 1, 1) - 1},
    };
    for (const auto& c : cases) {
        std::vector<TimeField> fields;
        // The mvhd is version 0 and the track's boxes are version 1, so one file covers both
        // widths. No case expects the starting value 7, so a field left unpatched fails.
        const auto file = write({fileTypeBox(), moovWith({headerBox("mvhd", 0, 7, 7), trackBox(1, 1, 7)})},
                                "clip.mp4", &fields);
        patchMP4CreationDate(file, c.target);
        const Bytes after = readFile(file);
        for (const auto& f : fields) {
            EXPECT_EQ(readBigEndian(after, f.offset, f.width), f.width == 4 ? c.version0 : c.version1)
                << c.what << " " << f.boxType;
        }
    }
}

// Code 1 stands for an invalid file size, 2 for a target before 1904 and 3 for a walk that ends
// with no header box patched. One nanosecond before 1904 must be refused too, although cutting it
// to whole seconds toward zero would give a valid 0.
TEST_F(Mp4BoxesTest, PatchFailuresCarryTheirCodeAndTextAndLeaveTheFileAlone) {
    const auto good = utcTime(2020, 1, 1);
    struct Case {
        const char* what;
        Bytes bytes;
        system_clock::time_point target;
        int code;
        std::string text;
    };
    // In the last row the version-0 mvhd needs 4 + 8 bytes of content and has 8: its creation time
    // would fit, its modification time would not. The version-1 tkhd needs 4 + 16 and has 12.
    // Neither may be written in part, so the result is code 3.
    const Case cases[] = {
        {"15 bytes", Bytes(15, 0), good, 1, "Geçersiz dosya boyutu: 15"},
        {"before 1904", serialize(movie({})), utcTime(1903, 12, 31, 23, 59, 59), 2, "Hedef tarih 1904 öncesi olamaz"},
        {"a nanosecond before 1904", serialize(movie({})), utcTime(1904, 1, 1) - std::chrono::nanoseconds(1), 2,
         "Hedef tarih 1904 öncesi olamaz"},
        {"no moov", serialize({fileTypeBox(), mediaDataBox(64)}), good, 3,
         "moov/mvhd atomu bulunamadı veya yamalanamadı: Tatil videosu.mov"},
        {"a stop before moov", serialize({rawBox(3, "free", Bytes(8)), movie({})[2]}), good, 3,
         "moov/mvhd atomu bulunamadı veya yamalanamadı: Tatil videosu.mov"},
        {"header boxes too short for their fields",
         serialize({moovWith({leafBox("mvhd", Bytes{0, 0, 0, 0, 1, 2, 3, 4}),
                              containerBox("trak", {leafBox("tkhd", Bytes{1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8})})})}),
         good, 3, "moov/mvhd atomu bulunamadı veya yamalanamadı: Tatil videosu.mov"},
    };
    for (const auto& c : cases) {
        // The text for code 3 ends with the file name without its folder, so this name must match
        // the one in the cases.
        const auto file = dir_.path() / "Tatil videosu.mov";
        writeFile(file, c.bytes);
        try {
            patchMP4CreationDate(file, c.target);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const MediaMetadataError& error) {
            EXPECT_EQ(error.domain(), "MediaMetadataService") << c.what;
            EXPECT_EQ(error.code(), c.code) << c.what;
            EXPECT_EQ(std::string(error.what()), c.text) << c.what;
        }
        EXPECT_EQ(readFile(file), c.bytes) << c.what;
    }
}

TEST_F(Mp4BoxesTest, PatchCountsHeaderBoxesItCannotWriteAsTheRulesSay) {
    // A track header without mvhd is enough; the reader still finds nothing there.
    const auto trackOnly = write({moovWith({trackBox(0, 0, 5)}), mediaDataBox(16)}, "a.mp4");
    // Patched track boxes are enough to avoid code 3, but the reader takes its date from the mvhd.
    EXPECT_NO_THROW(patchMP4CreationDate(trackOnly, utcTime(2020, 1, 1)));
    EXPECT_FALSE(readMP4CreationDate(trackOnly));

    // An mvhd of version 2 counts as patched and is left as it was.
    const auto version2 = write({moovWith({headerBox("mvhd", 2, 5, 5)}), mediaDataBox(16)}, "b.mp4");
    const Bytes before = readFile(version2);
    // Reading and writing differ here: the reader takes version 2 as a 64-bit time, the patch
    // leaves the box alone. Unlike a box that is too short, it does not lead to code 3.
    EXPECT_NO_THROW(patchMP4CreationDate(version2, utcTime(2020, 1, 1)));
    EXPECT_EQ(readFile(version2), before);
}

TEST_F(Mp4BoxesTest, PatchNeverWritesPastTheEndOfABoxOrOfTheFile) {
    // The last track's mdhd is cut off by the end of the file after its creation time: its
    // declared length still covers both fields, the file does not.
    std::vector<TimeField> fields;
    Bytes bytes = serialize(movie({.tracks = {{0, 0}, {1, 1}}, .time = 9}), &fields);
    const TimeField lastMdhd = fields.back();
    ASSERT_EQ(lastMdhd.boxType, "mdhd");
    // A version-1 pair takes 16 bytes; 12 leave 8 for the first time and 4 for the second. The
    // enclosing boxes now claim more than the file holds as well.
    bytes.resize(lastMdhd.offset + 12);  // creation time and half the modification time
    const auto file = dir_.path() / "cut.mp4";
    writeFile(file, bytes);

    patchMP4CreationDate(file, utcTime(2021, 3, 4));
    const Bytes after = readFile(file);
    EXPECT_EQ(after.size(), bytes.size());
    fields.pop_back();
    expectOnlyTimeFieldsChanged(bytes, after, fields);
    EXPECT_EQ(readBigEndian(after, lastMdhd.offset, 8), 9u);  // left alone rather than half written

    // A tkhd whose declared size ends inside its own time fields, followed by another box.
    fields.clear();
    // The tkhd is 18 bytes long, while a version-0 box needs 8 + 4 + 8 = 20 for both times.
    // Writing them regardless would overwrite the first two bytes of the free box's size.
    const auto tight = write({moovWith({containerBox("trak", {rawBox(8 + 4 + 6, "tkhd", Bytes{0, 0, 0, 3, 1, 1, 1, 1, 2, 2}),
                                                               leafBox("free", Bytes(8, 0xEE))}),
                                        headerBox("mvhd", 0, 1, 1)})},
                             "tight.mp4", &fields);
    const Bytes tightBefore = readFile(tight);
    // Returning without an exception shows that the walk went on past the short tkhd to the mvhd
    // behind the trak, since nothing patched would have meant code 3.
    patchMP4CreationDate(tight, utcTime(2021, 3, 4));
    expectOnlyTimeFieldsChanged(tightBefore, readFile(tight), fields);  // only the mvhd's
}

TEST_F(Mp4BoxesTest, PatchFindsMoovBehindAHugeMediaBoxWithoutReadingIt) {
    // Sparse file: an mdat of 6 GiB with a 64-bit size, then the moov.
    const std::uint64_t mediaLength = 6ull << 30;
    Mp4Box mdat = leafBox("mdat", {});
    mdat.sizeForm = Mp4Box::SizeForm::large;
    mdat.declaredSize = mediaLength;
    const Bytes head = serialize({fileTypeBox(), mdat});
    std::vector<TimeField> fields;
    const Bytes moov = serialize({movie({})[2]}, &fields);
    const auto file = dir_.path() / "big.mov";
    writeFile(file, head);
    // The mdat starts 16 bytes before the end of `head`, and its declared size includes those 16
    // header bytes. If the ftyp took 24 bytes, `head` would be 40 long and the moov would start at
    // 24 + 6'442'450'944.
    const std::uint64_t moovStart = head.size() - 16 + mediaLength;
    {
        const int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Writing far past the end leaves a hole that reads as zeros, so the file gets its full
        // length without 6 GiB being stored.
        ASSERT_EQ(::pwrite(fd, moov.data(), moov.size(), static_cast<off_t>(moovStart)),
                  static_cast<ssize_t>(moov.size()));
        ::close(fd);
    }
    patchMP4CreationDate(file, utcTime(2030, 5, 6, 7, 8, 9));
    EXPECT_EQ(std::filesystem::file_size(file), moovStart + moov.size());
    const auto date = readMP4CreationDate(file);
    ASSERT_TRUE(date);
    EXPECT_EQ(*date, utcTime(2030, 5, 6, 7, 8, 9));
}

// These come as std::system_error, whereas content the patch refuses comes as MediaMetadataError.
// The FIFO has no partner at the other end, so an open that waits for one would hang.
TEST_F(Mp4BoxesTest, PatchFailsAtOnceOnWhatIsNoRegularFile) {
    const auto fifo = dir_.path() / "pipe.mov";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(patchMP4CreationDate(fifo, utcTime(2020, 1, 1)), std::system_error);
    EXPECT_THROW(patchMP4CreationDate(dir_.path() / "missing.mov", utcTime(2020, 1, 1)), std::system_error);
    EXPECT_THROW(patchMP4CreationDate(dir_.path(), utcTime(2020, 1, 1)), std::system_error);

    if (geteuid() != 0) {  // root opens read-only files for writing anyway
        const auto readOnly = write(movie({}), "ro.mov");
        std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
        EXPECT_THROW(patchMP4CreationDate(readOnly, utcTime(2020, 1, 1)), std::system_error);
    }
}

// The offsets of the time fields of every mvhd/tkhd/mdhd, found by scanning for the type names
// rather than through our walker.
std::vector<TimeField> scanTimeFields(const Bytes& bytes) {
    std::vector<TimeField> fields;
    for (const char* type : {"mvhd", "tkhd", "mdhd"}) {
        // A type is preceded by its 4-byte size, so the scan can start at 4. The upper bound keeps
        // the version byte at i + 4 inside the buffer.
        for (std::size_t i = 4; i + 4 + 4 <= bytes.size(); ++i) {
            if (std::equal(type, type + 4, bytes.begin() + static_cast<std::ptrdiff_t>(i))) {
                // With the type at 100, the version byte is at 104 and, after three flag bytes,
                // the creation time at 108.
                fields.push_back({type, i + 8, bytes[i + 4] == 1 ? 8 : 4});
            }
        }
    }
    return fields;
}

TEST_F(Mp4BoxesTest, IndependentReadersAgreeOnPatchedFfmpegMovies) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"camera.mp4", {"-metadata", "creation_time=2001-02-03T04:05:06Z"}},
        {"faststart.mp4", {"-movflags", "+faststart"}},
        {"quicktime.mov", {}},
    };
    const auto target = utcTime(2023, 7, 14, 9, 30, 15);
    for (const auto& c : cases) {
        const auto file = dir_.path() / c.name;
        makeFfmpegMovie(file, c.arguments);
        if (c.arguments.size() == 2 && c.arguments[0] == "-metadata") {
            EXPECT_EQ(readMP4CreationDate(file), utcTime(2001, 2, 3, 4, 5, 6)) << c.name;
        }
        const Bytes before = readFile(file);
        patchMP4CreationDate(file, target);
        const Bytes after = readFile(file);
        const auto fields = scanTimeFields(before);
        // mvhd, tkhd and mdhd of a single track. The count also catches a type name that turns up
        // by chance in the media data, which would widen the range allowed to change.
        ASSERT_EQ(fields.size(), 3u) << c.name;
        expectOnlyTimeFieldsChanged(before, after, fields);
        EXPECT_EQ(readMP4CreationDate(file), target) << c.name;

        std::string probed;
        ASSERT_EQ(runTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=creation_time", "-of",
                           "default=nw=1:nk=1", file.string()},
                          &probed),
                  0);
        EXPECT_EQ(probed, "2023-07-14T09:30:15.000000Z\n") << c.name;

        std::string dates;
        // QuickTimeUTC makes exiftool treat the stored times as UTC and convert them to the zone
        // in TZ, so 09:30:15 becomes 12:30:15 +0300.
        ASSERT_EQ(runTool({"env", "TZ=Europe/Istanbul", "exiftool", "-api", "QuickTimeUTC", "-s3", "-d",
                           "%Y-%m-%d %H:%M:%S %z", "-CreateDate", "-ModifyDate", "-TrackCreateDate",
                           "-MediaCreateDate", "-MediaModifyDate", file.string()},
                          &dates),
                  0);
        const std::string local = "2023-07-14 12:30:15 +0300\n";
        EXPECT_EQ(dates, local + local + local + local + local) << c.name;
    }
}

TEST_F(Mp4BoxesTest, ExiftoolReadsPatchedBuilderMoviesOfBothVersions) {
    const auto file = write(movie({.mvhdVersion = 1, .tracks = {{0, 1}, {1, 0}}}), "built.mov");
    patchMP4CreationDate(file, utcTime(2045, 1, 1, 12));  // version-0 boxes saturate
    std::string dates;
    // Both tracks have tags of the same name; -a makes exiftool print the duplicates too. Values
    // are grouped by the tag asked for, so the two tkhd come before the two mdhd.
    ASSERT_EQ(runTool({"env", "TZ=UTC", "exiftool", "-api", "QuickTimeUTC", "-a", "-s3", "-d", "%Y-%m-%d %H:%M:%S",
                       "-CreateDate", "-TrackCreateDate", "-MediaCreateDate", file.string()},
                      &dates),
              0);
    // mvhd (v1); tkhd v0, v1; mdhd v1, v0
    EXPECT_EQ(dates, "2045-01-01 12:00:00\n2040-02-06 06:28:15\n2045-01-01 12:00:00\n"
                     "2045-01-01 12:00:00\n2040-02-06 06:28:15\n");
}

} // namespace
} // namespace tarnwell
