#include "google/OAuthError.h"

#include <utility>

namespace tarnwell {
namespace {

std::string describe(OAuthError::Kind kind, const std::string& payload) {
    switch (kind) {
    case OAuthError::Kind::tokenExchangeFailed: return "OAuth: Token takasi basarisiz -> " + payload;
    case OAuthError::Kind::missingCode: return "OAuth: auth code alinamadi";
    case OAuthError::Kind::notSignedIn: return "OAuth: kullanici giris yapmamis";
    case OAuthError::Kind::refreshFailed: return "OAuth: token yenileme basarisiz";
    case OAuthError::Kind::invalidResponse: return "OAuth: gecersiz yanit";
    case OAuthError::Kind::sessionStartFailed: return "OAuth: Giris oturumu baslatilamadi";
    }
    // Reached only by a value that is no enumerator; without a default case, compilers can warn
    // when a new kind is left out.
    return {};
}

// Escapes quotes, backslashes, newlines, returns and tabs, and copies other bytes unchanged, so
// UTF-8 survives: a"b becomes "a\"b".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += ch;
        }
    }
    return out + "\"";
}

} // namespace

// The base class is initialised first, so describe() reads the payload before the move into
// payload_ empties it.
OAuthError::OAuthError(Kind kind, std::string payload)
    : std::runtime_error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

OAuthError OAuthError::tokenExchangeFailed(std::string payload) {
    return OAuthError(Kind::tokenExchangeFailed, std::move(payload));
}
OAuthError OAuthError::missingCode() { return OAuthError(Kind::missingCode, {}); }
OAuthError OAuthError::notSignedIn() { return OAuthError(Kind::notSignedIn, {}); }
OAuthError OAuthError::refreshFailed() { return OAuthError(Kind::refreshFailed, {}); }
OAuthError OAuthError::invalidResponse() { return OAuthError(Kind::invalidResponse, {}); }
OAuthError OAuthError::sessionStartFailed() { return OAuthError(Kind::sessionStartFailed, {}); }
OAuthError OAuthError::of(Kind kind, std::string payload) { return OAuthError(kind, std::move(payload)); }

// A payload of bad "x" gives tokenExchangeFailed("bad \"x\""); an empty one still gives
// tokenExchangeFailed("").
std::string OAuthError::printedForm() const {
    std::string name(toRawText(kind_));
    if (kind_ == Kind::tokenExchangeFailed) return name + "(" + quoted(payload_) + ")";
    return name;
}

// The views point at string literals, so they stay valid after the error is gone.
std::string_view toRawText(OAuthError::Kind kind) {
    switch (kind) {
    case OAuthError::Kind::tokenExchangeFailed: return "tokenExchangeFailed";
    case OAuthError::Kind::missingCode: return "missingCode";
    case OAuthError::Kind::notSignedIn: return "notSignedIn";
    case OAuthError::Kind::refreshFailed: return "refreshFailed";
    case OAuthError::Kind::invalidResponse: return "invalidResponse";
    case OAuthError::Kind::sessionStartFailed: return "sessionStartFailed";
    }
    return {};
}

} // namespace tarnwell
