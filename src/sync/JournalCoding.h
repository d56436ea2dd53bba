#pragma once

#include "sync/JournalEntry.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Compact JSON:
// {"host":…,"rootPath":…,"connection":…,"driveId":…,"entries":{"<path>":{"size":n,"mtime":n,
//  "serverMtime":n,"inode":n,"mtimeNs":n,"ctimeNs":n,"racyRun":n,"hash":…},…}}, "connection" and
// "driveId" only when given, "mtime" and "serverMtime" only when known, the three local identity
// numbers only when known, "racyRun" and "hash" only for a racy entry. None when a text field is not
// valid UTF-8; entries whose path is not valid UTF-8 (a local name JSON cannot carry) are left out, so
// one odd name never costs the whole journal.
std::optional<std::string> encodeJournalFile(std::string_view host, std::string_view rootPath,
                                             const Journal& entries,
                                             const std::optional<std::string>& connection = std::nullopt,
                                             const std::optional<std::string>& driveIdentity = std::nullopt);

// Strict reading: "host" and "rootPath" strings and an "entries" object are required, every entry
// needs an integer "size"; "mtime" may be absent or null; the other keys above are optional (journals
// written before them load as they are); unknown keys are ignored; a repeated key counts with its last
// value. None when the text is not exactly one such JSON document.
std::optional<JournalFile> decodeJournalFile(std::string_view json) noexcept;

} // namespace tarnwick
