#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// An upload is written under a hidden name in its target's folder and renamed into place once whole.
// The name carries the stamp of the drive that wrote it, so a later run of that drive knows a
// temporary left by a killed run as its own:
//   <prefix><stamp>-<identifier>.part   (stamp: 12 upper-case hex digits)
// and temporaries of earlier versions had no stamp: <prefix><identifier>.part.
inline constexpr std::string_view kFileTemporaryPrefix = ".trwk-";              // SFTP and FTPS
inline constexpr std::string_view kWebDAVTemporaryPrefix = ".tarnwick-upload-"; // WebDAV

// A fresh temporary name with `prefix`; with an empty stamp, the unstamped form.
std::string uploadTemporaryName(std::string_view prefix, std::string_view stamp);

// The stamp for the drive with this identity (the identity marker's text): a part of it, so the
// names stay short while two drives of one account practically never share one.
std::string driveStamp(std::string_view driveIdentity);

// For a name of exactly one of the forms above: its stamp, empty for the unstamped form. None for
// every other name, however much it resembles one.
std::optional<std::string> uploadTemporaryStamp(std::string_view name) noexcept;

} // namespace tarnwick
