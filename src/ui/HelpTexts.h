#pragma once

namespace tarnwick::ui::HelpTexts {

// The help window's texts, as rich text with bold headings.
extern const char* const kMain;
extern const char* const kSecureFolder;
extern const char* const kPrivacy;

} // namespace tarnwick::ui::HelpTexts
