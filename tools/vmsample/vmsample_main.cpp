// vmsample DIR [--seed S]: writes the generated sample scene into DIR (eight
// JPEG views, their true cameras and the relief's mesh under DIR/truth).
#include "tools/vmsample/sample_scene.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Returns 2 for a bad command line, 1 when writing fails and 0 on success.
int main(int argc, char** argv)
{
    const char* dir = nullptr;
    std::uint64_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        // A "--seed" without a value after it misses this branch and, as it starts with a minus,
        // ends in the usage text.
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            const char* text = argv[++i];
            char* end = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(text, &end, 10);
            // strtoull would accept "-1" and wrap it to the largest value, hence the test for a
            // minus. *end catches trailing characters as in "12x", ERANGE a number too large.
            if (!text[0] || text[0] == '-' || *end || errno == ERANGE) {
                std::fprintf(stderr, "vmsample: bad seed '%s'\n", text);
                return 2;
            }
            seed = value;
        } else if (!dir && argv[i][0] != '-') {
            dir = argv[i];
        } else {
            // Forgetting a directory already taken makes a second one or an unknown option lead to
            // the usage text.
            dir = nullptr;
            break;
        }
    }
    if (!dir) {
        std::fputs("usage: vmsample DIR [--seed S]\n", stderr);
        return 2;
    }
    std::string message;
    const HRESULT hr = vmsample::writeSample(dir, seed, message);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmsample: %s (0x%08X)\n", message.c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("%u views of %u x %u in %s\n", vmsample::kViewCount, vmsample::kViewWidth, vmsample::kViewHeight, dir);
    return 0;
}
