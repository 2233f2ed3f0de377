// compress / decompress: one compressed block of the binary files (zlib
// format, bytes grouped by byte plane of the item size), through the core's
// encoder and inflate stream.
#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/file_stream.h"
#include "platform/file_io.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace vmprobe {

namespace {

// Turns a plain file into one compressed block and back. Both commands read their arguments
// through the same parser. Compression loads all of IN and writes the block in one call;
// decompression inflates everything, confirms the end of the stream, undoes the byte grouping and
// only then starts on OUT. The item size is not taken from the input when decompressing, so the
// caller must give the one used to compress.
struct Arguments {
    std::uint32_t itemSize = 1;
    const char* in = nullptr;
    const char* out = nullptr;
};

// Accepts the option before, between or after the two names. Only a leading "--" marks an option,
// so a name such as "-x" is taken as a file.
bool parseArguments(int argc, char** argv, Arguments& args)
{
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // When --item-size is the last argument it fails this test and is refused by the "--"
        // branch below.
        if (std::strcmp(a, "--item-size") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            // Zero must be refused because runCompress divides by the item size. The minus sign is
            // checked by hand since strtoul accepts it and negates the value.
            if (!end || *end || v == 0 || v > 0xFFFFFFFFul || argv[i][0] == '-')
                return false;
            args.itemSize = static_cast<std::uint32_t>(v);
        } else if (a[0] == '-' && a[1] == '-') {
            return false;
        } else if (positional == 0) {
            args.in = a;
            ++positional;
        } else if (positional == 1) {
            args.out = a;
            ++positional;
        } else {
            return false;
        }
    }
    return positional == 2;
}

} // namespace

int runCompress(int argc, char** argv)
{
    Arguments args;
    if (!parseArguments(argc, argv, args)) {
        std::fputs("usage: vmprobe compress --item-size N IN OUT\n", stderr);
        return 2;
    }
    using namespace vm;
    GrowableArray<std::uint8_t> input;
    HRESULT hr = readWholeFile(args.in, input);
    if (FAILED(hr)) {
        reportFailure("reading", args.in, hr);
        return 1;
    }
    // A length that is not whole records is stored unshuffled, as one call
    // of the stream writers would.
    const bool whole = input.size() % args.itemSize == 0;
    // With item size 4, 12 bytes are 3 records of 4, while 10 bytes become 10 records of 1.
    const std::uint32_t itemSize = whole ? args.itemSize : 1;
    const std::uint64_t count = input.size() / itemSize;
    hr = writeFileSafely(args.out, [&](IStream* stream) {
        return writeCompressedBlock(stream, input.data(), itemSize, count, nullptr);
    });
    if (FAILED(hr)) {
        reportFailure("writing", args.out, hr);
        return 1;
    }
    return 0;
}

int runDecompress(int argc, char** argv)
{
    Arguments args;
    if (!parseArguments(argc, argv, args)) {
        std::fputs("usage: vmprobe decompress --item-size N IN OUT\n", stderr);
        return 2;
    }
    using namespace vm;
    Holder<IStream> file;
    if (!openForReading(args.in, file))
        return 1;
    // The unshuffle depends on the total length, so everything is inflated
    // first, and the end of the zlib stream confirmed.
    Holder<IInflateStream> reader;
    HRESULT hr = createInflateStream(reader.put(), file.get(), nullptr);
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> buffer(1u << 16);
    while (SUCCEEDED(hr)) {
        std::uint32_t got = 0;
        hr = reader->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got);
        if (FAILED(hr))
            break;
        plain.insert(plain.end(), buffer.begin(), buffer.begin() + got);
        // A read that does not fill the buffer is taken as the end of the data. If the length is
        // an exact multiple of 65536, one more read returning 0 bytes gets here. A ConfirmEnd
        // failure stays in `hr`, so OUT is not written.
        if (got < buffer.size()) {
            hr = reader->ConfirmEnd();
            break;
        }
    }
    if (FAILED(hr)) {
        reportFailure("inflating", args.in, hr);
        return 1;
    }
    std::vector<std::uint8_t> output(plain.size());
    unshuffleBytes(plain.data(), output.data(), plain.size(), args.itemSize);
    hr = writeFileSafely(args.out, [&](IStream* stream) {
        std::uint64_t done = 0;
        // Write takes a 32-bit size, so the data goes out in pieces of at most 1 MiB: 2.5 MiB
        // makes pieces of 1, 1 and 0.5. Empty data skips the loop and still succeeds. A short
        // write becomes E_FAIL, which the callback hands to writeFileSafely.
        while (done < output.size()) {
            const std::uint64_t left = output.size() - done;
            const std::uint32_t piece = left < (1u << 20) ? std::uint32_t(left) : (1u << 20);
            std::uint32_t put = 0;
            VM_RETURN_IF_FAILED(stream->Write(output.data() + done, piece, &put));
            if (put != piece)
                return E_FAIL;
            done += piece;
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        reportFailure("writing", args.out, hr);
        return 1;
    }
    return 0;
}

} // namespace vmprobe
