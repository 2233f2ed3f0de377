// Feeds arbitrary bytes to the count-prefixed array readers. The first byte
// picks the element size and what the stream says about its size (its own,
// the largest positive size of an inflating stream, or no answer); the rest
// is the stream. A reader may refuse the input but never crash, hang or
// reserve memory far beyond what the input holds.
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_arrays.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

class SizedStream final : public vm::CountOnlyObject<SizedStream, vm::ReadOnlyMemoryStreamBase> {
public:
    int sizeMode = 0;
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override
    {
        if (sizeMode == 2)
            return E_NOTIMPL;
        const HRESULT hr = ReadOnlyMemoryStreamBase::Stat(record, flag);
        if (sizeMode == 1 && record)
            record->cbSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return hr;
    }
};

struct Quad {
    std::uint32_t v[4];
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    SizedStream stream;
    stream.sizeMode = (data[0] >> 4) % 3;
    stream.setBuffer(data + 1, size - 1);
    // Keep reading arrays while the input lasts, as a file reader would.
    for (int i = 0; i < 4; ++i) {
        HRESULT hr;
        switch (data[0] & 3) {
        case 0: {
            vm::CountedBuffer<std::uint8_t> bytes;
            hr = vm::readStreamArray(&stream, bytes);
            break;
        }
        case 1: {
            vm::CountedBuffer<float> values;
            hr = vm::readStreamArray(&stream, values);
            break;
        }
        case 2: {
            vm::CountedBuffer<double> values;
            hr = vm::readStreamArray(&stream, values);
            break;
        }
        default: {
            vm::GrowableArray<Quad> items;
            hr = vm::readStreamArray(&stream, items);
            if (SUCCEEDED(hr) && items.capacity() < 4 && items.size() > 0)
                __builtin_trap();
            break;
        }
        }
        if (FAILED(hr))
            break;
    }
    vm::StringHolder text;
    (void)vm::readCountedWideString(static_cast<IStream*>(&stream), text);
    return 0;
}
