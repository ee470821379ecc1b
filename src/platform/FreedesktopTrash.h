#pragma once

#include "platform/Clock.h"

#include <filesystem>
#include <string>

namespace tarnwell {

// The freedesktop.org trash: a file moved to the trash goes to "files/" of a trash folder with a
// "<name>.trashinfo" in "info/" holding its original Path (percent-encoded) and DeletionDate
// (local time), so desktop file managers can show and restore it. Files on the home trash's file
// system go to the home trash ($XDG_DATA_HOME/Trash); others to the trash at the top of their
// own file system ("$topdir/.Trash/$uid" when the administrator made ".Trash", a real folder
// with the sticky bit, else "$topdir/.Trash-$uid"). The trash folders are created 0700 when
// missing; an existing one (with its files/ and info/) serves only when it is a real folder of
// this user, and is closed to others (0700) before use. A file whose file system offers no such
// folder is not moved. A name already in the trash gets a suffix (".2", ".3", ... before the
// extension). Safe from any thread.
class FreedesktopTrash {
public:
    // `homeTrash` empty: $XDG_DATA_HOME/Trash, read at every call.
    explicit FreedesktopTrash(Clock& clock, std::filesystem::path homeTrash = {});

    struct Result {
        bool ok = false;
        std::filesystem::path trashedFile;  // ok: where the file is now
        std::filesystem::path infoFile;     // ok: its .trashinfo
        std::string error;                  // not ok: why; the file was not moved
    };

    // Moves one file (not followed when it is a link) to the trash. Never throws.
    Result moveToTrash(const std::filesystem::path& file);

    // "%"-encoding of a path for the Path key: every byte but unreserved ASCII and "/" as %XX.
    static std::string encodePath(const std::string& path);

private:
    Clock& clock_;
    const std::filesystem::path homeTrash_;
};

} // namespace tarnwell
