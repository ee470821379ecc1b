/*
 * Collects the text metadata of an MP4 or QuickTime file's first moov into one flat list of items
 * with key space, key, common key and value. Three layouts feed it: a key table with indexed
 * items, iTunes items named by four-character codes, and user-data text boxes; the handler in a
 * meta box chooses between the first two. All of them end in one method that adds items up to a
 * fixed cap, and a full list also stops the item walks. Date parsing at the end works on an item's
 * text alone and shares no state with the reader.
 */
#include "library/Mp4MetadataItems.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <unicode/unistr.h>

#include "library/Mp4Boxes.h"
#include "platform/DateFormat.h"

namespace tarnwell {

namespace {

// Values longer than this are pictures or other blobs, never a date or a place.
constexpr std::uint64_t kMaxValueBytes = 64 * 1024;
constexpr std::uint64_t kMaxKeyBytes = 4096;
constexpr std::size_t kMaxItems = 4096;

// Well-known data types of a "data" atom.
constexpr std::uint32_t kTypeUtf8 = 1;
constexpr std::uint32_t kTypeUtf16 = 2;
constexpr std::uint32_t kTypeUtf8Sort = 4;
constexpr std::uint32_t kTypeUtf16Sort = 5;

// Mac language codes are below this; at or above it the code is a packed ISO 639-2 code.
constexpr std::uint16_t kFirstPackedLanguageCode = 0x400;

constexpr char kCopyright = '\xA9';
// The user-data and iTunes keys as fourCCText gives them.
constexpr std::string_view kKeyDay = "\u00A9day";
constexpr std::string_view kKeyPlace = "\u00A9xyz";

std::string decode(const std::vector<std::uint8_t>& bytes, const char* codepage) {
    const icu::UnicodeString text(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<int32_t>(bytes.size()), codepage);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

std::string decodeUtf8(const std::vector<std::uint8_t>& bytes) {
    // Through ICU so ill-formed sequences become U+FFFD instead of travelling on.
    const auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size())));
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

// A four-character code as text, each byte a Latin-1 character.
std::string fourCCText(const std::array<char, 4>& type) {
    // Bytes from 0x80 up become two UTF-8 bytes: 0xA9 gives C2 A9, so the box type \xA9day turns
    // into the five bytes that kKeyDay holds.
    std::string text;
    for (char c : type) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::optional<std::string> commonKeyFor(std::string_view keySpace, std::string_view key) {
    if (keySpace == kMetadataKeySpaceQuickTimeMetadata) {
        if (key == kMetadataQuickTimeMetadataKeyCreationDate) return std::string(kMetadataCommonKeyCreationDate);
        if (key == kMetadataQuickTimeMetadataKeyLocationISO6709) return std::string(kMetadataCommonKeyLocation);
        return std::nullopt;
    }
    // Reached by user data and iTunes items alike, whereas the place key below counts for user
    // data alone.
    if (key == kKeyDay) return std::string(kMetadataCommonKeyCreationDate);
    if (keySpace == kMetadataKeySpaceQuickTimeUserData && key == kKeyPlace) {
        return std::string(kMetadataCommonKeyLocation);
    }
    return std::nullopt;
}

class ItemReader {
public:
    explicit ItemReader(const Mp4File& file) : file_(file) {}

    std::vector<Mp4MetadataItem> read() {
        const std::uint64_t size = file_.size();
        walkMp4Boxes(file_, 0, size, [&](const Mp4BoxHeader& box, std::uint64_t end) {
            if (!box.is("moov")) return true;
            moov(box.payloadStart(), end);
            return false;
        });
        // A member is not moved on return by itself, hence the explicit move. It leaves the reader
        // without items, so read is meant to be called once.
        return std::move(items_);
    }

private:
    void moov(std::uint64_t start, std::uint64_t end) {
        walkMp4Boxes(file_, start, end, [&](const Mp4BoxHeader& box, std::uint64_t boxEnd) {
            if (box.is("meta")) meta(box, boxEnd);
            else if (box.is("udta")) udta(box.payloadStart(), boxEnd);
            return !full();
        });
    }

    void udta(std::uint64_t start, std::uint64_t end) {
        // Accepts any type bytes: under asciiOnly the 0xA9 of the first text box would end the
        // walk.
        walkMp4Boxes(
            file_, start, end,
            [&](const Mp4BoxHeader& box, std::uint64_t boxEnd) {
                if (box.is("meta")) meta(box, boxEnd);
                else if (box.type[0] == kCopyright) userDataText(box, boxEnd);
                return !full();
            },
            Mp4BoxTypes::any);
    }

    // A meta box is a full box (version and flags before its children) in ISO files and a plain
    // container in QuickTime files; the position of its "hdlr" child tells which.
    void meta(const Mp4BoxHeader& box, std::uint64_t end) {
        std::uint64_t start = box.payloadStart();
        if (start > end) return;
        // Twelve bytes cover both layouts: a plain container has "hdlr" at byte 4, after the
        // child's size, and a full box has it at byte 8, so there the children start 4 bytes
        // later.
        const auto head = file_.readAt(start, static_cast<std::size_t>(std::min<std::uint64_t>(12, end - start)));
        if (head.size() >= 8 && std::memcmp(head.data() + 4, "hdlr", 4) == 0) {
            // plain container
        } else if (head.size() >= 12 && std::memcmp(head.data() + 8, "hdlr", 4) == 0) {
            start += 4;
        } else if (head.size() >= 4 && readBigEndian32(head.data()) == 0) {
            // No hdlr in either place: four zero bytes are taken as version 0 with no flags.
            start += 4;
        }

        std::string handler;
        std::vector<std::string> keys;
        // Only noted during the walk, since decoding it needs the handler and the key table and
        // they may come after it. The first ilst counts, while a later hdlr or keys box replaces
        // an earlier one.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> list;
        walkMp4Boxes(
            file_, start, end,
            [&](const Mp4BoxHeader& child, std::uint64_t childEnd) {
                if (child.is("hdlr")) handler = handlerType(child, childEnd);
                else if (child.is("keys")) keys = keyTable(child, childEnd);
                else if (child.is("ilst") && !list) list.emplace(child.payloadStart(), childEnd);
                return true;
            },
            Mp4BoxTypes::any);
        if (!list) return;
        if (handler == "mdta") keyedList(list->first, list->second, keys);
        else if (handler == "mdir") iTunesList(list->first, list->second);
    }

    std::string handlerType(const Mp4BoxHeader& box, std::uint64_t end) {
        const std::uint64_t payload = box.payloadStart();
        if (payload > end || end - payload < 12) return {};
        const auto bytes = file_.readAt(payload + 8, 4);
        if (bytes.size() < 4) return {};
        return std::string(bytes.begin(), bytes.end());
    }

    // The key table of QuickTime metadata: entry i (from 1) names the ilst items of type i.
    std::vector<std::string> keyTable(const Mp4BoxHeader& box, std::uint64_t end) {
        std::vector<std::string> keys;
        std::uint64_t offset = box.payloadStart();
        if (offset > end || end - offset < 8) return keys;
        const auto head = file_.readAt(offset, 8);
        if (head.size() < 8) return keys;
        const std::uint32_t count = readBigEndian32(head.data() + 4);
        offset += 8;
        for (std::uint32_t i = 0; i < count && i < kMaxItems && end - offset >= 8; ++i) {
            const auto entry = file_.readAt(offset, 8);
            if (entry.size() < 8) break;
            const std::uint32_t size = readBigEndian32(entry.data());
            // The size includes the 8 bytes before the key text: an entry of size 40 holds a
            // 32-byte key. A bad size ends the table, as the next entry's position is unknown;
            // keys already read keep their indices.
            if (size < 8 || size - 8 > kMaxKeyBytes || size > end - offset) break;
            keys.push_back(decodeUtf8(file_.readAt(offset + 8, size - 8)));
            offset += size;
        }
        return keys;
    }

    void keyedList(std::uint64_t start, std::uint64_t end, const std::vector<std::string>& keys) {
        walkMp4Boxes(
            file_, start, end,
            [&](const Mp4BoxHeader& box, std::uint64_t boxEnd) {
                // The four type bytes are a number here: 00 00 00 02 selects keys[1]. Zero or an
                // index beyond the table skips the item.
                const auto index = readBigEndian32(reinterpret_cast<const std::uint8_t*>(box.type.data()));
                if (index >= 1 && index <= keys.size()) {
                    dataAtoms(box, boxEnd, kMetadataKeySpaceQuickTimeMetadata, keys[index - 1]);
                }
                return !full();
            },
            Mp4BoxTypes::any);
    }

    void iTunesList(std::uint64_t start, std::uint64_t end) {
        walkMp4Boxes(
            file_, start, end,
            [&](const Mp4BoxHeader& box, std::uint64_t boxEnd) {
                // Items of type "----" keep their name in child boxes, so the four characters
                // would be no usable key.
                if (!box.is("----")) dataAtoms(box, boxEnd, kMetadataKeySpaceITunes, fourCCText(box.type));
                return !full();
            },
            Mp4BoxTypes::any);
    }

    // Each "data" child of an item box is one value (several for several locales).
    void dataAtoms(const Mp4BoxHeader& item, std::uint64_t end, std::string_view keySpace, const std::string& key) {
        walkMp4Boxes(
            file_, item.payloadStart(), end,
            [&](const Mp4BoxHeader& box, std::uint64_t boxEnd) {
                // An unreadable value is still added, as an item with its key and no value, and it
                // counts toward the cap.
                if (box.is("data")) add(keySpace, key, dataValue(box, boxEnd));
                return !full();
            },
            Mp4BoxTypes::any);
    }

    // A data atom: type indicator (a set byte and a 24-bit well-known type), locale, value.
    std::optional<std::string> dataValue(const Mp4BoxHeader& box, std::uint64_t end) {
        const std::uint64_t payload = box.payloadStart();
        if (payload > end || end - payload < 8) return std::nullopt;
        // The 8 bytes are type and locale. A data box of 30 bytes with an 8-byte header leaves a
        // value of 30 - 8 - 8 = 14 bytes.
        const std::uint64_t valueLength = end - payload - 8;
        if (valueLength > kMaxValueBytes) return std::nullopt;
        const auto head = file_.readAt(payload, 8);
        // A nonzero first byte means the other three are not a well-known type, so the value
        // cannot be decoded.
        if (head.size() < 8 || head[0] != 0) return std::nullopt;
        const std::uint32_t type = readBigEndian32(head.data()) & 0x00FFFFFF;
        if (type != kTypeUtf8 && type != kTypeUtf8Sort && type != kTypeUtf16 && type != kTypeUtf16Sort) {
            return std::nullopt;
        }
        const auto bytes = file_.readAt(payload + 8, static_cast<std::size_t>(valueLength));
        if (bytes.size() < valueLength) return std::nullopt;
        return type == kTypeUtf16 || type == kTypeUtf16Sort ? decode(bytes, "UTF-16BE") : decodeUtf8(bytes);
    }

    // A user-data text box: a run of (16-bit length, 16-bit language, text) entries, one item per
    // entry; some writers put iTunes-style data atoms there instead.
    void userDataText(const Mp4BoxHeader& box, std::uint64_t end) {
        const std::string key = fourCCText(box.type);
        std::uint64_t offset = box.payloadStart();
        if (offset > end || end - offset < 4) return;
        // Bytes 4 to 7 are where a nested box has its type; in a text entry they are the start of
        // the text. A box with under 8 payload bytes cannot hold a nested one.
        const auto probe = end - offset >= 8 ? file_.readAt(offset, 8) : std::vector<std::uint8_t>{};
        if (probe.size() >= 8 && std::memcmp(probe.data() + 4, "data", 4) == 0) {
            dataAtoms(box, end, kMetadataKeySpaceQuickTimeUserData, key);
            return;
        }
        // Example: 00 05 15 C7 and five bytes of text make a 9-byte entry in language 0x15C7,
        // packed "eng". An entry of length 0 adds an empty text and still moves on by 4, so the
        // loop ends.
        while (!full() && end - offset >= 4) {
            const auto head = file_.readAt(offset, 4);
            if (head.size() < 4) return;
            const std::uint16_t length = static_cast<std::uint16_t>((head[0] << 8) | head[1]);
            const std::uint16_t language = static_cast<std::uint16_t>((head[2] << 8) | head[3]);
            if (length > end - offset - 4) return;
            const auto bytes = file_.readAt(offset + 4, length);
            if (bytes.size() < length) return;
            add(kMetadataKeySpaceQuickTimeUserData, key, userDataString(bytes, language));
            offset += 4 + length;
        }
    }

    static std::string userDataString(const std::vector<std::uint8_t>& bytes, std::uint16_t language) {
        if (language < kFirstPackedLanguageCode) return decode(bytes, "macintosh");
        // The byte order mark must be seen before the UTF-8 fallback; the "UTF-16" converter reads
        // the byte order from it and leaves it out of the text.
        if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return decode(bytes, "UTF-16");
        return decodeUtf8(bytes);
    }

    void add(std::string_view keySpace, const std::string& key, std::optional<std::string> value) {
        if (full()) return;
        items_.push_back({std::string(keySpace), key, commonKeyFor(keySpace, key), std::move(value)});
    }

    bool full() const { return items_.size() >= kMaxItems; }

    const Mp4File& file_;
    std::vector<Mp4MetadataItem> items_;
};

} // namespace

std::vector<Mp4MetadataItem> readMp4MetadataItems(const std::filesystem::path& file) {
    try {
        const Mp4File mp4(file);
        return ItemReader(mp4).read();
    } catch (const std::exception&) {
        // A failure midway also discards the items found so far, so the caller cannot tell it from
        // a file without metadata.
        return {};
    }
}

// The first pattern that fits wins. They differ in the fraction of a second and in how the offset
// is written, with a colon as in +02:00 or without as in +0200; text fitting none gives no date.
std::optional<std::chrono::system_clock::time_point> parseMetadataItemDate(const std::string& text) {
    if (auto d = dates::parse(text, "yyyy-MM-dd'T'HH:mm:ssXXX", dates::Zone::utc)) return d;
    if (auto d = dates::parse(text, "yyyy-MM-dd'T'HH:mm:ss.SSSXXX", dates::Zone::utc)) return d;
    return dates::parse(text, "yyyy-MM-dd'T'HH:mm:ssZ", dates::Zone::device);
}

} // namespace tarnwell
