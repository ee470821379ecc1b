/*
 * Builds MP4 and QuickTime files as trees of boxes, then flattens them to bytes. The builder
 * functions fill in types, payloads and children only; serialize() walks the tree through
 * serializeBox(), which writes the headers and patches in a size once the content behind it is
 * known, unless one was declared. A header box carries the width of its times, so the same walk
 * can report where they landed. Numbers go out big-endian through put(). The functions at the end
 * move bytes to and from disk, convert calendar dates to 1904-based seconds and run ffmpeg for a
 * real movie.
 */
#include "Mp4Builder.h"

#include "ImageFixtures.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarnwell::test {

namespace {

// Appends the low `width` bytes of `value`, most significant first: put(out, 0x0100, 2) adds 01
// 00. Widths above 8 get leading zeros, which the padding calls with 10, 12 and 24 rely on; the
// test on i avoids shifting a 64-bit value by 64 or more, which is undefined.
void put(Bytes& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(i >= 8 ? 0 : static_cast<std::uint8_t>(value >> (8 * i)));
}

// Header lengths assume a four-byte type, so another length throws. Types are written during
// serialization, so a bad one given to leafBox() throws only in serialize().
void putType(Bytes& out, const std::string& type) {
    if (type.size() != 4) throw std::invalid_argument("box type must have four bytes: " + type);
    out.insert(out.end(), type.begin(), type.end());
}

void putMatrix(Bytes& out) {
    // The last value is 2.30 fixed point, so its 1.0 is 0x40000000; the other two ones on the
    // diagonal are 16.16.
    const std::uint32_t identity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (auto v : identity) put(out, v, 4);
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void serializeBox(const Mp4Box& box, Bytes& out, std::vector<TimeField>* fields) {
    const std::size_t start = out.size();
    const std::size_t headerLength = box.sizeForm == Mp4Box::SizeForm::large ? 16 : 8;
    // Times start after the box header and four bytes of version and flags: for an mvhd at offset
    // 0 the creation time is at 12, or at 20 with the large size form. Recorded before the
    // children, so entries follow file order.
    if (fields && box.timeWidth) fields->push_back({box.type, start + headerLength + 4, box.timeWidth});
    switch (box.sizeForm) {
    case Mp4Box::SizeForm::normal:
        put(out, box.declaredSize.value_or(0), 4);  // patched below when not declared
        putType(out, box.type);
        break;
    case Mp4Box::SizeForm::large:
        // Size 1 tells a reader that the real size follows the type as 64 bits, hence the 16-byte
        // header.
        put(out, 1, 4);
        putType(out, box.type);
        put(out, box.declaredSize.value_or(0), 8);
        break;
    case Mp4Box::SizeForm::zero:
        // Size 0 means the box runs to the end of the file; declaredSize is ignored in this form.
        put(out, 0, 4);
        putType(out, box.type);
        break;
    }
    append(out, box.payload);
    for (const auto& child : box.children) serializeBox(child, out, fields);
    // Counts header, payload and children, so it is known only after the recursion. An empty leaf
    // gives 8, or 16 in the large form.
    const std::uint64_t length = out.size() - start;
    if (!box.declaredSize) {
        if (box.sizeForm == Mp4Box::SizeForm::normal) {
            for (int i = 0; i < 4; ++i) out[start + i] = static_cast<std::uint8_t>(length >> (8 * (3 - i)));
        } else if (box.sizeForm == Mp4Box::SizeForm::large) {
            for (int i = 0; i < 8; ++i) out[start + 8 + i] = static_cast<std::uint8_t>(length >> (8 * (7 - i)));
        }
    }
}

} // namespace

// Copies byte for byte, so embedded zeros and non-ASCII type bytes survive.
Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Mp4Box leafBox(std::string type, Bytes payload) {
    Mp4Box box;
    box.type = std::move(type);
    box.payload = std::move(payload);
    return box;
}

Mp4Box containerBox(std::string type, std::vector<Mp4Box> children) {
    Mp4Box box;
    box.type = std::move(type);
    box.children = std::move(children);
    return box;
}

Mp4Box headerBox(const std::string& type, int version, std::uint64_t creation, std::uint64_t modification) {
    const int width = version == 0 ? 4 : 8;
    Bytes p;
    put(p, static_cast<std::uint64_t>(version & 0xFF), 1);
    put(p, type == "tkhd" ? 3 : 0, 3);  // flags: track enabled and in movie
    put(p, creation, width);
    put(p, modification, width);
    if (type == "mvhd") {
        put(p, 1000, 4);          // timescale
        put(p, 1000, width);      // duration
        put(p, 0x00010000, 4);    // rate 1.0
        put(p, 0x0100, 2);        // volume 1.0
        put(p, 0, 10);
        putMatrix(p);
        put(p, 0, 24);
        put(p, 2, 4);             // next track id
    } else if (type == "tkhd") {
        put(p, 1, 4);             // track id
        put(p, 0, 4);
        put(p, 1000, width);      // duration
        put(p, 0, 8);
        put(p, 0, 2);             // layer
        put(p, 0, 2);             // alternate group
        put(p, 0, 2);             // volume
        put(p, 0, 2);
        putMatrix(p);
        // 16.16 fixed point: 64 is written as 0x00400000.
        put(p, 64u << 16, 4);     // width
        put(p, 64u << 16, 4);     // height
    } else {                      // mdhd
        put(p, 1000, 4);          // timescale
        put(p, 1000, width);      // duration
        // Three 5-bit letters, each less 0x60: u=21, n=14, d=4 give 21*1024 + 14*32 + 4 = 0x55C4.
        put(p, 0x55C4, 2);        // language "und"
        put(p, 0, 2);
    }
    Mp4Box box = leafBox(type, std::move(p));
    // Versions above 1 get width 0, so serializeBox() reports no time fields for them.
    box.timeWidth = version > 1 ? 0 : width;
    return box;
}

Mp4Box trackBox(int tkhdVersion, int mdhdVersion, std::uint64_t time) {
    Bytes handler;
    put(handler, 0, 4);
    put(handler, 0, 4);
    putType(handler, "vide");
    put(handler, 0, 12);
    // The terminating zero is added by hand, because a std::string made from a literal leaves it
    // out.
    append(handler, toBytes(std::string("VideoHandler") + '\0'));
    return containerBox("trak", {headerBox("tkhd", tkhdVersion, time, time),
                                 containerBox("mdia", {headerBox("mdhd", mdhdVersion, time, time),
                                                       leafBox("hdlr", handler)})});
}

Mp4Box fileTypeBox(bool quickTime) {
    Bytes p;
    putType(p, quickTime ? "qt  " : "isom");
    put(p, 0x200, 4);
    putType(p, quickTime ? "qt  " : "isom");
    if (!quickTime) putType(p, "mp41");
    return leafBox("ftyp", p);
}

Mp4Box mediaDataBox(std::size_t size) {
    Bytes p(size);
    // Wraps at 256: 3, 10, 17 and so on. As 7 is odd, 256 different values pass before the pattern
    // repeats.
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return leafBox("mdat", std::move(p));
}

Mp4Box dataAtom(std::uint32_t type, const Bytes& value) {
    Bytes p;
    put(p, type & 0x00FFFFFF, 4);
    put(p, 0, 4);  // locale
    append(p, value);
    return leafBox("data", p);
}

Mp4Box utf8DataAtom(const std::string& text) { return dataAtom(1, toBytes(text)); }

Mp4Box quickTimeMetadata(const std::vector<std::pair<std::string, std::string>>& items) {
    Bytes handler;
    put(handler, 0, 4);
    put(handler, 0, 4);
    putType(handler, "mdta");
    put(handler, 0, 12);
    handler.push_back(0);
    Bytes keys;
    put(keys, 0, 4);
    put(keys, items.size(), 4);
    std::vector<Mp4Box> list;
    std::uint32_t index = 1;
    for (const auto& [key, value] : items) {
        // An entry's size counts itself and the namespace: an 11-byte key gives 19.
        put(keys, 8 + key.size(), 4);
        putType(keys, "mdta");
        append(keys, toBytes(key));
        Bytes type;
        put(type, index++, 4);
        // An item's type is the 1-based position of its key as four raw bytes, 00 00 00 01 for the
        // first. Building the string from iterators keeps the zeros, where a C string would end at
        // once.
        list.push_back(containerBox(std::string(type.begin(), type.end()), {utf8DataAtom(value)}));
    }
    return containerBox("meta", {leafBox("hdlr", handler), leafBox("keys", keys), containerBox("ilst", list)});
}

Mp4Box userDataText(const std::string& fourCC, const std::vector<std::pair<std::uint16_t, Bytes>>& entries) {
    Bytes p;
    for (const auto& [language, text] : entries) {
        // The length counts the text alone, without the language code: a 4-byte text gives 00 04.
        put(p, text.size(), 2);
        put(p, language, 2);
        append(p, text);
    }
    return leafBox(fourCC, p);
}

Mp4Box iTunesMetadata(const std::vector<std::pair<std::string, std::string>>& items) {
    Bytes handler;
    put(handler, 0, 4);
    put(handler, 0, 4);
    putType(handler, "mdir");
    putType(handler, "appl");
    put(handler, 0, 8);
    handler.push_back(0);
    std::vector<Mp4Box> list;
    for (const auto& [fourCC, value] : items) list.push_back(containerBox(fourCC, {utf8DataAtom(value)}));
    Mp4Box meta = containerBox("meta", {leafBox("hdlr", handler), containerBox("ilst", list)});
    // The payload is written before the children, so these bytes land between the meta header and
    // hdlr. quickTimeMetadata() has none, its meta being a plain box.
    meta.payload = Bytes(4, 0);  // version and flags
    return meta;
}

Bytes serialize(const std::vector<Mp4Box>& boxes, std::vector<TimeField>* fields) {
    Bytes out;
    // Offsets count from the start of the first box, and entries are added to what `fields`
    // already holds.
    for (const auto& box : boxes) serializeBox(box, out, fields);
    return out;
}

std::vector<Mp4Box> movie(const MovieShape& shape) {
    std::vector<Mp4Box> moovChildren{headerBox("mvhd", shape.mvhdVersion, shape.time, shape.time)};
    for (const auto& [tkhd, mdhd] : shape.tracks) moovChildren.push_back(trackBox(tkhd, mdhd, shape.time));
    Mp4Box moov = containerBox("moov", std::move(moovChildren));
    if (shape.moovLast) return {fileTypeBox(), mediaDataBox(shape.mediaBytes), moov};
    return {fileTypeBox(), moov, mediaDataBox(shape.mediaBytes)};
}

void writeFile(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this check catches that too.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

Bytes readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint64_t readBigEndian(const Bytes& bytes, std::uint64_t offset, int width) {
    std::uint64_t value = 0;
    // Bytes 00 00 01 2C give 300. at() throws std::out_of_range when the field runs past the end.
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes.at(offset + static_cast<std::uint64_t>(i));
    return value;
}

std::chrono::system_clock::time_point utcTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm() reads the fields as UTC, where mktime() would apply the machine's time zone and
    // shift the result.
    return std::chrono::system_clock::from_time_t(timegm(&parts));
}

std::uint64_t since1904(int year, int month, int day, int hour, int minute, int second) {
    const auto since1970 = std::chrono::duration_cast<std::chrono::seconds>(
        utcTime(year, month, day, hour, minute, second).time_since_epoch());
    // Seconds from 1904 to 1970: 66 years with 17 leap days are 24,107 days of 86,400 seconds.
    return static_cast<std::uint64_t>(since1970.count() + 2'082'844'800);
}

void makeFfmpegMovie(const std::filesystem::path& file, const std::vector<std::string>& extraArguments) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                                     "-i", "testsrc=duration=1:size=64x64:rate=5", "-c:v", "mpeg4"};
    // Placed after the input and before the output name, so ffmpeg takes these as options of the
    // output.
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    argv.push_back(file.string());
    std::string output;
    if (runTool(argv, &output) != 0) throw std::runtime_error("ffmpeg failed: " + output);
}

} // namespace tarnwell::test
