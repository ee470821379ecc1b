/*
 * Answers Google sign-in, userinfo, upload, album and media item requests on the loopback address
 * from state kept in memory. A client connects to a relay socket; two pump threads per connection
 * carry the bytes to an HTTP server on a second port and back, queueing the raw request heads on
 * the way. The handler pairs a request with its queued head, records it, applies the holds, drops,
 * delays and canned answers set for its path, and otherwise routes it to an endpoint. One mutex
 * guards the shared state, and one condition variable announces changes to waiting threads.
 */
#include "support/FakeGoogleServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tarnwell::test {

namespace {

using json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Has to stay above the scope constants built from it: namespace-scope objects in one file are
// initialised from top to bottom.
const std::string kScopePrefix = "https://www.googleapis.com/auth/";
const std::string kAppendOnly = kScopePrefix + "photoslibrary.appendonly";
const std::string kReadOnly = kScopePrefix + "photoslibrary.readonly";
const std::string kAppCreated = kScopePrefix + "photoslibrary.readonly.appcreateddata";
const std::string kFullLibrary = kScopePrefix + "photoslibrary";
const std::string kSharing = kScopePrefix + "photoslibrary.sharing";
const std::string kUserinfoEmail = kScopePrefix + "userinfo.email";
// The authorization page refuses a scope outside this set with invalid_scope. Being known is not
// enough to be useful: each endpoint names the scopes it accepts.
const std::set<std::string> kKnownScopes = {
    kAppendOnly, kReadOnly, kAppCreated, kFullLibrary, kSharing, kUserinfoEmail,
    kScopePrefix + "userinfo.profile", "email", "profile", "openid"};
// What a finished sign-in of this client is granted.
const std::set<std::string> kClientScopes = {kAppendOnly, kReadOnly, kAppCreated, kUserinfoEmail};

// batchCreate() compares an album's count with this before each item, so a batch can fill the
// album halfway through and have the rest refused.
constexpr std::int64_t kAlbumLimit = 20000;
const char* kJson = "application/json; charset=UTF-8";
const char* kInvalidArgument = "Request contains an invalid argument.";
const char* kItemFailed = "Failed: There was an error while trying to create this media item.";

// Used for header names, which HTTP treats without regard to case. The casts matter because
// std::tolower is undefined for negative values, which a plain char above 127 can be.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns -1 for anything that is no hex digit, which lets decodeComponent() keep a malformed
// escape as plain text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form and query decoding: %XX and "+" for a space.
std::string decodeComponent(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Needs two characters after the percent sign. "%4" at the end of the text, or "%zz"
        // anywhere, falls through and is copied unchanged, while "%41" becomes "A" and skips two
        // characters.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

// Splits before it decodes, so an encoded "&" or "=" inside a value stays part of that value.
// "a=1&&b" gives (a, 1) and (b, empty): empty pieces are skipped and a name without "=" gets an
// empty value.
std::vector<std::pair<std::string, std::string>> splitPairs(std::string_view text, bool plusIsSpace) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // After the last piece start becomes size + 1, which ends the loop; an empty text makes one
    // pass and yields nothing.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            std::string_view name = piece.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decodeComponent(name, plusIsSpace), decodeComponent(value, plusIsSpace));
        }
        start = end + 1;
    }
    return pairs;
}

// Percent-encodes everything but the unreserved characters.
std::string encodeComponent(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Iterates as unsigned char, so that bytes above 127 are valid for std::isalnum and give
    // indexes 0 to 15 into the digit table. A space, byte 32, becomes "%20".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Hashes a body piece by piece as it arrives, so the digest does not need the body in memory. It
// owns the OpenSSL context, hence no copies.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const char* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }
    // Finalises the context, so it is called once, after the last update(). Without any update()
    // it gives the digest of empty input, which is what a request without a body records.
    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_, digest.data(), &length);
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out.push_back(digits[digest[i] >> 4]);
            out.push_back(digits[digest[i] & 15]);
        }
        return out;
    }

private:
    EVP_MD_CTX* ctx_;
};

// The PKCE S256 transformation: a code verifier run through this must equal the challenge sent to
// the authorization page.
std::string base64UrlSha256(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // For 32 digest bytes this is 4 * 11 + 1 = 45 characters: 44 of base64 and the terminating
    // zero that EVP_EncodeBlock also writes. The resize below drops the zero, and removing the
    // padding leaves 43.
    std::string b64(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest.data(), static_cast<int>(length));
    b64.resize(static_cast<std::size_t>(written));
    for (char& c : b64) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return b64;
}

// Turns "123.apps.example" into "example.apps.123", the form in which an installed app uses its
// client id as a redirect scheme.
std::string reversedDots(const std::string& id) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = id.find('.', start);
        parts.push_back(id.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty()) out += '.';
        out += *it;
    }
    return out;
}

// Loops because send() may take just part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the test process. On failure ok becomes false,
// which also ends the calling pump's loop.
void sendAll(int fd, const char* data, std::size_t size, bool& ok) {
    while (ok && size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            ok = false;
            return;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

// One request head as it crossed the wire.
struct RawHead {
    // Method, target and headers keep the spelling and the order in which the client sent them.
    std::string method;
    std::string target;
    Headers headers;
};

// Finds the request heads in the bytes a client sends on one connection.
class HeadParser {
public:
    // Returns the heads completed by these bytes.
    std::vector<RawHead> feed(const char* data, std::size_t size) {
        // Works as a small state machine across calls: it is either skipping bodyLeft_ bytes of a
        // body or gathering a head in pending_. A head may arrive over several reads, and one read
        // may hold several heads.
        std::vector<RawHead> done;
        std::size_t offset = 0;
        while (offset < size && !opaque_) {
            if (bodyLeft_ > 0) {
                // Body bytes are counted and skipped, never searched, so a blank line inside an
                // uploaded file is not taken for the end of a head.
                std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(bodyLeft_, static_cast<std::int64_t>(size - offset)));
                bodyLeft_ -= static_cast<std::int64_t>(take);
                offset += take;
                continue;
            }
            // The four-byte terminator may be split between two reads, so the search goes back
            // over the last three bytes already held instead of starting from the beginning.
            std::size_t searchFrom = pending_.size() >= 3 ? pending_.size() - 3 : 0;
            pending_.append(data + offset, size - offset);
            offset = size;
            std::size_t end = pending_.find("\r\n\r\n", searchFrom);
            if (end == std::string::npos) {
                // After 1 MiB without the end of a head the parser gives up on the connection. The
                // bytes are still relayed, and handle() falls back to what the HTTP library
                // parsed.
                if (pending_.size() > (1u << 20)) opaque_ = true;
                break;
            }
            std::string head = pending_.substr(0, end);
            // These bytes came in the same read as the head. parse() has set bodyLeft_ by the time
            // they are fed in, so they are counted as body first.
            std::string rest = pending_.substr(end + 4);
            pending_.clear();
            if (auto parsed = parse(head)) done.push_back(std::move(*parsed));
            // The bytes after the head go round again as body or as the next head.
            auto more = feed(rest.data(), rest.size());
            for (auto& h : more) done.push_back(std::move(h));
        }
        return done;
    }

private:
    std::optional<RawHead> parse(std::string head) {
        while (head.rfind("\r\n", 0) == 0) head.erase(0, 2);  // blank lines between requests
        RawHead raw;
        std::size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        // The target is what lies between the first and the last space, so "GET
        // /v1/albums?pageSize=5 HTTP/1.1" gives "/v1/albums?pageSize=5". With fewer than two
        // spaces this is no request line and the connection is no longer followed.
        std::size_t sp1 = requestLine.find(' ');
        std::size_t sp2 = requestLine.rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1) {
            opaque_ = true;
            return std::nullopt;
        }
        raw.method = requestLine.substr(0, sp1);
        raw.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        bool chunked = false;
        std::int64_t length = 0;
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t next = head.find("\r\n", pos);
            std::string line = head.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            pos = next == std::string::npos ? head.size() : next + 2;
            std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::size_t valueStart = line.find_first_not_of(" \t", colon + 1);
            std::string value = valueStart == std::string::npos ? std::string() : line.substr(valueStart);
            if (equalsIgnoringCase(name, "Content-Length")) length = std::atoll(value.c_str());
            if (equalsIgnoringCase(name, "Transfer-Encoding") && value.find("chunked") != std::string::npos) chunked = true;
            raw.headers.emplace_back(std::move(name), std::move(value));
        }
        if (chunked) opaque_ = true;  // later heads on this connection are not followed
        // Stays 0 without a Content-Length, so the next byte is then read as the start of another
        // head.
        bodyLeft_ = length;
        return raw;
    }

    std::string pending_;
    std::int64_t bodyLeft_ = 0;
    // Once set it is not cleared: feed() ignores the rest of the connection, since the start of
    // the next head can no longer be found.
    bool opaque_ = false;
};

// A client connection relayed to the HTTP server; the relay reads each request head as sent.
struct Connection {
    // Both descriptors stay open until the two pumps have been joined. Closing one earlier could
    // let the system hand its number to another socket while a pump still uses it.
    int clientFd = -1;
    int backendFd = -1;
    std::deque<RawHead> heads;  // guarded by the server's mutex
    std::thread up;
    std::thread down;
    // Each pump adds one as its last step, so 2 means that both threads are about to exit and can
    // be joined without a real wait.
    std::atomic<int> finished{0};
};

// An answer queued by answerNext(), sent as it stands in place of the endpoint's own.
struct Canned {
    int status;
    std::string body;
    std::string contentType;
};

// One sign-in. Access and refresh tokens point to it by index, so setting revoked here cuts off
// all tokens that came from it.
struct Grant {
    std::set<std::string> scopes;
    bool revoked = false;
};

struct AccessToken {
    // Index into Impl::grants. The list only grows, so an index stays valid for the life of the
    // server.
    std::size_t grant;
    bool expired = false;
};

// What the authorization page saw, kept for token() to compare with the exchange request.
struct PendingCode {
    std::string redirectUri;
    std::string challenge;
    std::set<std::string> scopes;
    // True when access_type=offline was asked for; only then does the exchange also hand out a
    // refresh token.
    bool offline = false;
};

// What batchCreate() needs later about an upload; the bytes themselves are not kept here.
struct UploadInfo {
    std::string mediaType;
    std::string fileName;
};

struct ItemStatus {
    int code;
    std::string message;
};

} // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

std::optional<std::string> ReceivedRequest::queryItem(std::string_view name) const {
    // Returns the first item with the name and decodes "+" as a space. A name that is present
    // without a value gives an empty string, not nullopt, and callers check for that where it
    // matters.
    for (auto& [key, value] : splitPairs(query, true))
        if (key == name) return value;
    return std::nullopt;
}

std::map<std::string, std::string> ReceivedRequest::form() const {
    std::map<std::string, std::string> fields;
    // emplace() does not overwrite, so of two fields with the same name the first one counts.
    for (auto& [key, value] : splitPairs(body, true)) fields.emplace(key, value);
    return fields;
}

struct FakeGoogleServer::Impl {
    explicit Impl(Options opts) : options(std::move(opts)) {}

    // Constant after construction, which is why the endpoints and accessors read it without the
    // lock.
    const Options options;
    httplib::Server http;
    std::thread httpThread;
    int listenFd = -1;
    int port = 0;
    int backendPort = 0;
    std::thread acceptThread;

    mutable std::mutex mutex;  // guards every member below
    mutable std::condition_variable changed;
    bool stopping = false;

    std::map<int, std::shared_ptr<Connection>> byBackendPort;  // by the relay's port towards the server
    std::vector<std::shared_ptr<Connection>> connections;

    std::vector<ReceivedRequest> records;
    // Counts by path, without the query, so different pages of one album list share a single
    // count.
    std::map<std::string, int> inFlight;
    std::map<std::string, int> peak;
    // 16 << 20 is 16 MiB. A longer body is recorded with its size and hash but without its bytes.
    std::int64_t keepLimit = 16 << 20;

    // Queues by path, used up from the front, one entry per request. The delays below work the
    // same way, while drops are a plain count and held paths stay held until released.
    std::map<std::string, std::deque<Canned>> canned;
    std::map<std::string, std::deque<std::chrono::milliseconds>> delays;
    std::map<std::string, int> drops;
    std::set<std::string> held;

    int counter = 0;  // one sequence for every token, code and id
    std::vector<Grant> grants;
    // An expired token stays in the map with its flag set; authorizeLocked() and revoke() treat it
    // as unusable.
    std::map<std::string, AccessToken> accessTokens;
    std::map<std::string, std::size_t> refreshTokens;
    std::map<std::string, PendingCode> codes;
    // Scopes that the next sign-ins do not get although the client asks for them, like a box left
    // unticked on the consent page.
    std::set<std::string> withheld;
    bool denyNext = false;
    std::vector<std::string> revoked;

    std::vector<FakeAlbum> albumList;
    // Tokens are not removed when used, so the same token can be sent again in a later batch.
    std::map<std::string, UploadInfo> uploadTokens;
    std::vector<ReceivedUpload> uploadList;
    std::vector<CreatedMediaItem> created;
    std::string albumFullMessage =
        "Failed to add media item: the album has reached the maximum number of photos in an album.";
    std::deque<BatchAnswerTweak> tweaks;
    // Looked up before anything else about an item, so a refusal works even for a token that was
    // never issued.
    std::map<std::string, ItemStatus> refusals;
    std::set<std::string> withoutId;

    // Call it with the lock held, since it changes the shared counter. One sequence for all
    // prefixes means that no two ids share a number.
    std::string next(const std::string& prefix) { return prefix + std::to_string(++counter); }

    void start();
    void stop();
    void acceptLoop();
    void pumpUp(const std::shared_ptr<Connection>& connection);
    void pumpDown(const std::shared_ptr<Connection>& connection);
    void reapFinished();

    void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    void route(const ReceivedRequest& request, httplib::Response& res);

    // Endpoints; each takes the lock itself.
    void authorizePage(const ReceivedRequest& request, httplib::Response& res);
    void token(const ReceivedRequest& request, httplib::Response& res);
    void revoke(const ReceivedRequest& request, httplib::Response& res);
    void userinfo(const ReceivedRequest& request, httplib::Response& res);
    void upload(const ReceivedRequest& request, httplib::Response& res);
    void listAlbums(const ReceivedRequest& request, httplib::Response& res, bool shared);
    void createAlbum(const ReceivedRequest& request, httplib::Response& res);
    void batchCreate(const ReceivedRequest& request, httplib::Response& res);

    // With the lock held: checks the Bearer token and that it holds one of `anyOf`; returns the
    // grant's scopes, or null after answering the 401 or 403 itself.
    const std::set<std::string>* authorizeLocked(const ReceivedRequest& request, httplib::Response& res,
                                                 const std::set<std::string>& anyOf);
    std::pair<std::string, std::string> grantLocked(const std::set<std::string>& scopes, bool withRefresh);
    json albumJsonLocked(const FakeAlbum& album) const;
};

namespace {

// The JSON error form of Google's APIs. The code goes into the body as well as into the HTTP
// status, since clients may read either.
void googleError(httplib::Response& res, int code, const std::string& status, const std::string& message) {
    res.status = code;
    res.set_content(json{{"error", {{"code", code}, {"message", message}, {"status", status}}}}.dump(2), kJson);
}

// The token and revoke endpoints answer in the flat OAuth form, with error and error_description
// at the top level, unlike googleError().
void oauthError(httplib::Response& res, int code, const std::string& error, const std::string& description) {
    res.status = code;
    res.set_content(json{{"error", error}, {"error_description", description}}.dump(2), kJson);
}

void errorPage(httplib::Response& res, int code, const std::string& error, const std::string& detail) {
    res.status = code;
    res.set_content("Error " + std::to_string(code) + ": " + error + "\n" + detail + "\n", "text/html; charset=utf-8");
}

// Repeated spaces leave no empty scope, and duplicates fall together in the set. The result is
// sorted, so joinScopes() may return the scopes in another order than the client sent them.
std::set<std::string> splitScopes(const std::string& text) {
    std::set<std::string> scopes;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) scopes.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return scopes;
}

std::string joinScopes(const std::set<std::string>& scopes) {
    std::string out;
    for (const auto& scope : scopes) out += (out.empty() ? "" : " ") + scope;
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::optional<std::string> mediaTypeOf(const std::string& value) {
    // Without a semicolon find() gives npos and substr() keeps the whole value. "text/plain ;
    // charset=utf-8" becomes "text/plain".
    std::size_t semicolon = value.find(';');
    std::string type = value.substr(0, semicolon);
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return type;
}

} // namespace

void FakeGoogleServer::Impl::start() {
    // A held or delayed request blocks its worker thread, so the pool has to be larger than the
    // number of requests a test keeps waiting at one time.
    http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    http.set_keep_alive_max_count(1000);
    http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); });
    // The content reader form hands over the body in pieces, which lets handle() hash large
    // uploads without first having them whole in memory.
    auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        handle(req, res, &reader);
    };
    http.Post(".*", withBody);
    http.Put(".*", withBody);
    http.Patch(".*", withBody);
    http.Delete(".*", withBody);
    // Binds here and listens on another thread, so the port is known, and a failure can be thrown,
    // before that thread starts.
    backendPort = http.bind_to_any_port("127.0.0.1");
    if (backendPort <= 0) throw std::runtime_error("fake server: cannot bind");
    httpThread = std::thread([this] { http.listen_after_bind(); });
    // stop() does nothing to a server that has not started running yet, so wait for it.
    for (int waited = 0; !http.is_running(); ++waited) {
        // At least 1 ms per round, so it gives up after no less than about ten seconds.
        if (waited > 10000) throw std::runtime_error("fake server: does not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(options.port));
    socklen_t length = sizeof address;
    const int reuse = 1;
    // For a fixed port only: a server started again on the same port could otherwise fail to bind
    // while old connections linger in TIME_WAIT. With port 0 the system picks a free one.
    if (listenFd >= 0 && options.port != 0) ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 128) != 0 || ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("fake server: cannot listen");
    }
    // getsockname() has filled in the real port, which differs from options.port when that is 0.
    port = ntohs(address.sin_port);
    acceptThread = std::thread([this] { acceptLoop(); });
}

void FakeGoogleServer::Impl::acceptLoop() {
    for (;;) {
        int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        {
            // stop() sets the flag before it shuts the listening socket down, so the accept()
            // woken by the shutdown finds it set and the thread ends.
            std::lock_guard lock(mutex);
            if (stopping) {
                if (client >= 0) ::close(client);
                return;
            }
        }
        if (client < 0) continue;
        // Cleans up on each new connection, so a test that opens many short ones does not pile up
        // threads and descriptors.
        reapFinished();
        int backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(backendPort));
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // The local port of this outgoing socket is what the HTTP server sees as the remote port,
        // and so it is the key by which handle() finds the connection.
        if (backend < 0 || ::connect(backend, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(backend, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            if (backend >= 0) ::close(backend);
            ::close(client);
            continue;
        }
        // Small requests and answers go out at once. Delays from packet merging on two extra hops
        // would otherwise disturb tests that measure time.
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(backend, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_shared<Connection>();
        connection->clientFd = client;
        connection->backendFd = backend;
        {
            // Registered before the pumps start. Otherwise a first request could reach handle()
            // before its port is in the map and would be taken as not relayed.
            std::lock_guard lock(mutex);
            byBackendPort[ntohs(local.sin_port)] = connection;
            connections.push_back(connection);
        }
        connection->up = std::thread([this, connection] { pumpUp(connection); });
        connection->down = std::thread([this, connection] { pumpDown(connection); });
    }
}

// Client to server. When the client stops sending, only the writing side towards the server is
// closed, so an answer still on its way can come back through pumpDown().
void FakeGoogleServer::Impl::pumpUp(const std::shared_ptr<Connection>& connection) {
    std::vector<char> buffer(256 * 1024);
    HeadParser parser;
    bool ok = true;
    while (ok) {
        ssize_t got = ::recv(connection->clientFd, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        auto heads = parser.feed(buffer.data(), static_cast<std::size_t>(got));
        // The heads are queued before the bytes go on. The other way round, the server could call
        // handle() for a request whose head is not there yet.
        if (!heads.empty()) {
            std::lock_guard lock(mutex);
            for (auto& head : heads) connection->heads.push_back(std::move(head));
        }
        sendAll(connection->backendFd, buffer.data(), static_cast<std::size_t>(got), ok);
    }
    ::shutdown(connection->backendFd, SHUT_WR);
    connection->finished.fetch_add(1);
}

void FakeGoogleServer::Impl::pumpDown(const std::shared_ptr<Connection>& connection) {
    std::vector<char> buffer(256 * 1024);
    bool ok = true;
    while (ok) {
        ssize_t got = ::recv(connection->backendFd, buffer.data(), buffer.size(), 0);
        // Zero means that the server closed the connection and a negative value an error; both end
        // the relay.
        if (got <= 0) break;
        sendAll(connection->clientFd, buffer.data(), static_cast<std::size_t>(got), ok);
    }
    // Whatever ends first, both sides go down so the other pump ends too.
    ::shutdown(connection->clientFd, SHUT_RDWR);
    ::shutdown(connection->backendFd, SHUT_RDWR);
    connection->finished.fetch_add(1);
}

void FakeGoogleServer::Impl::reapFinished() {
    std::vector<std::shared_ptr<Connection>> done;
    {
        std::lock_guard lock(mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            // Both pumps have counted themselves out, so neither touches the connection or asks
            // for the lock again.
            if ((*it)->finished.load() == 2) {
                done.push_back(*it);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        // Matched by connection rather than by port: the system may already have given a finished
        // connection's port to a newer one, whose entry has to stay.
        for (auto it = byBackendPort.begin(); it != byBackendPort.end();) {
            if (std::find(done.begin(), done.end(), it->second) != done.end()) it = byBackendPort.erase(it);
            else ++it;
        }
    }
    // Joined outside the lock, and the descriptors are closed only after both threads have ended.
    for (auto& connection : done) {
        connection->up.join();
        connection->down.join();
        ::close(connection->clientFd);
        ::close(connection->backendFd);
    }
}

// The order matters: release waiting handlers, end the accept thread so that no connection can be
// added, shut the sockets down, stop the HTTP server, and join the pumps last.
void FakeGoogleServer::Impl::stop() {
    {
        std::lock_guard lock(mutex);
        // Set under the lock, so a handler about to wait cannot check its condition just before
        // the change and then miss the notification.
        stopping = true;
        held.clear();
    }
    changed.notify_all();
    ::shutdown(listenFd, SHUT_RDWR);
    if (acceptThread.joinable()) acceptThread.join();
    ::close(listenFd);
    // The accept thread is gone, so this copy is complete. Shutting the sockets down gives idle
    // keep-alive workers an end of input, and they do not hold up the HTTP server's stop.
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex);
        all = connections;
    }
    for (auto& connection : all) {
        ::shutdown(connection->clientFd, SHUT_RDWR);
        ::shutdown(connection->backendFd, SHUT_RDWR);
    }
    http.stop();
    if (httpThread.joinable()) httpThread.join();
    // Every pump ends now that both sides are shut down; join them all, finished or not, so no
    // connection outlives the server with a running thread.
    {
        std::lock_guard lock(mutex);
        all = connections;
        connections.clear();
        byBackendPort.clear();
    }
    for (auto& connection : all) {
        if (connection->up.joinable()) connection->up.join();
        if (connection->down.joinable()) connection->down.join();
        ::close(connection->clientFd);
        ::close(connection->backendFd);
    }
}

// Runs on a worker thread of the HTTP server. It takes the lock several times for short stretches
// and never while it reads the body or calls an endpoint, since the endpoints lock the same mutex.
void FakeGoogleServer::Impl::handle(const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader* reader) {
    ReceivedRequest request;
    std::shared_ptr<Connection> connection;
    std::int64_t limit = 0;
    {
        std::lock_guard lock(mutex);
        // Read once at the start, so a change by keepBodiesUpTo() does not affect a request
        // already being read.
        limit = keepLimit;
        auto it = byBackendPort.find(req.remote_port);
        if (it != byBackendPort.end()) {
            connection = it->second;
            if (!connection->heads.empty()) {
                // Requests on one connection are handled in the order they were sent, so the front
                // of the queue is the head of this request.
                RawHead head = std::move(connection->heads.front());
                connection->heads.pop_front();
                request.method = std::move(head.method);
                std::size_t question = head.target.find('?');
                request.path = head.target.substr(0, question);
                if (question != std::string::npos) request.query = head.target.substr(question + 1);
                request.headers = std::move(head.headers);
            }
        }
    }
    if (request.method.empty()) {  // not relayed: take what the HTTP library parsed
        request.method = req.method;
        std::size_t question = req.target.find('?');
        request.path = req.target.substr(0, question);
        if (question != std::string::npos) request.query = req.target.substr(question + 1);
        for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
    }

    Sha256 sha;
    bool tooLong = false;
    if (reader) {
        // The reader returns false when the body ends early, for instance because the client
        // disconnected.
        request.bodyComplete = (*reader)([&](const char* data, std::size_t size) {
            sha.update(data, size);
            request.bodySize += static_cast<std::int64_t>(size);
            // With a limit of 10, pieces of 6 and 6 bytes make the size 12 on the second piece:
            // the body is emptied, while size and hash go on covering all bytes. A recorded body
            // is therefore whole or empty, never cut short.
            if (!tooLong && request.bodySize <= limit) {
                request.body.append(data, size);
            } else if (!tooLong) {
                tooLong = true;
                request.body.clear();
                request.body.shrink_to_fit();
            }
            return true;
        });
    }
    request.bodySha256 = sha.hex();

    const std::string path = request.path;
    bool hold = false, drop = false;
    std::optional<std::chrono::milliseconds> delay;
    std::optional<Canned> answer;
    {
        // Recording and taking the queued instructions happen under one lock, so two requests
        // arriving together cannot take the same entry.
        std::lock_guard lock(mutex);
        records.push_back(request);
        int now = ++inFlight[path];
        // Raised as soon as the count goes up, so three requests held together leave a peak of 3
        // even after they have finished.
        peak[path] = std::max(peak[path], now);
        hold = held.count(path) > 0;
        // The drop, the delay and the canned answer are taken independently. A request that is
        // dropped still uses up a delay or an answer waiting for the same path.
        if (auto it = drops.find(path); it != drops.end() && it->second > 0) {
            --it->second;
            drop = true;
        }
        if (auto it = delays.find(path); it != delays.end() && !it->second.empty()) {
            delay = it->second.front();
            it->second.pop_front();
        }
        if (auto it = canned.find(path); it != canned.end() && !it->second.empty()) {
            answer = std::move(it->second.front());
            it->second.pop_front();
        }
    }
    // Wakes waitForRequests() before any hold or delay, so a test can wait for a request to arrive
    // and then act while it is still held.
    changed.notify_all();

    if (hold) {
        std::unique_lock lock(mutex);
        // The stop is part of the condition, otherwise a path that is never released would keep
        // this worker, and with it the server's shutdown, waiting forever.
        changed.wait(lock, [&] { return stopping || held.count(path) == 0; });
    }
    if (!request.bodyComplete) {
        res.status = 400;  // the client went away mid-body; nothing is processed
    } else if (drop && connection) {
        ::shutdown(connection->clientFd, SHUT_RDWR);
        // The client's socket is already shut down, so this status does not reach it; the client
        // sees a broken connection.
        res.status = 500;
    } else {
        if (delay) {
            std::unique_lock lock(mutex);
            // Waits on the condition variable instead of sleeping, so that stop() cuts a long
            // delay short.
            changed.wait_for(lock, *delay, [&] { return stopping; });
        }
        if (answer) {
            // A canned answer skips the endpoint altogether: a canned 200 for an album creation
            // adds no album.
            res.status = answer->status;
            res.set_content(answer->body, answer->contentType.c_str());
        } else {
            route(request, res);
        }
    }
    {
        std::lock_guard lock(mutex);
        // Falls before the HTTP library writes the answer, so the count covers the handling, not
        // the time the answer takes to reach the client.
        --inFlight[path];
    }
    changed.notify_all();
}

// Matches method and path exactly, with the query already split off. A known path with another
// method gets the 404 too.
void FakeGoogleServer::Impl::route(const ReceivedRequest& request, httplib::Response& res) {
    const std::string& m = request.method;
    const std::string& p = request.path;
    if (m == "GET" && p == "/o/oauth2/v2/auth") return authorizePage(request, res);
    if (m == "POST" && p == "/token") return token(request, res);
    if (m == "POST" && p == "/revoke") return revoke(request, res);
    if (m == "GET" && p == "/oauth2/v2/userinfo") return userinfo(request, res);
    if (m == "POST" && p == "/v1/uploads") return upload(request, res);
    if (m == "GET" && p == "/v1/albums") return listAlbums(request, res, false);
    if (m == "GET" && p == "/v1/sharedAlbums") return listAlbums(request, res, true);
    if (m == "POST" && p == "/v1/albums") return createAlbum(request, res);
    if (m == "POST" && p == "/v1/mediaItems:batchCreate") return batchCreate(request, res);
    res.status = 404;
    res.set_content("<!DOCTYPE html><title>Error 404 (Not Found)</title><p>The requested URL was not found on this server.",
                    "text/html; charset=UTF-8");
}

std::pair<std::string, std::string> FakeGoogleServer::Impl::grantLocked(const std::set<std::string>& scopes,
                                                                        bool withRefresh) {
    // The grant is stored first, because both tokens refer to it by index. On a new server the
    // access token takes number 1 and the refresh token number 2.
    grants.push_back(Grant{scopes, false});
    std::size_t index = grants.size() - 1;
    std::string access = next("ya29.fake-access-");
    accessTokens[access] = AccessToken{index, false};
    std::string refresh;
    if (withRefresh) {
        refresh = next("1//fake-refresh-");
        refreshTokens[refresh] = index;
    }
    return {access, refresh};
}

const std::set<std::string>* FakeGoogleServer::Impl::authorizeLocked(const ReceivedRequest& request,
                                                                     httplib::Response& res,
                                                                     const std::set<std::string>& anyOf) {
    static const std::string hint =
        " Expected OAuth 2 access token, login cookie or other valid authentication credential. See "
        "https://developers.google.com/identity/sign-in/web/devconsole-project.";
    // A missing credential and an unusable one both give 401 but with different messages and
    // headers, while a good token without a fitting scope gives 403.
    auto authorization = request.header("Authorization");
    if (!authorization || !startsWith(*authorization, "Bearer ")) {
        res.set_header("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\"");
        googleError(res, 401, "UNAUTHENTICATED", "Request is missing required authentication credential." + hint);
        return nullptr;
    }
    // 7 is the length of "Bearer " with its space.
    auto it = accessTokens.find(authorization->substr(7));
    if (it == accessTokens.end() || it->second.expired || grants[it->second.grant].revoked) {
        res.set_header("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
        googleError(res, 401, "UNAUTHENTICATED", "Request had invalid authentication credentials." + hint);
        return nullptr;
    }
    // A reference into grants, and the returned pointer leads there too. It holds only while the
    // caller keeps the lock and adds no grant.
    const auto& granted = grants[it->second.grant].scopes;
    for (const auto& scope : anyOf)
        if (granted.count(scope)) return &granted;
    res.set_header("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"insufficient_scope\"");
    googleError(res, 403, "PERMISSION_DENIED", "Request had insufficient authentication scopes.");
    return nullptr;
}

// Plays the consent page: a request that passes the checks is answered at once with a redirect, as
// if the user had decided. Failed checks give an error page and no redirect, so the app's redirect
// URI is not called for them.
void FakeGoogleServer::Impl::authorizePage(const ReceivedRequest& request, httplib::Response& res) {
    auto clientId = request.queryItem("client_id");
    auto redirectUri = request.queryItem("redirect_uri");
    auto responseType = request.queryItem("response_type");
    auto scope = request.queryItem("scope");
    auto challenge = request.queryItem("code_challenge");
    auto method = request.queryItem("code_challenge_method");
    auto state = request.queryItem("state");
    if (!clientId) return errorPage(res, 400, "invalid_request", "Missing required parameter: client_id");
    if (*clientId != options.clientId) return errorPage(res, 401, "invalid_client", "The OAuth client was not found.");
    if (!redirectUri) return errorPage(res, 400, "invalid_request", "Missing required parameter: redirect_uri");
    // An installed app's redirect URI uses the reversed client id as its scheme.
    std::string scheme = redirectUri->substr(0, redirectUri->find(':'));
    if (redirectUri->find(':') == std::string::npos || scheme != reversedDots(options.clientId))
        return errorPage(res, 400, "redirect_uri_mismatch", "redirect_uri: " + *redirectUri);
    if (!responseType) return errorPage(res, 400, "invalid_request", "Missing required parameter: response_type");
    if (*responseType != "code")
        return errorPage(res, 400, "unsupported_response_type", "Unsupported response type: " + *responseType);
    if (!scope || scope->empty()) return errorPage(res, 400, "invalid_request", "Missing required parameter: scope");
    auto scopes = splitScopes(*scope);
    for (const auto& s : scopes)
        if (!kKnownScopes.count(s)) return errorPage(res, 400, "invalid_scope", "Some requested scopes were invalid: " + s);
    if (!challenge || !method) return errorPage(res, 400, "invalid_request", "Missing code_challenge or code_challenge_method");
    if (*method != "S256") return errorPage(res, 400, "invalid_request", "Unsupported code_challenge_method: " + *method);
    // An unpadded base64url SHA-256 is exactly 43 characters long, the lower bound here.
    bool challengeOk = challenge->size() >= 43 && challenge->size() <= 128 &&
                       std::all_of(challenge->begin(), challenge->end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
                       });
    if (!challengeOk) return errorPage(res, 400, "invalid_request", "Invalid code_challenge");

    // A redirect URI may already carry a query, in which case the answer's parameters are appended
    // with "&".
    std::string location = *redirectUri + (redirectUri->find('?') == std::string::npos ? "?" : "&");
    std::string statePart = state ? "state=" + encodeComponent(*state) + "&" : "";
    std::lock_guard lock(mutex);
    // Used up only here, after the checks: a malformed request does not consume the denial a test
    // has asked for.
    if (denyNext) {
        denyNext = false;
        location += statePart + "error=access_denied";
    } else {
        // The granted scopes go into both the code and the redirect, so the app can see at once
        // that something it asked for is missing.
        std::set<std::string> granted;
        for (const auto& s : scopes)
            if (!withheld.count(s)) granted.insert(s);
        std::string code = next("4/0Afake-code-");
        codes[code] = PendingCode{*redirectUri, *challenge, granted, request.queryItem("access_type") == "offline"};
        location += statePart + "code=" + encodeComponent(code) + "&scope=" + encodeComponent(joinScopes(granted));
    }
    res.status = 302;
    res.set_header("Location", location);
    res.set_content("", "text/html; charset=UTF-8");
}

void FakeGoogleServer::Impl::token(const ReceivedRequest& request, httplib::Response& res) {
    auto contentType = request.header("Content-Type");
    std::map<std::string, std::string> fields;
    // With any other content type the fields stay empty, and the request fails below for want of a
    // grant_type.
    if (contentType && mediaTypeOf(*contentType) == "application/x-www-form-urlencoded") fields = request.form();
    auto field = [&](const char* name) -> std::optional<std::string> {
        auto it = fields.find(name);
        if (it == fields.end()) return std::nullopt;
        return it->second;
    };
    auto grantType = field("grant_type");
    if (!grantType) return oauthError(res, 400, "invalid_request", "Required parameter is missing: grant_type");
    if (*grantType != "authorization_code" && *grantType != "refresh_token")
        return oauthError(res, 400, "unsupported_grant_type", "Invalid grant_type: " + *grantType);
    auto clientId = field("client_id");
    if (!clientId) return oauthError(res, 400, "invalid_request", "Could not determine client ID from request.");
    if (*clientId != options.clientId) return oauthError(res, 401, "invalid_client", "The OAuth client was not found.");
    // Checked only when the server was set up with a secret; otherwise a secret sent by the client
    // is ignored.
    if (options.clientSecret) {
        auto secret = field("client_secret");
        if (!secret) return oauthError(res, 400, "invalid_request", "client_secret is missing.");
        if (*secret != *options.clientSecret) return oauthError(res, 401, "invalid_client", "Unauthorized");
    }

    json answer;
    // Taken only now because the checks above read nothing but the request and the constant
    // options.
    std::lock_guard lock(mutex);
    if (*grantType == "authorization_code") {
        auto code = field("code");
        if (!code) return oauthError(res, 400, "invalid_request", "Missing required parameter: code");
        auto it = codes.find(*code);
        if (it == codes.end()) return oauthError(res, 400, "invalid_grant", "Bad Request");
        // Copied because the entry is erased on the next line, before its contents are compared.
        PendingCode pending = it->second;
        codes.erase(it);  // a code is good for one exchange, whatever its outcome
        // Compares an optional with a string, so a missing redirect_uri counts as a mismatch as
        // well.
        if (field("redirect_uri") != pending.redirectUri) return oauthError(res, 400, "redirect_uri_mismatch", "Bad Request");
        auto verifier = field("code_verifier");
        if (!verifier) return oauthError(res, 400, "invalid_grant", "Missing code verifier.");
        // Repeats the app's own transformation of the verifier, which proves that the exchange
        // comes from whoever started the sign-in.
        if (base64UrlSha256(*verifier) != pending.challenge)
            return oauthError(res, 400, "invalid_grant", "Invalid code verifier.");
        auto [access, refresh] = grantLocked(pending.scopes, pending.offline);
        answer = {{"access_token", access}, {"expires_in", options.expiresIn}, {"scope", joinScopes(pending.scopes)},
                  {"token_type", "Bearer"}};
        if (!refresh.empty()) answer["refresh_token"] = refresh;
    } else {
        auto refresh = field("refresh_token");
        if (!refresh) return oauthError(res, 400, "invalid_request", "Missing required parameter: refresh_token");
        auto it = refreshTokens.find(*refresh);
        if (it == refreshTokens.end() || grants[it->second].revoked)
            return oauthError(res, 400, "invalid_grant", "Token has been expired or revoked.");
        // A refresh adds an access token to the existing grant. Earlier access tokens stay valid,
        // and the answer has no refresh_token, so the client has to keep the one it holds.
        std::string access = next("ya29.fake-access-");
        accessTokens[access] = AccessToken{it->second, false};
        answer = {{"access_token", access}, {"expires_in", options.expiresIn},
                  {"scope", joinScopes(grants[it->second].scopes)}, {"token_type", "Bearer"}};
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-cache, no-store, max-age=0, must-revalidate");
    res.set_content(answer.dump(2), kJson);
}

void FakeGoogleServer::Impl::revoke(const ReceivedRequest& request, httplib::Response& res) {
    auto contentType = request.header("Content-Type");
    std::optional<std::string> token;
    if (contentType && mediaTypeOf(*contentType) == "application/x-www-form-urlencoded") {
        auto fields = request.form();
        if (auto it = fields.find("token"); it != fields.end()) token = it->second;
    }
    // The form body comes first and the query is the fallback, so either way of sending the token
    // works.
    if (!token) token = request.queryItem("token");
    std::lock_guard lock(mutex);
    std::optional<std::size_t> grant;
    if (token) {
        // An expired access token is not accepted here, but a refresh token of the same grant
        // still is.
        if (auto it = accessTokens.find(*token); it != accessTokens.end() && !it->second.expired) grant = it->second.grant;
        if (auto it = refreshTokens.find(*token); it != refreshTokens.end()) grant = it->second;
    }
    if (!grant || grants[*grant].revoked) return oauthError(res, 400, "invalid_token", "Token expired or revoked");
    // Marks the grant rather than the token: revoking either kind ends all access and refresh
    // tokens of that sign-in.
    grants[*grant].revoked = true;
    revoked.push_back(*token);
    res.status = 200;
    res.set_content("", kJson);
}

void FakeGoogleServer::Impl::userinfo(const ReceivedRequest& request, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // authorizeLocked() has already written the 401 or 403 when it returns null, so a plain return
    // is enough.
    if (!authorizeLocked(request, res, {kUserinfoEmail, "email"})) return;
    json answer = {{"id", "104857600000000000001"},
                   {"email", options.email},
                   {"verified_email", true},
                   {"picture", "https://lh3.googleusercontent.com/a/fake-picture"}};
    res.status = 200;
    res.set_content(answer.dump(2), kJson);
}

void FakeGoogleServer::Impl::upload(const ReceivedRequest& request, httplib::Response& res) {
    std::lock_guard lock(mutex);
    if (!authorizeLocked(request, res, {kAppendOnly, kFullLibrary, kSharing})) return;
    auto contentType = request.header("Content-Type");
    if (!contentType || mediaTypeOf(*contentType) != "application/octet-stream")
        return googleError(res, 400, "INVALID_ARGUMENT", "Content-Type must be application/octet-stream.");
    // The header is an optional, so leaving it out fails the same comparison.
    if (request.header("X-Goog-Upload-Protocol") != "raw")
        return googleError(res, 400, "INVALID_ARGUMENT", "X-Goog-Upload-Protocol must be raw.");
    // Uses the counted size, not the kept body, which is empty for an upload above the keep limit.
    if (request.bodySize == 0) return googleError(res, 400, "INVALID_ARGUMENT", "The request body is empty.");
    ReceivedUpload received;
    received.uploadToken = next("CAIS-fake-upload-token-");
    received.mediaType = request.header("X-Goog-Upload-Content-Type").value_or("");
    // "+" stays a plus sign here, unlike in forms: "a+b%20c.jpg" becomes "a+b c.jpg".
    if (auto name = request.header("X-Goog-Upload-File-Name")) received.fileName = decodeComponent(*name, false);
    received.size = request.bodySize;
    received.sha256 = request.bodySha256;
    // Stored twice for two readers: the map lets batchCreate() find the token, and the list keeps
    // the arrival order for uploads().
    uploadTokens[received.uploadToken] = UploadInfo{received.mediaType, received.fileName.value_or("")};
    uploadList.push_back(received);
    res.status = 200;
    res.set_content(received.uploadToken, "text/plain; charset=UTF-8");
}

json FakeGoogleServer::Impl::albumJsonLocked(const FakeAlbum& album) const {
    json out = {{"id", album.id},
                {"title", album.title},
                {"productUrl", "https://photos.google.com/lr/album/" + album.id}};
    // An empty album has neither a count nor a cover in the answer, so a client has to read a
    // missing count as zero. The count is sent as a string, the way Google's JSON carries 64-bit
    // integers.
    if (album.mediaItemsCount > 0) {
        out["mediaItemsCount"] = std::to_string(album.mediaItemsCount);
        out["coverPhotoBaseUrl"] = "https://lh3.googleusercontent.com/lr/cover-" + album.id;
        out["coverPhotoMediaItemId"] = "cover-" + album.id;
    }
    if (album.appCreated) out["isWriteable"] = true;
    if (album.shared) {
        out["shareInfo"] = {{"sharedAlbumOptions", {{"isCollaborative", false}, {"isCommentable", false}}},
                            {"shareableUrl", "https://photos.app.goo.gl/fake-" + album.id},
                            {"isJoined", true},
                            {"isOwned", album.appCreated},
                            {"isJoinable", false}};
    }
    return out;
}

void FakeGoogleServer::Impl::listAlbums(const ReceivedRequest& request, httplib::Response& res, bool shared) {
    bool onlyAppCreated = request.queryItem("excludeNonAppCreatedData") == "true";
    // Own albums: the app-created scope reads the albums this app made, whatever the query says.
    // Shared albums: listing them all still takes a read or the sharing scope.
    std::set<std::string> anyOf{kAppCreated, kReadOnly, kFullLibrary};
    // The app-created scope is no longer enough here, while the sharing scope now is. For own
    // albums the sharing scope does not help.
    if (shared && !onlyAppCreated) anyOf = {kReadOnly, kFullLibrary, kSharing};
    std::lock_guard lock(mutex);
    const auto* granted = authorizeLocked(request, res, anyOf);
    if (!granted) return;
    const bool readsAll = granted->count(kReadOnly) || granted->count(kFullLibrary) || (shared && granted->count(kSharing));
    // A token with the app-created scope alone gets a shorter list instead of an error.
    if (!readsAll) onlyAppCreated = true;

    // 20 applies when pageSize is missing or 0. Larger values are cut to 50, so 100 returns 50;
    // negative numbers and text are refused.
    std::size_t pageSize = 20;
    if (auto text = request.queryItem("pageSize")) {
        char* end = nullptr;
        long value = std::strtol(text->c_str(), &end, 10);
        if (text->empty() || *end != '\0' || value < 0) return googleError(res, 400, "INVALID_ARGUMENT", kInvalidArgument);
        if (value > 0) pageSize = std::min<std::size_t>(static_cast<std::size_t>(value), 50);
    }
    std::vector<const FakeAlbum*> matching;
    // Filtered before paging, so offsets count matching albums. The pointers stay valid because
    // the lock keeps albumList unchanged.
    for (const auto& album : albumList)
        if (album.shared == shared && (!onlyAppCreated || album.appCreated)) matching.push_back(&album);
    std::size_t offset = 0;
    if (auto pageToken = request.queryItem("pageToken"); pageToken && !pageToken->empty()) {
        const std::string prefix = shared ? "fake-shared-page-" : "fake-albums-page-";
        char* end = nullptr;
        // A token of the other list lacks the prefix, end stays null and the request is refused.
        // An offset equal to the number of matches is accepted and gives an empty last page.
        unsigned long value = startsWith(*pageToken, prefix) ? std::strtoul(pageToken->c_str() + prefix.size(), &end, 10) : 0;
        if (!end || *end != '\0' || value > matching.size())
            return googleError(res, 400, "INVALID_ARGUMENT", kInvalidArgument);
        offset = value;
    }
    json answer = json::object();
    json items = json::array();
    // With 45 albums and pages of 20, the offsets are 0, 20 and 40. The first two answers carry a
    // token for 20 and 40, and the third, with five albums, carries none.
    std::size_t endIndex = std::min(matching.size(), offset + pageSize);
    for (std::size_t i = offset; i < endIndex; ++i) items.push_back(albumJsonLocked(*matching[i]));
    // An empty result is sent without the list's key, so a client must not rely on its presence.
    if (!items.empty()) answer[shared ? "sharedAlbums" : "albums"] = items;
    if (endIndex < matching.size())
        answer["nextPageToken"] = (shared ? "fake-shared-page-" : "fake-albums-page-") + std::to_string(endIndex);
    res.status = 200;
    res.set_content(answer.dump(2), kJson);
}

void FakeGoogleServer::Impl::createAlbum(const ReceivedRequest& request, httplib::Response& res) {
    std::lock_guard lock(mutex);
    if (!authorizeLocked(request, res, {kAppendOnly, kFullLibrary, kSharing})) return;
    // Called so that bad JSON gives a discarded value instead of an exception; the checks after it
    // depend on this order, since each one makes the next access valid.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("album") || !body["album"].is_object() ||
        !body["album"].contains("title") || !body["album"]["title"].is_string() ||
        body["album"]["title"].get<std::string>().empty() || body["album"]["title"].get<std::string>().size() > 500) {
        return googleError(res, 400, "INVALID_ARGUMENT", kInvalidArgument);
    }
    // Starts empty, not shared and app-created, so the app may add items to it and finds it in the
    // list with any of the scopes accepted there.
    FakeAlbum album{next("AFakeAlbum-"), body["album"]["title"].get<std::string>(), 0, false, true};
    albumList.push_back(album);
    res.status = 200;
    res.set_content(albumJsonLocked(album).dump(2), kJson);
}

// Two kinds of failure: a malformed request is refused as a whole with 400, while a problem with a
// single item is reported in that item's result and the others go ahead.
void FakeGoogleServer::Impl::batchCreate(const ReceivedRequest& request, httplib::Response& res) {
    std::lock_guard lock(mutex);
    if (!authorizeLocked(request, res, {kAppendOnly, kFullLibrary, kSharing})) return;
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("newMediaItems") || !body["newMediaItems"].is_array())
        return googleError(res, 400, "INVALID_ARGUMENT", kInvalidArgument);
    const json& items = body["newMediaItems"];
    if (items.empty() || items.size() > 50)
        return googleError(res, 400, "INVALID_ARGUMENT", "Request must contain between 1 and 50 newMediaItems.");
    // All items are checked before the first one is created, so a 400 leaves no media items
    // behind.
    for (const auto& item : items) {
        if (!item.is_object() || !item.contains("simpleMediaItem") || !item["simpleMediaItem"].is_object() ||
            !item["simpleMediaItem"].contains("uploadToken") || !item["simpleMediaItem"]["uploadToken"].is_string())
            return googleError(res, 400, "INVALID_ARGUMENT", kInvalidArgument);
        const json& simple = item["simpleMediaItem"];
        if (simple.contains("fileName") && (!simple["fileName"].is_string() || simple["fileName"].get<std::string>().size() > 255))
            return googleError(res, 400, "INVALID_ARGUMENT", kInvalidArgument);
    }
    // Points into albumList, so that the count raised below is the stored one. Nothing is added to
    // the list while the lock is held.
    FakeAlbum* album = nullptr;
    std::optional<std::string> albumId;
    if (body.contains("albumId")) {
        if (!body["albumId"].is_string()) return googleError(res, 400, "INVALID_ARGUMENT", kInvalidArgument);
        albumId = body["albumId"].get<std::string>();
        for (auto& a : albumList)
            if (a.id == *albumId) album = &a;
        // An unknown album fails the whole batch, and so does an album the app did not create.
        if (!album) return googleError(res, 400, "INVALID_ARGUMENT", kInvalidArgument);
        if (!album->appCreated)
            return googleError(res, 400, "INVALID_ARGUMENT", "No permission to add media items to this album.");
    }

    json results = json::array();
    bool allCreated = true;
    for (const auto& item : items) {
        const json& simple = item["simpleMediaItem"];
        std::string uploadToken = simple["uploadToken"].get<std::string>();
        json result = {{"uploadToken", uploadToken}};
        auto info = uploadTokens.find(uploadToken);
        auto refusal = refusals.find(uploadToken);
        std::string fileName = simple.contains("fileName") ? simple["fileName"].get<std::string>() : "";
        // The order of these cases decides which answer wins: a set refusal first, then an unknown
        // token, a full album, an answer without id, and last the real creation.
        if (refusal != refusals.end()) {
            result["status"] = {{"code", refusal->second.code}, {"message", refusal->second.message}};
        } else if (info == uploadTokens.end()) {
            result["status"] = {{"code", 3}, {"message", kItemFailed}};
        } else if (album && album->mediaItemsCount >= kAlbumLimit) {
            // Checked anew per item. With 19999 items in the album and two in the batch, the first
            // is created and brings the count to 20000, and the second gets this message.
            result["status"] = {{"code", 3}, {"message", albumFullMessage}};
        } else if (withoutId.count(uploadToken)) {
            // Claims success but gives no id. Nothing is recorded in created, and the album's
            // count stays as it is.
            result["status"] = {{"message", "Success"}};
            result["mediaItem"] = {{"description", ""}, {"mimeType", info->second.mediaType}};
        } else {
            // The name in the batch request wins; the one sent with the upload is used only when
            // that is missing or empty.
            if (fileName.empty()) fileName = info->second.fileName;
            CreatedMediaItem made{next("AFakeMediaItem-"), uploadToken, fileName, albumId};
            created.push_back(made);
            if (album) ++album->mediaItemsCount;
            result["status"] = {{"message", "Success"}};
            result["mediaItem"] = {{"id", made.id},
                                   {"description", ""},
                                   {"productUrl", "https://photos.google.com/lr/photo/" + made.id},
                                   {"mimeType", info->second.mediaType},
                                   {"mediaMetadata", {{"creationTime", "2024-05-01T10:00:00Z"}}},
                                   {"filename", fileName}};
            results.push_back(std::move(result));
            continue;
        }
        // Reached by every outcome except a real creation, which has left through continue.
        allCreated = false;
        results.push_back(std::move(result));
    }
    // Applied after the items were created, so a tweak changes just the answer and not the state.
    // A batch refused with 400 returns earlier and leaves the tweak for the next one.
    if (!tweaks.empty()) {
        BatchAnswerTweak tweak = tweaks.front();
        tweaks.pop_front();
        if (tweak.reverse) std::reverse(results.begin(), results.end());
        // Drops after reversing: results A, B, C with both reverse and dropLast 1 are answered as
        // C, B.
        for (int i = 0; i < tweak.dropLast && !results.empty(); ++i) results.erase(results.end() - 1);
        if (tweak.withoutUploadToken)
            for (auto& result : results) result.erase("uploadToken");
    }
    // 207 says that the results have to be read one by one. A single failed item is enough for it,
    // and so is a batch in which nothing was created.
    res.status = allCreated ? 200 : 207;
    res.set_content(json{{"newMediaItemResults", results}}.dump(2), kJson);
}

// ---------------------------------------------------------------------------------------------

FakeGoogleServer::FakeGoogleServer() : FakeGoogleServer(Options{}) {}

// When the constructor returns, both sockets are listening and the port is known, so a client can
// connect at once.
FakeGoogleServer::FakeGoogleServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->start();
}

// Blocks until the server's threads have ended; a held request is released by it.
FakeGoogleServer::~FakeGoogleServer() { impl_->stop(); }

std::string FakeGoogleServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
// Written once in start(), before the server can be used, so it needs no lock.
int FakeGoogleServer::port() const { return impl_->port; }
const FakeGoogleServer::Options& FakeGoogleServer::options() const { return impl_->options; }

// A shortcut past the browser and the code exchange. It respects withheld scopes as the
// authorization page does, and it always includes a refresh token.
GrantedTokens FakeGoogleServer::grantTokens() {
    std::lock_guard lock(impl_->mutex);
    std::set<std::string> scopes;
    for (const auto& scope : kClientScopes)
        if (!impl_->withheld.count(scope)) scopes.insert(scope);
    auto [access, refresh] = impl_->grantLocked(scopes, true);
    return {access, refresh};
}

void FakeGoogleServer::withholdScope(const std::string& scope) {
    std::lock_guard lock(impl_->mutex);
    // Applies to sign-ins from now on. Grants already made keep their scopes.
    impl_->withheld.insert(scope);
}

void FakeGoogleServer::denyNextAuthorization() {
    std::lock_guard lock(impl_->mutex);
    impl_->denyNext = true;
}

void FakeGoogleServer::expireAccessTokens() {
    std::lock_guard lock(impl_->mutex);
    // Only the tokens issued so far. Refresh tokens keep working, so the client can recover with
    // one refresh, and the new access token is valid.
    for (auto& [token, state] : impl_->accessTokens) state.expired = true;
}

void FakeGoogleServer::revokeRefreshToken(const std::string& refreshToken) {
    std::lock_guard lock(impl_->mutex);
    // Removes just this token: the grant is untouched, and its access tokens go on working until
    // they expire. It does not show up in revokedTokens(), which lists what the revoke endpoint
    // received.
    impl_->refreshTokens.erase(refreshToken);
}

bool FakeGoogleServer::isAccessTokenValid(const std::string& accessToken) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->accessTokens.find(accessToken);
    // The same three conditions as in authorizeLocked(), without looking at scopes.
    return it != impl_->accessTokens.end() && !it->second.expired && !impl_->grants[it->second.grant].revoked;
}

std::vector<std::string> FakeGoogleServer::revokedTokens() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->revoked;
}

// Puts an album straight into the state, including kinds the API cannot create here, such as a
// shared one or one the app did not make.
std::string FakeGoogleServer::addAlbum(const std::string& title, std::int64_t mediaItemsCount, bool shared,
                                       bool appCreated) {
    std::lock_guard lock(impl_->mutex);
    FakeAlbum album{impl_->next("AFakeAlbum-"), title, mediaItemsCount, shared, appCreated};
    impl_->albumList.push_back(album);
    return album.id;
}

void FakeGoogleServer::setAlbumItemCount(const std::string& albumId, std::int64_t count) {
    std::lock_guard lock(impl_->mutex);
    // Changes nothing when no album has this id. Setting 20000 makes the next item for the album
    // fail as full.
    for (auto& album : impl_->albumList)
        if (album.id == albumId) album.mediaItemsCount = count;
}

std::optional<FakeAlbum> FakeGoogleServer::album(const std::string& albumId) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& album : impl_->albumList)
        if (album.id == albumId) return album;
    return std::nullopt;
}

std::vector<FakeAlbum> FakeGoogleServer::albums() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->albumList;
}

// Gives a token that batchCreate() accepts without an upload request, so uploads() does not list
// it.
std::string FakeGoogleServer::issueUploadToken() {
    std::lock_guard lock(impl_->mutex);
    std::string token = impl_->next("CAIS-fake-upload-token-");
    impl_->uploadTokens[token] = UploadInfo{"image/jpeg", ""};
    return token;
}

void FakeGoogleServer::setAlbumFullMessage(std::string message) {
    std::lock_guard lock(impl_->mutex);
    impl_->albumFullMessage = std::move(message);
}

void FakeGoogleServer::tweakNextBatchAnswer(BatchAnswerTweak tweak) {
    std::lock_guard lock(impl_->mutex);
    // Queued, so several calls shape several successive batch answers.
    impl_->tweaks.push_back(tweak);
}

void FakeGoogleServer::refuseUploadToken(const std::string& uploadToken, int code, std::string message) {
    std::lock_guard lock(impl_->mutex);
    // Stays in force for all later batches with this token; a second call replaces the code and
    // the message.
    impl_->refusals[uploadToken] = ItemStatus{code, std::move(message)};
}

void FakeGoogleServer::answerWithoutMediaItemId(const std::string& uploadToken) {
    std::lock_guard lock(impl_->mutex);
    impl_->withoutId.insert(uploadToken);
}

void FakeGoogleServer::answerNext(const std::string& path, int status, std::string body, int count,
                                  std::string contentType) {
    std::lock_guard lock(impl_->mutex);
    // Adds count separate answers behind those already queued. A count of 0 adds none.
    for (int i = 0; i < count; ++i) impl_->canned[path].push_back(Canned{status, body, contentType});
}

void FakeGoogleServer::delayNext(const std::string& path, std::chrono::milliseconds delay, int count) {
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < count; ++i) impl_->delays[path].push_back(delay);
}

void FakeGoogleServer::dropNext(const std::string& path, int count) {
    std::lock_guard lock(impl_->mutex);
    // Adds up over calls: 1 and then 2 drop the next three requests.
    impl_->drops[path] += count;
}

void FakeGoogleServer::holdRequests(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    // Affects requests that arrive from now on; one that has passed the check already goes
    // through. The hold lasts until releaseRequests() or the end of the server.
    impl_->held.insert(path);
}

void FakeGoogleServer::releaseRequests(const std::string& path) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->held.erase(path);
    }
    // Wakes all waiting handlers, and each checks its own path again, so requests held on other
    // paths go back to waiting.
    impl_->changed.notify_all();
}

std::vector<ReceivedRequest> FakeGoogleServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // A copy, in the order in which the bodies were received in full. A held or dropped request is
    // in it as well.
    return impl_->records;
}

std::vector<ReceivedRequest> FakeGoogleServer::requests(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<ReceivedRequest> out;
    for (const auto& request : impl_->records)
        if (request.path == path) out.push_back(request);
    return out;
}

std::size_t FakeGoogleServer::requestCount(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->records.begin(), impl_->records.end(),
                                                  [&](const ReceivedRequest& r) { return r.path == path; }));
}

bool FakeGoogleServer::waitForRequests(const std::string& path, std::size_t count,
                                       std::chrono::milliseconds timeout) const {
    // Counts all requests for the path since the server started, not those since the call, so
    // earlier ones have to be included in count. Returns false when the time runs out first.
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(impl_->records.begin(), impl_->records.end(),
                                                      [&](const ReceivedRequest& r) { return r.path == path; })) >= count;
    });
}

int FakeGoogleServer::inFlight(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->inFlight.find(path);
    // A path never requested gives 0, and looking it up with find() adds no entry.
    return it == impl_->inFlight.end() ? 0 : it->second;
}

int FakeGoogleServer::peakConcurrency(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->peak.find(path);
    return it == impl_->peak.end() ? 0 : it->second;
}

std::vector<ReceivedUpload> FakeGoogleServer::uploads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->uploadList;
}

std::vector<CreatedMediaItem> FakeGoogleServer::createdMediaItems() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->created;
}

void FakeGoogleServer::keepBodiesUpTo(std::int64_t bytes) {
    std::lock_guard lock(impl_->mutex);
    // Holds for requests that start after the call; bodies already recorded stay as they are.
    impl_->keepLimit = bytes;
}

} // namespace tarnwell::test
