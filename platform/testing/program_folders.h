// The program's well-known folders below a test's own folder: the user's
// temporary folder "tmp" (made here), the program folder "program" and the
// machine-wide data root "data"; then back to the defaults.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vm::testing {

inline void pointProgramFoldersBelow(const std::filesystem::path& root)
{
    std::error_code ec;
    std::filesystem::create_directories(root / "tmp", ec);
    ::setenv("VELDMARK_TEMP_DIR", (root / "tmp").c_str(), 1);
    ::setenv("VELDMARK_PROGRAM_DIR", (root / "program").c_str(), 1);
    ::setenv("VELDMARK_MACHINE_DATA", (root / "data").c_str(), 1);
}

inline void clearProgramFolders()
{
    ::unsetenv("VELDMARK_TEMP_DIR");
    ::unsetenv("VELDMARK_PROGRAM_DIR");
    ::unsetenv("VELDMARK_MACHINE_DATA");
}

} // namespace vm::testing
