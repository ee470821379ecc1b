/*
 * Collects uploaded items in a buffer and turns each batch into one batchCreate request, then
 * writes every item's outcome to the database. enqueue(), forceFlush() and the timer threads all
 * lead to flush(), which takes the whole buffer under mutex_ and hands it to runTurns() with the
 * lock released. A turn gets a token, sends the batch and sorts the results; items refused because
 * the album is full come back to runTurns(), which may send them a second time. What a turn throws
 * ends in handleTurnError(), which settles the items not yet verified. Network and database work
 * run without mutex_, so other threads can keep adding items.
 */
#include "google/GoogleBatchCoordinator.h"

#include "core/DatabaseManager.h"
#include "core/SyncRunState.h"
#include "google/AccessTokenProvider.h"
#include "google/BatchError.h"
#include "google/GoogleAlbumManager.h"
#include "google/OAuthError.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UnicodeText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tarnwell {

using nlohmann::json;

namespace {

// Stored when a result belongs to an item and carries no error code, yet has no usable media id.
constexpr std::string_view kMissingMediaItemID =
    "Google yaniti mediaItem.id icermedi; yerel medya güvenlik için saklandı.";
// An item that the answer names no result for: the media item may well have been made, so the
// record must not go back into the queue, where every pass would upload and create it again.
constexpr std::string_view kNoResultForItem =
    "Google yanıtı bu medya için sonuç içermedi; yerel medya güvenlik için saklandı.";
constexpr std::string_view kAlbumFull = "Google Photos albüm sınırı (20.000 medya) doldu!";
constexpr std::array<std::string_view, 2> kAlbumFullMarkers{"ERR_PHOTO_PER_ALBUM_LIMIT",
                                                            "maximum number of photos in an album"};

// Decides whether a status code means refusal. 3 and 3.0 do; 0, 2.5 and the string "3" do not, so
// a code of an unexpected type leaves the decision to the presence of a media id.
bool isNonZeroCode(const json& code) {
    if (code.is_number_integer()) return code.get<std::int64_t>() != 0;
    if (code.is_number_unsigned()) return code.get<std::uint64_t>() != 0;
    if (code.is_number_float()) {
        const double value = code.get<double>();
        return std::isfinite(value) && std::trunc(value) == value && value != 0;  // non-integral counts as 0
    }
    return false;
}

// A result's status object in dictionary notation: ["code": 3, "message": "..."]. Texts are kept
// as received so that the album-full markers can be found in them.
std::string statusText(const json& value) {
    switch (value.type()) {
    case json::value_t::object: {
        // An empty object prints as [:] so that it can be told from an empty array, which prints
        // as [].
        if (value.empty()) return "[:]";
        std::string text = "[";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) text += ", ";
            first = false;
            text += "\"" + key + "\": " + statusText(member);
        }
        return text + "]";
    }
    case json::value_t::array: {
        std::string text = "[";
        for (std::size_t i = 0; i < value.size(); ++i) text += (i ? ", " : "") + statusText(value[i]);
        return text + "]";
    }
    // Quotes are added but nothing inside is escaped, unlike dump(), which would write a quote or
    // newline in a message as an escape sequence.
    case json::value_t::string: return "\"" + value.get<std::string>() + "\"";
    default: return value.dump();
    }
}

// The search is case-sensitive and covers the whole printed status, so a marker counts in
// whichever member or nested detail it appears.
bool hasAlbumFullMarker(const std::string& text) {
    return std::any_of(kAlbumFullMarkers.begin(), kAlbumFullMarkers.end(),
                       [&](std::string_view marker) { return text.find(marker) != std::string::npos; });
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OAuthError& oauth) {
        // This handler must stay ahead of the std::exception one, so that the console line shows
        // the printed form; descriptionOf() gives the what() text that goes into the records.
        return oauth.printedForm();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string descriptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "unknown error";
    }
}

// The account is gone (signed out, or its grant revoked and the tokens removed): the uploaded
// bytes wait, STAGED, for the next sign-in instead of failing.
bool isSignedOut(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OAuthError& oauth) {
        return oauth.kind() == OAuthError::Kind::notSignedIn;
    } catch (...) {
        return false;
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& http) {
        // Other HTTP errors are not ruled out here: they fall through to the text search below,
        // like exceptions of other types.
        if (http.kind() == HttpError::Kind::cancelled) return true;
    } catch (...) {
    }
    // Lower-casing first lets "Cancelled", "CANCELED" and "cancellation" all match the one stem
    // "cancel".
    std::string text = descriptionOf(error);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("cancel") != std::string::npos;
}

} // namespace

// The endpoint is built from c_, not from the parameter, which has been moved from by then. This
// relies on c_ being declared before batchEndpoint_ in the class.
GoogleBatchCoordinator::GoogleBatchCoordinator(Collaborators collaborators)
    : c_(std::move(collaborators)), batchEndpoint_(c_.endpoints.photosLibrary + "/v1/mediaItems:batchCreate") {}

GoogleBatchCoordinator::~GoogleBatchCoordinator() {
    // Being local, the threads are joined at the end of this body, before the members are
    // destroyed. A timer already in its flush can therefore still use mutex_ and the collaborators
    // until it ends.
    std::map<std::uint64_t, std::jthread> timers;
    {
        std::lock_guard lock(mutex_);
        timers.swap(timers_);
        armedTimer_.reset();
    }
    for (auto& [id, thread] : timers) thread.request_stop();
    // The jthreads join as `timers` goes out of scope, outside the lock the threads may still need.
}

// --- Entry points ---

void GoogleBatchCoordinator::enqueue(const std::string& token, const SyncRecord& record,
                                     const std::optional<std::string>& fileName) {
    std::vector<std::jthread> finished;
    bool full = false;
    {
        std::lock_guard lock(mutex_);
        buffer_.push_back({token, record, fileName});
        // With 24 items already waiting, the new one makes 25 and this call flushes on its own
        // thread. Such a call arms no timer, because its flush is about to empty the buffer.
        full = buffer_.size() >= static_cast<std::size_t>(batchSize);
        if (!full && !armedTimer_) {
            // A timer thread cannot join itself, so it only reports its id and is collected here,
            // when the next timer is armed. Without this, timers_ would keep one ended thread for
            // each timer until destruction.
            for (auto id : finishedTimers_) {
                if (auto it = timers_.find(id); it != timers_.end()) {
                    finished.push_back(std::move(it->second));
                    timers_.erase(it);
                }
            }
            finishedTimers_.clear();
            armTimerLocked();
        }
    }
    finished.clear();  // joins threads that have already done their work
    if (full) flush();
}

void GoogleBatchCoordinator::forceFlush() {
    std::set<std::uint64_t> earlier;
    {
        // The snapshot is taken before this call's own flush. Waiting for these ids alone lets the
        // call return even if other threads keep starting new flushes.
        std::lock_guard lock(mutex_);
        earlier = flushesInFlight_;
    }
    flush();
    std::unique_lock lock(mutex_);
    flushesChanged_.wait(lock, [&] {
        return std::none_of(earlier.begin(), earlier.end(), [&](auto id) { return flushesInFlight_.count(id) > 0; });
    });
}

// --- Timer ---

void GoogleBatchCoordinator::armTimerLocked() {
    // The caller still holds mutex_, so even a thread that ends at once blocks in timerFinished()
    // until its entry is in timers_.
    const std::uint64_t id = nextTimer_++;
    armedTimer_ = id;
    timers_.emplace(id, std::jthread([this, id](std::stop_token stop) {
                        // A disarmed timer flushes nothing: its items were taken by the flush
                        // that disarmed it, and later items have armed a timer of their own.
                        if (c_.clock.sleepFor(flushInterval, stop) && !stop.stop_requested()) flush(id);
                        // Reported whether the timer flushed or was stopped, so that a later
                        // enqueue() can join the thread in both cases.
                        timerFinished(id);
                    }));
}

void GoogleBatchCoordinator::timerFinished(std::uint64_t timer) {
    std::lock_guard lock(mutex_);
    finishedTimers_.push_back(timer);
}

// --- Flush ---

void GoogleBatchCoordinator::flush(std::optional<std::uint64_t> timer) {
    std::vector<Item> batch;
    std::uint64_t flushID = 0;
    {
        std::lock_guard lock(mutex_);
        if (armedTimer_) {
            // A timer that flushes for itself has finished sleeping and needs no stop. For a flush
            // from elsewhere, timer is empty and differs from the armed id, so the sleeping thread
            // is woken.
            if (armedTimer_ != timer) {
                if (auto it = timers_.find(*armedTimer_); it != timers_.end()) it->second.request_stop();
            }
            armedTimer_.reset();
        }
        // The timer is disarmed before this return, so the next item can arm a new one. An empty
        // flush registers no id and leaves forceFlush() nothing to wait for.
        if (buffer_.empty()) return;
        batch.swap(buffer_);
        // The id is registered under the same lock that empties the buffer, so a forceFlush() on
        // another thread finds these items either still waiting or in flight, never in between.
        flushID = nextFlush_++;
        flushesInFlight_.insert(flushID);
    }
    runTurns(std::move(batch));
    {
        std::lock_guard lock(mutex_);
        flushesInFlight_.erase(flushID);
    }
    flushesChanged_.notify_all();
}

void GoogleBatchCoordinator::runTurns(std::vector<Item> batch) {
    std::vector<bool> verified(batch.size(), false);
    bool rolledOver = false;
    // Exceptions must not leave this function: flush() would skip erasing its id and forceFlush()
    // would wait on it for ever, and on a timer thread the process would terminate.
    try {
        for (;;) {
            // Asked for again on each turn, since the first request and the album creation may
            // have outlasted the earlier token.
            const std::string accessToken = c_.tokens.validAccessToken();
            SendResult result = sendBatch(batch, accessToken, verified);
            if (!result.limitReached) return;

            // One new part album per batch: if that one refuses the items as full too, they
            // are handled as with neither setting rather than opening album after album.
            if (!rolledOver && c_.albums.autoRolloverOnLimit()) {
                printLine("[Batch] Albüm limiti aşıldı, otomatik yeni albüm oluşturuluyor...");
                // From here on the turn's batch is only the held items, so that a failed album
                // creation writes nothing over the items this turn already decided.
                batch = std::move(result.failedItems);
                // The flags are indexed like batch and must shrink with it. If 3 of 25 items were
                // held back, the next turn runs with 3 items and 3 cleared flags.
                verified.assign(batch.size(), false);
                c_.albums.createAndSelectNextPartAlbum();
                rolledOver = true;
                continue;
            }
            if (!rolledOver && c_.albums.stopAtLimit()) {
                printLine("[Batch] Albüm limiti aşıldı, stopAtLimit devrede. Senkronizasyon durduruluyor.");
                c_.runState.stopSyncDueToAlbumLimit();
                for (const auto& item : result.failedItems) writeStatusIgnoringErrors(item, SyncStatus::staged, std::nullopt);
                return;
            }
            // Reached when neither setting is on, and also when the new part album refused items
            // too, because rolledOver then skips both branches above.
            c_.runState.stopSyncDueToAlbumLimit();
            // The lambda captures the notification centre itself rather than this, so the posted
            // task does not depend on the coordinator still existing when the main thread runs it.
            c_.mainThread.post([&notifications = c_.notifications] { notifications.post(googlePhotosAlbumLimitReached); });
            for (const auto& item : result.failedItems)
                writeStatusIgnoringErrors(item, SyncStatus::failed, std::string(kAlbumFull));
            return;
        }
    } catch (...) {
        handleTurnError(std::current_exception(), batch, verified);
    }
}

void GoogleBatchCoordinator::handleTurnError(const std::exception_ptr& error, const std::vector<Item>& batch,
                                             const std::vector<bool>& verified) {
    printLine("[Batch] Flush hatasi: " + describe(error));
    const bool signedOut = isSignedOut(error);
    // Sign-out is tested first, so an error that fits both cases is reported once, as a sign-out.
    const bool cancelled = !signedOut && isCancellation(error);
    if (signedOut) printLine("[Batch] Google oturumu kapalı, batch öğeleri STAGED olarak korunuyor");
    if (cancelled) printLine("[Batch] İptal algılandı, batch öğeleri STAGED olarak korunuyor");
    const std::string description = descriptionOf(error);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // Items already VERIFIED by this turn have their media items; failing them would upload
        // them again.
        if (verified[i]) continue;
        if (cancelled || signedOut)
            writeStatusIgnoringErrors(batch[i], SyncStatus::staged, std::nullopt);
        else
            writeStatusIgnoringErrors(batch[i], SyncStatus::failed, description);
    }
}

// --- Request and results ---

GoogleBatchCoordinator::SendResult GoogleBatchCoordinator::sendBatch(const std::vector<Item>& batch,
                                                                     const std::string& accessToken,
                                                                     std::vector<bool>& verified) {
    json items = json::array();
    for (const auto& item : batch) {
        json simple = {{"uploadToken", item.token}};
        // A name that is not UTF-8 (Latin-1 or CP1254 from an old camera) cannot go into JSON;
        // sent with U+FFFD in place of its bad bytes, it fails neither itself nor the batch.
        if (item.fileName && !item.fileName->empty()) simple["fileName"] = makeValidUTF8(*item.fileName);
        items.push_back({{"simpleMediaItem", std::move(simple)}});
    }
    json body = {{"newMediaItems", std::move(items)}};
    // Without a target album the member is left out altogether, and the media items are created in
    // the library only.
    if (const auto album = c_.albums.targetAlbumID(); album && !album->empty()) body["albumId"] = *album;

    HttpRequest request;
    request.method = "POST";
    request.url = batchEndpoint_;
    request.headers = {{"Authorization", "Bearer " + accessToken}, {"Content-Type", "application/json"}};
    // The default error handler of dump() throws on invalid UTF-8. Replacing bad bytes keeps one
    // odd token or album id from failing the whole batch.
    request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);

    const HttpResponse response = c_.http.send(request);
    // 207 means that items had different outcomes, so its body is read item by item just like that
    // of a 200. Other statuses decide nothing per item and end the turn.
    if (response.status != 200 && response.status != 207) throw BatchError::httpError(response.status);
    return processResults(response.body, batch, verified);
}

GoogleBatchCoordinator::SendResult GoogleBatchCoordinator::processResults(const std::string& body,
                                                                          const std::vector<Item>& batch,
                                                                          std::vector<bool>& verified) {
    const json answer = json::parse(body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) throw BatchError::invalidResponse();
    const auto list = answer.find("newMediaItemResults");
    if (list == answer.end() || !list->is_array()) throw BatchError::invalidResponse();
    const json& results = *list;
    // Every entry is checked before the first database write, so a malformed answer is rejected
    // whole instead of after some records have changed.
    for (const auto& result : results)
        if (!result.is_object()) throw BatchError::invalidResponse();

    // A result names its item by upload token; only a result without one is paired by position.
    // A result that names no waiting item, or whose position is taken, decides nothing.
    std::vector<std::optional<std::size_t>> itemOf(results.size());
    std::vector<bool> taken(batch.size(), false);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto token = results[i].find("uploadToken");
        if (token == results[i].end() || !token->is_string()) continue;
        // The taken flags let two items with the same token each get a result: the first result
        // takes the earlier item, the second the later one.
        for (std::size_t j = 0; j < batch.size(); ++j) {
            if (!taken[j] && batch[j].token == token->get_ref<const std::string&>()) {
                taken[j] = true;
                itemOf[i] = j;
                break;
            }
        }
    }
    // Runs after all tokens are matched, so a position never takes an item that a token names. If
    // result 0 has no token and result 1 names item 0, result 0 decides nothing and item 1 is left
    // without a result.
    for (std::size_t i = 0; i < results.size() && i < batch.size(); ++i) {
        const auto token = results[i].find("uploadToken");
        if (token != results[i].end() && token->is_string()) continue;
        if (!taken[i]) {
            taken[i] = true;
            itemOf[i] = i;
        }
    }

    std::vector<std::size_t> albumFull;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!itemOf[i]) continue;
        const std::size_t index = *itemOf[i];
        const Item& item = batch[index];
        const json& result = results[i];

        const auto statusMember = result.find("status");
        const json* status = statusMember != result.end() && statusMember->is_object() ? &*statusMember : nullptr;
        // contains() must come first, because operator[] on a const object requires the key to
        // exist. A status without a code counts as no refusal.
        const bool refused = status != nullptr && status->contains("code") && isNonZeroCode((*status)["code"]);

        if (!refused) {
            const auto mediaItem = result.find("mediaItem");
            if (mediaItem != result.end() && mediaItem->is_object()) {
                const auto id = mediaItem->find("id");
                if (id != mediaItem->end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
                    const std::string& mediaID = id->get_ref<const std::string&>();
                    writeStatus(item, SyncStatus::verified, mediaID, std::nullopt);
                    // Set only after the write has succeeded. From then on, an error later in the
                    // turn leaves this record as it is.
                    verified[index] = true;
                    printLine("[Batch] VERIFIED: " + item.record.assetLocalIdentifier + " -> " + mediaID);
                    continue;
                }
            }
        }
        const std::string reason = status != nullptr ? statusText(*status) : std::string();
        // Does not ask for a non-zero code: a status with a marker in its text and no media id is
        // enough. No status is written here; runTurns() decides what happens to these items.
        if (status != nullptr && hasAlbumFullMarker(reason)) {
            albumFull.push_back(index);
            continue;
        }
        writeStatus(item, SyncStatus::failed, std::nullopt, refused ? reason : std::string(kMissingMediaItemID));
        printLine("[Batch] FAILED: " + item.record.assetLocalIdentifier);
    }
    // Covers items that no result claimed, such as the last two when 25 were sent and 23
    // positional results came back.
    for (std::size_t j = 0; j < batch.size(); ++j) {
        if (taken[j]) continue;
        writeStatus(batch[j], SyncStatus::failed, std::nullopt, std::string(kNoResultForItem));
        printLine("[Batch] FAILED: " + batch[j].record.assetLocalIdentifier);
    }

    SendResult out;
    // Indexes were collected in the order of the results, which may differ from the batch. Results
    // for items 7 and 2 give 2 and 7 after sorting.
    std::sort(albumFull.begin(), albumFull.end());
    for (auto index : albumFull) out.failedItems.push_back(batch[index]);
    out.limitReached = !out.failedItems.empty();
    return out;
}

void GoogleBatchCoordinator::writeStatus(const Item& item, SyncStatus status,
                                         const std::optional<std::string>& remoteMediaID,
                                         const std::optional<std::string>& error) {
    // The three ids together address the record. An exception from here passes through
    // processResults() and ends the turn.
    c_.db.updateStatus(item.record.assetLocalIdentifier, item.record.providerID, item.record.accountID, status,
                       std::nullopt, remoteMediaID, error);
}

void GoogleBatchCoordinator::writeStatusIgnoringErrors(const Item& item, SyncStatus status,
                                                       const std::optional<std::string>& error) {
    // Callers loop over several items, so one failed write must not keep the remaining items from
    // getting their status.
    try {
        writeStatus(item, status, std::nullopt, error);
    } catch (...) {
        // The record keeps what it had; it comes back through the store.
    }
}

} // namespace tarnwell
