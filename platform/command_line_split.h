// Splits a command-line text into arguments by the rules programs on the
// desktop platform use for their parameters, so that a command written for
// it starts the same program with the same arguments here:
// - blanks, tabs, carriage returns and line feeds separate arguments;
// - double quotes group (and are removed); blanks inside them are kept;
// - 2n backslashes before a quote give n backslashes and the quote toggles
//   quoting; 2n+1 give n backslashes and a literal quote;
// - inside quotes, two quotes in a row give one literal quote;
// - backslashes not before a quote are kept as they are.
// The text is UTF-8 and is taken byte by byte; nothing is interpreted
// beyond these rules (no variables, no redirection, no separators).
#pragma once

#include "platform/hresult.h"

#include <string>
#include <vector>

namespace vm {

// Appends the arguments of `text` (null counts as empty) to `out`. An
// opened quote left unclosed ends with the text. E_OUTOFMEMORY when the
// arguments cannot be stored (`out` then holds what was appended so far).
HRESULT splitCommandLine(const char* text, std::vector<std::string>& out);

} // namespace vm
