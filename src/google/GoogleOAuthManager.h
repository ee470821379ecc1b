#pragma once

#include "google/AccessTokenProvider.h"
#include "platform/Endpoints.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

class BrowserLauncher;
class Clock;
class CredentialStore;
class HttpClient;
class MainThread;
class TokenStore;
class UserDefaults;

// The client identity sent to the OAuth endpoints, read afresh for every request.
struct OAuthClient {
    std::string clientID;
    std::optional<std::string> clientSecret;  // none when not configured or empty
};

// The one holder of the user's Google account: the stored tokens and e-mail address (in memory,
// in the credential store, and an old clear-text copy in the user defaults that is only moved
// out and removed), the access token handed to every Google request with one shared refresh for
// all callers at a time, the interactive sign-in (browser, PKCE, code exchange) and the sign-out.
//
// All members are safe from any thread. The state is guarded by mutexes rather than confined to
// the main thread; network requests run on the calling thread with no lock held. signIn(),
// signOut() and validAccessToken() block their caller for network round trips (signIn() also
// waits for the user without bound), so the main thread itself should not call them.
class GoogleOAuthManager final : public AccessTokenProvider {
public:
    static constexpr std::string_view accessTokenKey = "com.tarnwell.google.access_token";
    static constexpr std::string_view refreshTokenKey = "com.tarnwell.google.refresh_token";
    static constexpr std::string_view expiryKey = "com.tarnwell.google.token_expiry";
    static constexpr std::string_view emailKey = "com.tarnwell.google.email";
    // The user defaults key of an old clear-text copy is this prefix followed by the store key.
    static constexpr std::string_view fallbackPrefix = "com.tarnwell.token_fallback.";

    struct Collaborators {
        HttpClient& http;
        CredentialStore& credentials;
        UserDefaults& defaults;
        Clock& clock;
        MainThread& mainThread;  // only asked whether a step runs on it (for the log lines)
        BrowserLauncher& browser;
        Endpoints endpoints;
        std::function<OAuthClient()> client;
        // Logger lines and standard-output lines; AppLogger and printLine when left empty.
        std::function<void(const std::string&)> log = {};
        std::function<void(const std::string&)> print = {};
    };

    explicit GoogleOAuthManager(Collaborators collaborators);
    ~GoogleOAuthManager() override;
    GoogleOAuthManager(const GoogleOAuthManager&) = delete;
    GoogleOAuthManager& operator=(const GoogleOAuthManager&) = delete;

    // The process's account: the real collaborators, the configured client, and the sign-in
    // callbacks of SignInCallbackChannel::shared() routed to handleCallbackURL().
    static GoogleOAuthManager& shared();

    // --- Tokens ---

    // The stored access token while it has more than 60 seconds left; else a refreshed one when
    // a refresh token is stored (one refresh request at a time, shared by every caller waiting
    // for it); else the stored access token whatever its expiry. Throws OAuthError (notSignedIn,
    // refreshFailed, invalidResponse) or the refresh request's HttpError. A refresh that ends
    // after a sign-out began stores nothing, and its callers get notSignedIn. A refresh refused
    // with invalid_grant (the grant revoked or expired) removes the tokens and the e-mail as a
    // sign-out does, without a revocation request, and its callers get notSignedIn.
    std::string validAccessToken() override;

    // True while a refresh token, or else an access token, is stored (expiry not checked).
    bool isSignedIn();
    // The stored e-mail address of the account, none when there is none.
    std::optional<std::string> userEmail();

    // --- Sign-in and sign-out ---

    // Opens the Google sign-in page in the browser (authorization-code flow with PKCE S256) and
    // waits, as long as the user takes, for the callback URL; checks its state, exchanges the
    // code and stores the tokens, then the e-mail address when it can be fetched. Throws
    // OAuthError (sessionStartFailed, missingCode, invalidResponse, tokenExchangeFailed),
    // SignInSessionError when a newer sign-in takes over or `stop` is requested, or the token
    // request's HttpError.
    void signIn(std::stop_token stop = {});

    // Revokes the stored access token at Google (outcome ignored) and removes the tokens, the
    // expiry and the e-mail from memory, the credential store and the old user-defaults copies.
    // Never fails. Does not wait for a running sign-in or refresh.
    void signOut();

    // Gives a callback URL that reached the application (browser redirect) to the waiting
    // sign-in. True when a sign-in took it; else it is only logged, without query and fragment.
    bool handleCallbackURL(const std::string& url);

    // The callback's URL scheme: the client id with its dot-separated parts in reverse order.
    std::string reversedClientID() const;
    // reversedClientID() + ":/oauth2redirect".
    std::string redirectURI() const;

private:
    struct Flight;
    struct PendingSignIn;

    std::string refreshAccessToken(std::uint64_t generation);
    std::string saveTokens(const std::string& body, std::optional<std::uint64_t> generation);
    std::string runAuthSession(const std::string& url, const std::shared_ptr<PendingSignIn>& session,
                               std::stop_token stop);
    bool completeSession(PendingSignIn& session, std::optional<std::string> url, std::exception_ptr error);
    void endSession(const std::shared_ptr<PendingSignIn>& session);
    void exchangeCode(const std::string& code, const std::string& verifier);
    void fetchAndSaveUserEmail(const std::string& accessToken);
    std::string authorizationURL(const std::string& challenge, const std::string& state) const;
    std::string isMainText() const;
    void log(const std::string& line) const;
    void print(const std::string& line) const;

    Collaborators c_;
    std::unique_ptr<TokenStore> store_;

    std::mutex mutex_;  // guards flight_, flightsEnded_ and session_
    std::shared_ptr<Flight> flight_;       // the refresh running now, shared by its callers
    std::uint64_t flightsEnded_ = 0;       // counts refreshes ended or let go
    std::shared_ptr<PendingSignIn> session_;  // the sign-in waiting for its callback
};

} // namespace tarnwell
