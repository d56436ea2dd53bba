/*
 * Builds the application's error values: the constructors move their texts in, the wrapping form
 * copies the cause into a shared immutable Error, and posixError turns an errno into one.
 */
#include "platform/Error.h"

#include <cstring>

namespace tarnwick {

Error::Error(std::string domain, std::int64_t code, std::string message)
    : domain_(std::move(domain)), code_(code), message_(std::move(message)) {}

// Each wrapper owns its own copy of the cause.
Error::Error(std::string domain, std::int64_t code, std::string message, const Error& underlying)
    : domain_(std::move(domain)), code_(code), message_(std::move(message)),
      underlying_(std::make_shared<const Error>(underlying)) {}

std::string Error::describe() const {
    return domain_ + " " + std::to_string(code_) + ": " + message_;
}

Error posixError(int errorNumber, const std::string& what) {
    return Error("POSIX", errorNumber, what + ": " + std::strerror(errorNumber));
}

} // namespace tarnwick
