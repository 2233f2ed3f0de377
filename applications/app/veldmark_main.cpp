// Entry point of the Veldmark program. The batch command line and the
// desktop window arrive with the application shell; until then the program
// answers -help and reports that it cannot run a pipeline yet.
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "Veldmark 0.1 - photogrammetry from photographs and laser scans\n"
    "usage: Veldmark [-help]\n"
    "\n"
    "This build contains the core object model, strings and containers only;\n"
    "no batch keywords are available yet.\n";

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if ((arg[0] == '-' || arg[0] == '/') && std::strcmp(arg + 1, "help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc > 1) {
        std::fprintf(stderr, "Veldmark: unknown parameter '%s'\n", argv[1]);
        std::fputs(kUsage, stderr);
        return 1;
    }
    std::fputs(kUsage, stdout);
    return 0;
}
