#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// A name or server text made safe for one log line: control bytes (line breaks, NUL, escape
// sequences, DEL) become \n, \r, \t or \xHH and a backslash becomes \\, so a hostile name can neither
// forge log lines nor hide itself. Other bytes, UTF-8 included, stay as they are.
std::string escapedForLog(std::string_view text);

// Text for a terminal: control bytes other than line breaks and tabs (escape sequences above all)
// become \xHH, so text that holds a server's names or replies cannot drive the terminal.
std::string escapedForTerminal(std::string_view text);

} // namespace tarnwick
