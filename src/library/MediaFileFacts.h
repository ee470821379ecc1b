#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/PhotoLibrary.h"

namespace tarnwell {

// What a media file says about itself in its own metadata, never the file system's times.
struct FileFacts {
    std::optional<std::chrono::system_clock::time_point> creationDate;
    std::optional<PhotoLocation> location;
};

// Reads the capture date and place from the file's metadata: EXIF DateTimeOriginal (then
// DateTimeDigitized, then the TIFF DateTime) and the GPS position for photos; the movie header's
// creation time, else a creation-date metadata item, and the ISO 6709 location item for videos.
// Unknown extensions, unreadable files and files without such metadata give empty facts. Blocking;
// safe from any thread; never throws.
FileFacts readFileFacts(const std::filesystem::path& file);

} // namespace tarnwell
