#include "applications/core/streams/random_source.h"

#include <atomic>
#include <mutex>
#include <openssl/rand.h>

namespace vm {

namespace {

std::mutex& instanceLock()
{
    static std::mutex lock;
    return lock;
}

std::atomic<bool> failGenerator{false};

std::uint32_t& instanceCount()
{
    static std::uint32_t count = 0;
    return count;
}

class RandomSource final : public ComObject<RandomSource, IRandomSource> {
public:
    RandomSource()
    {
        std::lock_guard<std::mutex> guard(instanceLock());
        ++instanceCount();
    }
    ~RandomSource() override
    {
        std::lock_guard<std::mutex> guard(instanceLock());
        --instanceCount();
    }

    HRESULT GenerateRandomBytes(std::uint32_t count, void* buffer) override
    {
        if (count == 0)
            return S_OK;
        if (!buffer)
            return E_POINTER;
        if (failGenerator.load(std::memory_order_relaxed))
            return E_FAIL;
        // RAND_bytes takes a signed count.
        auto* bytes = static_cast<unsigned char*>(buffer);
        while (count > 0) {
            const std::uint32_t piece = count < 0x40000000u ? count : 0x40000000u;
            if (RAND_bytes(bytes, static_cast<int>(piece)) != 1)
                return E_FAIL;
            bytes += piece;
            count -= piece;
        }
        return S_OK;
    }
};

} // namespace

HRESULT createRandomSource(IRandomSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IRandomSource, RandomSource>(out);
}

HRESULT openRandomSource(IRandomSource** out)
{
    const HRESULT hr = createRandomSource(out);
    if (SUCCEEDED(hr) && !*out)
        return E_FAIL;
    return hr;
}

std::uint32_t liveRandomSourceCount()
{
    std::lock_guard<std::mutex> guard(instanceLock());
    return instanceCount();
}

namespace testing {
FailRandomBytes::FailRandomBytes() { failGenerator.store(true); }
FailRandomBytes::~FailRandomBytes() { failGenerator.store(false); }
} // namespace testing

} // namespace vm
