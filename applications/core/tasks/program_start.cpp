#include "applications/core/tasks/program_start.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vm {
namespace {

// "OMP_WAIT_POLICY=" followed by the chosen policy.
constexpr char kPolicyEntry[] = "OMP_WAIT_POLICY=passive";
static_assert(std::string_view(kPolicyEntry).substr(sizeof("OMP_WAIT_POLICY=") - 1) == kProgramWaitPolicy);

bool chosen = false;
// The environment entry whose slot carries the wait policy while the shared
// libraries start, and where it was.
char** borrowedSlot = nullptr;
char* borrowedEntry = nullptr;

bool startsWith(const char* entry, const char* prefix) { return std::strncmp(entry, prefix, std::strlen(prefix)) == 0; }

// Runs before any shared library's initialiser. The C library sets its
// environment back to the array the program started with when it starts,
// so a variable added here with setenv would be gone before libgomp reads
// its settings. Instead one slot of that array carries the wait policy until
// the libraries have started: the slot of an entry no library reads while
// starting (the shell's "_", SHLVL or OLDPWD, else the last one), which
// restoreEnvironment puts back.
void chooseWaitPolicy(int, char**, char** environment)
{
    if (!environment || !environment[0])
        return;
    char** slot = nullptr;
    for (char** e = environment; *e; ++e) {
        if (startsWith(*e, "OMP_WAIT_POLICY=") || startsWith(*e, "GOMP_SPINCOUNT="))
            return;
        if (!slot && (startsWith(*e, "_=") || startsWith(*e, "SHLVL=") || startsWith(*e, "OLDPWD=")))
            slot = e;
        if (!e[1] && !slot)
            slot = e;
    }
    borrowedSlot = slot;
    borrowedEntry = *slot;
    *slot = const_cast<char*>(kPolicyEntry);
    chosen = true;
}

// Runs after the shared libraries have started (the program's own
// initialisers run last): the borrowed entry goes back, and the policy
// stays in the environment, where the program's children find it too.
[[gnu::constructor]] void restoreEnvironment()
{
    if (!borrowedSlot)
        return;
    *borrowedSlot = borrowedEntry;
    borrowedSlot = nullptr;
    setenv("OMP_WAIT_POLICY", kProgramWaitPolicy, 0);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const chooseWaitPolicyAtStart)(int, char**,
                                                                                    char**) = &chooseWaitPolicy;

} // namespace

bool waitPolicyChosenAtStart() { return chosen; }

} // namespace vm
