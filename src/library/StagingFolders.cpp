/*
 * Builds the two staging paths without touching the disk, and turns a refusal from the owner-only
 * folder check into a Turkish error text.
 */
#include "library/StagingFolders.h"

#include "platform/PrivateFiles.h"
#include "platform/XdgPaths.h"

#include <cstring>
#include <unistd.h>

namespace tarnwell {

StagingFolders StagingFolders::standard() {
    // /tmp is shared by all users, so the user id keeps their folders apart: uid 1000 gives
    // /tmp/TarnwellStaging-1000.
    return {xdg::picturesDir() / "TarnwellStaging_Permanent",
            std::filesystem::path("/tmp") / ("TarnwellStaging-" + std::to_string(getuid()))};
}

std::optional<std::string> preparePrivateFolder(const std::filesystem::path& folder) {
    const std::optional<FolderProblem> refused = prepareOwnerOnlyFolder(folder);
    if (!refused) return std::nullopt;
    using Kind = FolderProblem::Kind;
    switch (refused->kind) {
    case Kind::cannotCreate:
        return "Klasör oluşturulamadı: " + folder.string() + " (" + std::strerror(refused->error) + ")";
    case Kind::cannotOpen:
    case Kind::cannotRead: return "Klasör okunamadı: " + folder.string();
    case Kind::symbolicLink:
    case Kind::notFolder: return "Staging klasörü gerçek bir klasör değil: " + folder.string();
    case Kind::otherOwner: return "Staging klasörü başka bir kullanıcıya ait: " + folder.string();
    case Kind::cannotNarrow: return "Staging klasörünün izinleri daraltılamadı: " + folder.string();
    }
    // Every case above returns, so only a kind without its own case gets here and keeps the
    // check's own text.
    return refused->text;
}

} // namespace tarnwell
