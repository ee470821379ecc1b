/*
 * Lists the albums a user can pick as a source and turns a picked album id into its assets. A
 * listing first asks the Photos app through a script, then walks the library's collections, drops
 * those whose title the app already gave, sorts the rest and puts them after the app's albums,
 * which keep the app's order. The prefix of an id carries its origin: fetchAssets reads it to
 * choose between a second script run and a library lookup. Scripts and library calls run without
 * the cache lock, which is held just to copy the list in or out.
 */
#include "library/PhotoAlbumService.h"

#include "core/AppLogger.h"
#include "platform/DecimalText.h"
#include "platform/ScriptRunner.h"
#include "platform/UnicodeText.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tarnwell {
namespace {

// Each line of the Photos app's answer: id ":::" name ":::" count, then a line feed.
const char* const kAlbumListScript =
    "tell application \"Photos\"\n"
    "    set out to \"\"\n"
    "    repeat with a in albums\n"
    "        set out to out & (id of a) & \":::\" & (name of a) & \":::\" & (count of media items of a) & \"\n"
    "\"\n"
    "    end repeat\n"
    "    return out\n"
    "end tell";

// The id is pasted between double quotes, so the caller must have escaped it. With the delimiters
// set to linefeed, `as text` joins the ids one to a line, which fetchItemIDsFromApplePhotos splits
// again; the former delimiters are put back before the return.
std::string itemIDsScript(const std::string& escapedAlbumID) {
    return "tell application \"Photos\"\n"
           "    set prevTIDs to AppleScript's text item delimiters\n"
           "    set AppleScript's text item delimiters to linefeed\n"
           "    set theIDs to (id of media items of album id \"" +
           escapedAlbumID +
           "\") as text\n"
           "    set AppleScript's text item delimiters to prevTIDs\n"
           "    return theIDs\n"
           "end tell";
}

// Backslashes first, then double quotes, so the id stays one string literal.
std::string escapeForScriptLiteral(const std::string& text) {
    std::string out;
    for (char c : text) {
        // One pass over the input, so a backslash added here is not escaped a second time: a"b
        // becomes a\"b, and a\b becomes a\\b.
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Empty or all-blank text ends here, which keeps npos out of the length below. For "  ab " the
    // first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Keeps empty parts, so the result has at least one element: "a\n" split at a line feed gives "a"
// and "". Callers drop blank parts themselves. The separator must not be empty, since `start`
// would then stop advancing and the loop would not end.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

std::string quotedTitles(const std::vector<LocalAlbumItem>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", \"" : "\"") + items[i].title + "\"";
    return text + "]";
}

// Smart albums never offered as a source: hidden, the whole library, unable to upload.
bool isSkippedSmartAlbum(const PhotoCollection& c) {
    return c.type == kCollectionTypeSmartAlbum && (c.subtype == 205 || c.subtype == 209 || c.subtype == 216);
}

// Ascending by title as the user's locale orders text, ignoring letter case.
void sortByTitle(std::vector<LocalAlbumItem>& items) {
    // Under the C locale ICU's default is en_US_POSIX, whose collation puts every capital before
    // every small letter; the root collation orders such text as people expect.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    // ICU can fail to give a collator, for instance when its data cannot be loaded. The list is
    // then ordered by comparing the lower-cased titles as plain strings, without the locale's
    // rules.
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(items.begin(), items.end(), [](const LocalAlbumItem& a, const LocalAlbumItem& b) {
            return lowerCased(a.title) < lowerCased(b.title);
        });
        return;
    }
    // Secondary strength ignores letter case but still tells accents apart: "trip" and "Trip"
    // compare equal, "a" and "á" do not. Equal titles keep their incoming order because the sort
    // is stable; for a listing that is the order of the library identifiers, as they come out of a
    // map.
    collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(items.begin(), items.end(), [&](const LocalAlbumItem& a, const LocalAlbumItem& b) {
        // Each comparison gets its own status, because ICU calls do nothing when handed one that
        // already holds a failure.
        UErrorCode error = U_ZERO_ERROR;
        return collator->compareUTF8(a.title, b.title, error) == UCOL_LESS;
    });
}

} // namespace

PhotoAlbumService::PhotoAlbumService(PhotoLibrary& library, ScriptRunner& scripts, UserDefaults& defaults)
    : library_(library), scripts_(scripts), defaults_(defaults) {}

PhotoAlbumService& PhotoAlbumService::shared() {
    static PhotoAlbumService service(PhotoLibrary::shared(), ScriptRunner::shared(), UserDefaults::shared());
    return service;
}

std::optional<std::string> PhotoAlbumService::selectedSourceAlbumID() const {
    return defaults_.string(userDefaultsKey);
}

void PhotoAlbumService::setSelectedSourceAlbumID(const std::optional<std::string>& id) {
    if (id) {
        defaults_.setValue(userDefaultsKey, *id);
        return;
    }
    // Both keys go together: once the title is gone, the observer's scan message falls back to its
    // whole-library title.
    defaults_.remove(userDefaultsKey);
    defaults_.remove(userDefaultsTitleKey);
}

std::vector<LocalAlbumItem> PhotoAlbumService::cachedLocalAlbums() {
    {
        // The lock ends with this block because performFetchLocalAlbums takes the same
        // non-recursive mutex and would otherwise deadlock. An empty list counts as not cached, so
        // a listing that found nothing is made again on the next call. Callers that list at the
        // same time each do the full work, and the last to finish sets the cache.
        std::lock_guard lock(cacheLock_);
        if (!cachedAlbums_.empty()) return cachedAlbums_;
    }
    return performFetchLocalAlbums();
}

std::vector<LocalAlbumItem> PhotoAlbumService::refreshLocalAlbumsAsync() { return performFetchLocalAlbums(); }

std::vector<LocalAlbumItem> PhotoAlbumService::performFetchLocalAlbums() {
    AppLogger& logger = AppLogger::shared();
    const PhotoAuthorizationStatus status = library_.authorizationStatus();
    // Limited access is enough for a listing. Without either status the cache keeps what it held,
    // since the return comes before it is written.
    if (status != PhotoAuthorizationStatus::authorized && status != PhotoAuthorizationStatus::limited) {
        logger.log("[PhotoAlbumService] Yetki yok (status: " + std::to_string(static_cast<int>(status)) +
                   ") — albümler listelenemedi");
        return {};
    }

    const std::vector<LocalAlbumItem> appAlbums = fetchApplePhotosAlbums();
    std::set<std::string> appTitles;
    for (const LocalAlbumItem& item : appAlbums) appTitles.insert(lowerCased(item.title));

    // Keyed by library identifier, so a collection that several of the feeds below reach, say
    // directly and inside a folder, is listed once.
    std::map<std::string, LocalAlbumItem> collected;
    auto feed = [&](const std::vector<PhotoCollection>& collections) {
        for (const PhotoCollection& c : collections) collectCollection(c, collected);
    };
    feed(library_.fetchAssetCollections(kCollectionTypeAlbum, kAlbumSubtypeRegular));
    feed(library_.fetchAssetCollections(kCollectionTypeAlbum, kAlbumSubtypeCloudShared));
    feed(library_.fetchAssetCollections(kCollectionTypeAlbum, kAlbumSubtypeSyncedAlbum));
    feed(library_.fetchAssetCollections(kCollectionTypeAlbum, kAlbumSubtypeImported));
    feed(library_.fetchTopLevelUserCollections());
    feed(library_.fetchCollectionLists(kCollectionListTypeFolder, kSubtypeAny));
    feed(library_.fetchCollectionLists(kCollectionListTypeSmartFolder, kSubtypeAny));
    feed(library_.fetchAssetCollections(kCollectionTypeSmartAlbum, kSubtypeAny));

    // A library collection named like a Photos-app album (in any letter case) gives way to it.
    std::vector<LocalAlbumItem> libraryAlbums;
    for (auto& [id, item] : collected) {
        if (!appTitles.count(lowerCased(item.title))) libraryAlbums.push_back(item);
    }
    sortByTitle(libraryAlbums);

    std::vector<LocalAlbumItem> result = appAlbums;
    result.insert(result.end(), libraryAlbums.begin(), libraryAlbums.end());
    logger.log("[PhotoAlbumService] Toplam " + std::to_string(result.size()) + " albüm listelendi (" +
               std::to_string(appAlbums.size()) + " kullanıcı albümü, " + std::to_string(libraryAlbums.size()) +
               " sistem/diğer albüm)");
    std::lock_guard lock(cacheLock_);
    cachedAlbums_ = result;
    return result;
}

void PhotoAlbumService::collectCollection(const PhotoCollection& collection,
                                          std::map<std::string, LocalAlbumItem>& into) {
    // A folder is flattened into the albums under it and a single album comes back as itself, so
    // this loop serves both kinds.
    for (const PhotoCollection& album : extractAssetCollections(collection)) {
        const std::string title = album.localizedTitle.value_or("İsimsiz Albüm");
        if (isSkippedSmartAlbum(album)) continue;
        std::int64_t count = album.estimatedAssetCount;
        // The assets are fetched and counted only when the library has no estimate, which spares a
        // fetch for the other albums.
        if (count == kEstimatedCountNotFound)
            count = static_cast<std::int64_t>(library_.fetchAssetsInCollection(album.localIdentifier, false).size());
        if (into.count(album.localIdentifier)) continue;
        AppLogger::shared().log("[PhotoAlbumService] 📁 Albüm bulundu: '" + title + "' (type: " +
                                std::to_string(album.type) + ", subtype: " + std::to_string(album.subtype) +
                                ", adet: " + std::to_string(count) + ")");
        // isUserAlbum is false for whatever the library yields, ordinary albums included;
        // fetchApplePhotosAlbums sets it to true for the app's albums.
        into[album.localIdentifier] = LocalAlbumItem{album.localIdentifier, title, std::max<std::int64_t>(count, 0),
                                                     album.type == kCollectionTypeSmartAlbum, false};
    }
}

// Walks folders depth first and keeps their order: a folder holding album A and a subfolder with
// album B gives A, B. A folder without albums gives an empty list.
std::vector<PhotoCollection> PhotoAlbumService::extractAssetCollections(const PhotoCollection& collection) {
    if (collection.kind == PhotoCollectionKind::assetCollection) return {collection};
    std::vector<PhotoCollection> albums;
    for (const PhotoCollection& inner : library_.fetchCollectionsInList(collection.localIdentifier)) {
        const std::vector<PhotoCollection> nested = extractAssetCollections(inner);
        albums.insert(albums.end(), nested.begin(), nested.end());
    }
    return albums;
}

std::vector<LocalAlbumItem> PhotoAlbumService::fetchApplePhotosAlbums() {
    AppLogger& logger = AppLogger::shared();
    const ScriptResult result = scripts_.run(kAlbumListScript);
    // A failed script is logged and gives an empty list instead of stopping the listing:
    // performFetchLocalAlbums then has no titles to hide and offers the library's albums alone.
    if (result.status == ScriptResult::Status::compileFailed) {
        logger.log("[PhotoAlbumService] AppleScript derlenemedi");
        return {};
    }
    if (result.status == ScriptResult::Status::runFailed) {
        logger.log("[PhotoAlbumService] AppleScript albüm sorgusu hatası: " + result.error);
        return {};
    }
    if (!result.text) return {};

    std::vector<LocalAlbumItem> items;
    for (const std::string& line : split(*result.text, "\n")) {
        const std::vector<std::string> parts = split(line, ":::");
        // The script ends every album with a line feed, so the last part of the split is empty and
        // falls out here. A line such as "X1:::Trip:::40" gives the id "X1", the name "Trip" and
        // the count 40.
        if (parts.size() < 3) continue;
        const std::string id = trimmed(parts[0]);
        const std::string name = trimmed(parts[1]);
        if (id.empty() || name.empty()) continue;
        const std::int64_t count = countFromText(trimmed(parts[2]));
        // The prefix marks the id as one for the Photos app, which fetchAssets relies on later.
        // Both flags are true for these albums, so isSmartAlbum alone does not say that the
        // library reported a smart album.
        items.push_back(LocalAlbumItem{photosAppPrefix + id, name, std::max<std::int64_t>(count, 0), true, true});
    }
    logger.log("[PhotoAlbumService] Apple Photos uygulamasından " + std::to_string(items.size()) +
               " özel albüm alındı: " + quotedTitles(items));
    return items;
}

std::vector<std::string> PhotoAlbumService::fetchItemIDsFromApplePhotos(const std::string& albumID) {
    AppLogger& logger = AppLogger::shared();
    // Expects the app's own id, with the prefix already cut off by fetchAssets.
    const ScriptResult result = scripts_.run(itemIDsScript(escapeForScriptLiteral(albumID)));
    if (result.status == ScriptResult::Status::compileFailed) {
        logger.log("[PhotoAlbumService] Media item IDs AppleScript derlenemedi");
        return {};
    }
    if (result.status == ScriptResult::Status::runFailed) {
        logger.log("[PhotoAlbumService] Media item IDs AppleScript hatası: " + result.error);
        return {};
    }
    if (!result.text) return {};
    std::vector<std::string> ids;
    for (const std::string& part : split(*result.text, "\n")) {
        std::string id = trimmed(part);
        // An album without items answers with empty text, which split turns into one empty part;
        // dropping it here leaves the list empty.
        if (!id.empty()) ids.push_back(std::move(id));
    }
    logger.log("[PhotoAlbumService] Albümden (" + albumID + ") " + std::to_string(ids.size()) +
               " adet yerel ID çekildi");
    return ids;
}

std::vector<PhotoAsset> PhotoAlbumService::fetchAssets(const std::optional<std::string>& sourceAlbumID) {
    if (!sourceAlbumID) return library_.fetchAllAssets(true);
    const std::string prefix = photosAppPrefix;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // "photos_app_album:X1" passes "X1" on to the script.
    if (sourceAlbumID->rfind(prefix, 0) == 0) {
        const std::vector<std::string> ids = fetchItemIDsFromApplePhotos(sourceAlbumID->substr(prefix.size()));
        // No ids, whether from an empty album or a failed script, means no assets; this path does
        // not widen to the whole library.
        if (ids.empty()) return {};
        return library_.fetchAssets(ids, true);
    }
    const std::vector<PhotoCollection> found = library_.fetchAssetCollectionsWithIdentifiers({*sourceAlbumID});
    // A library album id that is no longer found falls back to the whole library, as if no source
    // were set.
    if (found.empty()) return library_.fetchAllAssets(true);
    return library_.fetchAssetsInCollection(found.front().localIdentifier, true);
}

} // namespace tarnwell
