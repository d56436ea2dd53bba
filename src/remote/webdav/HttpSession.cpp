/*
 * Runs HTTP requests through one reused libcurl easy handle. For each request, perform builds a
 * Transfer that holds the request, the response and the open files. configure points libcurl's
 * callbacks at that Transfer. The callbacks route the body either to a file, to a sink or into
 * memory, stream the upload from a string or a file, collect the headers and check for
 * cancellation. A failure raised inside a callback is stored in the Transfer and rethrown after
 * curl_easy_perform returns, ahead of libcurl's own error.
 */
#include "remote/webdav/HttpSession.h"

#include "platform/CancellationToken.h"
#include "platform/Error.h"
#include "remote/RemoteErrors.h"
#include "remote/webdav/WebDAVErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::webdav {

namespace {

// The same size is used for the download buffer and the upload buffer.
constexpr long kBufferBytes = 512 * 1024;
// Answers that are not kept whole (errors, streamed downloads and listings) are only logged in prefixes.
constexpr std::size_t kKeptErrorBodyBytes = 64 * 1024;

// Closes its descriptor on destruction. open creates missing files with mode 0600 and throws when
// the open fails.
class FileDescriptor {
public:
    FileDescriptor() = default;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    void open(const std::filesystem::path& path, int flags) {
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw posixError(errno, "Could not open " + path.string());
    }
    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

CURL* curlHandle(void* handle) {
    return static_cast<CURL*>(handle);
}

// curl_global_init runs only once per process, however many sessions are created.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one request while libcurl runs it; the callbacks see it through their user pointer.
struct Transfer {
    CURL* curl = nullptr;
    const HttpRequest* request = nullptr;
    HttpResponse response;
    // Bytes of the request body sent so far, and the size announced for it.
    std::uint64_t bodyOffset = 0;
    std::uint64_t bodySize = 0;
    FileDescriptor bodyFile;
    FileDescriptor responseFile;
    // A running total across write callbacks, which the download size limit is checked against.
    std::int64_t responseFileBytes = 0;
    // An error raised inside a callback, rethrown by perform in place of libcurl's result.
    std::optional<Error> localFailure;
    const CancellationToken* cancellation = nullptr;
    curl_slist* headerList = nullptr;
    // libcurl writes a detail text here that transportError appends to its message.
    char errorText[CURL_ERROR_SIZE] = {};

    ~Transfer() { curl_slist_free_all(headerList); }

    // The status is read from libcurl on every call, so a body chunk is routed by the answer it
    // belongs to.
    bool isSuccessAnswer() const {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status >= 200 && status <= 299;
    }

    // The limit is checked before writing. With a limit of 1000 bytes, a 600-byte chunk is written
    // and the next 600-byte chunk throws. The file is only opened and truncated on the first chunk
    // of a 2xx answer.
    std::size_t writeToFile(const char* data, std::size_t size) {
        responseFileBytes += static_cast<std::int64_t>(size);
        if (request->responseFileLimit && responseFileBytes > *request->responseFileLimit)
            throw remote_errors::downloadLargerThanListed(*request->responseFileLimit);
        if (!responseFile.isOpen())
            responseFile.open(*request->responseFile, O_WRONLY | O_CREAT | O_TRUNC);
        for (std::size_t written = 0; written < size;) {
            const ssize_t n = ::write(responseFile.get(), data + written, size - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw posixError(errno, "Could not write " + request->responseFile->string());
            written += static_cast<std::size_t>(n);
        }
        return size;
    }

    // For example, with 65000 bytes already kept and a 2000-byte chunk, only 536 bytes are
    // appended, filling the body to 64 KiB.
    void keepPrefix(const char* data, std::size_t size) {
        if (response.body.size() < kKeptErrorBodyBytes)
            response.body.append(data, std::min(size, kKeptErrorBodyBytes - response.body.size()));
    }

    // An error answer always goes into the kept prefix. For a 2xx answer the order is: a response
    // file, then a sink, then the whole body in memory up to kMaxInMemoryBody.
    std::size_t receive(const char* data, std::size_t size) {
        if (!isSuccessAnswer()) {
            keepPrefix(data, size);
            return size;
        }
        if (request->responseFile)
            return writeToFile(data, size);
        if (request->responseSink) {
            keepPrefix(data, size);
            request->responseSink(std::string_view(data, size));
            return size;
        }
        if (response.body.size() + size > kMaxInMemoryBody)
            throw answerTooLarge();
        response.body.append(data, size);
        return size;
    }

    // Never more than the announced size: a file that grows while it is sent must not spill into
    // what the server reads as the next request.
    std::size_t send(char* buffer, std::size_t capacity) {
        // For example, with bodySize 1000, offset 900 and a capacity of 16384, 100 bytes are sent.
        // Returning 0 tells libcurl the body is complete.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(capacity, bodySize - bodyOffset));
        if (n == 0)
            return 0;
        if (!request->bodyFile) {
            request->body.copy(buffer, n, static_cast<std::size_t>(bodyOffset));
            bodyOffset += n;
            return n;
        }
        for (;;) {
            // A short read, including 0 from a file that shrank, is returned as it is. Returning 0
            // ends the body.
            const ssize_t got = ::read(bodyFile.get(), buffer, n);
            if (got >= 0) {
                bodyOffset += static_cast<std::uint64_t>(got);
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR)
                throw posixError(errno, "Could not read " + request->bodyFile->string());
        }
    }

    // libcurl repeats a request on a fresh connection when the server closed the kept-alive one; the
    // body then starts again.
    int seek(curl_off_t offset, int origin) {
        // Only absolute positions inside the body can be restored. Anything else tells libcurl it
        // cannot rewind.
        if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > bodySize)
            return CURL_SEEKFUNC_CANTSEEK;
        if (request->bodyFile && ::lseek(bodyFile.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
            return CURL_SEEKFUNC_FAIL;
        bodyOffset = static_cast<std::uint64_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    void receiveHeader(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            // Headers from an interim answer are dropped, so only the final answer's headers
            // remain.
            response.headers.clear(); // a new answer (after 100 Continue or similar) starts
            return;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        // The header name keeps its case as sent. The value has leading blanks and the trailing
        // line ending removed.
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
};

// libcurl callbacks must not throw: a local failure is kept and the transfer aborted.
template <typename Action> std::size_t guarded(Transfer& transfer, std::size_t failureValue, Action action) {
    // Only Error is caught here. Any other exception still leaves the callback.
    try {
        return action();
    } catch (const Error& error) {
        transfer.localFailure = error;
        return failureValue;
    }
}

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Returning 0 for a non-empty chunk makes libcurl abort the transfer with a write error.
    return guarded(transfer, 0, [&] { return transfer.receive(data, size * count); });
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    // CURL_READFUNC_ABORT stops the upload when reading the body fails.
    return guarded(transfer, CURL_READFUNC_ABORT, [&] { return transfer.send(buffer, size * count); });
}

int onSeek(void* user, curl_off_t offset, int origin) {
    return static_cast<Transfer*>(user)->seek(offset, origin);
}

// libcurl calls this at least once a second while a request runs, also when no byte moves.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    // The cancellation pointer is non-null here, because the callback is only installed when a
    // token is set.
    if (!transfer.cancellation->isCancelled())
        return 0;
    // A non-zero return aborts the transfer. The stored cancellation error then replaces libcurl's
    // abort code.
    transfer.localFailure = CancellationToken::operationCancelled();
    return 1;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    // Every header line is accepted whole, so header handling never aborts a transfer.
    static_cast<Transfer*>(user)->receiveHeader(std::string_view(data, size * count));
    return size * count;
}

// The file opened here stays in the Transfer for send to read from. The size announced is the
// file's size at this moment.
std::uint64_t bodySize(const HttpRequest& request, Transfer& transfer) {
    if (!request.bodyFile)
        return request.body.size();
    transfer.bodyFile.open(*request.bodyFile, O_RDONLY);
    struct stat info {};
    if (::fstat(transfer.bodyFile.get(), &info) != 0)
        throw posixError(errno, "Could not read " + request.bodyFile->string());
    return static_cast<std::uint64_t>(info.st_size);
}

// The libcurl text comes first, followed by the error-buffer detail in parentheses when there is
// any.
Error transportError(CURLcode code, const char* detail) {
    std::string message = curl_easy_strerror(code);
    if (detail != nullptr && *detail != '\0')
        message += " (" + std::string(detail) + ")";
    return Error("libcurl", code, message);
}

// stallSeconds limits the connect time and is the window for the speed check. For example, with 30
// s and a rate of 1, a transfer moving under 1 byte per second for 30 s is aborted.
void configure(const HttpRequest& request, long stallSeconds, long minimumRate, Transfer& transfer) {
    CURL* curl = transfer.curl;
    // Reset keeps the open connections, the TLS sessions and the DNS cache of the handle.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // CURLOPT_NOSIGNAL stays off: libcurl then shields the process from SIGPIPE when a TLS peer
    // goes away mid-write, and its threaded resolver needs no alarm signal anyway.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, stallSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, minimumRate);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferBytes);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kBufferBytes);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    // libcurl does not read SSL_CERT_FILE itself; OpenSSL-based tools and test setups rely on it.
    if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile != nullptr && *caFile != '\0')
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (transfer.cancellation) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    }
    // The list is owned by the Transfer and freed in its destructor, after libcurl has finished
    // with it.
    for (const std::string& header : request.headers)
        transfer.headerList = curl_slist_append(transfer.headerList, header.c_str());
    // A request counts as an upload only when it has a body file or a non-empty string body.
    // Otherwise the method is sent with no body.
    if (request.bodyFile || !request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
        transfer.bodySize = bodySize(request, transfer);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer.bodySize));
        // The size is known; waiting for "100 Continue" would only cost a round trip.
        transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
    }
    // The header list is set last, so that the "Expect:" entry added above is included.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headerList);
}

} // namespace

// A handle that cannot be created throws, so a constructed session always has a usable handle.
HttpSession::HttpSession(std::chrono::seconds stallLimit) : stallLimit_(stallLimit) {
    initialiseCurlOnce();
    handle_ = curl_easy_init();
    if (handle_ == nullptr)
        throw Error("libcurl", CURLE_FAILED_INIT, "Could not create an HTTP session");
}

HttpSession::~HttpSession() {
    curl_easy_cleanup(curlHandle(handle_));
}

// The Transfer lives on this stack frame, so the pointers handed to libcurl in configure are valid
// for the whole of curl_easy_perform.
HttpResponse HttpSession::perform(const HttpRequest& request) {
    Transfer transfer;
    transfer.curl = curlHandle(handle_);
    transfer.request = &request;
    transfer.cancellation = cancellation_;
    // A token already cancelled stops the request before anything is configured or sent.
    if (cancellation_)
        cancellation_->throwIfCancelled();
    configure(request, static_cast<long>(stallLimit_.count()), static_cast<long>(minimumRate_), transfer);
    const CURLcode result = curl_easy_perform(transfer.curl);
    // A callback's own error is more specific than the generic abort code libcurl returns for it,
    // so it is thrown first.
    if (transfer.localFailure)
        throw *transfer.localFailure;
    if (result != CURLE_OK)
        throw transportError(result, transfer.errorText);
    // The status is read only after a completed transfer.
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    // An empty 2xx body still creates the file the caller asked for.
    if (request.responseFile && transfer.isSuccessAnswer() && !transfer.responseFile.isOpen())
        transfer.responseFile.open(*request.responseFile, O_WRONLY | O_CREAT | O_TRUNC);
    // The headers and the kept or whole body are moved out of the Transfer before it is destroyed.
    return std::move(transfer.response);
}

} // namespace tarnwick::webdav
