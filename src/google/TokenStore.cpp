/*
 * Serves each value from a memory map, then the credential store, then the defaults under a
 * prefixed key, filling the map on the way. Saves write the first two places and removals empty
 * all three. One mutex spans each operation on the values, while refused writes are logged after
 * it is released. A caller that takes generation() before slow work and passes it to save() has
 * its values dropped if a sign-out began in between.
 */
#include "google/TokenStore.h"

#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

namespace tarnwell {
namespace {

// CredentialStore reports a refused write without a status code of its own.
constexpr int refusedWriteStatus = -1;

} // namespace

TokenStore::TokenStore(CredentialStore& credentials, UserDefaults& defaults, std::string fallbackPrefix, Log log)
    : credentials_(credentials), defaults_(defaults), fallbackPrefix_(std::move(fallbackPrefix)), log_(std::move(log)) {}

std::optional<std::string> TokenStore::read(const std::string& key) {
    std::unique_lock lock(mutex_);
    // An empty cached value does not end the search: the places below are still asked.
    if (auto it = memory_.find(key); it != memory_.end() && !it->second.empty()) return it->second;

    if (auto stored = credentials_.read(key); stored && !stored->empty()) {
        memory_[key] = *stored;
        return stored;
    }

    const std::string fallbackKey = fallbackPrefix_ + key;
    auto copy = defaults_.string(fallbackKey);
    if (!copy || copy->empty()) return std::nullopt;
    // No secret stays in the clear-text settings file: the copy moves into the credential store.
    memory_[key] = *copy;
    // The map already holds the value, so after a refused write it is still served from memory
    // once the defaults copy is gone.
    const bool written = writeCredential(key, *copy);
    defaults_.remove(fallbackKey);
    // log_ is the caller's own function; unlocking first means it may use this store without
    // deadlocking on the mutex.
    lock.unlock();
    if (!written) logRefusedWrite(key);
    return copy;
}

bool TokenStore::save(const std::vector<std::pair<std::string, std::string>>& values,
                      std::optional<std::uint64_t> generation) {
    std::vector<std::string> refused;
    {
        std::lock_guard lock(mutex_);
        // Compared under the same lock as the writes. Example: a caller reads 4, a sign-out makes
        // it 5, and save(values, 4) stores nothing.
        if (generation && *generation != generation_) return false;
        for (const auto& [key, value] : values) {
            memory_[key] = value;
            if (!writeCredential(key, value)) refused.push_back(key);
        }
    }
    for (const auto& key : refused) logRefusedWrite(key);
    // Refused writes still give true; false only means that the generation had moved on.
    return true;
}

void TokenStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    removeLocked(key);
}

void TokenStore::removeLocked(const std::string& key) {
    memory_.erase(key);
    credentials_.remove(key);
    defaults_.remove(fallbackPrefix_ + key);
}

bool TokenStore::clearIfUnchanged(const std::string& key, const std::string& value,
                                  const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> current;
    if (auto it = memory_.find(key); it != memory_.end() && !it->second.empty()) current = it->second;
    else current = credentials_.read(key);
    // An absent value is unequal to any string, so a key that was already cleared gives false.
    if (current != value) return false;
    // From here a save() carrying the earlier number is turned away and cannot bring the removed
    // values back.
    ++generation_;
    for (const auto& each : keys) removeLocked(each);
    return true;
}

std::uint64_t TokenStore::generation() {
    std::lock_guard lock(mutex_);
    return generation_;
}

void TokenStore::beginSignOut() {
    std::lock_guard lock(mutex_);
    ++generation_;
}

bool TokenStore::writeCredential(const std::string& key, const std::string& value) {
    credentials_.remove(key);
    return credentials_.write(key, value);
}

void TokenStore::logRefusedWrite(const std::string& key) const {
    log_("[Keychain] ⚠️ SecItemAdd hatası: " + std::to_string(refusedWriteStatus) + " (anahtar: " + key +
         ") — Fallback kullanılacak");
}

} // namespace tarnwell
