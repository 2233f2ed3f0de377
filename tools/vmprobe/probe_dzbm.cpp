// `vmprobe dzbm-tile`: one tile of a deep-zoom tile file read the way the
// tile service reads it (header, checked index entry, kind decoder, alpha
// mode), so an outside script can compare it with its own decode and feed
// it damaged files.
#include "applications/core/base/memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/ui/views2d/deep_zoom_file.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vmprobe {

namespace {

const char* const kUsage = "usage: vmprobe dzbm-tile FILE LEVEL ROW COLUMN [--kind colour|float] --raw OUT\n";

// Accepts plain decimal digits up to 4294967295 and leaves the output alone on failure.
bool parseIndex(const char* text, std::uint32_t* out)
{
    // strtoull itself would skip leading blanks and take a sign, turning "-1" into a huge value,
    // so the first character must be a digit.
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Refuses overflow in strtoull, text after the digits such as "12x", and values that the cast
    // to 32 bits would cut: 4294967296 would become 0.
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull)
        return false;
    *out = std::uint32_t(value);
    return true;
}

// Called for failures only: the code goes to the standard output, where a script can read it, and
// the exit code is 1.
int result(HRESULT hr)
{
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

} // namespace

int runDzbmTile(int argc, char** argv)
{
    if (argc < 5) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::uint32_t level = 0, row = 0, column = 0;
    if (!parseIndex(argv[2], &level) || !parseIndex(argv[3], &row) || !parseIndex(argv[4], &column)) {
        std::fprintf(stderr, "vmprobe dzbm-tile: LEVEL, ROW and COLUMN are unsigned decimals\n%s", kUsage);
        return 2;
    }
    vm::TileKind kind = vm::kTileKindColour;
    const char* raw = nullptr;
    for (int i = 5; i < argc; ++i) {
        // An option without its value fails this test and ends in the unknown option branch.
        if (std::strcmp(argv[i], "--kind") == 0 && i + 1 < argc) {
            const char* value = argv[++i];
            if (std::strcmp(value, "colour") == 0)
                kind = vm::kTileKindColour;
            else if (std::strcmp(value, "float") == 0)
                kind = vm::kTileKindFloat;
            else {
                std::fprintf(stderr, "vmprobe dzbm-tile: unknown kind %s\n%s", value, kUsage);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--raw") == 0 && i + 1 < argc) {
            raw = argv[++i];
        } else {
            std::fprintf(stderr, "vmprobe dzbm-tile: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    // --raw is written like an option but is required. Checking it here ends the run before the
    // tile file is opened.
    if (!raw) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    vm::Holder<IStream> file;
    const std::u16string path = widePath(argv[1]);
    HRESULT hr = vm::createFileStream(file.put(), path.c_str(), 0);
    if (FAILED(hr))
        return result(hr);
    vm::TileFileHeader header;
    if (FAILED(hr = file->Seek(0, STREAM_SEEK_SET, nullptr)) ||
        FAILED(hr = vm::readDeepZoomMapHeader(file.get(), &header)))
        return result(hr);
    // Printed before the tile is read, so the header is still reported when the tile itself is
    // refused.
    std::printf("header %u %u %u %u building %u stamp %llu\n", header.width, header.height, header.tileSize,
                header.levelCount, unsigned(header.building), static_cast<unsigned long long>(header.sourceStamp));

    // The header's tile size is at most 1024, so one tile is at most 4 MiB.
    const std::uint64_t capacity = std::uint64_t(header.tileSize) * header.tileSize;
    // The capacity counts pixels, not bytes: a tile size of 256 gives 65536 pixels and a block of
    // 262144 bytes.
    std::uint32_t* pixels = static_cast<std::uint32_t*>(vm::allocateBlock(vm::saturatingBytes(capacity, 4)));
    if (!pixels)
        return result(E_OUTOFMEMORY);
    vm::TileRead read;
    // There is no return between here and freeBlock. A failure to read or to write stays in hr and
    // is reported once the block has been given back.
    hr = vm::readTilePixels(file.get(), kind, level, row, column, pixels, capacity, &read);
    if (SUCCEEDED(hr)) {
        std::printf("tile %u %u alpha %u length %u\n", read.width, read.height, read.alphaMode, read.dataLength);
        // Only the width and height reported for this tile are written, at 4 bytes a pixel for
        // either kind, not the whole capacity.
        hr = writeRawFile(raw, pixels, std::uint64_t(read.width) * read.height * 4);
    }
    vm::freeBlock(pixels);
    if (FAILED(hr))
        return result(hr);
    return 0;
}

} // namespace vmprobe
