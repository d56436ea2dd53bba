/*
 * Joins an error's description with each underlying cause in turn, outermost first, separated by
 * "; caused by ".
 */
#include "sync/ErrorText.h"

namespace tarnwick {

std::string fullErrorDescription(const Error& error) {
    std::string text = error.describe();
    for (const Error* cause = error.underlying(); cause != nullptr; cause = cause->underlying())
        text += "; caused by " + cause->describe();
    return text;
}

} // namespace tarnwick
