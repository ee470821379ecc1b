#pragma once

#include <string>

namespace tarnwell {

// The four Google origins (scheme, host and port, no trailing slash). The real ones are build
// settings; tests point every one at the fake server on 127.0.0.1.
struct Endpoints {
    std::string signIn;        // authorization page: /o/oauth2/v2/auth
    std::string oauth;         // /token, /revoke
    std::string api;           // /oauth2/v2/userinfo
    std::string photosLibrary; // /v1/uploads, /v1/albums, /v1/sharedAlbums, /v1/mediaItems:batchCreate

    static Endpoints google() {
        return {TARNWELL_GOOGLE_SIGNIN_ORIGIN, TARNWELL_GOOGLE_OAUTH_ORIGIN, TARNWELL_GOOGLE_API_ORIGIN,
                TARNWELL_GOOGLE_PHOTOS_ORIGIN};
    }
    // Every origin at one base URL (the fake server).
    static Endpoints at(const std::string& base) { return {base, base, base, base}; }
};

} // namespace tarnwell
