#include "library/Mp4Boxes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace tarnwell {

namespace {

constexpr std::int64_t kEpochOffset1904 = 2'082'844'800;  // 1904-01-01 to 1970-01-01 UTC, seconds
constexpr std::uint64_t kMinimumFileSize = 16;
// As seconds since 1904 this is 2040-02-06 06:28:15 UTC, the last moment a version-0 field can
// hold.
constexpr std::uint64_t kLargest32BitTime = 4'294'967'295;
// Real files have a handful of boxes per level; a walk that meets more than this is garbage
// (say, gigabytes of 8-byte boxes) and ends instead of reading the whole file header by header.
constexpr std::size_t kMaxBoxesPerWalk = 1 << 20;

constexpr std::string_view kFileTooSmallText = "Geçersiz dosya boyutu: ";
constexpr std::string_view kDateBefore1904Text = "Hedef tarih 1904 öncesi olamaz";
constexpr std::string_view kNoHeaderBoxText = "moov/mvhd atomu bulunamadı veya yamalanamadı: ";

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Fills from the last byte back: 0x01020304 with width 4 becomes 01 02 03 04. Bits above the width
// are dropped without notice, which is why the caller caps the value before a 4-byte write.
void writeBigEndian(std::uint8_t* out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// One header box's time fields, found by the walk and written afterwards.
struct TimeFieldWrite {
    std::uint64_t offset;  // payload start + 4
    int width;             // 4 (version 0) or 8 (version 1)
};

// What the patcher does with one header box.
struct HeaderBoxPlan {
    bool counts = false;                  // reached a header box the rules count as patched
    std::optional<TimeFieldWrite> write;  // the fields to write, when its version has any
};

// A box too small to hold its version and flags, or the two time fields its version needs, is
// left alone and does not count; a version above 1 is a layout we don't know: counted, never
// written.
HeaderBoxPlan planHeaderBox(const Mp4File& file, const Mp4BoxHeader& box, std::uint64_t boxEnd) {
    const std::uint64_t payload = box.payloadStart();
    if (payload > boxEnd || boxEnd - payload < 4) return {};
    const auto versionAndFlags = file.readAt(payload, 4);
    if (versionAndFlags.size() < 4) return {};
    const std::uint8_t version = versionAndFlags[0];
    // Such a box still counts, so a moov holding nothing else passes as patched and the file's own
    // times are set, though no header byte changes.
    if (version > 1) return {true, std::nullopt};
    const int width = version == 1 ? 8 : 4;
    // Version 0 needs 4 + 2 * 4 = 12 payload bytes, version 1 needs 4 + 2 * 8 = 20; both fields
    // must fit because they are written together.
    if (boxEnd - payload < 4 + 2 * static_cast<std::uint64_t>(width)) return {};
    return {true, TimeFieldWrite{payload + 4, width}};
}

// Walks of the patcher: collect every header box of the first moov's hierarchy.
struct HeaderBoxCollector {
    const Mp4File& file;
    // Filled in walk order and not written until the walk is over, so a read error midway leaves
    // the file unchanged.
    std::vector<TimeFieldWrite> writes;
    bool patchedAny = false;

    void timeBox(const Mp4BoxHeader& box, std::uint64_t boxEnd) {
        const HeaderBoxPlan plan = planHeaderBox(file, box, boxEnd);
        if (plan.write) writes.push_back(*plan.write);
        patchedAny = patchedAny || plan.counts;
    }

    void mdiaContainer(std::uint64_t start, std::uint64_t end) {
        walkMp4Boxes(file, start, end, [&](const Mp4BoxHeader& box, std::uint64_t childEnd) {
            if (box.is("mdhd")) timeBox(box, childEnd);
            return true;
        });
    }

    // Hands each mdia the clamped end from the walk, so a box that declares more than its parent
    // holds cannot lead the search outside the parent.
    void trakContainer(std::uint64_t start, std::uint64_t end) {
        walkMp4Boxes(file, start, end, [&](const Mp4BoxHeader& box, std::uint64_t childEnd) {
            if (box.is("tkhd")) timeBox(box, childEnd);
            else if (box.is("mdia")) mdiaContainer(box.payloadStart(), childEnd);
            return true;
        });
    }

    void moovContainer(std::uint64_t start, std::uint64_t end) {
        walkMp4Boxes(file, start, end, [&](const Mp4BoxHeader& box, std::uint64_t childEnd) {
            if (box.is("mvhd")) timeBox(box, childEnd);
            else if (box.is("trak")) trakContainer(box.payloadStart(), childEnd);
            return true;
        });
    }
};

// Calls `action` with the child range of the file's first moov; false when there is none.
template <typename Action>
bool withFirstMoov(const Mp4File& file, std::uint64_t fileSize, Action&& action) {
    bool found = false;
    walkMp4Boxes(file, 0, fileSize, [&](const Mp4BoxHeader& box, std::uint64_t childEnd) {
        if (!box.is("moov")) return true;
        found = true;
        action(box.payloadStart(), childEnd);
        return false;
    });
    return found;
}

std::optional<Mp4TimePoint> movieHeaderCreationTime(const Mp4File& file) {
    const std::uint64_t size = file.size();
    if (size < kMinimumFileSize) return std::nullopt;

    std::optional<std::uint64_t> value;
    withFirstMoov(file, size, [&](std::uint64_t start, std::uint64_t end) {
        walkMp4Boxes(file, start, end, [&](const Mp4BoxHeader& box, std::uint64_t boxEnd) {
            // The first mvhd decides: whatever is wrong with it ends the walk with no value, and a
            // later mvhd is not tried.
            if (!box.is("mvhd")) return true;
            const std::uint64_t payload = box.payloadStart();
            if (payload > boxEnd || boxEnd - payload < 4) return false;
            const auto head = file.readAt(payload, 4);
            if (head.size() < 4) return false;
            // Version 0 has 32-bit times; version 1, and any later one, 64-bit times.
            const std::size_t width = head[0] == 0 ? 4 : 8;
            // Asks for the creation time alone, 8 bytes in version 0 or 12 otherwise, where the
            // patcher also needs room for the modification time.
            if (boxEnd - payload < 4 + width) return false;
            const auto bytes = file.readAt(payload + 4, width);
            if (bytes.size() < width) return false;
            value = width == 4 ? readBigEndian32(bytes.data()) : readBigEndian64(bytes.data());
            return false;
        });
    });

    // Also keeps the subtraction below from wrapping. A stored 2,082,844,800 passes and becomes
    // 1970-01-01 00:00:00 UTC; one second less gives none.
    if (!value || *value == 0 || *value < static_cast<std::uint64_t>(kEpochOffset1904)) return std::nullopt;
    const std::uint64_t since1970 = *value - static_cast<std::uint64_t>(kEpochOffset1904);
    // Times beyond what a time point holds (about the year 2262) are no real capture date.
    using Seconds = std::chrono::seconds;
    constexpr auto maxSeconds = std::chrono::duration_cast<Seconds>(Mp4TimePoint::duration::max()).count();
    // Without this the conversion to clock ticks could overflow. With nanosecond ticks in 64 bits
    // the limit is 9,223,372,036 seconds.
    if (since1970 > static_cast<std::uint64_t>(maxSeconds)) return std::nullopt;
    return Mp4TimePoint(std::chrono::duration_cast<Mp4TimePoint::duration>(
        Seconds(static_cast<std::int64_t>(since1970))));
}

} // namespace

// ---- Mp4File ----

Mp4File::Mp4File(const std::filesystem::path& file, bool writable) {
    // O_CLOEXEC keeps the descriptor out of programs this process starts, and O_NOCTTY keeps a
    // terminal from becoming its controlling one. Without O_CREAT a missing file is an error, not
    // a new empty file.
    const int flags = (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    fd_ = ::open(file.c_str(), flags);
    if (fd_ < 0) throwErrno("open");
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        // close may change errno, so it is saved first. The destructor does not run when a
        // constructor throws, hence the explicit close on both failure paths.
        const int saved = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::system_error(saved, std::generic_category(), "fstat");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw std::system_error(EINVAL, std::generic_category(), "not a regular file");
    }
}

Mp4File::~Mp4File() {
    if (fd_ >= 0) ::close(fd_);  // a failing close is of no consequence to a reader or patcher
}

// The source keeps -1, which its destructor skips; otherwise both objects would close the same
// descriptor.
Mp4File::Mp4File(Mp4File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

std::uint64_t Mp4File::size() const {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) throwErrno("seek");
    return static_cast<std::uint64_t>(end);
}

std::vector<std::uint8_t> Mp4File::readAt(std::uint64_t offset, std::size_t count) const {
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    constexpr auto maxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    // Written as a subtraction so that offset + done cannot exceed what off_t holds. An offset
    // beyond that yields no bytes, just like one past the end of the file.
    while (done < count && offset <= maxOffset - done) {
        const ssize_t got = ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throwErrno("read");
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// Continues after a partial write. When it throws, bytes from earlier rounds may already be in the
// file.
void Mp4File::writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) const {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            throwErrno("write");
        }
        // A zero result sets no errno and would make the loop spin, so it is reported as an I/O
        // error.
        if (put == 0) throw std::system_error(EIO, std::generic_category(), "write");
        done += static_cast<std::size_t>(put);
    }
}

void Mp4File::flush() const {
    while (::fsync(fd_) != 0)
        if (errno != EINTR) throwErrno("fsync");
}

bool Mp4File::setTimes(std::chrono::system_clock::time_point time) const {
    const auto since1970 = time.time_since_epoch();
    // Rounds down, as tv_nsec must lie in 0 to 999,999,999: half a second before 1970 becomes -1 s
    // and 500,000,000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since1970);
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds.count());
    times[0].tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since1970 - seconds).count());
    times[1] = times[0];
    return ::futimens(fd_, times) == 0;
}

// ---- Box walking ----

std::uint32_t readBigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::uint64_t readBigEndian64(const std::uint8_t* bytes) {
    return (std::uint64_t{readBigEndian32(bytes)} << 32) | readBigEndian32(bytes + 4);
}

namespace {

std::optional<Mp4BoxHeader> readBoxHeader(const Mp4File& file, std::uint64_t offset, std::uint64_t end,
                                          bool asciiTypesOnly) {
    const auto head = file.readAt(offset, 8);
    if (head.size() < 8) return std::nullopt;
    Mp4BoxHeader box;
    box.start = offset;
    for (int i = 0; i < 4; ++i) {
        if (asciiTypesOnly && head[4 + i] > 0x7F) return std::nullopt;
        box.type[i] = static_cast<char>(head[4 + i]);
    }
    const std::uint32_t size = readBigEndian32(head.data());
    // Size 0 means the box runs to the end of the range, so it is also the last one of the walk.
    if (size == 0) {
        box.length = end - offset;
        if (box.length <= 7) return std::nullopt;
    } else if (size == 1) {
        if (end - offset < 16) return std::nullopt;
        const auto large = file.readAt(offset + 8, 8);
        if (large.size() < 8) return std::nullopt;
        box.length = readBigEndian64(large.data());
        // A large size counts its own 16 header bytes. Refusing less, like 7 or less below, means
        // each step of the walk moves forward by at least 8 bytes.
        if (box.length < 16) return std::nullopt;
        box.headerLength = 16;
    } else {
        if (size <= 7) return std::nullopt;
        box.length = size;
    }
    return box;
}

void walk(const Mp4File& file, std::uint64_t start, std::uint64_t end, bool asciiTypesOnly,
          const Mp4BoxVisitor& visit) {
    std::uint64_t offset = start;
    for (std::size_t count = 0; count < kMaxBoxesPerWalk && offset <= end && end - offset >= 8; ++count) {
        const auto box = readBoxHeader(file, offset, end, asciiTypesOnly);
        if (!box) return;
        const std::uint64_t room = end - offset;
        // Compares with the room left, not with offset + length, which could wrap for a huge
        // 64-bit length. With offset 100 and end 200, length 40 gives 140 and length 300 gives
        // 200.
        const std::uint64_t childEnd = box->length >= room ? end : offset + box->length;
        if (!visit(*box, childEnd)) return;
        if (box->length >= room) return;  // nothing after it fits in this range
        offset += box->length;
    }
}

} // namespace

void walkMp4Boxes(const Mp4File& file, std::uint64_t start, std::uint64_t end, const Mp4BoxVisitor& visit,
                  Mp4BoxTypes types) {
    walk(file, start, end, types == Mp4BoxTypes::asciiOnly, visit);
}

// ---- Dates ----

int deviceGregorianYear(Mp4TimePoint date) {
    // setTime changes the calendar, so each thread has its own and builds it once. The default
    // zone is read at that moment; a thread that already has its calendar does not notice a later
    // change.
    thread_local std::unique_ptr<icu::GregorianCalendar> calendar = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createDefault(),
                                                             icu::Locale("en_US_POSIX"), status);
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    // 0 stands for an unknown year; it differs from the gated year, so such a date passes the
    // rule.
    if (!calendar) return 0;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch());
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(static_cast<UDate>(millis.count()), status);
    const int year = calendar->get(UCAL_EXTENDED_YEAR, status);
    return U_SUCCESS(status) ? year : 0;
}

bool passesNameGatedYearRule(Mp4TimePoint date, std::string_view fileName) {
    if (deviceGregorianYear(date) != kNameGatedYear) return true;
    // Any position in the name will do: for a 2026 date, "trip-20260104.mp4" passes and "trip.mp4"
    // does not.
    return fileName.find(std::to_string(kNameGatedYear)) != std::string_view::npos;
}

// ---- Reader and patcher ----

bool isEpochPlaceholderDate(Mp4TimePoint date) { return date == Mp4TimePoint{}; }

std::optional<Mp4TimePoint> readMovieHeaderDate(const std::filesystem::path& file) {
    try {
        const Mp4File mp4(file);
        const auto date = movieHeaderCreationTime(mp4);
        if (!date || isEpochPlaceholderDate(*date)) return std::nullopt;
        return date;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Mp4TimePoint> readMP4CreationDate(const std::filesystem::path& file) {
    const auto date = readMovieHeaderDate(file);
    if (!date || !passesNameGatedYearRule(*date, file.filename().string())) return std::nullopt;
    return date;
}

void patchMP4CreationDate(const std::filesystem::path& file, Mp4TimePoint targetDate) {
    const Mp4File mp4(file, true);
    const std::uint64_t size = mp4.size();
    if (size < kMinimumFileSize) {
        throw MediaMetadataError(kMp4ErrorFileTooSmall, std::string(kFileTooSmallText) + std::to_string(size));
    }

    // Whole seconds since 1904, exactly (a double would round a time just short of a full second
    // up to it); floor equals truncation for the non-negative values that pass.
    const std::int64_t since1970 =
        std::chrono::floor<std::chrono::seconds>(targetDate.time_since_epoch()).count();
    if (since1970 < -kEpochOffset1904) {
        throw MediaMetadataError(kMp4ErrorDateBefore1904, std::string(kDateBefore1904Text));
    }
    const auto ctimeU64 = static_cast<std::uint64_t>(since1970 + kEpochOffset1904);
    const std::uint64_t ctimeU32 = std::min(ctimeU64, kLargest32BitTime);

    HeaderBoxCollector collector{mp4, {}, false};
    withFirstMoov(mp4, size, [&](std::uint64_t start, std::uint64_t end) { collector.moovContainer(start, end); });
    if (!collector.patchedAny) {
        throw MediaMetadataError(kMp4ErrorNoHeaderBox, std::string(kNoHeaderBoxText) + file.filename().string());
    }

    for (const auto& write : collector.writes) {
        std::uint8_t bytes[16];
        const std::uint64_t value = write.width == 8 ? ctimeU64 : ctimeU32;
        writeBigEndian(bytes, value, write.width);                // creation time
        writeBigEndian(bytes + write.width, value, write.width);  // modification time
        mp4.writeAt(write.offset, bytes, 2 * static_cast<std::size_t>(write.width));
    }
    // The copy is uploaded and may replace its original later: a patch that is not on the disk
    // (a full disk, an I/O error) has failed.
    mp4.flush();

    mp4.setTimes(targetDate);  // a failure is ignored: the file itself carries the date now
}

} // namespace tarnwell
