#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// Secret items by key (the keychain's generic passwords). The real store is the freedesktop
// Secret Service through libsecret (one schema, attribute "account" = the key); tests use
// MemoryCredentialStore. Safe from any thread.
class CredentialStore {
public:
    CredentialStore() = default;
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;
    virtual ~CredentialStore() = default;

    // The stored value, or none when there is none or the store cannot be reached.
    virtual std::optional<std::string> read(const std::string& key) = 0;
    // Stores `value` under `key`, replacing an older one. Returns false when the store refused
    // (no Secret Service running, locked collection, ...).
    virtual bool write(const std::string& key, const std::string& value) = 0;
    // Removes the item; true when none is left.
    virtual bool remove(const std::string& key) = 0;

    // The Secret Service store.
    static CredentialStore& shared();
};

} // namespace tarnwell
