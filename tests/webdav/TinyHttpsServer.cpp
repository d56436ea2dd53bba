#include "webdav/TinyHttpsServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::test {

namespace {

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads until the buffer holds `needed` bytes; false when the peer closed first.
bool fill(SSL* ssl, std::string& buffer, std::size_t needed) {
    char chunk[16384];
    while (buffer.size() < needed) {
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        // A clean close and an error both return zero or less from SSL_read, and both count as the
        // end of the connection.
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// The buffer is searched before any read, so bytes left over from the previous request are used
// first. headEnd is set to the offset of the blank line, and any bytes after it stay in the
// buffer.
bool readHead(SSL* ssl, std::string& buffer, std::size_t& headEnd) {
    char chunk[16384];
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// The head passed in stops before the blank line. For example, "PUT /dav/a HTTP/1.1" gives the
// method "PUT" and the target "/dav/a". Each header is split at its first colon, with spaces
// skipped at the start of the value and the name lower-cased. A repeated name keeps its last
// value, and lines without a colon are ignored.
RecordedRequest parseHead(const std::string& head) {
    RecordedRequest request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    // lineEnd + 2 < size means another line follows. For the last line, next is npos, and substr
    // takes the rest of the head.
    while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
        const std::size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, next - lineEnd - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
            request.headers[lowercased(line.substr(0, colon))] =
                valueStart == std::string::npos ? "" : line.substr(valueStart);
        }
        lineEnd = next;
    }
    return request;
}

std::string reasonPhrase(int status) {
    // Only the numeric status matters to the clients, so the reason phrase is just "OK" below 300
    // and "Status" otherwise.
    return status < 300 ? "OK" : "Status";
}

} // namespace

TinyHttpsServer::TinyHttpsServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                                 Handler handler)
    : handler_(std::move(handler)) {
    // A client that hangs up before the answer is written must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        throw std::runtime_error("TinyHttpsServer: cannot load " + certificate.string());
    }
    // The context is stored only after both files have loaded, and a load failure frees it before
    // throwing.
    context_ = context;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one, which getsockname
    // then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("TinyHttpsServer: cannot listen on 127.0.0.1");
    // The port comes back in network byte order and is converted for port().
    port_ = ntohs(address.sin_port);
    // The accept thread starts last, once the listener and the port are ready.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TinyHttpsServer::~TinyHttpsServer() {
    // The acceptor is joined first, so no worker can be added while the rest of the shutdown runs.
    stopping_ = true;
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // Shutting down the sockets makes blocked SSL_read and SSL_write calls in the workers
        // return, so the joins below can finish.
        for (const int client : clients_)
            ::shutdown(client, SHUT_RDWR);
    }
    for (std::thread& worker : workers_)
        worker.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::vector<RecordedRequest> TinyHttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TinyHttpsServer::acceptLoop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // A 50 ms poll timeout means stopping_ is checked at least that often. Timeouts and errors
        // simply loop.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // The socket is recorded and its worker started under the same lock that serve takes to
        // remove the socket, so the destructor sees every open connection.
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
        workers_.emplace_back([this, client] { serve(client); });
    }
}

void TinyHttpsServer::serve(int client) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, client);
    std::string buffer;
    std::size_t headEnd = 0;
    // If the handshake fails, the loop is skipped, but the SSL object is still freed and the
    // socket closed.
    bool open = SSL_accept(ssl) == 1;
    while (open && readHead(ssl, buffer, headEnd)) {
        RecordedRequest request = parseHead(buffer.substr(0, headEnd));
        // A request without Content-Length is read as having an empty body.
        const std::size_t bodyLength =
            std::stoul(request.headers.count("content-length") != 0 ? request.headers["content-length"]
                                                                    : std::string("0"));
        // The needed length counts from the start of the buffer: the head, the four bytes of the
        // blank line, then the body.
        if (!fill(ssl, buffer, headEnd + 4 + bodyLength))
            break;
        request.body = buffer.substr(headEnd + 4, bodyLength);
        // Only this request's bytes are removed. Bytes that already arrived for the next request
        // stay for the next readHead.
        buffer.erase(0, headEnd + 4 + bodyLength);
        open = answer(ssl, request);
    }
    SSL_free(ssl);
    std::lock_guard lock(mutex_);
    // The socket is removed under the lock before it is closed, so the destructor never shuts down
    // a closed descriptor.
    clients_.erase(std::find(clients_.begin(), clients_.end(), client));
    ::close(client);
}

bool TinyHttpsServer::answer(void* ssl, const RecordedRequest& request) {
    {
        std::lock_guard lock(mutex_);
        // The request is recorded before the handler runs, so a dropped request still appears in
        // requests().
        requests_.push_back(request);
    }
    const CannedResponse response = handler_(request);
    if (response.dropConnection)
        return false;
    // Content-Length always comes from the body's size. The handler's own headers follow it.
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) +
                       "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    if (SSL_write(static_cast<SSL*>(ssl), text.data(), static_cast<int>(text.size())) <= 0)
        return false;
    return sendBody(ssl, response);
}

bool TinyHttpsServer::sendBody(void* ssl, const CannedResponse& response) {
    // With trickleBytes at 0 the whole body is one piece. For example, 3000 bytes with a piece
    // size of 10 give 300 writes.
    const std::size_t piece = response.trickleBytes == 0 ? response.body.size() : response.trickleBytes;
    // An empty body skips the loop, so nothing is written after the head and there is no pause.
    for (std::size_t at = 0; at < response.body.size(); at += piece) {
        const std::size_t length = std::min(piece, response.body.size() - at);
        if (SSL_write(static_cast<SSL*>(ssl), response.body.data() + at, static_cast<int>(length)) <= 0)
            return false;
        // After the first piece, the worker waits until the destructor sets stopping_, then
        // returns false so the connection closes.
        if (response.stallAfterFirstPiece) {
            while (!stopping_)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        }
        // The pause follows every piece, the last one included.
        std::this_thread::sleep_for(response.tricklePause);
    }
    return true;
}

} // namespace tarnwick::test
