#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwell {

class CredentialStore;
class UserDefaults;

// The account's stored values by key, in three places: a memory cache, the credential store,
// and an old clear-text copy in the user defaults (under fallbackPrefix + key) that is never
// written: a value found only there is moved into the credential store and removed from the
// defaults at once. An empty value anywhere counts as absent. Safe from any thread.
class TokenStore {
public:
    using Log = std::function<void(const std::string&)>;

    TokenStore(CredentialStore& credentials, UserDefaults& defaults, std::string fallbackPrefix, Log log);

    // The value from memory, else the credential store, else the defaults copy (moved); the
    // value found is cached in memory. Never an empty text.
    std::optional<std::string> read(const std::string& key);

    // Puts every value into memory and the credential store (the old item removed first; a
    // refused write is logged and the value lives in memory only). With `generation`, stores
    // nothing and returns false when a sign-out began after that generation was read.
    bool save(const std::vector<std::pair<std::string, std::string>>& values,
              std::optional<std::uint64_t> generation = std::nullopt);

    // Removes the value from memory, the credential store and the defaults copy.
    void remove(const std::string& key);

    // When `key` still holds `value`: begins a sign-out and removes every one of `keys` as
    // remove() does, in one step, and returns true. Else (a sign-in stored a new value since)
    // changes nothing and returns false.
    bool clearIfUnchanged(const std::string& key, const std::string& value, const std::vector<std::string>& keys);

    // Changes whenever a sign-out begins.
    std::uint64_t generation();
    void beginSignOut();

private:
    // Replaces the credential item (old one removed first); false when the write was refused.
    bool writeCredential(const std::string& key, const std::string& value);  // mutex_ held
    void removeLocked(const std::string& key);                               // mutex_ held
    void logRefusedWrite(const std::string& key) const;                      // mutex_ not held

    CredentialStore& credentials_;
    UserDefaults& defaults_;
    const std::string fallbackPrefix_;
    const Log log_;

    // Guards memory_ and generation_. Held across the credential-store and defaults calls as
    // well, so that the three places of a value change together and a sign-out never
    // interleaves with a save or a move; those calls are local and never call back here.
    std::mutex mutex_;
    std::map<std::string, std::string> memory_;
    std::uint64_t generation_ = 0;
};

} // namespace tarnwell
