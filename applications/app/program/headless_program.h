// The program without a window: the application context with the
// program's services, the start banner, the batch of the command line, and
// the context pumped every 10 ms until the quit ends the run.
//
// When the first parameter names a command file (".vmcmd"), every
// parameter must, and the files' parameters replace the command line; a
// file that cannot be read, is too large, has an over-long line or cannot
// be split ends the run with exit 1 before anything runs.
//
// Without a window a missing "quit" is implied at the end of the
// parameters, a failed job, keyword or parse ends the run, messages go to
// standard error, and SIGINT or SIGTERM ask for the quit (a running job is
// aborted).
#pragma once

#include <string>
#include <vector>

namespace vm {

// Exit status: 0 when the batch reached its end and nothing failed, 1 for a
// bad command line, 2 otherwise (also when the context cannot start).
int runHeadlessProgram(const std::vector<std::u16string>& parameters);

} // namespace vm
