// What the subcommands that read and write files share: the failure line
// on standard error, and writing a file beside its target before moving it
// over, so that a failed run never leaves a half-written target.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/streams/file_stream.h"
#include "platform/file_io.h"
#include "platform/wide_text.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace vmprobe {

inline void reportFailure(const char* what, const char* file, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe: %s '%s' failed: 0x%08" PRIX32 "\n", what, file, static_cast<std::uint32_t>(hr));
}

// Opens `name` for reading into `stream`; a failure is reported as
// "opening" it.
inline bool openForReading(const char* name, vm::Holder<IStream>& stream)
{
    const HRESULT hr = vm::createFileStream(stream.put(), vm::utf8ToUtf16(name).c_str(), 0);
    if (FAILED(hr)) {
        reportFailure("opening", name, hr);
        return false;
    }
    return true;
}

// Creates a temporary file beside `name`, hands its stream to `body`, and
// moves it over `name` when all went well; otherwise it is deleted.
template <class WriteBody>
HRESULT writeFileSafely(const char* name, WriteBody&& body)
{
    using namespace vm;
    const std::u16string target = utf8ToUtf16(name);
    const std::u16string temporary = target + u".tmp" + utf8ToUtf16(std::to_string(::getpid()));
    HRESULT hr = S_OK;
    {
        Holder<IStream> stream;
        hr = createFileStream(stream.put(), temporary.c_str(), kFileStreamCreate | kFileStreamWrite);
        if (SUCCEEDED(hr))
            hr = body(stream.get());
    }
    if (SUCCEEDED(hr))
        hr = moveFileReplacing(temporary.c_str(), target.c_str());
    if (FAILED(hr))
        (void)deleteFile(temporary.c_str());
    return hr;
}

} // namespace vmprobe
