/*
 * Keeps credentials in a map, with one mutex making each call atomic. Refusal affects only
 * write(), so earlier items stay readable.
 */
#include "support/MemoryCredentialStore.h"

namespace tarnwell::test {

std::optional<std::string> MemoryCredentialStore::read(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

bool MemoryCredentialStore::write(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    // Counted before the refusal check so that refused attempts show up too.
    ++writes_;
    if (refuseWrites_) return false;
    items_[key] = value;
    return true;
}

bool MemoryCredentialStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    items_.erase(key);
    // Removing an unknown key also succeeds.
    return true;
}

void MemoryCredentialStore::refuseWrites(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseWrites_ = refuse;
}

// Returns a copy, which later writes don't change.
std::map<std::string, std::string> MemoryCredentialStore::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

int MemoryCredentialStore::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

} // namespace tarnwell::test
