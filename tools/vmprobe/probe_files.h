// What the subcommands that read and write files share: the failure line
// on standard error, reading a whole file with a bound on its size,
// appending raw values to a byte buffer, writing a file beside its target
// before moving it over, so that a failed run never leaves a half-written
// target, and a triangle surface written so as a PLY file.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/streams/file_stream.h"
#include "platform/file_io.h"
#include "platform/wide_text.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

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

inline constexpr std::uint64_t kNoFileLimit = ~std::uint64_t(0);

// Reads all of `name` into `bytes` (replacing what it held), in pieces of
// 64 KiB as they arrive. A file longer than `maxBytes` gives E_INVALIDARG
// once that many bytes are in; nothing is sized by what the file claims.
inline HRESULT readWholeFile(const char* name, vm::GrowableArray<std::uint8_t>& bytes,
                             std::uint64_t maxBytes = kNoFileLimit)
{
    using namespace vm;
    constexpr std::uint32_t kPiece = 65536;
    (void)bytes.setSize(0);
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), utf8ToUtf16(name).c_str(), 0));
    for (;;) {
        const std::uint64_t used = bytes.size();
        VM_RETURN_IF_FAILED(bytes.reserve(used + kPiece));
        std::uint32_t got = 0;
        VM_RETURN_IF_FAILED(stream->Read(bytes.data() + used, kPiece, &got));
        (void)bytes.setSize(used + got);
        if (bytes.size() > maxBytes)
            return E_INVALIDARG;
        if (got < kPiece)
            return S_OK;
    }
}

// Reads `name` into `text` until it holds more than `maxBytes`, so that a
// larger file is refused by its parser rather than held whole; false when
// the file cannot be read.
inline bool readBoundedText(const char* name, std::string& text, std::uint64_t maxBytes)
{
    std::FILE* file = std::fopen(name, "rb");
    if (!file)
        return false;
    char buffer[65536];
    std::size_t got;
    while (text.size() <= maxBytes && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

// A command-line path as the file layer takes it: each byte widened to one
// UTF-16 unit, no decoding.
inline std::u16string widePath(std::string_view path)
{
    std::u16string wide;
    for (char c : path)
        wide.push_back(char16_t(static_cast<unsigned char>(c)));
    return wide;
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

// Appends the bytes of `value` as they lie in memory.
template <class T>
HRESULT appendRaw(vm::GrowableArray<std::uint8_t>& bytes, const T& value)
{
    return bytes.append(reinterpret_cast<const std::uint8_t*>(&value), sizeof value);
}

// Writes `bytes` bytes from `data` as the whole of file `name`, safely, in
// pieces of at most 16 MiB.
inline HRESULT writeRawFile(const char* name, const void* data, std::uint64_t bytes)
{
    return writeFileSafely(name, [&](IStream* stream) -> HRESULT {
        const auto* p = static_cast<const std::uint8_t*>(data);
        std::uint64_t left = bytes;
        while (left > 0) {
            const std::uint32_t piece = left > (1u << 24) ? (1u << 24) : static_cast<std::uint32_t>(left);
            std::uint32_t written = 0;
            VM_RETURN_IF_FAILED(stream->Write(p, piece, &written));
            if (written != piece)
                return E_FAIL;
            p += piece;
            left -= piece;
        }
        return S_OK;
    });
}

// Writes file `name` safely as a binary little-endian PLY surface: the x, y
// and z of each of `vertexCount` positions as floats, then each of
// `triangleCount` triangles (its `v[3]`) as `list uchar int`.
template <class Position, class Triangle>
HRESULT writeTrianglePly(const char* name, const Position* positions, std::uint64_t vertexCount,
                         const Triangle* triangles, std::uint64_t triangleCount)
{
    char header[256];
    const int len = std::snprintf(header, sizeof header,
                                  "ply\nformat binary_little_endian 1.0\nelement vertex %" PRIu64
                                  "\nproperty float x\nproperty float y\nproperty float z\nelement face %" PRIu64
                                  "\nproperty list uchar int vertex_indices\nend_header\n",
                                  vertexCount, triangleCount);
    vm::GrowableArray<std::uint8_t> bytes;
    VM_RETURN_IF_FAILED(bytes.reserve(std::uint64_t(len) + 12 * vertexCount + 13 * triangleCount));
    VM_RETURN_IF_FAILED(bytes.append(reinterpret_cast<const std::uint8_t*>(header), std::uint64_t(len)));
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
        const float xyz[3] = {positions[v].x, positions[v].y, positions[v].z};
        VM_RETURN_IF_FAILED(appendRaw(bytes, xyz));
    }
    for (std::uint64_t t = 0; t < triangleCount; ++t) {
        VM_RETURN_IF_FAILED(appendRaw(bytes, std::uint8_t(3)));
        const std::int32_t v[3] = {std::int32_t(triangles[t].v[0]), std::int32_t(triangles[t].v[1]),
                                   std::int32_t(triangles[t].v[2])};
        VM_RETURN_IF_FAILED(appendRaw(bytes, v));
    }
    return writeRawFile(name, bytes.data(), bytes.size());
}

// Runs `body(folder)` in a fresh folder of its own under the temporary
// folder, named after `prefix`, and removes the folder afterwards whatever
// `body` answers; 1 with a message naming `command` when none can be made.
template <class Body>
int withTemporaryFolder(const char* command, const char* prefix, Body&& body)
{
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    std::vector<char> pattern;
    if (!error) {
        const std::string text = (base / (std::string(prefix) + "-XXXXXX")).string();
        pattern.assign(text.begin(), text.end());
        pattern.push_back(0);
    }
    if (error || !::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "vmprobe %s: cannot make a temporary folder\n", command);
        return 1;
    }
    const std::string folder = pattern.data();
    const int result = body(folder);
    std::filesystem::remove_all(folder, error);
    return result;
}

} // namespace vmprobe
