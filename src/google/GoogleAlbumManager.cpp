#include "google/GoogleAlbumManager.h"

#include "platform/PercentEncoding.h"

#include "core/AppLogger.h"
#include "google/AccessTokenProvider.h"
#include "google/AlbumError.h"
#include "google/GoogleOAuthManager.h"
#include "platform/HttpClient.h"
#include "platform/UnicodeText.h"
#include "platform/UserDefaults.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tarnwell {

using nlohmann::json;

// What fetchEndpointAlbums gathered before it stopped. The list may be partial, since a failure on
// a later page keeps the albums of the earlier ones; isScopeError is set by HTTP 403 alone.
struct GoogleAlbumManager::Page {
    std::vector<GoogleAlbum> albums;
    bool isScopeError = false;
};

namespace {

constexpr std::string_view kDefaultBaseTitle = "Yedek";
// nextPartTitle writes this separator and also looks for it in a pattern of its own, so the two
// must change together.
constexpr std::string_view kPartSeparator = " - Parça ";

// Used for response bodies that go into the log; one that is not valid UTF-8 is logged as empty
// text.
std::string textOrEmpty(const std::string& body) { return isValidUTF8(body) ? body : std::string(); }

// Everything but the unreserved characters is escaped, so a page token can never add or change
// query items.
std::string percentEncodeQueryValue(const std::string& value) {
    return percentEncodeAscii(value, kUnreservedPunctuation);
}

// An album of an API answer: needs a text "id" and "title"; a numeric count becomes its text.
std::optional<GoogleAlbum> albumFromAnswer(const json& element) {
    const auto id = element.find("id");
    const auto title = element.find("title");
    // An entry without a usable id or title is skipped by the listing and reported as an invalid
    // response by createAlbum. Optional members of an unexpected type are simply dropped, unlike
    // in the strict reader of the cache.
    if (id == element.end() || !id->is_string() || title == element.end() || !title->is_string()) return std::nullopt;
    GoogleAlbum album{id->get<std::string>(), title->get<std::string>(), std::nullopt, std::nullopt};
    if (const auto url = element.find("productUrl"); url != element.end() && url->is_string())
        album.productUrl = url->get<std::string>();
    if (const auto count = element.find("mediaItemsCount"); count != element.end()) {
        if (count->is_string())
            album.mediaItemsCount = count->get<std::string>();
        else if (count->is_number())
            album.mediaItemsCount = count->dump();
    }
    return album;
}

// One element that is not an object discards the list of that answer, while an empty array passes.
bool isArrayOfObjects(const json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value)
        if (!element.is_object()) return false;
    return true;
}

std::optional<std::int64_t> parseASCIIDecimal(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, and a number beyond 64 bits sets the error, so both cases
    // give none instead of a cut-off value.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void log(const std::string& line) { AppLogger::shared().log(line); }

} // namespace

// The client, token provider and defaults are held as references and must outlive the manager.
GoogleAlbumManager::GoogleAlbumManager(HttpClient& http, AccessTokenProvider& tokens, UserDefaults& defaults,
                                       const Endpoints& endpoints)
    : http_(http),
      tokens_(tokens),
      defaults_(defaults),
      albumsEndpoint_(endpoints.photosLibrary + "/v1/albums"),
      sharedAlbumsEndpoint_(endpoints.photosLibrary + "/v1/sharedAlbums") {}

GoogleAlbumManager& GoogleAlbumManager::shared() {
    static GoogleAlbumManager manager(HttpClient::shared(), GoogleOAuthManager::shared(), UserDefaults::shared(),
                                      Endpoints::google());
    return manager;
}

// --- Settings ---

std::optional<std::string> GoogleAlbumManager::targetAlbumID() const {
    return defaults_.string(std::string(targetAlbumIDKey));
}

// Clearing the ID clears the title with it, so no title stays behind without its album. Setting an
// ID leaves the title alone; the caller sets that separately, as createAlbum does.
void GoogleAlbumManager::setTargetAlbumID(const std::optional<std::string>& id) {
    if (id) {
        defaults_.setValue(std::string(targetAlbumIDKey), *id);
        return;
    }
    defaults_.remove(std::string(targetAlbumIDKey));
    defaults_.remove(std::string(targetAlbumTitleKey));
}

std::optional<std::string> GoogleAlbumManager::targetAlbumTitle() const {
    return defaults_.string(std::string(targetAlbumTitleKey));
}

void GoogleAlbumManager::setTargetAlbumTitle(const std::optional<std::string>& title) {
    if (title)
        defaults_.setValue(std::string(targetAlbumTitleKey), *title);
    else
        defaults_.remove(std::string(targetAlbumTitleKey));
}

bool GoogleAlbumManager::autoRolloverOnLimit() const { return defaults_.boolean(std::string(autoRolloverOnLimitKey)); }
void GoogleAlbumManager::setAutoRolloverOnLimit(bool on) { defaults_.setValue(std::string(autoRolloverOnLimitKey), on); }
bool GoogleAlbumManager::stopAtLimit() const { return defaults_.boolean(std::string(stopAtLimitKey)); }
void GoogleAlbumManager::setStopAtLimit(bool on) { defaults_.setValue(std::string(stopAtLimitKey), on); }

// Counts up a trailing part number or starts at 2: "Tatil" becomes "Tatil - Parça 2", and "Tatil -
// Parça 9" becomes "Tatil - Parça 10". A number elsewhere in the title is not touched.
std::string GoogleAlbumManager::nextPartTitle(const std::string& title) {
    const std::string firstPart = title + std::string(kPartSeparator) + "2";
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(title);
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(" - Parça (\\d+)$"), text, 0, status);
    if (U_FAILURE(status) || !matcher.find()) return firstPart;

    std::string digits;
    matcher.group(1, status).toUTF8String(digits);
    // The offset counts UTF-16 units, so the base is cut from the UnicodeString below; in the
    // UTF-8 title, earlier non-ASCII letters would shift it.
    const int32_t start = matcher.start(status);
    if (U_FAILURE(status)) return firstPart;
    // Digits of other scripts match \d but do not read as a number, and the largest number has
    // no successor: both start a first part.
    const auto number = parseASCIIDecimal(digits);
    if (!number || *number == std::numeric_limits<std::int64_t>::max()) return firstPart;

    std::string base;
    text.tempSubString(0, start).toUTF8String(base);
    return base + std::string(kPartSeparator) + std::to_string(*number + 1);
}

// --- Albums ---

bool GoogleAlbumManager::hasInsufficientScopes() const {
    std::lock_guard lock(mutex_);
    return hasInsufficientScopes_;
}

// Follows nextPageToken until an answer has none. Failed requests and unreadable answers end the
// loop without throwing, so listAlbums can still use the other endpoint and the cache.
GoogleAlbumManager::Page GoogleAlbumManager::fetchEndpointAlbums(const std::string& endpoint,
                                                                 std::string_view jsonArrayKey,
                                                                 const std::string& token,
                                                                 bool excludeNonAppCreatedData) {
    Page page;
    std::optional<std::string> pageToken;
    for (;;) {
        HttpRequest request;
        request.method = "GET";
        request.url = endpoint + "?pageSize=50";
        if (excludeNonAppCreatedData) request.url += "&excludeNonAppCreatedData=true";
        if (pageToken) request.url += "&pageToken=" + percentEncodeQueryValue(*pageToken);
        request.headers = {{"Authorization", "Bearer " + token}};

        HttpResponse response;
        try {
            response = http_.send(request);
        } catch (const std::exception& error) {
            log("[GoogleAlbumManager] Ağ hatası (" + endpoint + "): " + error.what());
            return page;
        }
        if (response.status != 200) {
            const std::string body = textOrEmpty(response.body);
            if (response.status == 403) {
                log("[GoogleAlbumManager] ⚠️ Endpoint " + endpoint + " HTTP 403 (excludeNonAppCreatedData: " +
                    (excludeNonAppCreatedData ? "true" : "false") + "): " + body);
                // This flag makes listAlbums ask again for app-created albums only.
                page.isScopeError = true;
                return page;
            }
            log("[GoogleAlbumManager] ⚠️ Endpoint " + endpoint + " HTTP " + std::to_string(response.status) + ": " +
                body);
            return page;
        }

        // With exceptions turned off, malformed JSON comes back as a discarded value, which the
        // next line tests.
        const json answer = json::parse(response.body, nullptr, false);
        if (answer.is_discarded() || !answer.is_object()) return page;
        if (const auto list = answer.find(jsonArrayKey); list != answer.end() && isArrayOfObjects(*list)) {
            for (const auto& element : *list)
                if (auto album = albumFromAnswer(element)) page.albums.push_back(std::move(*album));
        }
        const auto next = answer.find("nextPageToken");
        // An empty token counts as the end, like a missing one.
        if (next == answer.end() || !next->is_string() || next->get<std::string>().empty()) return page;
        pageToken = next->get<std::string>();
    }
}

std::vector<GoogleAlbum> GoogleAlbumManager::listAlbums() {
    // Fetched before anything else, so an OAuthError leaves the cache and the scope flag as they
    // were. The same token serves each request of this listing.
    const std::string token = tokens_.validAccessToken();
    std::vector<GoogleAlbum> cached;
    {
        std::lock_guard lock(mutex_);
        cached = getLocalCreatedAlbums();
    }

    Page own = fetchEndpointAlbums(albumsEndpoint_, "albums", token, false);
    // Kept apart because the retry below overwrites the page. It stays true even when the retry
    // succeeds, since the full listing was still refused, and it also restricts the shared-album
    // request.
    const bool scopeIssue = own.isScopeError;
    if (scopeIssue) own = fetchEndpointAlbums(albumsEndpoint_, "albums", token, true);
    const Page shared = fetchEndpointAlbums(sharedAlbumsEndpoint_, "sharedAlbums", token, scopeIssue);

    std::vector<GoogleAlbum> merged;
    std::unordered_set<std::string> seen;
    // The first copy of an id wins, so the order matters: if the cache holds an album with 19,400
    // items and the API reports 19,600, the merged list has 19,600. Cached albums that neither
    // endpoint returned are added last.
    for (const auto* list : std::array<const std::vector<GoogleAlbum>*, 3>{&own.albums, &shared.albums, &cached})
        for (const auto& album : *list)
            if (seen.insert(album.id).second) merged.push_back(album);

    if (scopeIssue)
        log("[GoogleAlbumManager] ⚠️ Google Photos albüm okuma kapsamı (scope) yetersiz. Kullanıcının oturumu "
            "yenilemesi gerekebilir.");
    {
        std::lock_guard lock(mutex_);
        hasInsufficientScopes_ = scopeIssue;
        // The merged list includes the cached albums, so a listing that failed or came back short
        // does not remove the ones read above.
        saveDiscoveredAlbums(merged);
    }
    log("[GoogleAlbumManager] Toplam " + std::to_string(merged.size()) +
        " Google Photos albümü yüklendi (scopeIssue: " + (scopeIssue ? "true" : "false") + ")");
    return merged;
}

GoogleAlbum GoogleAlbumManager::createAlbum(const std::string& title) {
    const std::string token = tokens_.validAccessToken();
    HttpRequest request;
    request.method = "POST";
    request.url = albumsEndpoint_;
    request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    request.body = json{{"album", {{"title", makeValidUTF8(title)}}}}.dump();

    const HttpResponse response = http_.send(request);
    if (response.status != 200) {
        log("[GoogleAlbumManager] Albüm oluşturma HTTP hatası: " + std::to_string(response.status) + " - Yanıt: " +
            textOrEmpty(response.body));
        throw AlbumError::httpError(response.status);
    }
    const json answer = json::parse(response.body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) throw AlbumError::invalidResponse();
    const auto album = albumFromAnswer(answer);
    if (!album) throw AlbumError::invalidResponse();

    {
        std::lock_guard lock(mutex_);
        saveLocalCreatedAlbum(*album);
    }
    setTargetAlbumID(album->id);
    setTargetAlbumTitle(album->title);
    return *album;
}

GoogleAlbum GoogleAlbumManager::createAndSelectNextPartAlbum() {
    // With no target title stored, the new album is "Yedek - Parça 2".
    const std::string base = targetAlbumTitle().value_or(std::string(kDefaultBaseTitle));
    return createAlbum(nextPartTitle(base));
}

// --- Local album cache ---

std::vector<GoogleAlbum> GoogleAlbumManager::getLocalCreatedAlbums() const {
    // The cache is one JSON array stored as text. A missing value, another type or unreadable JSON
    // counts as an empty cache. This method takes no lock itself; its callers here hold the mutex.
    const auto stored = defaults_.value(std::string(localCreatedAlbumsKey));
    if (!stored || !stored->is_string()) return {};
    const json list = json::parse(stored->get<std::string>(), nullptr, false);
    if (list.is_discarded() || !list.is_array()) return {};
    try {
        return list.get<std::vector<GoogleAlbum>>();
    } catch (const json::exception&) {
        return {};  // one unreadable element makes the whole cache unreadable
    }
}

void GoogleAlbumManager::saveLocalCreatedAlbum(const GoogleAlbum& album) {
    std::vector<GoogleAlbum> albums = getLocalCreatedAlbums();
    // An album already cached keeps its stored copy and place; a new one goes to the front.
    for (const auto& cached : albums)
        if (cached.id == album.id) return;
    albums.insert(albums.begin(), album);
    saveDiscoveredAlbums(albums);
}

// Replaces the whole cache. The text is complete before setValue runs, so a failed conversion
// cannot leave half a list behind.
void GoogleAlbumManager::saveDiscoveredAlbums(const std::vector<GoogleAlbum>& albums) {
    std::string text;
    try {
        text = json(albums).dump();
    } catch (const json::exception&) {
        return;  // a title that is not UTF-8 cannot be stored; the old cache stays
    }
    defaults_.setValue(std::string(localCreatedAlbumsKey), text);
}

} // namespace tarnwell
