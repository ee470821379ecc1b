/*
 * Checks a GoogleOAuthManager from stored tokens through refresh, browser sign-in and sign-out,
 * with a fake Google server, an in-memory credential store and a clock that moves when told to.
 * Each Account bundles one set of stores with a manager wired to them; several accounts may use
 * the same server, so request counts are taken relative to the account. Tests put tokens in the
 * store or run signIn(), script or hold the server's answers, and then look at the returned token
 * or error, the stores, the requests and the lines written. Tests with several callers hold the
 * token request until the others have joined it.
 */
#include "google/AuthCode.h"
#include "google/ExpiryText.h"
#include "google/FormEncoding.h"
#include "google/GoogleOAuthManager.h"
#include "google/OAuthError.h"
#include "google/Pkce.h"
#include "google/SignInSessionError.h"
#include "google/UrlQuery.h"
#include "platform/HttpClient.h"
#include "platform/UserDefaults.h"
#include "support/FakeGoogleServer.h"
#include "support/ManualClock.h"
#include "support/MemoryCredentialStore.h"
#include "support/ScriptedBrowser.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <future>
#include <thread>

namespace tarnwell {
namespace {

using test::FakeGoogleServer;
using test::ScriptedBrowser;
using Outcome = ScriptedBrowser::Outcome;

const std::string accessKey(GoogleOAuthManager::accessTokenKey);
const std::string refreshKey(GoogleOAuthManager::refreshTokenKey);
const std::string expiryKey(GoogleOAuthManager::expiryKey);
const std::string emailKey(GoogleOAuthManager::emailKey);
// Clear-text copies of the credentials stand in the settings file under this prefix followed by
// the credential's key.
const std::string fallback(GoogleOAuthManager::fallbackPrefix);

// Every logger and standard-output line the manager wrote, in order.
class Lines {
public:
    // The prefix, "log: " or "out: ", keeps the two channels apart in one list. The returned
    // function holds a pointer to this object, which must therefore outlive the manager that
    // writes through it.
    std::function<void(const std::string&)> sink(const char* where) {
        return [this, where](const std::string& line) {
            std::lock_guard lock(mutex_);
            all_.push_back(std::string(where) + line);
        };
    }
    // Returns a copy made under the lock, so callers can walk through it while other threads go on
    // writing.
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return all_;
    }
    // Matches a whole line including its channel prefix; part of a line is not enough.
    bool has(const std::string& line) const {
        for (const auto& l : all())
            if (l == line) return true;
        return false;
    }
    bool anyContains(const std::string& text) const {
        for (const auto& l : all())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> all_;
};

// The error a call ends with: the OAuthError case name, "SignInSessionError", "HttpError", or
// "" when it returned.
std::string errorOf(const std::function<void()>& call) {
    // Exceptions of other types pass through. Within std::async they come out of the future's
    // get() and fail the test there.
    try {
        call();
        return "";
    } catch (const OAuthError& e) {
        return std::string(toRawText(e.kind()));
    } catch (const SignInSessionError&) {
        return "SignInSessionError";
    } catch (const HttpError&) {
        return "HttpError";
    }
}

// One account on a fake Google server: the stores and a manager wired to them. A test keeps one
// server for all its accounts and makes at least one request to it: a server stopped before its
// loop has ever served a request may not stop.
struct Account {
    // Remembers how many requests the server has already had, so the earlier ones are not counted
    // for this account. The counter gives each account its own settings file, since accounts of
    // one test share the home directory.
    Account(test::TempHome& home, FakeGoogleServer& fakeServer)
        : server(fakeServer),
          firstRequest(fakeServer.requests().size()),
          defaults(home.path() / ("defaults-" + std::to_string(++instances) + ".json")) {
        // Made in the constructor body, when all the members it is wired to exist.
        manager = makeManager();
    }
    // A browser visit may still be about to hand its callback to the manager, so the visits must
    // end before the members are destroyed.
    ~Account() { browser.waitForVisits(); }

    // The client function and the two sinks point back into this account, so a manager made here
    // must not outlive it.
    std::unique_ptr<GoogleOAuthManager> makeManager() {
        return std::make_unique<GoogleOAuthManager>(GoogleOAuthManager::Collaborators{
            .http = HttpClient::shared(),
            .credentials = credentials,
            .defaults = defaults,
            .clock = clock,
            .mainThread = mainThread,
            .browser = browser,
            .endpoints = server.endpoints(),
            .client = [this] { return OAuthClient{server.options().clientId, server.options().clientSecret}; },
            .log = lines.sink("log: "),
            .print = lines.sink("out: "),
        });
    }

    // The server's requests of `path` made since this account was set up.
    std::vector<test::ReceivedRequest> requests(const std::string& path) const {
        // One snapshot is taken and read from firstRequest on, so requests that arrive during the
        // loop do not disturb it.
        const auto all = server.requests();
        std::vector<test::ReceivedRequest> mine;
        for (std::size_t i = firstRequest; i < all.size(); ++i) {
            if (all[i].path == path) mine.push_back(all[i]);
        }
        return mine;
    }
    std::size_t requestCount(const std::string& path) const { return requests(path).size(); }
    // The server counts from its own start, so the earlier requests for this path are added. With
    // two earlier "/token" requests, waiting for 1 here means waiting for the server's third.
    bool waitForRequests(const std::string& path, std::size_t count) const {
        const auto all = server.requests();
        std::size_t before = 0;
        for (std::size_t i = 0; i < firstRequest; ++i) before += all[i].path == path ? 1 : 0;
        return server.waitForRequests(path, before + count);
    }

    // Seconds since the epoch, the unit of the stored expiry. The fixed expiry texts in the tests
    // rest on the clock starting at 1,800,000,000.
    double now() const { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }

    // Writes straight to the credential store, past the manager. A nullopt leaves the item absent,
    // which is not the same as storing an empty text.
    void store(const std::optional<std::string>& access, const std::optional<std::string>& expiry,
               const std::optional<std::string>& refresh) {
        if (access) credentials.write(accessKey, *access);
        if (expiry) credentials.write(expiryKey, *expiry);
        if (refresh) credentials.write(refreshKey, *refresh);
    }
    // Looks the key up in the raw items, so an absent item (nullopt) and an empty one ("") stay
    // distinct.
    std::optional<std::string> stored(const std::string& key) const {
        auto items = credentials.items();
        auto it = items.find(key);
        if (it == items.end()) return std::nullopt;
        return it->second;
    }

    // Counts across all tests of the process, so no two accounts get the same file name.
    static inline int instances = 0;
    FakeGoogleServer& server;
    const std::size_t firstRequest;
    test::MemoryCredentialStore credentials;
    UserDefaults defaults;
    test::ManualClock clock;
    test::TestMainThread mainThread;
    Lines lines;
    // The callback uses manager, which is declared below and still null at this point. That works
    // because it is called on a visit, and visits start with a signIn() on the finished manager.
    ScriptedBrowser browser{HttpClient::shared(), [this](const std::string& url) { manager->handleCallbackURL(url); }};
    // Declared last and thus destroyed first, while the stores, clock and browser it was given are
    // still alive.
    std::unique_ptr<GoogleOAuthManager> manager;
};

class GoogleOAuthManagerTest : public ::testing::Test {
protected:
    test::TempHome home;
};

// --- Tokens ---

TEST_F(GoogleOAuthManagerTest, AccessTokenIsRefreshedOnlyWhenItHasAMinuteOrLessLeft) {
    FakeGoogleServer server;
    // The three ways a call can end: the stored token without a request, a new token after one
    // request, or the error for having no usable credentials.
    enum class Expect { stored, refreshed, notSignedIn };
    struct Case {
        const char* name;
        bool access;
        // A function, because the text depends on the clock of the account, which is created later
        // inside the loop.
        std::function<std::optional<std::string>(double now)> expiry;
        bool refresh;
        Expect expect;
    };
    // expiryText() writes the offset as the manager would store it, while text() puts in raw
    // strings the manager has to parse or reject.
    auto at = [](double offset) { return [offset](double now) { return std::optional(expiryText(now + offset)); }; };
    auto text = [](const char* t) { return [t](double) { return std::optional<std::string>(t); }; };
    auto none = [](double) { return std::optional<std::string>(); };
    // More than 60 s must be left: 61 keeps the token, 60 refreshes it. An expiry that cannot be
    // read counts as expired, and blanks around a number make it unreadable. "1.9e9" does parse,
    // to 1,900,000,000, which lies after the clock's 1,800,000,000. Without a refresh token the
    // stored access token is returned even when expired.
    const Case cases[] = {
        {"61 s left", true, at(61), true, Expect::stored},
        {"exactly 60 s left", true, at(60), true, Expect::refreshed},
        {"expired", true, at(-10), true, Expect::refreshed},
        {"no expiry", true, none, true, Expect::refreshed},
        {"letters", true, text("soon"), true, Expect::refreshed},
        {"blank-padded number", true, [](double now) { return std::optional(" " + expiryText(now + 3600) + " "); },
         true, Expect::refreshed},
        {"exponent form, far ahead", true, text("1.9e9"), true, Expect::stored},
        {"expired, no refresh token", true, at(-10), false, Expect::stored},
        {"letters, no refresh token", true, text("soon"), false, Expect::stored},
        {"refresh token only", false, none, true, Expect::refreshed},
        {"nothing stored", false, none, false, Expect::notSignedIn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Account account(home, server);
        // Granted by the server for each case, so that a refresh with this token succeeds.
        const auto granted = account.server.grantTokens();
        // The server never issued "stored-access", so the token that comes back shows which way it
        // came.
        account.store(c.access ? std::optional<std::string>("stored-access") : std::nullopt, c.expiry(account.now()),
                      c.refresh ? std::optional(granted.refreshToken) : std::nullopt);

        std::string token;
        const std::string error = errorOf([&] { token = account.manager->validAccessToken(); });

        switch (c.expect) {
        case Expect::stored:
            EXPECT_EQ(error, "");
            EXPECT_EQ(token, "stored-access");
            EXPECT_EQ(account.requestCount("/token"), 0u);
            break;
        case Expect::refreshed:
            EXPECT_EQ(error, "");
            EXPECT_TRUE(account.server.isAccessTokenValid(token)) << token;
            EXPECT_EQ(account.requestCount("/token"), 1u);
            EXPECT_EQ(account.stored(accessKey), token);
            // The clock stands still during the call, so the expiry can be compared exactly: the
            // server's 3599 seconds added to the current time.
            EXPECT_EQ(account.stored(expiryKey), expiryText(account.now() + 3599));
            EXPECT_EQ(account.stored(refreshKey), granted.refreshToken);
            break;
        case Expect::notSignedIn:
            EXPECT_EQ(error, "notSignedIn");
            EXPECT_FALSE(account.manager->isSignedIn());
            break;
        }
    }
}

// Each case starts from old-a, 100.0 and old-r. The expiry 100.0 lies far before the clock's
// 1,800,000,000, so the call has to refresh and meets the scripted answer.
TEST_F(GoogleOAuthManagerTest, RefreshAnswersChangeOnlyWhatTheyCarry) {
    FakeGoogleServer server;
    struct Case {
        const char* name;
        int status;  // 0: the connection is dropped
        std::string body;
        std::string expectError;
        // A value equal to the old one means the answer must leave that item alone; nullopt means
        // it must be gone.
        std::optional<std::string> access, expiry, refresh;  // stored afterwards
        std::string line;                                    // a line that must have been written
    };
    const std::string oldExpiry = "100.0";
    // expires_in counts when it is a number: 120 gives 1800000120.0 and 0.5 gives 1800000000.5,
    // while "3600" as text leaves the old expiry. A missing refresh token keeps the old one, an
    // empty one replaces it. An unusable or refused answer changes nothing, except invalid_grant,
    // which removes all three items.
    const Case cases[] = {
        {"no refresh token", 200, R"({"access_token":"new-a","expires_in":120})", "", "new-a", "1800000120.0", "old-r",
         "out: [OAuth] ℹ️ Yanıtta refresh token yer almadı (mevcut varsa korunuyor)."},
        {"fractional expiry", 200, R"({"access_token":"new-a","expires_in":0.5,"refresh_token":"new-r"})", "", "new-a",
         "1800000000.5", "new-r", "out: [OAuth] 🔑 Refresh token kaydedildi."},
        {"no expires_in", 200, R"({"access_token":"new-a","refresh_token":"new-r"})", "", "new-a", oldExpiry, "new-r", ""},
        {"expires_in as text", 200, R"({"access_token":"new-a","expires_in":"3600"})", "", "new-a", oldExpiry, "old-r", ""},
        {"empty refresh token", 200, R"({"access_token":"new-a","refresh_token":""})", "", "new-a", oldExpiry, "", ""},
        {"not JSON", 200, "not json", "invalidResponse", "old-a", oldExpiry, "old-r",
         "out: [OAuth] ❌ Geçersiz token yanıtı: not json"},
        {"access token not a text", 200, R"({"access_token":5,"refresh_token":"leak-me"})", "invalidResponse", "old-a",
         oldExpiry, "old-r", R"(out: [OAuth] ❌ Geçersiz token yanıtı: {"access_token":"***","refresh_token":"***"})"},
        {"refused", 400, R"({"error":"invalid_request"})", "refreshFailed", "old-a", oldExpiry, "old-r",
         R"(log: [OAuth] ❌ Token yenileme başarısız: {"error":"invalid_request"})"},
        // The grant is dead: its tokens go as at a sign-out.
        {"grant revoked", 400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
         "notSignedIn", std::nullopt, std::nullopt, std::nullopt,
         "log: [OAuth] ⚠️ Google izni geçersiz (invalid_grant): kayıtlı token'lar silindi, yeniden giriş yapılmalı."},
        {"refused, body not UTF-8", 503, "\xff\xfe", "refreshFailed", "old-a", oldExpiry, "old-r",
         "log: [OAuth] ❌ Token yenileme başarısız: Bilinmeyen yanıt"},
        {"no answer", 0, "", "HttpError", "old-a", oldExpiry, "old-r", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Account account(home, server);
        account.store("old-a", oldExpiry, "old-r");
        // Set before the call, since it applies to the next "/token" request.
        if (c.status == 0) account.server.dropNext("/token");
        else account.server.answerNext("/token", c.status, c.body);

        std::string token;
        EXPECT_EQ(errorOf([&] { token = account.manager->validAccessToken(); }), c.expectError);
        if (c.expectError.empty()) {
            EXPECT_EQ(token, "new-a");
        }
        EXPECT_EQ(account.stored(accessKey), c.access);
        EXPECT_EQ(account.stored(expiryKey), c.expiry);
        EXPECT_EQ(account.stored(refreshKey), c.refresh);
        if (!c.line.empty()) {
            EXPECT_TRUE(account.lines.has(c.line)) << c.line << "\n" << testing::PrintToString(account.lines.all());
        }
        // Without an answer the error goes to the caller and nothing at all is written.
        if (c.status == 0) {
            EXPECT_TRUE(account.lines.all().empty());
        }
    }
}

TEST_F(GoogleOAuthManagerTest, ConcurrentCallersShareOneRefresh) {
    FakeGoogleServer server;
    // The shared result can be a token or an error, and both must reach all three callers.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "granted");
        Account account(home, server);
        const auto granted = account.server.grantTokens();
        account.store("expired-a", expiryText(account.now() - 1), granted.refreshToken);
        // invalid_request and not invalid_grant, because the latter would delete the tokens that
        // are checked below.
        if (refused) account.server.answerNext("/token", 400, R"({"error":"invalid_request"})");
        // Without the hold the first refresh could finish before the others ask. They would then
        // find a fresh token, and the test would prove nothing about sharing.
        account.server.holdRequests("/token");

        // Lets the three threads call at nearly the same moment. It is declared before the
        // futures, whose destructors wait for their threads, so it outlives its users.
        std::barrier start(3);
        std::vector<std::future<std::pair<std::string, std::string>>> calls;
        for (int i = 0; i < 3; ++i) {
            // launch::async is required: a deferred call would not start until get(), and the
            // barrier would wait for callers that never come.
            calls.push_back(std::async(std::launch::async, [&] {
                start.arrive_and_wait();
                std::string token;
                std::string error = errorOf([&] { token = account.manager->validAccessToken(); });
                return std::pair(token, error);
            }));
        }
        ASSERT_TRUE(account.waitForRequests("/token", 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other two join the waiting refresh
        account.server.releaseRequests("/token");

        // All calls are collected before the requests are counted, because a caller still running
        // could add one.
        std::vector<std::pair<std::string, std::string>> results;
        for (auto& call : calls) results.push_back(call.get());
        EXPECT_EQ(account.requestCount("/token"), 1u);
        for (const auto& [token, error] : results) {
            // Equal tokens show that one answer was handed to all; in the refused round they are
            // all empty.
            EXPECT_EQ(token, results[0].first);
            EXPECT_EQ(error, refused ? "refreshFailed" : "");
        }
        if (refused) {
            EXPECT_EQ(account.stored(accessKey), "expired-a");
            EXPECT_EQ(account.stored(refreshKey), granted.refreshToken);
        } else {
            EXPECT_TRUE(account.server.isAccessTokenValid(results[0].first));
            // The new token is good for an hour: the next caller gets it without a request.
            EXPECT_EQ(account.manager->validAccessToken(), results[0].first);
            EXPECT_EQ(account.requestCount("/token"), 1u);
        }
    }
}

TEST_F(GoogleOAuthManagerTest, RevokedGrantSignsTheAccountOutForEveryCaller) {
    FakeGoogleServer server;
    Account account(home, server);
    const auto granted = account.server.grantTokens();
    account.store("expired-a", expiryText(account.now() - 1), granted.refreshToken);
    account.credentials.write(emailKey, "old@example.com");
    // A clear-text copy differing from the stored address, to show that the settings are cleared
    // along with the credential store.
    account.defaults.setValue(fallback + emailKey, "copy@example.com");
    // Done at the server and not through the manager, which learns of it from the answer to its
    // next refresh.
    account.server.revokeRefreshToken(granted.refreshToken);
    account.server.holdRequests("/token");

    std::barrier start(3);
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 3; ++i) {
        calls.push_back(std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            return errorOf([&] { account.manager->validAccessToken(); });
        }));
    }
    ASSERT_TRUE(account.waitForRequests("/token", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other two join the waiting refresh
    account.server.releaseRequests("/token");
    for (auto& call : calls) EXPECT_EQ(call.get(), "notSignedIn");

    EXPECT_EQ(account.requestCount("/token"), 1u);
    // The grant is already dead at the server, so the manager clears its own side without asking
    // for a revocation.
    EXPECT_EQ(account.requestCount("/revoke"), 0u);
    EXPECT_TRUE(account.credentials.items().empty());
    EXPECT_EQ(account.defaults.string(fallback + emailKey), std::nullopt);
    EXPECT_FALSE(account.manager->isSignedIn());
    EXPECT_EQ(account.manager->userEmail(), std::nullopt);
    // Later callers fail at once, without asking Google again; a new sign-in works as ever.
    EXPECT_EQ(errorOf([&] { account.manager->validAccessToken(); }), "notSignedIn");
    EXPECT_EQ(account.requestCount("/token"), 1u);
    account.manager->signIn();
    EXPECT_TRUE(account.manager->isSignedIn());
    EXPECT_TRUE(account.server.isAccessTokenValid(account.manager->validAccessToken()));
}

TEST_F(GoogleOAuthManagerTest, RefreshEndingAfterSignOutStoresNothing) {
    FakeGoogleServer server;
    Account account(home, server);
    const auto granted = account.server.grantTokens();
    // The access token is expired, which forces the refresh, but it was really granted by the
    // server, so the sign-out has a real token to revoke.
    account.store(granted.accessToken, expiryText(account.now() - 1), granted.refreshToken);
    // Google would refuse the refresh of a revoked grant; an answer already on its way is not.
    account.server.answerNext("/token", 200, R"({"access_token":"late-a","refresh_token":"late-r","expires_in":3599})");
    account.server.holdRequests("/token");

    // This call stays blocked in the held refresh while the test signs out on its own thread.
    auto refreshing = std::async(std::launch::async, [&] { return errorOf([&] { account.manager->validAccessToken(); }); });
    // The refresh must be under way before signOut(), otherwise the call would simply find no
    // credentials.
    ASSERT_TRUE(account.waitForRequests("/token", 1));
    account.manager->signOut();
    // A caller after the sign-out does not wait for the refresh that is still running.
    EXPECT_EQ(errorOf([&] { account.manager->validAccessToken(); }), "notSignedIn");
    account.server.releaseRequests("/token");

    // The answer was a 200 with good tokens, yet the caller gets notSignedIn and neither late-a
    // nor late-r is stored. Storing them would sign the account in again behind the user's back.
    EXPECT_EQ(refreshing.get(), "notSignedIn");
    EXPECT_TRUE(account.credentials.items().empty());
    EXPECT_FALSE(account.manager->isSignedIn());
    EXPECT_EQ(errorOf([&] { account.manager->validAccessToken(); }), "notSignedIn");
}

TEST_F(GoogleOAuthManagerTest, OldClearTextCopyMovesIntoCredentialStore) {
    FakeGoogleServer server;
    // The second round makes the store reject every write, so the values have no lasting place and
    // must be served from memory for the rest of the run.
    for (const bool storeRefuses : {false, true}) {
        SCOPED_TRACE(storeRefuses ? "credential store refuses" : "credential store accepts");
        Account account(home, server);
        account.credentials.refuseWrites(storeRefuses);
        account.defaults.setValue(fallback + refreshKey, "legacy-r");
        account.defaults.setValue(fallback + emailKey, "old@example.com");

        // The first read through the manager is what moves the copies; nothing calls for the move
        // separately.
        EXPECT_TRUE(account.manager->isSignedIn());
        EXPECT_EQ(account.manager->userEmail(), "old@example.com");
        // The copies are gone from the settings file at once, whether or not the store took them.
        EXPECT_FALSE(UserDefaults(account.defaults.file()).value(fallback + refreshKey));
        // A new UserDefaults is opened on the same file, so the check covers what is on disk and
        // not merely the values held in memory.
        EXPECT_FALSE(UserDefaults(account.defaults.file()).value(fallback + emailKey));
        // A refused value is not in the credential store, although isSignedIn() and userEmail()
        // above already answered from it.
        EXPECT_EQ(account.stored(refreshKey), storeRefuses ? std::nullopt : std::optional<std::string>("legacy-r"));
        // Compared with storeRefuses, so the warning must be present when the write fails and
        // absent when it succeeds.
        EXPECT_EQ(account.lines.has("log: [Keychain] ⚠️ SecItemAdd hatası: -1 (anahtar: " + refreshKey +
                                    ") — Fallback kullanılacak"),
                  storeRefuses);
        // Read again in the same run, the value still comes from memory.
        EXPECT_EQ(account.manager->userEmail(), "old@example.com");
    }
}

TEST_F(GoogleOAuthManagerTest, RefusedCredentialWriteKeepsTheNewTokenInMemoryOnly) {
    FakeGoogleServer server;
    Account account(home, server);
    const auto granted = account.server.grantTokens();
    account.store("old-a", "100.0", granted.refreshToken);
    // Switched on after store(), whose own writes would be refused too.
    account.credentials.refuseWrites(true);

    const std::string token = account.manager->validAccessToken();

    EXPECT_NE(token, "old-a");
    EXPECT_FALSE(account.stored(accessKey));  // the old item was removed before the refused write
    // The same token comes back without a second request, although the credential store no longer
    // holds one.
    EXPECT_EQ(account.manager->validAccessToken(), token);
    EXPECT_EQ(account.requestCount("/token"), 1u);
}

TEST_F(GoogleOAuthManagerTest, FormValuesArePercentEncoded) {
    struct Case {
        std::string text, encoded;
    };
    // A space becomes %20, not a plus sign. Letters, digits and combining marks of other scripts
    // stay as they are, while a symbol such as the euro sign is written byte by byte. The literal
    // "a\xff" "b" is split because the hex escape would otherwise swallow the b.
    const Case cases[] = {
        {" +&=/#%?", "%20%2B%26%3D%2F%23%25%3F"},
        {"-._~azAZ09", "-._~azAZ09"},
        {"çağ\u0301ü٣", "çağ\u0301ü٣"},  // letters, a combining mark and an Arabic-Indic digit of other scripts
        {"€", "%E2%82%AC"},
        {"a\xff" "b", "a%FFb"},
    };
    for (const auto& c : cases) EXPECT_EQ(percentEncode(c.text), c.encoded) << c.text;
    // Names are encoded as well as values; the = and & that join the pairs are not.
    EXPECT_EQ(formEncode({{"a b", "1&2"}, {"c", "x=y"}}), "a%20b=1%262&c=x%3Dy");
}

// --- Sign-in ---

TEST_F(GoogleOAuthManagerTest, SignInSendsTheAuthorizationURLAndStoresTheGrant) {
    FakeGoogleServer server;
    Account account(home, server);
    // Returns when the browser visit, the code exchange and the e-mail request are done, so the
    // checks below need no waiting.
    account.manager->signIn();

    ASSERT_EQ(account.requestCount("/o/oauth2/v2/auth"), 1u);
    const auto auth = account.requests("/o/oauth2/v2/auth")[0];
    // The scheme is the client id with its dotted parts reversed:
    // "1234567890-fake.apps.googleusercontent.com" becomes
    // "com.googleusercontent.apps.1234567890-fake".
    const std::string redirect = "com.googleusercontent.apps.1234567890-fake:/oauth2redirect";
    const std::string api = "https://www.googleapis.com/auth/";
    // The challenge and the state differ on each sign-in, so they are taken from the request and
    // set into the expected query. Their form is checked separately below.
    const std::string challenge = *auth.queryItem("code_challenge");
    const std::string state = *auth.queryItem("state");
    // The order of the parameters is part of the check. The colons and slashes of the addresses
    // stay unencoded here, unlike in percentEncode(), and the blanks between scopes become %20.
    EXPECT_EQ(auth.query, "client_id=1234567890-fake.apps.googleusercontent.com&redirect_uri=" + redirect +
                              "&response_type=code&scope=" + api + "photoslibrary.appendonly%20" + api +
                              "photoslibrary.readonly.appcreateddata%20" + api +
                              "userinfo.email&code_challenge=" + challenge +
                              "&code_challenge_method=S256&state=" + state + "&access_type=offline&prompt=consent");
    auto drawnFromAlphabet = [](const std::string& text) {
        return text.find_first_not_of(pkceAlphabet) == std::string::npos;
    };
    EXPECT_EQ(state.size(), 16u);
    EXPECT_TRUE(drawnFromAlphabet(state));
    // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits per base64url character and without
    // padding that makes 43 characters.
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);

    const auto exchange = account.requests("/token").at(0).form();
    const std::string verifier = exchange.at("code_verifier");
    EXPECT_EQ(verifier.size(), 64u);
    EXPECT_TRUE(drawnFromAlphabet(verifier));
    // Hashing the verifier again must give the challenge sent earlier. This is how a server ties
    // the code exchange to the sign-in that started it.
    EXPECT_EQ(pkceChallenge(verifier), challenge);
    EXPECT_EQ(exchange.at("grant_type"), "authorization_code");
    EXPECT_EQ(exchange.at("redirect_uri"), redirect);
    // The client has no secret in this test, and the field is then left out instead of being sent
    // empty.
    EXPECT_EQ(exchange.count("client_secret"), 0u);
    // The exchanged code must be the one from the URL the browser handed back, after decoding.
    EXPECT_EQ(*findAuthCode(account.browser.deliveredURLs().at(0)), exchange.at("code"));
    EXPECT_TRUE(account.lines.has("log: [OAuth] 🚀 Token takas isteği gönderiliyor (redirect_uri: " + redirect +
                                  ", hasSecret: false)..."));

    const auto access = account.stored(accessKey);
    ASSERT_TRUE(access);
    EXPECT_TRUE(account.server.isAccessTokenValid(*access));
    EXPECT_TRUE(account.stored(refreshKey));
    // 1,800,000,000 from the clock plus the 3599 seconds the server grants.
    EXPECT_EQ(account.stored(expiryKey), "1800003599.0");
    EXPECT_EQ(account.stored(emailKey), "tarnwell.test@gmail.com");
    // The address is fetched with the new access token, so this request can come only after the
    // exchange.
    EXPECT_EQ(account.requests("/oauth2/v2/userinfo").at(0).header("Authorization"), "Bearer " + *access);
    EXPECT_TRUE(account.manager->isSignedIn());
    EXPECT_EQ(account.manager->userEmail(), "tarnwell.test@gmail.com");
    EXPECT_TRUE(account.lines.has("log: [OAuth] 🎉 Giriş başarıyla tamamlandı!"));
}

TEST_F(GoogleOAuthManagerTest, RejectedCallbacksStoreNothing) {
    FakeGoogleServer server;
    struct Case {
        const char* name;
        Outcome outcome;
        std::function<void(Account&)> arrange;
        std::string expectError;
        std::string line;
    };
    const std::string redirect = "com.googleusercontent.apps.1234567890-fake:/oauth2redirect";
    auto none = [](Account&) {};
    // Hands the waiting sign-in a callback built from the state it sent.
    auto deliver = [](std::string query) {
        // Waits for the browser to be asked to open a URL, because the state to send back is not
        // known before that.
        return [query](Account& account) {
            while (account.browser.openedURLs().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::string state;
            for (const auto& item : queryItems(account.browser.openedURLs()[0]))
                if (item.name == "state") state = item.value.value_or("");
            std::string url = query;
            // The search is case-sensitive, so it finds the placeholder STATE and not the
            // parameter name "state"; 5 is the placeholder's length. A template without it is
            // delivered unchanged.
            if (const auto at = url.find("STATE"); at != std::string::npos) url.replace(at, 5, state);
            // True means that a waiting sign-in took the callback, even though that sign-in then
            // fails.
            EXPECT_TRUE(account.manager->handleCallbackURL(url));
        };
    };
    // An empty first code counts as missing and the later one is not tried. A browser that does
    // not start has an error of its own, so it can be told from a refused consent.
    const Case cases[] = {
        {"no code", Outcome::noCode, none, "missingCode", "out: [OAuth] ❌ URL içinde code bulunamadı: " + redirect},
        {"error answer", Outcome::error, none, "missingCode", ""},
        {"consent refused at the server", Outcome::consent, [](Account& a) { a.server.denyNextAuthorization(); },
         "missingCode", ""},
        {"first code empty", Outcome::neverReturns, deliver(redirect + "?code=&code=later&state=STATE"), "missingCode",
         ""},
        {"browser does not start", Outcome::notStarted, none, "sessionStartFailed",
         "log: [OAuth] 🌐 ASWebAuthSession.start() çağrıldı (isMain: false): false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Account account(home, server);
        account.browser.setOutcome(c.outcome);
        // Most cases must be arranged before signIn() begins, or the browser might run ahead of
        // them. The delivered callback is the exception: it waits for an opened URL, so arranging
        // it first would block for good.
        if (c.outcome != Outcome::neverReturns) c.arrange(account);

        auto signingIn = std::async(std::launch::async, [&] { return errorOf([&] { account.manager->signIn(); }); });
        if (c.outcome == Outcome::neverReturns) c.arrange(account);

        EXPECT_EQ(signingIn.get(), c.expectError);
        // The sign-in ends before the exchange, so no code reaches the token endpoint.
        EXPECT_EQ(account.requestCount("/token"), 0u);
        EXPECT_TRUE(account.credentials.items().empty());
        EXPECT_FALSE(account.manager->isSignedIn());
        if (!c.line.empty()) {
            EXPECT_TRUE(account.lines.has(c.line)) << c.line;
        }
    }
}

TEST_F(GoogleOAuthManagerTest, AuthCodeIsFoundAsTheCallbackCarriesIt) {
    struct Case {
        std::string url;
        std::optional<std::string> code;
    };
    // An empty code ("") and no code at all (nullopt) are kept apart, and a bare "code" without an
    // equals sign is the latter. Names must match in full, so "codes" is skipped. In "4%2F0Ab" the
    // escape is decoded to a slash.
    const Case cases[] = {
        {"s:/cb?state=x&code=4%2F0Ab", "4/0Ab"},
        {"s:/cb?code=&code=later", ""},
        {"s:/cb?codes=1&code=2", "2"},
        {"s:/cb?code=ab%ZZ", "ab%ZZ"},      // does not decode: taken as written
        {"s:/cb#state=x&code=frag", "frag"},  // not in the query at all
        {"s:/cb?state=x&error=access_denied", std::nullopt},
        {"s:/cb?code", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(findAuthCode(c.url), c.code) << c.url;
}

TEST_F(GoogleOAuthManagerTest, RefusedCodeExchangeReportsStatusAndBody) {
    FakeGoogleServer server;
    Account account(home, server);
    const std::string body = R"({"error":"invalid_grant","error_description":"Bad Request"})";
    // The same invalid_grant that signs an account out during a refresh is an ordinary failed
    // exchange here, since no stored grant is involved.
    account.server.answerNext("/token", 400, body);

    // Caught by hand and not through errorOf(), because the text and the printed form are checked
    // as well as the kind.
    try {
        account.manager->signIn();
        FAIL() << "signIn() succeeded";
    } catch (const OAuthError& e) {
        EXPECT_EQ(e.kind(), OAuthError::Kind::tokenExchangeFailed);
        EXPECT_EQ(std::string(e.what()), "OAuth: Token takasi basarisiz -> HTTP 400: " + body);
        // The printed form quotes the message, so the quotation marks inside the body appear with
        // a backslash before them.
        EXPECT_EQ(e.printedForm(), "tokenExchangeFailed(\"HTTP 400: {\\\"error\\\":\\\"invalid_grant\\\",\\\"error_"
                                   "description\\\":\\\"Bad Request\\\"}\")");
    }
    EXPECT_TRUE(account.lines.has("log: [OAuth] ❌ Token takası başarısız! HTTP 400: " + body));
    EXPECT_TRUE(account.credentials.items().empty());
}

TEST_F(GoogleOAuthManagerTest, NewerSignInOrStopEndsAWaitingSignIn) {
    FakeGoogleServer server;
    Account account(home, server);
    account.browser.setOutcome(Outcome::neverReturns);
    auto first = std::async(std::launch::async, [&] { return errorOf([&] { account.manager->signIn(); }); });
    while (account.browser.openedURLs().size() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    std::stop_source stop;
    auto second = std::async(std::launch::async, [&] { return errorOf([&] { account.manager->signIn(stop.get_token()); }); });
    // Read before the stop is requested, so the second sign-in alone can have ended the first.
    EXPECT_EQ(first.get(), "SignInSessionError");
    // Ends the second sign-in from outside; its browser never returns, so nothing else would wake
    // it.
    stop.request_stop();
    EXPECT_EQ(second.get(), "SignInSessionError");

    // A callback that comes now finds no sign-in; it is logged without what it carries.
    EXPECT_FALSE(account.manager->handleCallbackURL(
        "com.googleusercontent.apps.1234567890-fake:/oauth2redirect?state=s&code=4/late#x"));
    // The URL is cut before the question mark, which keeps the state, the code and the fragment
    // out of the log.
    EXPECT_TRUE(account.lines.has(
        "log: [OAuth] ⚠️ Bekleyen giriş yokken callback URL geldi: com.googleusercontent.apps.1234567890-fake:/oauth2redirect"));
}

// --- Sign-out ---

TEST_F(GoogleOAuthManagerTest, SignOutRevokesAndClearsAllThreePlaces) {
    FakeGoogleServer server;
    // The second round has no access token anywhere, so there is nothing to revoke; the local
    // clearing must happen all the same.
    for (const bool withAccessToken : {true, false}) {
        SCOPED_TRACE(withAccessToken ? "with access token" : "without access token");
        Account account(home, server);
        const auto granted = account.server.grantTokens();
        if (withAccessToken) {
            account.store(granted.accessToken, expiryText(account.now() + 3000), granted.refreshToken);
            account.credentials.write(emailKey, "a@example.com");
            // Reading the token once makes the manager hold it in memory, the third place that
            // sign-out has to clear besides the credential store and the settings.
            ASSERT_EQ(account.manager->validAccessToken(), granted.accessToken);  // now in memory too
        }
        for (const auto& key : {accessKey, refreshKey, expiryKey, emailKey}) {
            // The round without an access token leaves its settings copy out too, because such a
            // copy would be an access token after all.
            if (key != accessKey || withAccessToken) account.defaults.setValue(fallback + key, "copy-of-" + key);
        }

        account.manager->signOut();

        EXPECT_EQ(account.requestCount("/revoke"), withAccessToken ? 1u : 0u);
        if (withAccessToken) {
            // The token travels in a form body and is therefore percent-encoded; the next check
            // shows that the server decoded it to the same token.
            EXPECT_EQ(account.requests("/revoke")[0].body, "token=" + percentEncode(granted.accessToken));
            EXPECT_EQ(account.server.revokedTokens(), std::vector<std::string>{granted.accessToken});
        }
        EXPECT_TRUE(account.credentials.items().empty());
        // Opened anew from the file, so a value cleared in memory but still on disk would be
        // found.
        const UserDefaults onDisk(account.defaults.file());
        for (const auto& key : {accessKey, refreshKey, expiryKey, emailKey}) EXPECT_FALSE(onDisk.value(fallback + key));
        EXPECT_FALSE(account.manager->isSignedIn());
        EXPECT_FALSE(account.manager->userEmail());
        EXPECT_EQ(errorOf([&] { account.manager->validAccessToken(); }), "notSignedIn");
        EXPECT_TRUE(account.lines.has("out: [OAuth] 🚪 Oturum kapatıldı ve tüm token'lar temizlendi."));
    }
}

// --- What reaches the log ---

TEST_F(GoogleOAuthManagerTest, NoSecretReachesALogLineOrStandardOutput) {
    FakeGoogleServer::Options options;
    options.clientSecret = "client-secret-value";
    FakeGoogleServer server(options);
    Account account(home, server);

    account.manager->signIn();
    const std::string firstAccess = *account.stored(accessKey);
    const std::string refresh = *account.stored(refreshKey);
    // Two hours are more than the 3599 seconds a token lasts, so the next call has to refresh.
    account.clock.advance(std::chrono::hours(2));
    const std::string secondAccess = account.manager->validAccessToken();
    // A 200 answer that is not usable but carries a token, then a refused exchange echoing a code.
    account.clock.advance(std::chrono::hours(2));
    // A null access token makes the answer invalid although its status is 200. Its body is then
    // written out, and the refresh token in it must be masked.
    account.server.answerNext("/token", 200, R"({"access_token":null,"refresh_token":"echoed-refresh"})");
    EXPECT_EQ(errorOf([&] { account.manager->validAccessToken(); }), "invalidResponse");
    account.server.answerNext("/token", 400, R"({"error":"invalid_grant","code":"echoed-code"})");
    EXPECT_EQ(errorOf([&] { account.manager->signIn(); }), "tokenExchangeFailed");
    // No sign-in is waiting here, so this takes the path that logs a stray callback.
    account.manager->handleCallbackURL("com.googleusercontent.apps.1234567890-fake:/oauth2redirect?code=stray-code");
    account.manager->signOut();

    std::vector<std::string> secrets = {"client-secret-value", firstAccess, refresh, secondAccess, "echoed-refresh",
                                        "echoed-code", "stray-code"};
    // Four token requests were made: two code exchanges and two refreshes. The exchanges carry a
    // code and a verifier each, which adds four secrets to the seven listed.
    for (const auto& request : account.requests("/token")) {
        const auto form = request.form();
        if (form.count("code")) secrets.push_back(form.at("code"));
        if (form.count("code_verifier")) secrets.push_back(form.at("code_verifier"));
    }
    // 7 + 4 = 11. A lower count would mean that some step did not run and that the search below
    // covers less than it seems to.
    ASSERT_EQ(secrets.size(), 11u);
    EXPECT_EQ(account.requests("/token").at(0).form().at("client_secret"), "client-secret-value");
    EXPECT_TRUE(account.lines.has("log: [OAuth] 🚀 Token takas isteği gönderiliyor (redirect_uri: "
                                  "com.googleusercontent.apps.1234567890-fake:/oauth2redirect, hasSecret: true)..."));
    for (const auto& line : account.lines.all()) {
        for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
        // The parameter names are searched for too, so a logged callback or authorization URL is
        // caught even if its value is not in the list.
        EXPECT_EQ(line.find("code="), std::string::npos) << line;
        EXPECT_EQ(line.find("state="), std::string::npos) << line;
    }
}

} // namespace
} // namespace tarnwell
