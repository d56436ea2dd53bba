/*
 * Escapes text byte by byte for two outputs: escapedForLog spells out every control byte, while
 * escapedForTerminal keeps newlines and tabs. Both leave bytes from 0x80 up untouched, so UTF-8
 * passes through.
 */
#include "platform/LogText.h"

#include <cstdio>

namespace tarnwick {
namespace {

// A control byte spelled out as "\xNN", so it cannot act on a terminal or split a log line.
void appendHexEscape(std::string& escaped, unsigned char byte) {
    char hex[5];
    // Four characters plus the terminator fill the five-byte buffer, e.g. byte 0x1B gives \x1b.
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    escaped += hex;
}

} // namespace

std::string escapedForLog(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        // Backslash is doubled so that an escape this function writes cannot be confused with a
        // literal backslash in the text.
        switch (character) {
        case '\\':
            escaped += "\\\\";
            continue;
        case '\n':
            escaped += "\\n";
            continue;
        case '\r':
            escaped += "\\r";
            continue;
        case '\t':
            escaped += "\\t";
            continue;
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7F)
            appendHexEscape(escaped, byte);
        else
            escaped += character;
    }
    return escaped;
}

std::string escapedForTerminal(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        // Unlike the log form, backslashes and carriage returns are not escaped here; a carriage
        // return becomes \x0d.
        if ((byte < 0x20 && character != '\n' && character != '\t') || byte == 0x7F)
            appendHexEscape(escaped, byte);
        else
            escaped += character;
    }
    return escaped;
}

} // namespace tarnwick
