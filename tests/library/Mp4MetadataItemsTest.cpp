/*
 * Checks which metadata items readMp4MetadataItems extracts from a movie, in what order and with
 * what text. Most input is built from boxes, written to a temporary file and read back, and the
 * whole list is compared, so a surplus, missing or misplaced item fails. Items come from three
 * containers inside moov, told apart by the key spaces mdta, udta and itsk. The last test runs the
 * reader on movies made by ffmpeg, independently of the box builder.
 */
#include "library/Mp4MetadataItems.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support/Mp4Builder.h"
#include "support/TempHome.h"

namespace tarnwell {

void PrintTo(const Mp4MetadataItem& item, std::ostream* out) {
    *out << item.keySpace << "/" << item.key << " common=" << item.commonKey.value_or("-")
         << " value=" << item.stringValue.value_or("<none>");
}

// Used by the list comparisons and by std::find below. An absent optional differs from an empty
// string, so an item without text does not match one whose text is "".
bool operator==(const Mp4MetadataItem& a, const Mp4MetadataItem& b) {
    return a.keySpace == b.keySpace && a.key == b.key && a.commonKey == b.commonKey && a.stringValue == b.stringValue;
}

namespace {

using namespace tarnwell::test;

// Split in two because a hex escape takes in as many hex digits as follow: "\xA9day" would swallow
// the d and the a. "\xA9xyz" and "\xA9nam" need no split, as x and n are not hex digits.
const std::string kDay = "\xA9"
                         "day";
const std::string kDayUtf8 = "\xC2\xA9"
                             "day";

Mp4MetadataItem item(std::string space, std::string key, std::optional<std::string> common,
                     std::optional<std::string> value) {
    return {std::move(space), std::move(key), std::move(common), std::move(value)};
}

class Mp4MetadataItemsTest : public ::testing::Test {
protected:
    std::vector<Mp4MetadataItem> read(const std::vector<Mp4Box>& boxes) {
        const auto file = dir_.path() / "clip.mov";
        writeFile(file, serialize(boxes));
        return readMp4MetadataItems(file);
    }
    TempDir dir_;
};

TEST_F(Mp4MetadataItemsTest, ReadsTheThreeContainersInFileOrder) {
    const auto items = read({
        fileTypeBox(true),
        containerBox("moov",
                     {headerBox("mvhd", 0, 0, 0),
                      quickTimeMetadata({{"com.apple.quicktime.make", "Apple"},
                                         {"com.apple.quicktime.creationdate", "2024-05-01T10:00:00+0200"},
                                         {"com.apple.quicktime.location.ISO6709", "+41.0082+028.9784+039.000/"}}),
                      containerBox("udta", {userDataText(kDay, {{0, toBytes("2019-08-23T19:15:30Z")}}),
                                            userDataText("\xA9xyz", {{0x15C7, toBytes("+41.0+029.0/")}}),
                                            iTunesMetadata({{kDay, "2020"}, {"\xA9nam", "Tatil"}})})}),
        mediaDataBox(32),
    });
    // The same common key may come from several containers, and the reader keeps them all:
    // creationDate appears three times here. Keys with no common counterpart are listed with
    // nullopt.
    const std::vector<Mp4MetadataItem> expected = {
        item("mdta", "com.apple.quicktime.make", std::nullopt, "Apple"),
        item("mdta", "com.apple.quicktime.creationdate", "creationDate", "2024-05-01T10:00:00+0200"),
        item("mdta", "com.apple.quicktime.location.ISO6709", "location", "+41.0082+028.9784+039.000/"),
        item("udta", kDayUtf8, "creationDate", "2019-08-23T19:15:30Z"),
        item("udta", "\xC2\xA9xyz", "location", "+41.0+029.0/"),
        item("itsk", kDayUtf8, "creationDate", "2020"),
        item("itsk", "\xC2\xA9nam", std::nullopt, "Tatil"),
    };
    EXPECT_EQ(items, expected);
}

TEST_F(Mp4MetadataItemsTest, DecodesTextEncodingsAndLeavesBinaryValuesWithoutText) {
    // mdta values of several data types; user-data entries in Mac Roman, UTF-8 and UTF-16.
    Mp4Box meta = quickTimeMetadata({{"k.utf16", ""}, {"k.int", ""}, {"k.sort", ""}});
    // The third child of the meta box is its item list, where entry i belongs to key i of the
    // table above. Being a reference, it changes `meta` in place.
    auto& list = meta.children[2].children;
    list[0].children = {dataAtom(2, Bytes{0x00, 'Y', 0x01, 0x31, 0x00, 'l'})};  // "Yıl"
    list[1].children = {dataAtom(21, Bytes{0x07, 0xE3})};
    // Two data atoms in one item come out as two items with the same key, in their stored order.
    list[2].children = {dataAtom(4, toBytes("sorted")), dataAtom(1, toBytes("second locale"))};
    // The number beside each text selects its decoding: 0 is read as Mac Roman, 0x55C4 as UTF-8,
    // or as UTF-16 when the bytes start with the mark FE FF, which is not part of the result.
    const auto items = read({containerBox(
        "moov", {meta, containerBox("udta", {userDataText(kDay, {{0, Bytes{'C', 'a', 'f', 0x8E}},  // Mac Roman é
                                                                 {0x55C4, toBytes("G\xC3\xBCn")},
                                                                 {0x55C4, Bytes{0xFE, 0xFF, 0x00, 'A'}}})})})});
    const std::vector<Mp4MetadataItem> expected = {
        item("mdta", "k.utf16", std::nullopt, "Y\xC4\xB1l"),
        item("mdta", "k.int", std::nullopt, std::nullopt),
        item("mdta", "k.sort", std::nullopt, "sorted"),
        item("mdta", "k.sort", std::nullopt, "second locale"),
        item("udta", kDayUtf8, "creationDate", "Caf\xC3\xA9"),
        item("udta", kDayUtf8, "creationDate", "G\xC3\xBCn"),
        item("udta", kDayUtf8, "creationDate", "A"),
    };
    EXPECT_EQ(items, expected);
}

TEST_F(Mp4MetadataItemsTest, BrokenContainersYieldWhatIsIntactAndNeverReadOutsideABox) {
    // ilst refers to keys 0 and 3 of two; an item whose data atom claims more than its box holds; a
    // user-data entry whose length runs past its box; a value too large to be text.
    Mp4Box meta = quickTimeMetadata({{"com.apple.quicktime.creationdate", "2021-01-02T03:04:05Z"}, {"b", "x"}});
    auto& list = meta.children[2].children;
    // An item's type is its key number, counted from 1, so with two keys both 3 and 0 point
    // nowhere and are skipped. The explicit length 4 is needed because the string would otherwise
    // end at its first zero byte.
    Mp4Box stray = containerBox(std::string("\0\0\0\3", 4), {utf8DataAtom("stray")});
    list.push_back(stray);
    list.push_back(containerBox(std::string("\0\0\0\0", 4), {utf8DataAtom("stray")}));
    Mp4Box overlong = utf8DataAtom("cut");
    // The atom really takes 19 bytes: 8 of header, 8 of type and locale, 3 of text. Reading is
    // limited to the enclosing item, so "cut" still comes out whole.
    overlong.declaredSize = 200;
    list[1].children = {overlong};
    // 71'680 bytes are too many for a text value; the item stays in the list without one.
    Mp4Box huge = containerBox("\xA9too", {dataAtom(1, Bytes(70 * 1024, 'a'))});
    Mp4Box badEntry = userDataText(kDay, {{0, toBytes("2019")}});
    // Low byte of the entry's 16-bit text length, raised from 4 to 5. The entry is dropped, not
    // shortened.
    badEntry.payload[1] = 5;  // one byte more than the entry holds
    const auto items = read({containerBox(
        "moov", {meta, containerBox("udta", {badEntry, containerBox("meta", {}), iTunesMetadata({})}),
                 containerBox("udta", {[&] {
                                  // Here the item list is the second child, not the third as in
                                  // the mdta form, because there is no key table before it.
                                  Mp4Box m = iTunesMetadata({});
                                  m.children[1].children = {huge};
                                  return m;
                              }()})})});
    const std::vector<Mp4MetadataItem> expected = {
        item("mdta", "com.apple.quicktime.creationdate", "creationDate", "2021-01-02T03:04:05Z"),
        item("mdta", "b", std::nullopt, "cut"),  // clipped to its item box
        item("itsk", "\xC2\xA9too", std::nullopt, std::nullopt),
    };
    EXPECT_EQ(items, expected);

    EXPECT_TRUE(readMp4MetadataItems(dir_.path() / "missing.mov").empty());
    const auto noMoov = dir_.path() / "nomoov.mp4";
    writeFile(noMoov, serialize({fileTypeBox(), mediaDataBox(64)}));
    EXPECT_TRUE(readMp4MetadataItems(noMoov).empty());
}

TEST_F(Mp4MetadataItemsTest, ReadsTheItemsFfmpegWrites) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Mp4MetadataItem expected;
    };
    const Case cases[] = {
        {"itunes.mp4", {"-metadata", "date=2019-08-23T19:15:30Z"},
         item("itsk", kDayUtf8, "creationDate", "2019-08-23T19:15:30Z")},
        {"userdata.mov", {"-metadata", "date=2019-08-23T19:15:30Z"},
         item("udta", kDayUtf8, "creationDate", "2019-08-23T19:15:30Z")},
        {"keys.mov",
         {"-movflags", "use_metadata_tags", "-metadata", "com.apple.quicktime.creationdate=2019-08-23T22:15:30+0300"},
         item("mdta", "com.apple.quicktime.creationdate", "creationDate", "2019-08-23T22:15:30+0300")},
    };
    for (const auto& c : cases) {
        const auto file = dir_.path() / c.name;
        makeFfmpegMovie(file, c.arguments);
        const auto items = readMp4MetadataItems(file);
        // Looks for one item instead of comparing the list, since ffmpeg adds tags of its own,
        // such as the encoder.
        EXPECT_NE(std::find(items.begin(), items.end(), c.expected), items.end())
            << c.name << ": " << ::testing::PrintToString(items);
    }
}

} // namespace
} // namespace tarnwell
