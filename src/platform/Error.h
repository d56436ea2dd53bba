#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

// The one error value of the system: a domain text, an integer code and a user-readable message,
// optionally wrapping the error that caused it. Operations that fail throw it (or a subclass).
class Error : public std::exception {
public:
    Error(std::string domain, std::int64_t code, std::string message);
    Error(std::string domain, std::int64_t code, std::string message, const Error& underlying);

    const std::string& domain() const noexcept { return domain_; }
    std::int64_t code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    // The wrapped cause, or nullptr.
    const Error* underlying() const noexcept { return underlying_.get(); }

    const char* what() const noexcept override { return message_.c_str(); }

    // "domain code: message", for log lines that need more than the message.
    std::string describe() const;

private:
    std::string domain_;
    std::int64_t code_;
    std::string message_;
    std::shared_ptr<const Error> underlying_;
};

// An Error for a failed POSIX call: domain "POSIX", code errno, message "<what>: <strerror>".
Error posixError(int errorNumber, const std::string& what);

// Domain of the application's own errors.
inline constexpr const char* kAppErrorDomain = "Tarnwick";

} // namespace tarnwick
