#pragma once

#include "platform/Endpoints.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell::test {

// One request as the fake server received it.
struct ReceivedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // raw, as sent, without "?"
    // Header lines exactly as sent (names and values byte for byte), in the order sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;           // the body bytes; empty when the body was larger than the kept limit
    std::int64_t bodySize = 0;  // length of the body received
    std::string bodySha256;     // lower-case hex SHA-256 of the whole body
    bool bodyComplete = true;   // false when the connection ended before the announced length;
                                // such a request is recorded but not processed

    // Value of the first header of that name (case-insensitive), or none.
    std::optional<std::string> header(std::string_view name) const;
    // Percent-decoded value of the first query item of that name, or none.
    std::optional<std::string> queryItem(std::string_view name) const;
    // Decoded fields of an application/x-www-form-urlencoded body (first of each name).
    std::map<std::string, std::string> form() const;
};

// Bytes received on /v1/uploads, one per accepted upload.
struct ReceivedUpload {
    std::string uploadToken;              // the token answered for these bytes
    std::string mediaType;                // X-Goog-Upload-Content-Type
    std::optional<std::string> fileName;  // X-Goog-Upload-File-Name, percent-decoded
    std::int64_t size = 0;
    std::string sha256;  // lower-case hex
};

// A media item made by mediaItems:batchCreate.
struct CreatedMediaItem {
    std::string id;
    std::string uploadToken;
    std::string fileName;                // simpleMediaItem.fileName, empty when none was sent
    std::optional<std::string> albumId;  // the request's albumId
};

struct FakeAlbum {
    std::string id;
    std::string title;
    std::int64_t mediaItemsCount = 0;
    bool shared = false;      // listed under /v1/sharedAlbums (and not under /v1/albums)
    bool appCreated = true;   // made through the API by this client: listed with
                              // excludeNonAppCreatedData=true or to an app-created-data-only
                              // token, and items may be added to it
};

// Changes to the next mediaItems:batchCreate answer that was not refused outright.
struct BatchAnswerTweak {
    int dropLast = 0;                 // leave out the last results (the items are still created)
    bool reverse = false;             // results in reverse order
    bool withoutUploadToken = false;  // results carry no "uploadToken" member
};

struct GrantedTokens {
    std::string accessToken;
    std::string refreshToken;
};

// An in-process stand-in for the Google endpoints the client uses, on 127.0.0.1 (a free port),
// answering as Google documents them:
//   GET  /o/oauth2/v2/auth            consent (always given unless denyNextAuthorization()):
//                                     302 to redirect_uri?state=..&code=..&scope=..
//   POST /token                       authorization_code (PKCE S256 checked) and refresh_token grants
//   POST /revoke                      token=<access or refresh token>; revokes the whole grant
//   GET  /oauth2/v2/userinfo          {"id","email","verified_email","picture"}
//   POST /v1/uploads                  raw bytes; answers a fresh upload token as text/plain
//   GET  /v1/albums, /v1/sharedAlbums pageSize (default 20, at most 50), pageToken,
//                                     excludeNonAppCreatedData; "mediaItemsCount" as text,
//                                     left out when 0
//   POST /v1/albums                   {"album":{"title":..}} -> the album
//   POST /v1/mediaItems:batchCreate   1 to 50 newMediaItems; 200 when every item was created,
//                                     else 207; per-item {"uploadToken","status","mediaItem"}
// Photos Library calls need a valid Bearer access token (401 otherwise) holding the needed scope
// (403 "Request had insufficient authentication scopes." otherwise). /v1/albums answers a token
// with photoslibrary.readonly (or photoslibrary) every album, one with only
// photoslibrary.readonly.appcreateddata the app-created ones (whatever excludeNonAppCreatedData says, as Google does since its 2025 scope
// change), and refuses any other. /v1/sharedAlbums without excludeNonAppCreatedData=true still
// needs photoslibrary.readonly or photoslibrary.sharing. withholdScope() takes a scope away.
// Upload tokens must have been issued by /v1/uploads or issueUploadToken(); an unknown token's
// item is refused with code 3. An album holds at most 20,000 items: items beyond are refused
// with code 3 and the album-full message.
//
// Tokens, codes and ids come from counters, so a run is deterministic. All members are
// thread-safe. Fault controls take the path without query (e.g. "/v1/mediaItems:batchCreate")
// and act on the next requests of that path, in the order: hold, drop, delay, canned answer.
class FakeGoogleServer {
public:
    struct Options {
        std::string clientId = "1234567890-fake.apps.googleusercontent.com";
        std::optional<std::string> clientSecret;  // when set, /token requires it
        std::string email = "tarnwell.test@gmail.com";
        int expiresIn = 3599;  // seconds, in every token answer
        int port = 0;          // the port on 127.0.0.1; 0 takes a free one
    };

    FakeGoogleServer();
    explicit FakeGoogleServer(Options options);
    ~FakeGoogleServer();  // stops the server; requests on hold are released
    FakeGoogleServer(const FakeGoogleServer&) = delete;
    FakeGoogleServer& operator=(const FakeGoogleServer&) = delete;

    std::string baseUrl() const;  // "http://127.0.0.1:<port>"
    int port() const;
    Endpoints endpoints() const { return Endpoints::at(baseUrl()); }
    const Options& options() const;

    // --- Accounts and tokens ---
    // An access and refresh token pair as a finished sign-in would get, with every scope not
    // withheld. Lets a test start signed in.
    GrantedTokens grantTokens();
    // The scope (full URL, e.g. "https://www.googleapis.com/auth/photoslibrary.readonly") is left
    // out of every grant from now on, as when the user unticks it on the consent page.
    void withholdScope(const std::string& scope);
    // The next consent is refused: 302 to redirect_uri?error=access_denied&state=...
    void denyNextAuthorization();
    // Every access token issued so far is refused from now on (as after its expiry); refresh
    // tokens stay good.
    void expireAccessTokens();
    // The refresh token no longer works: /token answers 400 invalid_grant.
    void revokeRefreshToken(const std::string& refreshToken);
    bool isAccessTokenValid(const std::string& accessToken) const;
    std::vector<std::string> revokedTokens() const;  // the tokens sent to /revoke that it accepted

    // --- Photos data ---
    // Adds an album and returns its id.
    std::string addAlbum(const std::string& title, std::int64_t mediaItemsCount = 0, bool shared = false,
                         bool appCreated = true);
    void setAlbumItemCount(const std::string& albumId, std::int64_t count);
    std::optional<FakeAlbum> album(const std::string& albumId) const;
    std::vector<FakeAlbum> albums() const;  // in the order added or created
    // An upload token as if bytes had been uploaded (nothing is recorded under uploads()).
    std::string issueUploadToken();
    // The status message of an item refused because its album is full. Default:
    // "Failed to add media item: the album has reached the maximum number of photos in an album."
    void setAlbumFullMessage(std::string message);
    // Queued: each batchCreate answer takes the next tweak, if any.
    void tweakNextBatchAnswer(BatchAnswerTweak tweak);
    // The item with that upload token is refused with this status (no media item).
    void refuseUploadToken(const std::string& uploadToken, int code, std::string message);
    // The item with that upload token gets status {"message":"Success"} and a "mediaItem" without
    // "id" (the item is not created).
    void answerWithoutMediaItemId(const std::string& uploadToken);

    // --- Faults (each for the next `count` requests of `path`) ---
    // Answered with this status and body instead of the normal answer (any request body is read
    // first). Status 200 serves for odd success bodies.
    void answerNext(const std::string& path, int status, std::string body, int count = 1,
                    std::string contentType = "application/json; charset=UTF-8");
    // The answer (normal or canned) is sent only after `delay` (real time).
    void delayNext(const std::string& path, std::chrono::milliseconds delay, int count = 1);
    // The connection is closed after the request was received, without any answer; nothing is
    // processed.
    void dropNext(const std::string& path, int count = 1);
    // Requests of `path` (once received) wait until releaseRequests(path); they count in
    // inFlight() while they wait.
    void holdRequests(const std::string& path);
    void releaseRequests(const std::string& path);

    // --- What was received ---
    std::vector<ReceivedRequest> requests() const;  // every request, in order of arrival
    std::vector<ReceivedRequest> requests(const std::string& path) const;
    std::size_t requestCount(const std::string& path) const;
    // Waits (real time) until at least `count` requests of `path` were received; true if so.
    bool waitForRequests(const std::string& path, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    int inFlight(const std::string& path) const;         // received, not yet answered
    int peakConcurrency(const std::string& path) const;  // most in flight at once so far
    std::vector<ReceivedUpload> uploads() const;
    std::vector<CreatedMediaItem> createdMediaItems() const;
    // Bodies longer than this are not kept in ReceivedRequest::body (size and SHA-256 always are).
    // Default 16 MiB.
    void keepBodiesUpTo(std::int64_t bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarnwell::test
