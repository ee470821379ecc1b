#pragma once

#include "platform/CredentialStore.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwell::test {

// Credential items kept in memory. Can be told to refuse writes, as a store with no Secret
// Service behind it does.
class MemoryCredentialStore final : public CredentialStore {
public:
    std::optional<std::string> read(const std::string& key) override;
    bool write(const std::string& key, const std::string& value) override;
    bool remove(const std::string& key) override;

    // While set, write() stores nothing and returns false (reads and removes still work).
    void refuseWrites(bool refuse);
    // What is stored now, by key.
    std::map<std::string, std::string> items() const;
    int writeCount() const;  // write() calls so far, refused ones included

private:
    mutable std::mutex mutex_;  // guards items_, refuseWrites_, writes_
    std::map<std::string, std::string> items_;
    bool refuseWrites_ = false;
    int writes_ = 0;
};

} // namespace tarnwell::test
