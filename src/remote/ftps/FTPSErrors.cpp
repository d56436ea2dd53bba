#include "remote/ftps/FTPSErrors.h"

#include <optional>
#include <regex>
#include <string>

namespace tarnwick::ftps {

namespace {

// The curl exit status the client's messages carry: "curl failed (25): …", "DELE failed (21)",
// "curl list failed (9)", "curl exit 78".
std::optional<int> curlExitStatus(const std::string& message) {
    static const std::regex status(R"((?:failed \((\d+)\))|(?:curl exit (\d+)))");
    std::smatch match;
    if (!std::regex_search(message, match, status))
        return std::nullopt;
    return std::stoi(match[1].matched ? match[1].str() : match[2].str());
}

// The FTP reply codes a message quotes from the server (three digits at a line's start or after "< ").
bool quotesReply(const std::string& text, const char* code) {
    const std::string reply(code);
    for (std::size_t at = text.find(reply); at != std::string::npos; at = text.find(reply, at + 1)) {
        const bool startsLine = at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ';
        const bool endsCode = at + 3 >= text.size() || text[at + 3] == ' ' || text[at + 3] == '-';
        if (startsLine && endsCode)
            return true;
    }
    return false;
}

RemoteFailure failureOfExitStatus(int status) noexcept {
    switch (status) {
    case 6:  // could not resolve host
    case 7:  // could not connect
    case 35: // TLS handshake failed
    case 52: // nothing received
    case 55: // send failed
    case 56: // receive failed
        return RemoteFailure::notConnected;
    case 28: // operation timed out
        return RemoteFailure::timedOut;
    case 67: // login denied
        return RemoteFailure::permissionDenied;
    case 78: // remote file not found (550 to RETR or SIZE)
        return RemoteFailure::notFound;
    default:
        return RemoteFailure::other;
    }
}

} // namespace

RemoteFailure failureOf(const Error& error) noexcept {
    if (error.domain() != "FTPS")
        return RemoteFailure::other;
    if (error.code() == 1)
        return RemoteFailure::notConnected;
    try {
        const std::string& text = error.message();
        if (quotesReply(text, "552") || quotesReply(text, "452"))
            return RemoteFailure::serverStorageFull;
        if (quotesReply(text, "553") || quotesReply(text, "530"))
            return RemoteFailure::permissionDenied;
        if (text.starts_with("Timeout"))
            return RemoteFailure::timedOut;
        if (const auto status = curlExitStatus(text))
            return failureOfExitStatus(*status);
    } catch (const std::exception&) {
        // A message the patterns cannot read means nothing more specific.
    }
    return RemoteFailure::other;
}

} // namespace tarnwick::ftps
