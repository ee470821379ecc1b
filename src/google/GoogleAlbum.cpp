/*
 * Derives the display texts of an album from its count and converts albums to and from JSON. The
 * count is kept as text and parsed anew on each use, so itemCount feeds both formattedCountString
 * and menuDisplayTitle without any cached number to keep in step.
 */
#include "google/GoogleAlbum.h"

#include "platform/DecimalText.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace tarnwell {
namespace {

// The locale the user chose for numbers, as the C library would take it from the environment,
// read on every call so that a changed locale shows at once. "C" and "POSIX" carry no grouping
// convention of their own; they count as American English.
std::string userNumberLocale() {
    // The first variable that is set and not empty decides, in the order of precedence POSIX gives
    // them.
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));  // drop the codeset and modifier
        // Leaves the loop instead of trying the next variable: LC_ALL=C with LANG=tr_TR.UTF-8
        // gives en_US. With only LANG set, the same value is cut to "tr_TR" and returned.
        if (name.empty() || name == "C" || name == "POSIX") break;
        return name;
    }
    return "en_US";
}

std::string groupedInUserLocale(std::int64_t value) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icu::Locale(userNumberLocale().c_str()), status));
    // Without a formatter the digits appear ungrouped, so the count is still shown.
    if (U_FAILURE(status) || !format) return std::to_string(value);
    format->setGroupingUsed(true);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(value), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::optional<std::string> optionalText(const nlohmann::json& json, const char* key) {
    const auto member = json.find(key);
    if (member == json.end() || member->is_null()) return std::nullopt;
    // A member that is neither null nor text makes get throw, which gives from_json its
    // strictness.
    return member->get<std::string>();
}

} // namespace

std::int64_t GoogleAlbum::itemCount() const { return mediaItemsCount ? countFromText(*mediaItemsCount) : 0; }

std::string GoogleAlbum::formattedCountString() const {
    const std::int64_t count = itemCount();
    return count == 0 ? "0" : groupedInUserLocale(count);
}

std::string GoogleAlbum::menuDisplayTitle() const {
    const std::int64_t count = itemCount();
    const std::string formatted = formattedCountString();
    // The full limit is tested first because a full album also passes the near limit: 19,499 is
    // plain, 19,500 is near and 20,000 is full. The "20.000" in the text below is fixed and must
    // be changed together with kAlbumItemLimit.
    if (count >= kAlbumItemLimit) return "\u26D4\uFE0F " + title + " (" + formatted + " \u2022 Kapasite Dolu)";
    if (count >= kAlbumNearLimit) return "\u26A0\uFE0F " + title + " (" + formatted + " / 20.000 \u2022 Sınıra Yakın)";
    return title + " (" + formatted + ")";
}

void to_json(nlohmann::json& json, const GoogleAlbum& album) {
    json = nlohmann::json{{"id", album.id}, {"title", album.title}};
    // Absent members are left out and not written as null; from_json reads both forms as none.
    if (album.productUrl) json["productUrl"] = *album.productUrl;
    if (album.mediaItemsCount) json["mediaItemsCount"] = *album.mediaItemsCount;
}

void from_json(const nlohmann::json& json, GoogleAlbum& album) {
    album.id = json.at("id").get<std::string>();
    album.title = json.at("title").get<std::string>();
    album.productUrl = optionalText(json, "productUrl");
    album.mediaItemsCount = optionalText(json, "mediaItemsCount");
}

} // namespace tarnwell
