// Fixtures of the codec library's tests: a scratch folder, OpenEXR files
// written with the OpenEXR library itself (any channel set and window),
// byte access to streams, and a stream that fails after a byte budget.
#pragma once

#include "applications/core/base/object_model.h"
#include "libraries/devodedozovore/exr_codec.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <half.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm::exr::testing {

// Owns a new folder for one test and deletes it with everything in it. The tests declare it first,
// so it is destroyed last, after the decoders and streams declared below it have let go of their
// files.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-exr-XXXXXX").string();
        // mkdtemp replaces the six X in place, which is why it gets the string's own buffer. If it
        // fails, `path_` stays empty and `file` returns the bare name.
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchFolder()
    {
        // The overload with an error code does not throw, which matters in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

private:
    std::string path_;
};

// Widens one char at a time without decoding UTF-8, so it suits ASCII paths.
inline std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One channel of a file written by `writeExrFile`; every sample of the
// channel at (x, y) (window coordinates) is `seed + x + 7 * y`.
struct ChannelSpec {
    // Not copied: the text must outlive the spec, as the string literals in the tests do.
    const char* name;
    Imf::PixelType type;
    float seed;
};

// A step right adds 1 and a step down adds 7, so shifted rows or columns change the value: seed
// 100 at (2, 3) gives 100 + 2 + 21 = 123.
inline float sampleValue(float seed, int x, int y) { return seed + float(x) + 7.0f * float(y); }

// A scanline file over the window (minX, minY)-(maxX, maxY).
inline void writeExrFile(const std::string& path, const std::vector<ChannelSpec>& channels, int minX, int minY,
                         int maxX, int maxY, Imf::Compression compression = Imf::ZIP_COMPRESSION)
{
    const IMATH_NAMESPACE::Box2i window(IMATH_NAMESPACE::V2i(minX, minY), IMATH_NAMESPACE::V2i(maxX, maxY));
    Imf::Header header(window, window, 1.0f, IMATH_NAMESPACE::V2f(0, 0), 1.0f, Imf::INCREASING_Y, compression);
    // Both corners belong to the window: -10 to 89 is 100 pixels.
    const int width = maxX - minX + 1;
    const int height = maxY - minY + 1;
    // The frame buffer keeps bare pointers into these vectors, so they must live, and keep their
    // size, until writePixels has run.
    std::vector<std::vector<float>> floats(channels.size());
    std::vector<std::vector<half>> halves(channels.size());
    std::vector<std::vector<unsigned>> uints(channels.size());
    Imf::FrameBuffer frame;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        // The channels have to be in the header before the output file is opened with it.
        header.channels().insert(channels[c].name, Imf::Channel(channels[c].type));
        const std::size_t count = std::size_t(width) * height;
        floats[c].resize(count);
        halves[c].resize(count);
        uints[c].resize(count);
        // x and y count from the window's first pixel, not from the file's origin, so that pixel
        // holds the bare seed wherever the window lies.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float v = sampleValue(channels[c].seed, x, y);
                floats[c][std::size_t(y) * width + x] = v;
                // A half holds whole numbers exactly up to 2048, so small samples survive
                // unrounded.
                halves[c][std::size_t(y) * width + x] = half(v);
                uints[c][std::size_t(y) * width + x] = unsigned(v);
            }
        // All three versions of the samples were filled; only the one that matches the channel's
        // type is handed to the library.
        char* base = channels[c].type == Imf::HALF    ? reinterpret_cast<char*>(halves[c].data())
                     : channels[c].type == Imf::FLOAT ? reinterpret_cast<char*>(floats[c].data())
                                                      : reinterpret_cast<char*>(uints[c].data());
        // Make takes the address of the window's first pixel and moves the base so that file
        // coordinates, negative ones included, address the right sample.
        frame.insert(channels[c].name, Imf::Slice::Make(channels[c].type, base, window));
    }
    // The file is completed when this object is destroyed at the end of the function, so it can be
    // read once the call returns.
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(height);
}

inline std::vector<std::uint8_t> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take raw bytes without skipping whitespace. A file that cannot be
    // opened gives an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A growable stream over a vector that seeks anywhere and overwrites in
// place, as a file does.
class VectorStream final : public ComObject<VectorStream, IStream> {
public:
    std::vector<std::uint8_t> bytes;

    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override
    {
        // The position may lie past the end after a seek or a shrinking SetSize; the test keeps
        // the unsigned subtraction from wrapping.
        const std::uint64_t left = position_ < bytes.size() ? bytes.size() - position_ : 0;
        const std::uint32_t n = std::uint32_t(left < size ? left : size);
        if (n)
            std::memcpy(buffer, bytes.data() + position_, n);
        position_ += n;
        if (read)
            *read = n;
        // A short read is S_FALSE, which still counts as success, so callers have to look at the
        // count: at position 8 of 10 bytes, a read of 3 gives 2.
        return n == size ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        // Grows only when the write passes the end, and resize fills any gap with zeros. A write
        // of 4 at position 8 of 10 bytes makes 12; one inside the data keeps the length.
        if (position_ + size > bytes.size())
            bytes.resize(std::size_t(position_ + size));
        if (size)
            std::memcpy(bytes.data() + position_, buffer, size);
        position_ += size;
        if (written)
            *written = size;
        return S_OK;
    }
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override
    {
        // An origin other than SET or CUR counts from the end.
        const std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                                  : origin == STREAM_SEEK_CUR ? std::int64_t(position_)
                                                              : std::int64_t(bytes.size());
        // A target before the start is refused and the position stays as it was; a target past the
        // end is allowed.
        if (base + move < 0)
            return E_INVALIDARG;
        position_ = std::uint64_t(base + move);
        if (position)
            *position = position_;
        return S_OK;
    }
    HRESULT SetSize(std::uint64_t size) override
    {
        // Leaves the position alone, even when it now lies past the end.
        bytes.resize(std::size_t(size));
        return S_OK;
    }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* record, std::uint32_t) override
    {
        *record = STATSTG{};
        record->cbSize = bytes.size();
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::uint64_t position_ = 0;
};

inline HRESULT emptyStream(IStream** out) { return createObject<IStream, VectorStream>(out); }

// Every byte of a stream, from its start.
inline std::vector<std::uint8_t> streamBytes(IStream* stream)
{
    // Stays 0 if the seek fails, and the result is then empty. The stream's position is moved and
    // not restored.
    std::uint64_t size = 0;
    stream->Seek(0, STREAM_SEEK_END, &size);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::uint32_t got = 0;
    if (size)
        stream->Read(bytes.data(), std::uint32_t(size), &got);
    // Cuts the result to the bytes really read, so a short read does not leave zeros that look
    // like data.
    bytes.resize(got);
    return bytes;
}

inline HRESULT streamOver(const std::vector<std::uint8_t>& bytes, IStream** out)
{
    // Created as the concrete type because the content is set through its `bytes` member, which
    // IStream does not offer.
    VectorStream* stream = new (std::nothrow) VectorStream();
    if (!stream)
        return E_OUTOFMEMORY;
    // A copy, so the caller's vector may change or go away afterwards.
    stream->bytes = bytes;
    // This reference belongs to the caller, who has to release it.
    stream->AddRef();
    *out = stream;
    return S_OK;
}

inline constexpr HRESULT kDiskFull = makeHresult(0x80070070u);

// A memory stream that takes `budget` bytes of writes: the write that
// crosses it fails with kDiskFull (or, with `shortWrites`, succeeds with
// the count cut at the budget). Reads and seeks go to the memory stream.
class BudgetStream final : public ComObject<BudgetStream, IStream> {
public:
    HRESULT init(std::uint64_t budget, bool shortWrites)
    {
        budget_ = budget;
        shortWrites_ = shortWrites;
        return emptyStream(inner_.put());
    }
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override
    {
        return inner_->Read(buffer, size, read);
    }
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        // With a budget of 10 and 8 bytes taken, a write of 4 either fails and stores nothing, or
        // stores 2 and returns success with a count of 2. Later short writes then store 0 bytes
        // and still succeed, so only the count shows the loss.
        if (written_ + size > budget_) {
            if (!shortWrites_)
                return kDiskFull;
            // Cannot wrap: `written_` never passes `budget_`.
            size = std::uint32_t(budget_ - written_);
        }
        written_ += size;
        return inner_->Write(buffer, size, written);
    }
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override
    {
        return inner_->Seek(move, origin, position);
    }
    // Not charged to the budget; only writes are.
    HRESULT SetSize(std::uint64_t size) override { return inner_->SetSize(size); }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override { return inner_->Stat(record, flag); }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    // Bytes taken so far, rewrites of earlier bytes included.
    std::uint64_t written() const { return written_; }

private:
    Holder<IStream> inner_;
    std::uint64_t budget_ = 0;
    std::uint64_t written_ = 0;
    bool shortWrites_ = false;
};

} // namespace vm::exr::testing
