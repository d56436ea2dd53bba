#pragma once

#include "platform/Error.h"
#include "remote/RemoteErrors.h"

namespace tarnwick::ftps {

// The meaning of an error of the FTPS client (domain "FTPS"): the one place where curl's exit codes
// and the FTP replies its messages quote become the shared failures.
RemoteFailure failureOf(const Error& error) noexcept;

} // namespace tarnwick::ftps
