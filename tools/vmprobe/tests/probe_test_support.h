// What the tests that check vmprobe from outside share: running it as a
// separate process (the command goes through the shell, standard output is
// collected, standard error is dropped or kept in a file and read back), and
// whole files as bytes or text for its inputs and outputs.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef VMPROBE_PATH
#error "VMPROBE_PATH must name the vmprobe executable"
#endif

namespace vm::testing {

struct ProbeRun {
    // The exit code; a process ended by a signal gives 128 + the signal,
    // as the shell reports it, so anything from 128 on is a crash.
    int exitCode = -1;
    std::string out;
    std::string err; // only when a file was named for it
};

// One word for the shell, whatever it holds.
inline std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Runs the probe with `arguments` as shell text (the caller quotes what
// needs it). Standard error goes to `errorFile` and comes back in `err`;
// with no file it is dropped. Sanitizer reports get exit codes of their own
// so that a crash is never taken for an ordinary failure.
inline ProbeRun runProbeLine(const std::string& arguments, const std::string& errorFile = {})
{
    const std::string command = "ASAN_OPTIONS=exitcode=86:allocator_may_return_null=1 "
                                "UBSAN_OPTIONS=exitcode=87:halt_on_error=1 " +
                                shellQuoted(VMPROBE_PATH) + " " + arguments + " 2>" +
                                (errorFile.empty() ? std::string("/dev/null") : shellQuoted(errorFile));
    ProbeRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!errorFile.empty()) {
        std::ifstream errors(errorFile, std::ios::binary);
        run.err.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
    }
    return run;
}

// The same with every argument quoted.
inline ProbeRun runProbe(const std::vector<std::string>& args, const std::string& errorFile = {})
{
    std::string line;
    for (const std::string& a : args)
        line += (line.empty() ? "" : " ") + shellQuoted(a);
    return runProbeLine(line, errorFile);
}

// The whole file; empty when it cannot be read.
inline std::string readFileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's contents with `size` bytes from `data`.
inline void writeFileBytes(const std::filesystem::path& path, const void* data, std::size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

template <class Bytes>
void writeFileBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    writeFileBytes(path, bytes.data(), bytes.size());
}

} // namespace vm::testing
