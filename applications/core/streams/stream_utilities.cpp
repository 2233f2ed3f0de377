/*
 * Copies a whole source stream into a new memory stream, and does UTF-16 name and path work for
 * callers that deal in files. The functions share no state: the string ones measure their input
 * with one length helper, and two of them hand the result back through the caller's holder. The
 * stream copy moves the source's own position and does not restore it.
 */
#include "applications/core/streams/stream_utilities.h"

#include "applications/core/base/memory.h"
#include "applications/core/streams/memory_stream.h"
#include "platform/file_system.h"

namespace vm {
namespace {

constexpr std::uint32_t kCopyStep = 1024000;

// Counts UTF-16 units, not characters. Null counts as 0, so sanitizeFileDialogName can call it
// before its own null test.
std::uint64_t textLength(const char16_t* text)
{
    std::uint64_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

} // namespace

HRESULT copyStreamToMemory(IStream* source, IStream** out)
{
    if (!source)
        return E_INVALIDARG;
    std::uint64_t size = 0;
    VM_RETURN_IF_FAILED(source->Seek(0, STREAM_SEEK_END, &size));
    Holder<IStream> memory;
    VM_RETURN_IF_FAILED(createMemoryStream64(memory.put(), size));
    if (!out)
        return E_POINTER;
    *out = memory.get();
    // The holder drops its reference on every return path, so the caller's pointer needs one of
    // its own.
    memory->AddRef();
    VM_RETURN_IF_FAILED(source->Seek(0, STREAM_SEEK_SET, nullptr));
    void* buffer = allocateBlock(kCopyStep);
    if (!buffer)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (;;) {
        std::uint32_t read = 0;
        hr = source->Read(buffer, kCopyStep, &read);
        if (FAILED(hr))
            break;
        if (read > kCopyStep) {
            hr = E_UNEXPECTED;
            break;
        }
        std::uint32_t written = 0;
        hr = memory->Write(buffer, read, &written);
        if (FAILED(hr))
            break;
        // A short read marks the end. A source of exactly 1,024,000 bytes therefore takes a second
        // read, which gives 0 bytes and leads to the rewind.
        if (read < kCopyStep) {
            hr = memory->Seek(0, STREAM_SEEK_SET, nullptr);
            break;
        }
    }
    freeBlock(buffer);
    return hr;
}

bool sanitizeFileDialogName(const char16_t* text, StringHolder& holder)
{
    bool replaced = false;
    const std::uint64_t n = textLength(text);
    HeapString* copy = nullptr;
    if (!text || FAILED(allocHeapString(n + 1, &copy))) {
        setString(holder, text);
        return false;
    }
    char16_t* units = nullptr;
    std::uint64_t count = 0;
    copy->GetWritableBuffer(&units, &count);
    for (std::uint64_t i = 0; i < n; ++i) {
        char16_t c = text[i];
        // Works unit by unit, so a surrogate pair becomes two underscores and the length stays n.
        if (c == u' ' || c > 0x7F) {
            c = u'_';
            replaced = true;
        }
        units[i] = c;
    }
    units[n] = 0;
    holder.attach(copy);
    return replaced;
}

HRESULT findSiblingWithExtension(const char16_t* extension, const char16_t* path, StringHolder& holder)
{
    if (!path)
        return E_INVALIDARG;
    if (!extension || !*extension)
        return setString(holder, path);
    const std::uint64_t n = textLength(path);
    std::uint64_t base = n;
    // Scans backwards: "a/b.txt" stops at the dot with base 3, while "d.x/name" stops at the slash
    // and keeps base at 8, the full length.
    for (std::uint64_t i = n; i > 0; --i) {
        const char16_t c = path[i - 1];
        if (c == u'/' || c == u'\\')
            break;
        if (c == u'.') {
            base = i - 1;
            break;
        }
    }
    StringHolder candidate;
    VM_RETURN_IF_FAILED(setStringN(candidate, path, base));
    VM_RETURN_IF_FAILED(appendString(candidate, extension));
    if (fileExists(stringText(candidate)) == S_OK) {
        holder = std::move(candidate);
        return S_OK;
    }
    return setString(holder, path);
}

bool endsWith(const char16_t* text, const char16_t* suffix)
{
    if (!suffix)
        return true;
    if (!text)
        return false;
    const std::uint64_t n = textLength(text);
    const std::uint64_t m = textLength(suffix);
    // Without this test the unsigned n - m below would wrap round.
    if (m > n)
        return false;
    for (std::uint64_t i = 0; i < m; ++i) {
        if (text[n - m + i] != suffix[i])
            return false;
    }
    return true;
}

} // namespace vm
