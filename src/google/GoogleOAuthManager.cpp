#include "google/GoogleOAuthManager.h"

#include "core/AppConfig.h"
#include "core/AppLogger.h"
#include "google/AuthCode.h"
#include "google/ExpiryText.h"
#include "google/FormEncoding.h"
#include "google/OAuthError.h"
#include "google/Pkce.h"
#include "google/SignInSessionError.h"
#include "google/TokenStore.h"
#include "google/UrlQuery.h"
#include "platform/BrowserLauncher.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/UnicodeText.h"
#include "platform/CredentialStore.h"
#include "platform/HttpClient.h"
#include "platform/MainThread.h"
#include "platform/SignInCallbackChannel.h"
#include "platform/UserDefaults.h"

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <utility>

namespace tarnwell {
namespace {

const std::string storedAccessKey(GoogleOAuthManager::accessTokenKey);
const std::string storedRefreshKey(GoogleOAuthManager::refreshTokenKey);
const std::string storedExpiryKey(GoogleOAuthManager::expiryKey);
const std::string storedEmailKey(GoogleOAuthManager::emailKey);

constexpr const char* formContentType = "application/x-www-form-urlencoded";

// Members of an OAuth answer that must never reach a log line, whatever the answer says.
constexpr const char* secretMembers[] = {"access_token", "refresh_token", "id_token",
                                         "code",         "code_verifier", "client_secret"};

// The body of an answer as it may be shown: UTF-8 text with the values of secret members of a
// JSON object replaced, or "Bilinmeyen yanıt" when the bytes are not UTF-8.
std::string bodyText(const std::string& body) {
    // Checked first because json's dump() throws on bytes that are not UTF-8.
    if (!isValidUTF8(body)) return "Bilinmeyen yanıt";
    // Text that is not JSON parses to a discarded value here, fails the object test and is
    // returned unchanged. Only an answer in which something was masked is written out anew.
    auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return body;
    bool masked = false;
    for (const char* member : secretMembers) {
        if (auto it = json.find(member); it != json.end()) {
            *it = "***";
            masked = true;
        }
    }
    return masked ? json.dump() : body;
}

// The token endpoint's answer for a refresh token that was revoked or has expired.
bool isInvalidGrant(const std::string& body) {
    const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return false;
    const auto error = json.find("error");
    return error != json.end() && error->is_string() && error->get<std::string>() == "invalid_grant";
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Compares the part before the first colon, ASCII letters without regard to case: "COM.Example:/x"
// matches "com.example", while "com.example.app:/x" fails on length. A URL without a colon matches
// nothing.
bool sameSchemeIgnoringCase(std::string_view url, std::string_view scheme) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon != scheme.size()) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
        if (lower(url[i]) != lower(scheme[i])) return false;
    }
    return true;
}

// The callback's first "state" query item, percent-decoded; none when it is missing or has no value.
std::optional<std::string> callbackState(const std::string& url) {
    for (const auto& item : queryItems(url)) {
        if (item.name == "state") return item.value;
    }
    return std::nullopt;
}

} // namespace

// One refresh, awaited by every caller that needs a fresh token while it runs. A failure reaches
// each waiter as an error object of its own: one object thrown in several threads at once
// would be read and freed by them under a reference count that no lock of ours orders.
struct GoogleOAuthManager::Flight {
    std::mutex mutex;  // guards done, token, raise
    std::condition_variable ended;
    bool done = false;
    std::string token;
    std::function<void()> raise;  // throws the failure anew; empty on success

    void finish(std::string newToken, std::function<void()> failure) {
        {
            std::lock_guard lock(mutex);
            done = true;
            token = std::move(newToken);
            raise = std::move(failure);
        }
        ended.notify_all();
    }

    std::string wait() {
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return done; });
        if (raise) raise();
        return token;
    }
};

// A sign-in waiting for its callback URL; completed once, by the callback or by a cancellation.
struct GoogleOAuthManager::PendingSignIn {
    PendingSignIn(std::string callbackScheme, std::string sentState)
        : scheme(std::move(callbackScheme)), state(std::move(sentState)) {}

    const std::string scheme;
    const std::string state;  // the state the authorization URL carries
    std::mutex mutex;  // guards claimed, done, url, error
    std::condition_variable_any changed;
    bool claimed = false;  // a completion has begun; later ones are refused
    bool done = false;
    std::string url;
    std::exception_ptr error;

    bool claim() {
        std::lock_guard lock(mutex);
        return !std::exchange(claimed, true);
    }
    bool isWaiting() {
        std::lock_guard lock(mutex);
        return !claimed;
    }
    void resolve(std::string callbackURL, std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex);
            done = true;
            url = std::move(callbackURL);
            error = std::move(failure);
        }
        changed.notify_all();
    }
};

// The log and print functions are filled in before the store is built, because the store is given
// c_.log.
GoogleOAuthManager::GoogleOAuthManager(Collaborators collaborators) : c_(std::move(collaborators)) {
    if (!c_.log) c_.log = [](const std::string& line) { AppLogger::shared().log(line); };
    if (!c_.print) c_.print = [](const std::string& line) { printLine(line); };
    store_ = std::make_unique<TokenStore>(c_.credentials, c_.defaults, std::string(fallbackPrefix), c_.log);
}

// Defined here, where TokenStore and the nested types are complete.
GoogleOAuthManager::~GoogleOAuthManager() = default;

// Both statics are initialised once, even with concurrent first calls, and the manager exists
// before the listener that refers to it. The client is supplied as a function, so the
// configuration is read at each use.
GoogleOAuthManager& GoogleOAuthManager::shared() {
    static GoogleOAuthManager manager(Collaborators{
        .http = HttpClient::shared(),
        .credentials = CredentialStore::shared(),
        .defaults = UserDefaults::shared(),
        .clock = Clock::system(),
        .mainThread = MainThread::shared(),
        .browser = BrowserLauncher::shared(),
        .endpoints = Endpoints::google(),
        .client = [] { return OAuthClient{AppConfig::shared().googleClientID(), AppConfig::shared().googleClientSecret()}; },
    });
    // Callback URLs handed over by the scheme handler go to the waiting sign-in.
    static const bool listening =
        SignInCallbackChannel::shared().listen([](const std::string& url) { manager.handleCallbackURL(url); });
    (void)listening;
    return manager;
}

// --- Tokens ---

std::string GoogleOAuthManager::validAccessToken() {
    for (;;) {
        std::shared_ptr<Flight> flight;
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            flight = flight_;
            seen = flightsEnded_;
        }
        if (flight) return flight->wait();

        const auto access = store_->read(storedAccessKey);
        if (access) {
            const auto expiry = store_->read(storedExpiryKey);
            const auto expiresAt = expiry ? parseExpiryText(*expiry) : std::nullopt;
            const double now = std::chrono::duration<double>(c_.clock.now().time_since_epoch()).count();
            if (expiresAt && now < *expiresAt - 60.0) return *access;
        }
        if (!store_->read(storedRefreshKey)) {
            if (access) return *access;
            throw OAuthError::notSignedIn();
        }

        const std::uint64_t generation = store_->generation();
        bool leading = false;
        {
            std::lock_guard lock(mutex_);
            if (flight_) {
                flight = flight_;
            } else if (flightsEnded_ != seen) {
                continue;  // a refresh ended while we read: its token may be the one we need
            } else {
                flight = flight_ = std::make_shared<Flight>();
                leading = true;
            }
        }
        if (!leading) return flight->wait();

        std::string token;
        std::exception_ptr error;
        std::function<void()> raise;
        try {
            token = refreshAccessToken(generation);
        } catch (const OAuthError& failure) {
            error = std::current_exception();
            raise = [kind = failure.kind(), payload = failure.payload()] { throw OAuthError::of(kind, payload); };
        } catch (const HttpError& failure) {
            error = std::current_exception();
            raise = [kind = failure.kind(), message = std::string(failure.what())] { throw HttpError(kind, message); };
        } catch (...) {
            error = std::current_exception();
            raise = [error] { std::rethrow_exception(error); };
        }
        flight->finish(token, raise);
        {
            std::lock_guard lock(mutex_);
            if (flight_ == flight) {
                flight_.reset();
                ++flightsEnded_;
            }
        }
        if (error) std::rethrow_exception(error);
        return token;
    }
}

std::string GoogleOAuthManager::refreshAccessToken(std::uint64_t generation) {
    const auto refresh = store_->read(storedRefreshKey);
    if (!refresh) throw OAuthError::notSignedIn();

    const OAuthClient client = c_.client();
    std::vector<std::pair<std::string, std::string>> fields = {
        {"client_id", client.clientID},
        {"grant_type", "refresh_token"},
        {"refresh_token", *refresh},
    };
    if (client.clientSecret && !client.clientSecret->empty()) fields.emplace_back("client_secret", *client.clientSecret);

    HttpRequest request;
    request.method = "POST";
    request.url = c_.endpoints.oauth + "/token";
    request.headers = {{"Content-Type", formContentType}};
    request.body = formEncode(fields);

    HttpResponse response;
    try {
        response = c_.http.send(request);
    } catch (...) {
        if (store_->generation() != generation) throw OAuthError::notSignedIn();
        throw;
    }
    if (response.status == 200) return saveTokens(response.body, generation);
    if (store_->generation() != generation) throw OAuthError::notSignedIn();
    log("[OAuth] ❌ Token yenileme başarısız: " + bodyText(response.body));
    // A revoked or expired grant never refreshes again: keeping its tokens would fail every
    // request for ever while the account still reads as signed in. Its tokens go as at a
    // sign-out (no revocation: the grant is dead already), unless a sign-in has stored new ones
    // meanwhile.
    if (isInvalidGrant(response.body) &&
        store_->clearIfUnchanged(storedRefreshKey, *refresh,
                                 {storedAccessKey, storedRefreshKey, storedExpiryKey, storedEmailKey})) {
        log("[OAuth] ⚠️ Google izni geçersiz (invalid_grant): kayıtlı token'lar silindi, yeniden giriş yapılmalı.");
        throw OAuthError::notSignedIn();
    }
    throw OAuthError::refreshFailed();
}

// Shared by the refresh and the code exchange; the latter passes no generation. Returns the access
// token from the answer, so callers need not read it back.
std::string GoogleOAuthManager::saveTokens(const std::string& body, std::optional<std::uint64_t> generation) {
    const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    // contains() has to come first: on a const json, operator[] with an absent key is undefined
    // behaviour.
    if (!json.is_object() || !json.contains("access_token") || !json["access_token"].is_string()) {
        print("[OAuth] ❌ Geçersiz token yanıtı: " + bodyText(body));
        throw OAuthError::invalidResponse();
    }
    const std::string access = json["access_token"].get<std::string>();
    std::vector<std::pair<std::string, std::string>> values = {{storedAccessKey, access}};

    // Google commonly leaves refresh_token out of a refresh answer. Only members that arrived are
    // put into values, so the stored one stays in use.
    const bool hasRefresh = json.contains("refresh_token") && json["refresh_token"].is_string();
    if (hasRefresh) values.emplace_back(storedRefreshKey, json["refresh_token"].get<std::string>());

    // The answer gives a lifetime, the store a point in time: received at 1000 with expires_in
    // 3600, the expiry is 4600, and validAccessToken() hands the token out until just before 4540.
    if (json.contains("expires_in") && json["expires_in"].is_number()) {
        const double now = std::chrono::duration<double>(c_.clock.now().time_since_epoch()).count();
        values.emplace_back(storedExpiryKey, expiryText(now + json["expires_in"].get<double>()));
    }

    // The store refuses the values when the generation no longer matches, which here means that
    // the user signed out during the refresh.
    if (!store_->save(values, generation)) throw OAuthError::notSignedIn();
    print(hasRefresh ? "[OAuth] 🔑 Refresh token kaydedildi."
                     : "[OAuth] ℹ️ Yanıtta refresh token yer almadı (mevcut varsa korunuyor).");
    return access;
}

// Tells whether a token is stored, not whether it is still valid; no request is made.
bool GoogleOAuthManager::isSignedIn() { return store_->read(storedRefreshKey) || store_->read(storedAccessKey); }

std::optional<std::string> GoogleOAuthManager::userEmail() { return store_->read(storedEmailKey); }

// --- Sign-in ---

std::string GoogleOAuthManager::reversedClientID() const {
    // Splits at the dots from the end: "a.b.c" adds "c.", then "b.", then the rest "a", giving
    // "c.b.a". An id without a dot comes back unchanged.
    const std::string id = c_.client().clientID;
    std::string reversed;
    std::size_t end = id.size();
    for (;;) {
        // With end at 0, end - 1 would wrap round to the largest index. That happens for an empty
        // id or one that starts with a dot.
        const auto dot = end == 0 ? std::string::npos : id.rfind('.', end - 1);
        if (dot == std::string::npos) return reversed + id.substr(0, end);
        reversed += id.substr(dot + 1, end - dot - 1) + ".";
        end = dot;
    }
}

// For the client id "a.b.c" this is "c.b.a:/oauth2redirect". Its scheme is the one a PendingSignIn
// expects in the callback.
std::string GoogleOAuthManager::redirectURI() const { return reversedClientID() + ":/oauth2redirect"; }

std::string GoogleOAuthManager::authorizationURL(const std::string& challenge, const std::string& state) const {
    // photoslibrary.readonly is no longer part of the Library API (removed by Google in 2025);
    // the album listing falls back to the app's own albums without it.
    // Scopes are names, not addresses: they keep Google's API host when the origins point
    // elsewhere (the fake server of the demo and the tests).
    const std::string scopePrefix = "https://www.googleapis.com";
    const std::string scopes = scopePrefix + "/auth/photoslibrary.appendonly " + scopePrefix +
                               "/auth/photoslibrary.readonly.appcreateddata " + scopePrefix + "/auth/userinfo.email";
    return c_.endpoints.signIn + "/o/oauth2/v2/auth?" +
           buildQuery({
               {"client_id", c_.client().clientID},
               {"redirect_uri", redirectURI()},
               {"response_type", "code"},
               {"scope", scopes},
               {"code_challenge", challenge},
               {"code_challenge_method", "S256"},
               {"state", state},
               {"access_type", "offline"},
               {"prompt", "consent"},
           });
}

void GoogleOAuthManager::signIn(std::stop_token stop) {
    const PkcePair pkce = makePkcePair();
    const std::string state = randomString(16);
    const std::string url = authorizationURL(pkce.challenge, state);
    log("[OAuth] 🔑 signIn() başlatıldı...");

    auto session = std::make_shared<PendingSignIn>(reversedClientID(), state);
    const std::string callback = runAuthSession(url, session, std::move(stop));
    log("[OAuth] 🔑 Callback URL alındı, kod ayrıştırılıyor...");
    try {
        const auto code = findAuthCode(callback);
        if (!code || code->empty()) {
            print("[OAuth] ❌ URL içinde code bulunamadı: " + withoutQueryAndFragment(callback));
            throw OAuthError::missingCode();
        }
        print("[OAuth] ✅ Auth code başarıyla alındı: ...");

        const std::optional<std::string> returnedState = callbackState(callback);
        if (!returnedState || *returnedState != state) {
            log("[OAuth] ❌ Callback state doğrulanamadı");
            throw OAuthError::invalidResponse();
        }

        log("[OAuth] 🔑 Kod ayrıştırıldı, token takası yapılıyor...");
        exchangeCode(*code, pkce.verifier);
    } catch (...) {
        endSession(session);
        throw;
    }
    log("[OAuth] 🎉 Giriş başarıyla tamamlandı!");
    endSession(session);
}

std::string GoogleOAuthManager::runAuthSession(const std::string& url, const std::shared_ptr<PendingSignIn>& session,
                                               std::stop_token stop) {
    std::shared_ptr<PendingSignIn> replaced;
    {
        std::lock_guard lock(mutex_);
        // Registered before the browser opens, so even an immediate callback finds its session.
        // The replaced one is completed after mutex_ has been released.
        replaced = std::exchange(session_, session);
    }
    // The callback goes to the newest sign-in only, so an older one would wait for ever.
    if (replaced) completeSession(*replaced, std::nullopt, std::make_exception_ptr(SignInSessionError()));

    const bool started = c_.browser.open(url);
    log("[OAuth] 🌐 ASWebAuthSession.start() çağrıldı (isMain: " + isMainText() + "): " + (started ? "true" : "false"));
    if (!started) {
        endSession(session);
        throw OAuthError::sessionStartFailed();
    }

    {
        // Set up before session->mutex is taken: if stop was already requested, the callback runs
        // inside this constructor, and completeSession() locks that same mutex. On leaving the
        // block the lock goes first, so a callback still running can finish.
        std::stop_callback onStop(stop, [&] {
            completeSession(*session, std::nullopt, std::make_exception_ptr(SignInSessionError()));
        });
        std::unique_lock lock(session->mutex);
        session->changed.wait(lock, [&] { return session->done; });
    }
    // Read without the lock, since a resolved session does not change again.
    if (session->error) std::rethrow_exception(session->error);
    return session->url;
}

// Returns false when another completion came first, for instance a cancellation just ahead of the
// callback. An error takes precedence over a URL, and an empty or absent URL becomes a
// missing-code error.
bool GoogleOAuthManager::completeSession(PendingSignIn& session, std::optional<std::string> url,
                                         std::exception_ptr error) {
    if (!session.claim()) return false;
    log("[OAuth] 📩 ASWebAuth callback tetiklendi (isMain: " + isMainText() + ")");
    if (error) {
        log("[OAuth] ❌ ASWebAuthSession hatası: " + describe(error));
        session.resolve({}, std::move(error));
    } else if (url && !url->empty()) {
        log("[OAuth] ✅ Callback URL başarıyla alındı: " + withoutQueryAndFragment(*url));
        session.resolve(std::move(*url), nullptr);
    } else {
        log("[OAuth] ❌ Callback URL boş geldi!");
        session.resolve({}, std::make_exception_ptr(OAuthError::missingCode()));
    }
    return true;
}

void GoogleOAuthManager::endSession(const std::shared_ptr<PendingSignIn>& session) {
    std::lock_guard lock(mutex_);
    // Compared first, because a newer sign-in may have replaced this one and must stay registered.
    if (session_ == session) session_.reset();
}

bool GoogleOAuthManager::handleCallbackURL(const std::string& url) {
    std::shared_ptr<PendingSignIn> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (session && !session->isWaiting()) session.reset();  // a finished one is kept until the next sign-in
    // Any local program, and any web page through the browser, can open an address of our
    // scheme: only one that carries the waiting sign-in's state ends it; others leave it waiting.
    if (session && (!SignInCallbackChannel::isAcceptableUrl(url) || !sameSchemeIgnoringCase(url, session->scheme) ||
                    callbackState(url) != session->state)) {
        log("[OAuth] ⚠️ Callback URL reddedildi, bekleyen giriş sürüyor: " + loggableURL(url));
        return false;
    }
    if (session && completeSession(*session, url, nullptr)) return true;
    log("[OAuth] ⚠️ Bekleyen giriş yokken callback URL geldi: " + loggableURL(url));
    return false;
}

// The redirect URI has to equal the one in the authorization request, and the verifier has to
// belong to its challenge, or the token endpoint rejects the code.
void GoogleOAuthManager::exchangeCode(const std::string& code, const std::string& verifier) {
    const OAuthClient client = c_.client();
    const bool hasSecret = client.clientSecret && !client.clientSecret->empty();
    std::vector<std::pair<std::string, std::string>> fields = {
        {"client_id", client.clientID},
        {"redirect_uri", redirectURI()},
        {"grant_type", "authorization_code"},
        {"code", code},
        {"code_verifier", verifier},
    };
    if (hasSecret) fields.emplace_back("client_secret", *client.clientSecret);

    HttpRequest request;
    request.method = "POST";
    request.url = c_.endpoints.oauth + "/token";
    request.headers = {{"Content-Type", formContentType}};
    request.body = formEncode(fields);

    log("[OAuth] 🚀 Token takas isteği gönderiliyor (redirect_uri: " + redirectURI() +
        ", hasSecret: " + (hasSecret ? "true" : "false") + ")...");
    const HttpResponse response = c_.http.send(request);
    if (response.status != 200) {
        const std::string text = bodyText(response.body);
        log("[OAuth] ❌ Token takası başarısız! HTTP " + std::to_string(response.status) + ": " + text);
        // The error carries the text from bodyText(), with secret members already masked, because
        // callers may show or log it.
        throw OAuthError::tokenExchangeFailed("HTTP " + std::to_string(response.status) + ": " + text);
    }
    const std::string access = saveTokens(response.body, std::nullopt);
    log("[OAuth] ✅ Access token başarıyla alındı ve kaydedildi.");
    // Comes after the tokens are stored, so a failed address lookup still leaves the user signed
    // in.
    fetchAndSaveUserEmail(access);
}

void GoogleOAuthManager::fetchAndSaveUserEmail(const std::string& accessToken) {
    HttpRequest request;
    request.url = c_.endpoints.api + "/oauth2/v2/userinfo";
    request.headers = {{"Authorization", "Bearer " + accessToken}};
    try {
        const HttpResponse response = c_.http.send(request);
        if (response.status == 200) {
            const auto json = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
            if (json.is_object() && json.contains("email") && json["email"].is_string()) {
                const std::string email = json["email"].get<std::string>();
                log("[OAuth] 👤 Kullanıcı e-postası alındı: " + email);
                store_->save({{storedEmailKey, email}});
                return;
            }
        }
    } catch (const std::exception&) {
        // The address is optional: any failure leaves the stored one as it was.
    }
    // Reached for a status other than 200, a body without a text email, and a request or save that
    // threw.
    log("[OAuth] ⚠️ E-posta bilgisi alınamadı");
}

// --- Sign-out ---

void GoogleOAuthManager::signOut() {
    // From here on a refresh that is still running stores nothing, and later callers do not
    // join it.
    store_->beginSignOut();
    {
        std::lock_guard lock(mutex_);
        // Counting the detached flight as ended makes a caller that read the old tokens start
        // over. Those already waiting still hold the flight and get its outcome.
        if (flight_) {
            flight_.reset();
            ++flightsEnded_;
        }
    }

    // Revocation comes before removal because it needs the stored token.
    if (const auto access = store_->read(storedAccessKey)) {
        HttpRequest request;
        request.method = "POST";
        request.url = c_.endpoints.oauth + "/revoke";
        request.headers = {{"Content-Type", formContentType}};
        // In a form body an unescaped '+' would be read as a space and '&' would end the value.
        request.body = "token=" + percentEncode(*access);
        try {
            (void)c_.http.send(request);
        } catch (const std::exception&) {
            // Revocation is best effort; the tokens are removed all the same.
        }
    }

    // The expiry and the address go too, so the next account does not inherit them.
    for (const auto& key : {storedAccessKey, storedRefreshKey, storedExpiryKey, storedEmailKey}) store_->remove(key);
    print("[OAuth] 🚪 Oturum kapatıldı ve tüm token'lar temizlendi.");
}

// --- Helpers ---

std::string GoogleOAuthManager::isMainText() const { return c_.mainThread.isCurrent() ? "true" : "false"; }

void GoogleOAuthManager::log(const std::string& line) const { c_.log(line); }

void GoogleOAuthManager::print(const std::string& line) const { c_.print(line); }

} // namespace tarnwell
