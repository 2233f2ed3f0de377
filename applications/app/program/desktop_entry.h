// The window's entry, reached by a bare `Veldmark`. The desktop window
// brings its own definition into the program; a build without the window
// answers with the command line's help.
#pragma once

namespace vm {

// The exit status of the window's run.
int runDesktopEntry(int argc, char** argv);

} // namespace vm
