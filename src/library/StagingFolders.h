#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwell {

// The two staging folders: the permanent one inside the user's Pictures folder, used whenever it
// exists, and the per-user temporary one.
struct StagingFolders {
    std::filesystem::path permanent;  // <Pictures>/TarnwellStaging_Permanent
    std::filesystem::path temporary;  // /tmp/TarnwellStaging-<uid>

    static StagingFolders standard();
};

// Creates `folder` with mode 0700 when missing and checks that it is a real folder (not a
// symlink) owned by this user and closed to others (prepareOwnerOnlyFolder). Returns the problem
// as the text a record's error keeps, or none when usable.
std::optional<std::string> preparePrivateFolder(const std::filesystem::path& folder);

} // namespace tarnwell
