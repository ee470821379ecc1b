/*
 * Keeps settings as a JSON object in memory, loaded at construction and written back whole after a
 * change. Reads copy the value out under the mutex; the typed reads go through value(), so they
 * convert their copy after the lock is released. Changes update the map and save it under that
 * same mutex, so the file is written in the order of the changes.
 */
#include "platform/UserDefaults.h"

#include "platform/XdgPaths.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {
namespace fs = std::filesystem;

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {
    std::ifstream in(file_);
    if (!in) return;
    nlohmann::json loaded = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    // Malformed JSON parses to a discarded value, and valid JSON such as [1] is no object; both
    // leave the map empty.
    if (loaded.is_object()) values_ = std::move(loaded);
}

UserDefaults& UserDefaults::shared() {
    static UserDefaults defaults(xdg::appConfigDir() / "defaults.json");
    return defaults;
}

std::optional<nlohmann::json> UserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void UserDefaults::setValue(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    save();
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (values_.erase(key) > 0) save();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

bool UserDefaults::boolean(const std::string& key) const {
    auto v = value(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    return false;
}

std::int64_t UserDefaults::integer(const std::string& key) const {
    auto v = value(key);
    if (!v) return 0;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    return 0;
}

void UserDefaults::save() const {
    std::error_code ignored;
    fs::create_directories(file_.parent_path(), ignored);
    // Text that is not valid UTF-8 is stored with U+FFFD rather than failing every later write.
    const std::string text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string temp = (file_.parent_path() / (file_.filename().string() + ".XXXXXX")).string();
    // mkstemp replaces the X's in place, so temp then holds the real name. The file sits in the
    // target's folder because rename cannot cross file systems.
    int fd = mkstemp(temp.data());
    if (fd < 0) return;
    fchmod(fd, 0600);
    // fsync comes before the rename, so the final name is not given to data still waiting to reach
    // the disk.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(temp.c_str(), file_.c_str()) != 0) ::unlink(temp.c_str());
}

} // namespace tarnwell
