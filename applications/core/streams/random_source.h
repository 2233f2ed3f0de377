// RandomSource: unpredictable bytes from OpenSSL's strong generator, for the
// salts of scrambled files.
//
// OpenSSL of this generation initialises and locks itself, so the
// process-wide set-up that older versions needed reduces to counting the
// living instances. OpenSSL's global clean-up is never called: on current
// versions it cannot be undone, and a later instance would find the library
// unusable.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct IRandomSource : IUnknown {
    static constexpr IID IID_ = makeGuid("6F0C2E57-3B8A-4D71-9E44-21A7C59D08B3");

    // Fills `buffer` with `count` bytes. E_FAIL when the generator refuses
    // (the buffer is then not to be used); a count of 0 writes nothing.
    virtual HRESULT GenerateRandomBytes(std::uint32_t count, void* buffer) = 0;
};

HRESULT createRandomSource(IRandomSource** out);
// The same; E_FAIL when no object results.
HRESULT openRandomSource(IRandomSource** out);

// How many RandomSource objects are alive in the process.
std::uint32_t liveRandomSourceCount();

namespace testing {
// Makes every GenerateRandomBytes of the process fail for the guard's
// lifetime, to reach what a refusing generator would.
class FailRandomBytes {
public:
    FailRandomBytes();
    ~FailRandomBytes();
    FailRandomBytes(const FailRandomBytes&) = delete;
    FailRandomBytes& operator=(const FailRandomBytes&) = delete;
};
} // namespace testing

} // namespace vm
