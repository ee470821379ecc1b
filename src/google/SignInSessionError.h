#pragma once

#include <stdexcept>

namespace tarnwell {

// The web sign-in ended without a callback URL: the user started another sign-in (the newer one
// takes over the callback), or the waiting sign-in was asked to stop. Passed on by
// GoogleOAuthManager::signIn() unchanged, as a cancelled web session is.
class SignInSessionError : public std::runtime_error {
public:
    SignInSessionError() : std::runtime_error("OAuth: Giris oturumu iptal edildi") {}
};

} // namespace tarnwell
