// The report identifier a crash report is uploaded under, read from the
// dump itself, and the file-part name made from it. The dump is outside
// data: every offset and size is checked against the bytes given, and a
// damaged dump fails with E_FAIL, never a read outside it.
//
// Identifier: A + module + B + offset + file version low and high, product
// version low and high, file date low and high + thread value + C, where
// module is the file name (after the last '/' or '\') of the module whose
// range holds the exception address, offset the address inside it (both
// empty and the address itself when no module holds it), the versions come
// from its version record, and the thread value is the suspend count of the
// faulting thread's entry in the extended thread list (0 without one). A
// dump whose module list holds no module named `programName` (the running
// program's own file name) fails, so a program uploads only its own dumps.
#pragma once

#include "platform/hresult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vm {

HRESULT crashReportIdentifier(const std::uint8_t* dump, std::size_t size, const std::u16string& programName,
                              std::u16string& out);

// The whole dump file (a regular file of at most kMaxCrashDumpBytes, else
// E_FAIL; a file error is its code), and the identifier of those bytes.
inline constexpr std::size_t kMaxCrashDumpBytes = std::size_t{64} << 20;
HRESULT readCrashDumpFile(const char16_t* path, std::vector<std::uint8_t>& out);
HRESULT crashReportIdentifierOfFile(const char16_t* path, const std::u16string& programName, std::u16string& out);

// The running program's file name (after the last '/'), the name the
// identifier requires among a dump's modules; the file system's error when
// the program file cannot be found.
HRESULT runningProgramFileName(std::u16string& out);

// The four key values of the first min(size, 1024) bytes of the dump.
std::array<std::uint8_t, 4> crashReportKey(const std::uint8_t* dump, std::size_t size);

// The name of the uploaded file part: the identifier (cut to 255
// characters, each unit narrowed to its low byte, lower-case letters upper
// case, every other character but a digit or A to Z made 'Z'), each
// character encoded with the key, then ".dmp". The encoded characters come
// from an alphabet without quotes, slashes or control characters.
std::string crashReportFileName(const std::u16string& identifier, const std::array<std::uint8_t, 4>& key);

// The 64 characters of the encoding, for tests of their properties.
const char* crashReportAlphabet();

} // namespace vm
