/*
 * Performs an HTTP request as one blocking libcurl call. send checks the request, opens the body
 * file if there is one, configures an easy handle and runs it; meanwhile libcurl calls back into
 * FileBody for upload bytes, Transfer for the answer and progress, and SocketWatch for sockets.
 * These helpers live on send's stack and must outlast the transfer. A stop request arrives on two
 * paths, the progress callback and a socket shutdown, and both end as a cancelled error. HTTP
 * error statuses are returned as responses, while failed transfers throw HttpError.
 */
#include "platform/CurlHttpClient.h"

#include <curl/curl.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>

namespace tarnwell {

namespace {

void initCurlOnce() {
    // Global initialisation has to happen before the first easy handle, and call_once keeps
    // clients built on several threads from racing through it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasForbiddenByte(const std::string& text) {
    // The explicit length 3 keeps the NUL in the search set; as a plain C string the set would end
    // before it. A CR or LF in a value would start a new header line.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Accepts visible ASCII except ":" and ";", which have a meaning in libcurl's header list. send
// applies the same test to the method.
bool validHeaderName(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7f && c != ':' && c != ';';
    });
}

std::string lowered(std::string text) {
    // tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// The socket of the running request, so that a stop request can shut it down at once instead of
// waiting for libcurl's next progress call.
struct SocketWatch {
    std::mutex mutex;  // guards fd and stopped
    curl_socket_t fd = CURL_SOCKET_BAD;
    bool stopped = false;

    static curl_socket_t open(void* self, curlsocktype, curl_sockaddr* address) {
        auto* watch = static_cast<SocketWatch*>(self);
        std::lock_guard lock(watch->mutex);
        // A stop that came before the socket existed had nothing to shut down, so the socket is
        // refused here. The shared lock leaves no gap between this test and storing fd.
        if (watch->stopped) return CURL_SOCKET_BAD;
        curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd != CURL_SOCKET_BAD) watch->fd = fd;
        return fd;
    }

    static int close(void* self, curl_socket_t fd) {
        auto* watch = static_cast<SocketWatch*>(self);
        std::lock_guard lock(watch->mutex);
        // The number is forgotten before the descriptor is closed, all under the lock; otherwise
        // stop() could shut down an unrelated descriptor that reused it.
        if (watch->fd == fd) watch->fd = CURL_SOCKET_BAD;
        return ::close(fd);
    }

    void stop() {
        std::lock_guard lock(mutex);
        stopped = true;
        // Shutdown wakes the transfer but leaves the descriptor open, since libcurl still owns it
        // and closes it through the close callback.
        if (fd != CURL_SOCKET_BAD) ::shutdown(fd, SHUT_RDWR);
    }
};

// Owns the descriptor of a streamed body, so that it is closed on every way out of send,
// exceptions included.
struct FileBody {
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t offset = 0;
    bool failed = false;  // a read failed or the file ended before its announced length

    ~FileBody() {
        if (fd >= 0) ::close(fd);
    }

    static size_t read(char* buffer, size_t size, size_t count, void* self) {
        auto* body = static_cast<FileBody*>(self);
        // Never reads past the size taken at the start, even if the file grows. With size 10,
        // offset 8 and room for 64 bytes, want is 2; the next call gets 0, which tells libcurl the
        // body is complete.
        std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(size * count), body->size - body->offset);
        if (want <= 0) return 0;
        ssize_t got;
        do {
            got = ::pread(body->fd, buffer, static_cast<size_t>(want), body->offset);
        } while (got < 0 && errno == EINTR);
        // Zero bytes here means the file became shorter than announced. The flag lets send report
        // an unreadable file instead of a connection fault.
        if (got <= 0) {
            body->failed = true;
            return CURL_READFUNC_ABORT;
        }
        body->offset += got;
        return static_cast<size_t>(got);
    }
};

struct Transfer {
    const HttpRequest* request = nullptr;
    std::int64_t total = 0;
    std::int64_t lastReported = -1;
    HttpResponse response;

    static size_t write(char* data, size_t size, size_t count, void* self) {
        static_cast<Transfer*>(self)->response.body.append(data, size * count);
        return size * count;
    }

    static size_t header(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        std::string line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            transfer->response.headers.clear();  // a new answer (after an interim 1xx one)
            return size * count;
        }
        std::size_t colon = line.find(':');
        // Lines without a colon, such as the blank line ending the headers, are accepted and
        // ignored; returning a different count would abort the transfer.
        if (colon == std::string::npos) return size * count;
        std::string name = lowered(trimmed(line.substr(0, colon)));
        std::string value = trimmed(line.substr(colon + 1));
        auto [it, inserted] = transfer->response.headers.emplace(name, value);
        // Repeated fields are joined in order of arrival: "a" and then "b" become "a, b" under one
        // lower-case name.
        if (!inserted) it->second += ", " + value;
        return size * count;
    }

    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        auto* transfer = static_cast<Transfer*>(self);
        // A nonzero return makes libcurl abort the transfer.
        if (transfer->request->cancel.stop_requested()) return 1;
        // libcurl calls this repeatedly even when nothing moved, so only changed, positive counts
        // are passed on. An empty body therefore reports no progress.
        if (transfer->request->progress && uploaded != transfer->lastReported && uploaded > 0) {
            transfer->lastReported = uploaded;
            transfer->request->progress(uploaded, transfer->total);
        }
        return 0;
    }
};

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

} // namespace

CurlHttpClient::CurlHttpClient(std::chrono::milliseconds idleLimit) : idleLimit_(idleLimit) { initCurlOnce(); }

HttpResponse CurlHttpClient::send(const HttpRequest& request) {
    using Kind = HttpError::Kind;
    if (request.url.empty() || hasForbiddenByte(request.url) ||
        request.url.find_first_of(" \t") != std::string::npos)
        throw HttpError(Kind::invalidRequest, "Invalid request URL");
    if (request.method.empty() || !validHeaderName(request.method))
        throw HttpError(Kind::invalidRequest, "Invalid request method");
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        // The name is quoted in the error only if it is valid, which keeps control bytes out of
        // the message.
        if (!validHeaderName(name) || hasForbiddenByte(value))
            throw HttpError(Kind::invalidRequest, "Invalid header field: " + (validHeaderName(name) ? name : std::string("?")));
        if (lowered(name) == "content-type") hasContentType = true;
    }

    FileBody file;
    bool streamed = !request.bodyFile.empty();
    if (streamed) {
        file.fd = ::open(request.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        // fstat looks at the opened descriptor, so the size belongs to the file that will be read
        // even if the path is replaced meanwhile.
        if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
            throw HttpError(Kind::fileUnreadable, "Cannot read the body file");
        file.size = info.st_size;
    }
    if (request.cancel.stop_requested()) throw HttpError(Kind::cancelled, "Request cancelled");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw HttpError(Kind::connection, "Cannot start a request");
    CURL* curl = easy.get();

    // Our header list, in order; then libcurl's own defaults that must not go out.
    curl_slist* rawList = nullptr;
    // The guard holds the address of rawList, not its value, so it frees whatever list the
    // variable heads at the end, also when append throws halfway.
    std::unique_ptr<curl_slist*, void (*)(curl_slist**)> listGuard(&rawList, [](curl_slist** l) { curl_slist_free_all(*l); });
    auto append = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(rawList, line.c_str());
        if (!next) throw HttpError(Kind::connection, "Out of memory");
        rawList = next;
    };
    // A line "Name:" with nothing after it would tell libcurl to drop that header.
    for (const auto& [name, value] : request.headers)
        append(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty value
    append("Expect:");                          // no 100-continue round trip before the body
    if (!hasContentType) append("Content-Type:");  // libcurl would add a form type to POSTs

    Transfer transfer;
    transfer.request = &request;
    SocketWatch watch;
    char errorText[CURL_ERROR_SIZE] = {0};

    // Rounds up to whole seconds: 1500 ms becomes 2. Zero is raised to 1 because a low-speed time
    // of 0 turns the check off.
    long idleSeconds = static_cast<long>((idleLimit_.count() + 999) / 1000);
    if (idleSeconds < 1) idleSeconds = 1;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which would affect the other threads of the
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Redirects are not followed; the caller receives the 3xx answer.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idleLimit_.count()));
    // Less than one byte per second for idleSeconds counts as a timeout. The total limit of 0
    // below means none, so slow but moving transfers can finish.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, rawList);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &SocketWatch::open);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &watch);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &SocketWatch::close);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &watch);

    // POST, PUT and PATCH take the body path even when empty, so they announce a length of 0. A
    // DELETE goes there only if it carries a body.
    bool withBody = streamed || !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                    request.method == "PATCH";
    if (request.method == "GET" && !withBody) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD" && !withBody) {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (!withBody) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        // POST mode makes libcurl send a body; for other methods only the name on the request line
        // is replaced.
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (streamed) {
            transfer.total = file.size;
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, &FileBody::read);
            curl_easy_setopt(curl, CURLOPT_READDATA, &file);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(file.size));
            curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
        } else {
            transfer.total = static_cast<std::int64_t>(request.body.size());
            // libcurl does not copy this data, so request.body must stay unchanged until the
            // transfer ends. The explicit size allows NUL bytes in it.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }

    CURLcode result;
    {
        // If stop was already requested, the callback runs right here and the open callback then
        // refuses a socket. Leaving the block unregisters it, waiting for a callback still running
        // on another thread, so watch cannot be used after its lifetime.
        std::stop_callback onStop(request.cancel, [&watch] { watch.stop(); });
        result = curl_easy_perform(curl);
    }

    if (result != CURLE_OK) {
        std::string reason = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
        // Cancellation is tested first because a shut-down socket can surface as an ordinary
        // connection or receive error.
        if (request.cancel.stop_requested()) throw HttpError(Kind::cancelled, "Request cancelled");
        // The body file comes before the general mapping, so that its failure is not reported as a
        // cancellation or connection problem.
        if (file.failed || result == CURLE_READ_ERROR)
            throw HttpError(Kind::fileUnreadable, "Cannot read the body file: " + reason);
        switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
            throw HttpError(Kind::timedOut, "Request timed out: " + reason);
        case CURLE_ABORTED_BY_CALLBACK:
            throw HttpError(Kind::cancelled, "Request cancelled");
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            throw HttpError(Kind::invalidRequest, "Invalid request: " + reason);
        default:
            throw HttpError(Kind::connection, "Connection failed: " + reason);
        }
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    return std::move(transfer.response);
}

HttpClient& HttpClient::shared() {
    static CurlHttpClient client;
    return client;
}

} // namespace tarnwell
