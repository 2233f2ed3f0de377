// The text of "Veldmark -help": what the program does, the keywords by
// group with their arguments, worked examples, the exit status and where
// the log goes.
#pragma once

#include <string>
#include <string_view>

namespace vm {

// `available` marks the keywords this build runs; the others are listed
// as not available yet.
std::string programUsage(bool (*available)(std::u16string_view keyword));

// A parameter as a shell would need it written (quoted when it holds a
// blank or a quote).
std::string shellWord(const std::string& parameter);

// A parameter as a command file needs it written (in double quotes when it
// holds a blank, a tab or a quote).
std::string commandFileWord(const std::string& parameter);

} // namespace vm
