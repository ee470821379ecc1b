/*
 * Names the staging folders and makes a given one private to the current user, stopping at the
 * first check that fails.
 */
#include "library/StagingFolders.h"

#include "platform/XdgPaths.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {

StagingFolders StagingFolders::standard() {
    return {xdg::picturesDir() / "TarnwellStaging_Permanent",
            std::filesystem::path("/tmp") / ("TarnwellStaging-" + std::to_string(getuid()))};
}

std::optional<std::string> preparePrivateFolder(const std::filesystem::path& folder) {
    // An existing entry of whatever kind passes here and is judged by the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "Klasör oluşturulamadı: " + folder.string() + " (" + std::strerror(errno) + ")";
    struct stat st {};
    // lstat does not follow a symlink, so a link fails the directory test.
    if (::lstat(folder.c_str(), &st) != 0) return "Klasör okunamadı: " + folder.string();
    if (!S_ISDIR(st.st_mode)) return "Staging klasörü gerçek bir klasör değil: " + folder.string();
    if (st.st_uid != getuid()) return "Staging klasörü başka bir kullanıcıya ait: " + folder.string();
    // Mode 0755 leaves 055 and is narrowed; 0700 leaves 0.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return "Staging klasörünün izinleri daraltılamadı: " + folder.string();
    return std::nullopt;
}

} // namespace tarnwell
