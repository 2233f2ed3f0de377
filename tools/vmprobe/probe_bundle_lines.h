// The line formats of `vmprobe ba-lens` and `vmprobe ba-reweight`: blank-
// separated fields on one line of text, parsed whole or refused with a
// reason. Kept apart from the commands so the fuzz target reaches them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmprobe {

// The longest line the commands accept; a longer one is refused rather
// than buffered.
inline constexpr std::size_t kMaxBundleLine = 4096;

// CODE FLAGS f cx cy a s k1 k2 k3 k4 p1 p2 X Y Z; CODE and FLAGS hexadecimal
// with 0x, the rest finite numbers.
struct LensLine {
    std::uint32_t code;
    std::uint32_t flags;
    double intrinsics[11];
    double point[3];
};

// METRIC T W r1 r2 [r3]; METRIC a decimal 1..4, the rest finite numbers, T
// also finite in single precision.
struct ReweightLine {
    std::uint32_t metric;
    float threshold;
    double weight;
    double residual[3];
    std::uint32_t components; // 2 or 3
};

// One node of a kernel case's mount chain: its pose flags (0..3) and pose.
struct KernelChainNode {
    std::uint32_t flags;
    double rotation[9];
    double translation[3];
};
inline constexpr std::uint32_t kMaxKernelChain = 4;

// MODEL METRIC FORM FLAGS WEIGHT R00..R22 T0 T1 T2 F CX CY ASPECT SKEW K1 K2
// K3 K4 P1 P2 OBSX OBSY X Y Z W M0 M1 M2 M3 TAU SIGMA: 40 fields; MODEL and
// FLAGS hexadecimal with 0x, METRIC 0..6, FORM 0..3, the rest finite numbers
// (OBSX, OBSY, M0..M3, TAU and SIGMA also finite in single precision).
// Optionally followed by `chain K` and K groups FLAGS R00..R22 T0 T1 T2
// (K 1..4, FLAGS hexadecimal 0x0..0x3), for a MODEL of family 0x01 or 0x03
// only: R and T are then the camera's pose relative to node 1, node j's
// pose is relative to node j + 1 and node K's is its world pose. Then,
// optionally, `depth D WD I` for a depth model (0x02000300, 0x03000300)
// only: the camera's one-entry depth table D (finite in single precision),
// its depth weight WD and the observation's depth index I (decimal).
struct KernelLine {
    std::uint32_t code;
    std::uint32_t metric;
    std::uint32_t form;
    std::uint32_t flags;
    double residualScale;
    double rotation[9];
    double translation[3];
    double intrinsics[11];
    float observation[2];
    double point[4];
    float params[4];
    float pointWeight;
    float pointFactor;
    std::uint32_t chainLength; // 0 without a chain
    KernelChainNode chain[kMaxKernelChain];
    bool hasDepth;
    float depth;
    double depthWeight;
    std::uint32_t depthIndex;
};

// Each returns false with a static reason for a line that does not parse:
// bytes that are not printable text (other than blanks and a final carriage
// return), a wrong field count, an unreadable or non-finite number.
bool parseLensLine(const char* text, std::size_t length, LensLine& out, const char** reason);
bool parseReweightLine(const char* text, std::size_t length, ReweightLine& out, const char** reason);
bool parseKernelLine(const char* text, std::size_t length, KernelLine& out, const char** reason);

// Reads lines of standard input into `buffer` (kMaxBundleLine + 1 bytes),
// without the newline. Returns 1 with the length for a line, 0 at the end,
// -1 for a line longer than the limit (the rest of the input is not read).
int readBundleLine(char* buffer, std::size_t* length);

} // namespace vmprobe
