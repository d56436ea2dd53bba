#pragma once

#include "platform/Error.h"

#include <string>

namespace tarnwick {

// The error with every underlying cause, "domain code: message; caused by domain code: message ...":
// the text failure lists and log lines keep, so nothing of the chain is lost.
std::string fullErrorDescription(const Error& error);

} // namespace tarnwick
