#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwell {

// The user's settings: a flat map from key to JSON value, kept in one JSON file. Every operation
// is safe from any thread. A write stores the whole map through a temporary file and a rename,
// so the file is never seen half written; a write that fails keeps the value in memory.
class UserDefaults {
public:
    // Settings kept in `file` (loaded now; a missing or unreadable file is an empty map).
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process's settings in appConfigDir()/defaults.json.
    static UserDefaults& shared();

    std::optional<nlohmann::json> value(const std::string& key) const;
    void setValue(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);

    // Typed reads with the usual defaults-store answers: none (or false, 0) when the key is
    // missing or holds another type.
    std::optional<std::string> string(const std::string& key) const;
    bool boolean(const std::string& key) const;
    std::int64_t integer(const std::string& key) const;

    const std::filesystem::path& file() const { return file_; }

private:
    void save() const;  // called with mutex_ held

    const std::filesystem::path file_;
    mutable std::mutex mutex_;  // guards values_ and the file
    nlohmann::json values_ = nlohmann::json::object();
};

} // namespace tarnwell
