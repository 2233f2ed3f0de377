#include "platform/desktop_open.h"

#include "platform/command_line_split.h"
#include "platform/crash_dump.h"
#include "platform/threading.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vm {

namespace {

std::atomic<testing::ProcessLauncher> launcherOverride{nullptr};

void* reapChild(void* argument)
{
    const auto pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(argument));
    const ThreadSignalStack signalStack;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// The child may live long after the caller moved on (a viewer started by
// the desktop); a small detached thread collects its exit status so it
// never lingers as a zombie.
void reapInBackground(pid_t pid)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kMinimumThreadStack);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, reapChild, reinterpret_cast<void*>(static_cast<std::intptr_t>(pid))) !=
        0) {
        // Without a thread the child is collected if it has already ended.
        int status = 0;
        waitpid(pid, &status, WNOHANG);
    }
    pthread_attr_destroy(&attributes);
}

} // namespace

HRESULT spawnDetachedProcess(const char* const* argv, const char* workingDirectory)
{
    if (!argv || !argv[0] || !argv[0][0])
        return E_INVALIDARG;
    posix_spawn_file_actions_t actions;
    int err = posix_spawn_file_actions_init(&actions);
    if (err != 0)
        return hresultFromErrno(err);
    if (workingDirectory && workingDirectory[0])
        err = posix_spawn_file_actions_addchdir_np(&actions, workingDirectory);
    pid_t pid = 0;
    if (err == 0)
        err = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        return hresultFromErrno(err);
    reapInBackground(pid);
    return S_OK;
}

HRESULT openWithDesktop(DesktopVerb verb, const char* target, const char* arguments, const char* workingDirectory)
{
    if (!target || !target[0])
        return E_INVALIDARG;
    if (verb != DesktopVerb::Open && verb != DesktopVerb::Edit && verb != DesktopVerb::Explore)
        return E_INVALIDARG;
    std::vector<std::string> parts;
    std::vector<const char*> argv;
    if (arguments && arguments[0]) {
        const HRESULT split = splitCommandLine(arguments, parts);
        if (FAILED(split))
            return split;
        argv.push_back(target);
        for (const std::string& part : parts)
            argv.push_back(part.c_str());
    } else {
        argv.push_back("xdg-open");
        argv.push_back(target);
    }
    argv.push_back(nullptr);
    testing::ProcessLauncher launcher = launcherOverride.load();
    return launcher ? launcher(argv.data(), workingDirectory) : spawnDetachedProcess(argv.data(), workingDirectory);
}

std::string localFileUrl(std::string_view path)
{
    if (path.empty())
        return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/[]";
    const bool rooted = path.size() >= 1 && path[0] == '/' && !(path.size() >= 2 && path[1] == '/');
    std::string out = rooted ? "file://" : "file:";
    out.reserve(out.size() + path.size() * 3);
    for (const char ch : path) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (alnum || (byte < 0x80 && kKept.find(ch) != std::string_view::npos)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

bool isExecutableProgram(const char* name)
{
    if (!name || !name[0])
        return false;
    const auto runnable = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (std::string(name).find('/') != std::string::npos)
        return runnable(name);
    const char* search = std::getenv("PATH");
    if (!search)
        return false;
    for (const char* p = search;;) {
        const char* end = p;
        while (*end && *end != ':')
            ++end;
        // An empty entry names the current folder.
        std::string candidate = end == p ? std::string(1, '.') : std::string(p, end);
        candidate += '/';
        candidate += name;
        if (runnable(candidate))
            return true;
        if (!*end)
            return false;
        p = end + 1;
    }
}

namespace testing {
void setProcessLauncher(ProcessLauncher launcher) { launcherOverride.store(launcher); }
} // namespace testing

} // namespace vm
