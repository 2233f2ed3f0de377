/*
 * Sums the bytes of a stream, each multiplied by a weight that changes at every byte, so that
 * order counts as well as content.
 */
#include "applications/imaging/sensors/stream_checksum.h"

namespace vm {

HRESULT streamChecksum(IStream* stream, std::uint64_t* checksum)
{
    if (!stream || !checksum)
        return E_INVALIDARG;
    constexpr std::uint32_t kBlock = 4096;
    std::uint8_t block[kBlock];
    std::uint64_t sum = 0;
    std::uint32_t weight = 1;
    for (;;) {
        std::uint32_t got = 0;
        const HRESULT hr = stream->Read(block, kBlock, &got);
        if (FAILED(hr))
            return hr;
        if (got > kBlock)
            return E_UNEXPECTED;
        for (std::uint32_t i = 0; i < got; ++i) {
            // The product wraps at 2^32 before it joins the 64-bit sum; widening earlier would
            // give other checksums.
            sum += static_cast<std::uint32_t>(block[i] * weight);
            weight = weight * 10236u + 129635u;
        }
        if (got < kBlock)
            break;
    }
    *checksum = sum;
    return S_OK;
}

} // namespace vm
