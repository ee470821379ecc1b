#include "google/GoogleUploadTask.h"

#include "platform/PercentEncoding.h"

#include "core/DatabaseManager.h"
#include "core/TransferActivityTracker.h"
#include "google/AccessTokenProvider.h"
#include "google/UploadError.h"
#include "platform/HttpClient.h"
#include "platform/UnicodeText.h"

#include <array>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarnwell {
namespace {

// The media type Google is told, by the file's extension (ASCII case folded).
std::string mimeType(const std::filesystem::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"heic", "image/heic"},
        {"heif", "image/heif"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"m4v", "video/x-m4v"},
    }};
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [known, type] : types)
        if (extension == known) return std::string(type);
    return "application/octet-stream";
}

// Percent-encodes every UTF-8 byte outside the characters a URL path may carry as they are. A
// name that is not UTF-8 (Latin-1, CP1254) is first made valid, U+FFFD for each bad byte run,
// so that Google is told the same name as the media item's JSON carries.
std::string encodeFileName(const std::string& name) {
    return percentEncodeAscii(makeValidUTF8(name), "-._~!$&'()*+,=:@/");
}

// Unicode white space (the space separators, line and paragraph separators) and the control
// characters that break or space lines.
bool isWhiteSpaceOrNewline(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// The body as text without white space at either end; none when it is not UTF-8.
std::optional<std::string> trimmedText(const std::string& body) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
    const auto length = static_cast<int32_t>(body.size());
    int32_t first = -1;  // byte offset of the first character kept
    int32_t end = 0;     // byte offset just past the last character kept
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0) return std::nullopt;
        if (isWhiteSpaceOrNewline(c)) continue;
        if (first < 0) first = start;
        end = offset;
    }
    if (first < 0) return std::string();
    return body.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

} // namespace

GoogleUploadTask::GoogleUploadTask(DatabaseManager& db, HttpClient& http, AccessTokenProvider& tokens,
                                   TransferActivityTracker& tracker, const Endpoints& endpoints)
    : db_(db), http_(http), tokens_(tokens), tracker_(tracker), uploadEndpoint_(endpoints.photosLibrary + "/v1/uploads") {}

std::string GoogleUploadTask::upload(const SyncRecord& record, const std::filesystem::path& fileURL,
                                     const std::optional<std::string>& fileName) {
    const std::string accessToken = tokens_.validAccessToken();

    HttpRequest request;
    request.method = "POST";
    request.url = uploadEndpoint_;
    request.headers = {
        {"Authorization", "Bearer " + accessToken},
        {"Content-Type", "application/octet-stream"},
        {"X-Goog-Upload-Content-Type", mimeType(fileURL)},
        {"X-Goog-Upload-Protocol", "raw"},
    };
    if (fileName && !fileName->empty()) request.headers.emplace_back("X-Goog-Upload-File-Name", encodeFileName(*fileName));
    request.bodyFile = fileURL;
    const std::string progressID = record.assetLocalIdentifier;
    request.progress = [this, progressID](std::int64_t sent, std::int64_t total) {
        tracker_.updateProgress(progressID, sent, total);
    };

    db_.updateStatus(record.assetLocalIdentifier, record.providerID, record.accountID, SyncStatus::uploading,
                     std::nullopt, std::nullopt, std::nullopt);

    const HttpResponse response = http_.send(request);
    if (response.status != 200) throw UploadError::httpError(response.status);
    // White space alone is no token either: it would only fail the whole batch later.
    const auto token = trimmedText(response.body);
    if (!token || token->empty()) throw UploadError::emptyToken();

    db_.updateStatus(record.assetLocalIdentifier, record.providerID, record.accountID, SyncStatus::staged, *token,
                     std::nullopt, std::nullopt);
    return *token;
}

} // namespace tarnwell
