// The shared steps of `vmprobe sfm-register` for synthetic image sets and
// for photographs.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {
class SfmEngine;
}

namespace vmprobe {

// Prints "vmprobe sfm-register: WHAT: 0xCODE" on standard error; returns 1.
int registerFailure(const char* what, HRESULT hr);

// After loading: every camera its own component, the matching pass, the
// registration loop and the closing passes; prints "components C" (of n
// images, `fed` of them loaded), "merges M" and "centre I CX CY CZ" for the
// images of the largest component. 0, or 1 with a message.
int registerAndPrint(vm::SfmEngine& engine, std::uint32_t n, std::uint32_t fed);

// `sfm-register --images IMAGE...`: the photographs' features detected.
int runSfmRegisterImages(int argc, char** argv);

} // namespace vmprobe
