#include "support/FakeGoogleServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tarnwell::test {
namespace {

using json = nlohmann::json;

// The verifier has 69 characters, within the 43 to 128 that PKCE allows.
const std::string kVerifier = "verifier-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKLMNOPQRSTUV";

// Computes the S256 challenge: SHA-256 of the verifier in unpadded base64url. The 32-byte digest
// becomes 44 base64 characters, the last a '=', so 43 remain after stripping.
std::string challengeOf(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    std::string b64(64, '\0');
    // EVP_EncodeBlock also writes a terminating zero that its return value leaves out. The 64-byte
    // buffer has room for the 45 bytes, and the resize cuts it to the 44 that count.
    b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length))));
    // Base64url differs from plain base64 in these two characters, which would otherwise have a
    // meaning of their own in a query string.
    for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (b64.back() == '=') b64.pop_back();
    return b64;
}

// Returns the decoded value of the first parameter with this name, or an empty string when there
// is none. An URL without '?' is searched from its start, because npos + 1 wraps to 0.
std::string queryValue(const std::string& url, const std::string& name) {
    std::string query = url.substr(url.find('?') + 1);
    // For "a=1&b=2" (size 7) the items start at 0 and 4; after the last one `end` is 7, so `pos`
    // becomes 8 and the loop ends.
    for (std::size_t pos = 0; pos <= query.size();) {
        std::size_t end = std::min(query.find('&', pos), query.size());
        std::string item = query.substr(pos, end - pos);
        // Matching the name together with its '=' at the start of the item keeps "code" from
        // matching "code_challenge=...".
        if (item.rfind(name + "=", 0) == 0) return httplib::detail::decode_url(item.substr(name.size() + 1), true);
        pos = end + 1;
    }
    return {};
}

// One HTTP exchange on a socket of our own, for what an HTTP library would rewrite (it decodes
// header values) or not allow (requests on one kept-alive connection, headers byte for byte).
class RawConnection {
public:
    // A failed connect does not throw; it is remembered in `connected_`, and exchange then returns
    // two empty strings.
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing the socket is also how a test cuts off an upload whose body is still incomplete.
    ~RawConnection() { ::close(fd_); }

    void sendOnly(const std::string& wire) { ::send(fd_, wire.data(), wire.size(), 0); }

    // Sends `wire` and returns the answer's head and body (its Content-Length decides the end).
    std::pair<std::string, std::string> exchange(const std::string& wire) {
        // A partly sent request counts as a failure too, since the server would wait for the rest
        // and no answer would come.
        if (!connected_ || ::send(fd_, wire.data(), wire.size(), 0) != static_cast<ssize_t>(wire.size())) return {};
        std::string data;
        char buffer[4096];
        std::size_t headEnd;
        // One recv may bring part of the head or the head and some body, so bytes are collected
        // until the blank line that ends the head turns up.
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // If the connection ends inside the head, whatever arrived is returned as the head so
            // that a failing check can print it.
            if (n <= 0) return {data, ""};
            data.append(buffer, static_cast<std::size_t>(n));
        }
        std::string head = data.substr(0, headEnd);
        std::size_t length = 0;
        // The 16 skips "Content-Length: ". The match is case-sensitive, and without the header the
        // length stays 0, so the body is just what came along with the head.
        if (auto pos = head.find("Content-Length: "); pos != std::string::npos) length = std::stoul(head.substr(pos + 16));
        std::string body = data.substr(headEnd + 4);
        // Reading the whole body before returning leaves the connection ready for the next
        // exchange. If the server closes early, the shorter body is returned.
        while (body.size() < length) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            body.append(buffer, static_cast<std::size_t>(n));
        }
        return {head, body};
    }

private:
    int fd_;
    bool connected_ = false;
};

// Finds a header by its exact spelling at the start of a line; the 4 added below covers the line
// break, the colon and the space. The head comes without its final blank line, so for the last
// header the inner find gives npos and substr simply runs to the end.
std::string headerOf(const std::string& head, const std::string& name) {
    auto pos = head.find("\r\n" + name + ": ");
    if (pos == std::string::npos) return {};
    pos += name.size() + 4;
    return head.substr(pos, head.find("\r\n", pos) - pos);
}

class FakeGoogleServerTest : public ::testing::Test {
protected:
    // `server` is declared before `client` and so is already constructed when its base URL is read
    // here.
    FakeGoogleServerTest() : client(server.baseUrl()) {}

    std::string redirectUri() const { return "com.googleusercontent.apps.1234567890-fake:/oauth2redirect"; }

    // The consent step; returns the redirect target, or empty when there is none.
    std::string authorize() {
        // The two scopes are separated by a space, which is why the whole string is encoded before
        // it goes into the query.
        std::string scope = "https://www.googleapis.com/auth/photoslibrary.appendonly "
                            "https://www.googleapis.com/auth/userinfo.email";
        std::string query = "client_id=" + server.options().clientId + "&redirect_uri=" +
                            httplib::detail::encode_query_param(redirectUri()) + "&response_type=code&scope=" +
                            httplib::detail::encode_query_param(scope) + "&code_challenge=" + challengeOf(kVerifier) +
                            "&code_challenge_method=S256&state=st4te&access_type=offline&prompt=consent";
        // The raw connection keeps the Location value as it was sent, so a test can still see the
        // encoded slash in the code.
        RawConnection connection(server.port());
        auto [head, body] = connection.exchange("GET /o/oauth2/v2/auth?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n");
        // Any status other than 302 means no redirect, which callers see as an empty string.
        if (head.rfind("HTTP/1.1 302", 0) != 0) return {};
        return headerOf(head, "Location");
    }

    httplib::Result postForm(const std::string& path, const httplib::Params& params) {
        return client.Post(path.c_str(), params);
    }

    httplib::Result postJson(const std::string& path, const std::string& token, const json& body) {
        return client.Post(path.c_str(), {{"Authorization", "Bearer " + token}}, body.dump(), "application/json");
    }

    // Sends the bytes as a raw upload: the photo's own type travels in an X-Goog header while the
    // request body is plain octet-stream. On success the answer's body is the upload token.
    httplib::Result uploadBytes(const std::string& token, const std::string& bytes, const std::string& name = "a.jpg") {
        httplib::Headers headers = {{"Authorization", "Bearer " + token},
                                    {"X-Goog-Upload-Content-Type", "image/jpeg"},
                                    {"X-Goog-Upload-Protocol", "raw"},
                                    {"X-Goog-Upload-File-Name", name}};
        return client.Post("/v1/uploads", headers, bytes, "application/octet-stream");
    }

    // Creates media items from upload tokens, all under the file name f.jpg, and returns the
    // parsed answer. Without an album id the key is left out of the request altogether. If no
    // answer arrives, `status` becomes -1 and the result is a null JSON value.
    json batch(const std::string& token, const std::vector<std::string>& uploadTokens,
               const std::optional<std::string>& albumId, int* status = nullptr) {
        json items = json::array();
        for (const auto& t : uploadTokens) items.push_back({{"simpleMediaItem", {{"uploadToken", t}, {"fileName", "f.jpg"}}}});
        json body = {{"newMediaItems", items}};
        if (albumId) body["albumId"] = *albumId;
        auto res = postJson("/v1/mediaItems:batchCreate", token, body);
        if (status) *status = res ? res->status : -1;
        // With exceptions turned off, a body that is not JSON gives a discarded value instead of
        // throwing.
        return res ? json::parse(res->body, nullptr, false) : json();
    }

    FakeGoogleServer server;
    httplib::Client client;
};

TEST_F(FakeGoogleServerTest, SignInExchangeRefreshAndRevokeFollowTheOAuthRules) {
    std::string location = authorize();
    ASSERT_EQ(location.rfind(redirectUri() + "?state=st4te&code=", 0), 0u) << location;
    std::string code = queryValue(location, "code");
    EXPECT_NE(location.find("code=4%2F0A"), std::string::npos) << "Google's codes carry a slash, sent encoded";
    // queryValue has decoded %2F by now, so the code starts with "4/".
    ASSERT_EQ(code.substr(0, 2), "4/");

    // One extra character gives the verifier a different SHA-256, which no longer matches the
    // challenge sent at consent.
    auto wrongVerifier = postForm("/token", {{"client_id", server.options().clientId}, {"grant_type", "authorization_code"},
                                             {"code", code}, {"redirect_uri", redirectUri()}, {"code_verifier", kVerifier + "x"}});
    ASSERT_TRUE(wrongVerifier);
    EXPECT_EQ(wrongVerifier->status, 400);
    EXPECT_EQ(json::parse(wrongVerifier->body)["error"], "invalid_grant");

    // The failed attempt used up the code; a fresh consent gives a new one.
    std::string code2 = queryValue(authorize(), "code");
    ASSERT_NE(code2, code);
    auto exchange = postForm("/token", {{"client_id", server.options().clientId}, {"grant_type", "authorization_code"},
                                        {"code", code2}, {"redirect_uri", redirectUri()}, {"code_verifier", kVerifier}});
    ASSERT_EQ(exchange->status, 200) << exchange->body;
    json tokens = json::parse(exchange->body);
    EXPECT_EQ(tokens["expires_in"], 3599);
    EXPECT_EQ(tokens["token_type"], "Bearer");
    ASSERT_TRUE(tokens["refresh_token"].is_string());
    std::string access = tokens["access_token"];
    std::string refresh = tokens["refresh_token"];

    // A code works once, even when the first exchange succeeded.
    auto reuse = postForm("/token", {{"client_id", server.options().clientId}, {"grant_type", "authorization_code"},
                                     {"code", code2}, {"redirect_uri", redirectUri()}, {"code_verifier", kVerifier}});
    EXPECT_EQ(reuse->status, 400);

    auto info = client.Get("/oauth2/v2/userinfo", {{"Authorization", "Bearer " + access}});
    ASSERT_EQ(info->status, 200);
    EXPECT_EQ(json::parse(info->body)["email"], server.options().email);

    auto refreshed = postForm("/token", {{"client_id", server.options().clientId}, {"grant_type", "refresh_token"},
                                         {"refresh_token", refresh}});
    ASSERT_EQ(refreshed->status, 200);
    json renewed = json::parse(refreshed->body);
    // The refresh answer holds a new access token but no refresh token, so a client has to keep
    // the one it already has.
    EXPECT_FALSE(renewed.contains("refresh_token"));
    EXPECT_NE(renewed["access_token"], access);

    // The access token is revoked here, yet the refresh token below stops working as well.
    // Revoking the same token again is answered with 400.
    auto revoke = postForm("/revoke", {{"token", access}});
    EXPECT_EQ(revoke->status, 200);
    EXPECT_EQ(server.revokedTokens(), std::vector<std::string>{access});
    // Revoking one token ends the whole grant.
    EXPECT_EQ(postForm("/token", {{"client_id", server.options().clientId}, {"grant_type", "refresh_token"},
                                  {"refresh_token", refresh}})->status, 400);
    EXPECT_EQ(client.Get("/oauth2/v2/userinfo", {{"Authorization", "Bearer " + access}})->status, 401);
    EXPECT_EQ(postForm("/revoke", {{"token", access}})->status, 400);
}

TEST_F(FakeGoogleServerTest, ConsentPageRefusesBadAuthorizationRequests) {
    // Each case departs from a common request form in the one point it is named after, so a
    // wrongly accepted request points to the missing check.
    struct Case {
        std::string what, query;
    } cases[] = {
        {"unknown client", "client_id=other&redirect_uri=" + redirectUri() + "&response_type=code&scope=email&code_challenge=" +
                               challengeOf(kVerifier) + "&code_challenge_method=S256"},
        {"foreign redirect scheme", "client_id=" + server.options().clientId +
                                        "&redirect_uri=com.evil:/cb&response_type=code&scope=email&code_challenge=" +
                                        challengeOf(kVerifier) + "&code_challenge_method=S256"},
        {"implicit flow", "client_id=" + server.options().clientId + "&redirect_uri=" + redirectUri() +
                              "&response_type=token&scope=email&code_challenge=" + challengeOf(kVerifier) +
                              "&code_challenge_method=S256"},
        {"plain challenge", "client_id=" + server.options().clientId + "&redirect_uri=" + redirectUri() +
                                "&response_type=code&scope=email&code_challenge=" + challengeOf(kVerifier) +
                                "&code_challenge_method=plain"},
        {"no challenge", "client_id=" + server.options().clientId + "&redirect_uri=" + redirectUri() +
                             "&response_type=code&scope=email"},
        {"unknown scope", "client_id=" + server.options().clientId + "&redirect_uri=" + redirectUri() +
                              "&response_type=code&scope=photos&code_challenge=" + challengeOf(kVerifier) +
                              "&code_challenge_method=S256"},
    };
    for (const auto& c : cases) {
        auto res = client.Get(("/o/oauth2/v2/auth?" + c.query).c_str());
        ASSERT_TRUE(res) << c.what;
        EXPECT_GE(res->status, 400) << c.what;
        // Redirecting would hand the answer to an address that was not accepted, so a refusal must
        // stay on the page.
        EXPECT_FALSE(res->has_header("Location")) << c.what;
    }

    // A user's refusal differs from a bad request: the redirect does happen, with the state and an
    // error in place of a code.
    server.denyNextAuthorization();
    EXPECT_EQ(authorize(), redirectUri() + "?state=st4te&error=access_denied");
}

TEST_F(FakeGoogleServerTest, RecordsHeadersExactlyAsSentForEachRequestOfAConnection) {
    auto tokens = server.grantTokens();
    RawConnection connection(server.port());
    // The header block is deliberately uneven: a lower-case name, two spaces before the file name,
    // one after it and a percent escape inside it.
    auto [head, body] = connection.exchange(
        "POST /v1/uploads HTTP/1.1\r\nHost: h\r\nX-Goog-Upload-Protocol: raw\r\nAuthorization: Bearer " +
        tokens.accessToken +
        "\r\ncontent-type: application/octet-stream\r\nX-Goog-Upload-File-Name:  IMG%207.HEIC \r\n"
        "Content-Length: 3\r\n\r\nabc");
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    auto second = connection.exchange("GET /v1/albums?pageSize=50 HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer " +
                                      tokens.accessToken + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(second.first.rfind("HTTP/1.1 200", 0), 0u) << second.first;

    auto all = server.requests();
    ASSERT_EQ(all.size(), 2u);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Order and spelling survive. The spaces before a value are dropped, while the trailing one
    // and the %20 stay as sent.
    EXPECT_EQ(all[0].headers, (Headers{{"Host", "h"},
                                       {"X-Goog-Upload-Protocol", "raw"},
                                       {"Authorization", "Bearer " + tokens.accessToken},
                                       {"content-type", "application/octet-stream"},
                                       {"X-Goog-Upload-File-Name", "IMG%207.HEIC "},
                                       {"Content-Length", "3"}}));
    EXPECT_EQ(all[0].body, "abc");
    // This is the well-known SHA-256 of "abc".
    EXPECT_EQ(all[0].bodySha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(all[1].method, "GET");
    EXPECT_EQ(all[1].path, "/v1/albums");
    EXPECT_EQ(all[1].query, "pageSize=50");
    EXPECT_EQ(all[1].headers.back(), (std::pair<std::string, std::string>{"Connection", "close"}));
    ASSERT_EQ(server.uploads().size(), 1u);
    // The upload record, unlike the request record, holds the decoded name: %20 has become a
    // space.
    EXPECT_EQ(server.uploads()[0].fileName, "IMG 7.HEIC ");

    // A client that goes away mid-body uploaded nothing.
    {
        // Three of the ten announced bytes are sent; leaving the block then closes the socket.
        RawConnection cut(server.port());
        cut.sendOnly("POST /v1/uploads HTTP/1.1\r\nHost: h\r\nX-Goog-Upload-Protocol: raw\r\nAuthorization: Bearer " +
                     tokens.accessToken + "\r\nContent-Type: application/octet-stream\r\nContent-Length: 10\r\n\r\nabc");
    }
    // The count runs from the server's start, so the complete upload above is the first and the
    // cut one the second, at index 1.
    ASSERT_TRUE(server.waitForRequests("/v1/uploads", 2));
    EXPECT_FALSE(server.requests("/v1/uploads")[1].bodyComplete);
    EXPECT_EQ(server.uploads().size(), 1u);
}

TEST_F(FakeGoogleServerTest, UploadsAndBatchCreationFillAlbumsUpToTheLimit) {
    auto tokens = server.grantTokens();
    auto first = uploadBytes(tokens.accessToken, "one");
    auto second = uploadBytes(tokens.accessToken, "two");
    ASSERT_EQ(first->status, 200);
    ASSERT_NE(first->body, second->body) << "a fresh token per upload";
    std::string albumId = server.addAlbum("Nearly full", 19999);

    int status = 0;
    // The album has one place left: the first token takes it, the second finds the album full and
    // the third was not issued by any upload. A mix of success and failure is answered with 207.
    json answer = batch(tokens.accessToken, {first->body, second->body, "never-uploaded"}, albumId, &status);
    EXPECT_EQ(status, 207);
    auto& results = answer["newMediaItemResults"];
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["uploadToken"], first->body);
    EXPECT_FALSE(results[0]["status"].contains("code"));
    EXPECT_TRUE(results[0]["mediaItem"]["id"].is_string());
    EXPECT_EQ(results[1]["status"]["code"], 3);
    // A full album and an unknown token share code 3, so a client has to read the message to tell
    // them apart.
    EXPECT_NE(results[1]["status"]["message"].get<std::string>().find("maximum number of photos in an album"), std::string::npos);
    EXPECT_FALSE(results[1].contains("mediaItem"));
    EXPECT_EQ(results[2]["status"]["code"], 3);
    EXPECT_EQ(server.album(albumId)->mediaItemsCount, 20000);
    ASSERT_EQ(server.createdMediaItems().size(), 1u);
    EXPECT_EQ(server.createdMediaItems()[0].albumId, albumId);

    // An album this client did not make cannot take items; a missing album is no album at all.
    std::string foreign = server.addAlbum("Theirs", 3, false, false);
    // The second token is used again: neither the full album nor the refused foreign album
    // consumed it, and the call without an album then succeeds.
    batch(tokens.accessToken, {second->body}, foreign, &status);
    EXPECT_EQ(status, 400);
    json plain = batch(tokens.accessToken, {second->body}, std::nullopt, &status);
    EXPECT_EQ(status, 200);

    server.tweakNextBatchAnswer({.dropLast = 1, .reverse = true, .withoutUploadToken = true});
    std::string third = uploadBytes(tokens.accessToken, "three")->body;
    std::string fourth = uploadBytes(tokens.accessToken, "four")->body;
    std::string fifth = uploadBytes(tokens.accessToken, "five")->body;
    json tweaked = batch(tokens.accessToken, {third, fourth, fifth}, std::nullopt, &status);
    ASSERT_EQ(tweaked["newMediaItemResults"].size(), 2u);
    EXPECT_FALSE(tweaked["newMediaItemResults"][0].contains("uploadToken"));
    auto created = server.createdMediaItems();
    // The reversal comes before the drop: three, four, five turn into five, four, three and the
    // last is cut. The first result is therefore the newest item, and the missing one belongs to
    // "three".
    EXPECT_EQ(tweaked["newMediaItemResults"][0]["mediaItem"]["id"], created.back().id) << "reversed";
    // One item from the first batch, one from the call without an album and three from this batch
    // make 5.
    EXPECT_EQ(created.size(), 5u) << "the left-out result's item was still created";
}

TEST_F(FakeGoogleServerTest, AlbumListsPageAndFollowTheReadScopes) {
    const std::string scope = "https://www.googleapis.com/auth/photoslibrary.";
    const std::string readAll = server.grantTokens().accessToken;
    server.withholdScope(scope + "readonly");
    auto tokens = server.grantTokens();  // what a sign-in of this client gets
    server.withholdScope(scope + "readonly.appcreateddata");
    const std::string appendOnly = server.grantTokens().accessToken;
    for (int i = 0; i < 60; ++i) server.addAlbum("Album " + std::to_string(i), i, false, i % 2 == 0);
    server.addAlbum("Shared", 7, true);

    // Every page of /v1/albums from `first` on, or the status of the first answer that is not 200.
    auto listAll = [&](const std::string& first, const std::string& token) -> std::pair<int, std::vector<json>> {
        std::vector<json> albums;
        std::string query = first;
        for (int page = 0; page < 5; ++page) {
            auto res = client.Get(query.c_str(), {{"Authorization", "Bearer " + token}});
            if (res->status != 200) return {res->status, albums};
            json body = json::parse(res->body);
            for (auto& album : body["albums"]) albums.push_back(album);
            if (!body.contains("nextPageToken")) return {200, albums};
            query = first + "&pageToken=" + body["nextPageToken"].get<std::string>();
        }
        return {-1, albums};
    };
    struct Case {
        std::string token;
        std::string filter;
        int status;
        std::size_t count;
    };
    const std::vector<Case> cases{
        {readAll, "", 200, 60},
        {readAll, "&excludeNonAppCreatedData=true", 200, 30},
        {tokens.accessToken, "", 200, 30},  // only the albums this app made
        {tokens.accessToken, "&excludeNonAppCreatedData=true", 200, 30},
        {appendOnly, "", 403, 0},
        {appendOnly, "&excludeNonAppCreatedData=true", 403, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter + (c.token == readAll ? " readonly" : c.token == appendOnly ? " appendonly" : " appcreateddata"));
        auto [status, albums] = listAll("/v1/albums?pageSize=20" + c.filter, c.token);
        ASSERT_EQ(status, c.status);
        ASSERT_EQ(albums.size(), c.count);
        if (c.count == 30) {
            for (const auto& album : albums) EXPECT_TRUE(album.contains("isWriteable")) << album.dump();
        }
    }
    auto refused = client.Get("/v1/albums", {{"Authorization", "Bearer " + appendOnly}});
    EXPECT_EQ(json::parse(refused->body)["error"]["status"], "PERMISSION_DENIED");
    std::vector<json> albums = listAll("/v1/albums?pageSize=20", tokens.accessToken).second;
    EXPECT_FALSE(albums[0].contains("mediaItemsCount")) << "zero counts are left out";
    EXPECT_EQ(albums[1]["mediaItemsCount"], "2");

    // Shared albums read with the app-created scope only through the filter.
    EXPECT_EQ(client.Get("/v1/sharedAlbums?pageSize=50", {{"Authorization", "Bearer " + tokens.accessToken}})->status, 403);
    auto shared = client.Get("/v1/sharedAlbums?pageSize=50&excludeNonAppCreatedData=true",
                             {{"Authorization", "Bearer " + tokens.accessToken}});
    ASSERT_EQ(shared->status, 200);
    json sharedBody = json::parse(shared->body);
    ASSERT_EQ(sharedBody["sharedAlbums"].size(), 1u);
    EXPECT_EQ(sharedBody["sharedAlbums"][0]["mediaItemsCount"], "7");

    auto created = postJson("/v1/albums", tokens.accessToken, {{"album", {{"title", "Yedek - Parça 2"}}}});
    ASSERT_EQ(created->status, 200);
    EXPECT_EQ(json::parse(created->body)["title"], "Yedek - Parça 2");
    EXPECT_EQ(listAll("/v1/albums?pageSize=50", tokens.accessToken).second.back(), json::parse(created->body));
    EXPECT_EQ(client.Get("/v1/albums", {{"Authorization", "Bearer wrong"}})->status, 401);
    server.expireAccessTokens();
    EXPECT_EQ(postJson("/v1/albums", tokens.accessToken, {{"album", {{"title", "x"}}}})->status, 401);
}

TEST_F(FakeGoogleServerTest, FaultControlsActOnTheNextRequestsOfAPathOnly) {
    auto tokens = server.grantTokens();
    server.answerNext("/v1/uploads", 503, "busy", 2, "text/plain");
    EXPECT_EQ(uploadBytes(tokens.accessToken, "a")->status, 503);
    EXPECT_EQ(uploadBytes(tokens.accessToken, "a")->status, 503);
    EXPECT_EQ(uploadBytes(tokens.accessToken, "a")->status, 200);

    server.dropNext("/v1/uploads");
    // A dropped connection gives no HTTP answer at all, so the result itself is false and there is
    // no status to read.
    EXPECT_FALSE(uploadBytes(tokens.accessToken, "dropped"));
    EXPECT_EQ(server.uploads().size(), 1u);

    server.delayNext("/v1/uploads", std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(uploadBytes(tokens.accessToken, "slow")->status, 200);
    // Only the lower bound is checked, since a busy machine may take longer than the delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    server.holdRequests("/v1/uploads");
    std::vector<std::thread> uploads;
    for (int i = 0; i < 2; ++i)
        uploads.emplace_back([&, i] {
            // Each thread has its own client because one client sends its requests one after
            // another, and the two uploads could then not overlap.
            httplib::Client own(server.baseUrl());
            own.Post("/v1/uploads",
                     {{"Authorization", "Bearer " + tokens.accessToken}, {"X-Goog-Upload-Protocol", "raw"}},
                     std::string(100, static_cast<char>('a' + i)), "application/octet-stream");
        });
    // Seven is the total so far: two answered 503, one accepted, one dropped, one delayed and the
    // two now held. Waiting for it ensures that both are in flight before they are counted.
    ASSERT_TRUE(server.waitForRequests("/v1/uploads", 7));
    EXPECT_EQ(server.inFlight("/v1/uploads"), 2);
    // The threads are blocked in their held uploads, so the release has to come before the joins.
    server.releaseRequests("/v1/uploads");
    for (auto& t : uploads) t.join();
    // The earlier uploads ran one at a time, so the peak of 2 comes from the held pair.
    EXPECT_EQ(server.peakConcurrency("/v1/uploads"), 2);
    EXPECT_EQ(server.inFlight("/v1/uploads"), 0);
    EXPECT_EQ(server.requestCount("/v1/albums"), 0u);
}

} // namespace
} // namespace tarnwell::test
