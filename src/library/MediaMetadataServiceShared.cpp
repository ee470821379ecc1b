#include "library/ExiftoolProcess.h"
#include "library/MediaMetadataService.h"

namespace tarnwell {

// Kept apart from the service so that code using only an injected service does not pull in
// the process's photo library.
MediaMetadataService& MediaMetadataService::shared() {
    static MediaMetadataService service(PhotoLibrary::shared(), Clock::system(), ExiftoolProcess::shared());
    return service;
}

} // namespace tarnwell
