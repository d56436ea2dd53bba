/*
 * Builds the application-domain error that marks a stopped operation. It recognises that error by
 * domain and code, either directly or anywhere in its chain of underlying causes.
 */
#include "platform/CancellationToken.h"

namespace tarnwick {
namespace {

constexpr std::int64_t kCancelledCode = 70;

} // namespace

Error CancellationToken::operationCancelled() {
    return Error(kAppErrorDomain, kCancelledCode,
                 "Stopped because Tarnwick is quitting. The next sync carries on from here.");
}

bool CancellationToken::isCancellation(const Error& error) noexcept {
    for (const Error* cause = &error; cause != nullptr; cause = cause->underlying())
        if (cause->domain() == kAppErrorDomain && cause->code() == kCancelledCode)
            return true;
    return false;
}

} // namespace tarnwick
