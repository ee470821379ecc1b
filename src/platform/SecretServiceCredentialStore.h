#pragma once

#include "platform/CredentialStore.h"

namespace tarnwell {

// Credential items in the freedesktop Secret Service (libsecret): schema
// "com.tarnwell.Credentials", attribute "account" = the key, in the default collection. Without
// a reachable, unlocked Secret Service, write() fails and read() answers none.
class SecretServiceCredentialStore final : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& key) override;
    bool write(const std::string& key, const std::string& value) override;
    bool remove(const std::string& key) override;
};

} // namespace tarnwell
