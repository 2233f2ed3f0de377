// Streams for the XML tests: text in, text out, and a reader that counts
// how often it is asked for bytes.
#pragma once

#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace vm::testing {

// Everything written to `stream` so far, read back from its start.
inline std::string streamText(IStream* stream)
{
    std::string text;
    if (FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr)))
        return "<seek failed>";
    char buffer[4096];
    for (;;) {
        std::uint32_t read = 0;
        const HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
        text.append(buffer, read);
        if (FAILED(hr) || read == 0)
            break;
    }
    return text;
}

inline Holder<IStream> newOutputStream()
{
    Holder<IStream> stream;
    EXPECT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    return stream;
}

class CountingReadBase : public ReadOnlyMemoryStreamBase {
public:
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override
    {
        ++reads;
        return ReadOnlyMemoryStreamBase::Read(buffer, size, read);
    }
    std::uint64_t reads = 0;
};

// A read-only stream over a text it keeps.
class TextStream {
public:
    explicit TextStream(std::string text) : text_(std::move(text)) { stream_.setBuffer(text_.data(), text_.size()); }
    IStream* get() { return &stream_; }
    std::uint64_t reads() const { return stream_.reads; }

private:
    std::string text_;
    EmbeddedStream<CountingReadBase> stream_;
};

} // namespace vm::testing
