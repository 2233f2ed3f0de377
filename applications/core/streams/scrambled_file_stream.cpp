#include "applications/core/streams/scrambled_file_stream.h"

#include "applications/core/streams/random_source.h"
#include "platform/little_endian.h"

#include <cstring>

namespace vm {

// Any fixed value serves; it only has to stay the same for files to be
// read back by later versions.
const std::uint8_t kDefaultSettingsScrambleKey[kScrambleKeySize] = {
    0x56, 0x65, 0x6C, 0x64, 0x6D, 0x61, 0x72, 0x6B, 0x2D, 0x73, 0x65, 0x74, 0x74, 0x69, 0x6E, 0x67,
    0x73, 0x9A, 0x3C, 0x71, 0xE4, 0x08, 0xB5, 0x2F, 0x63, 0xD1, 0x47, 0x8E, 0x1B, 0xF2, 0x5D, 0xA6,
};

namespace {

constexpr std::uint32_t kErrorNegativeSeek = 131;

} // namespace

namespace scramble {

std::uint32_t checkWord(const std::uint8_t salt[16], const std::uint8_t key[kScrambleKeySize])
{
    std::uint32_t h = 0x811C9DC5u;
    for (int i = 0; i < 16; ++i)
        h = (h ^ salt[i]) * 0x01000193u;
    for (std::uint32_t i = 0; i < kScrambleKeySize; ++i)
        h = (h ^ key[i]) * 0x01000193u;
    return h * 0x9E3779B1u + 0x7F4A7C15u;
}

void workingWords(const std::uint8_t salt[16], const std::uint8_t key[kScrambleKeySize], std::uint32_t words[8])
{
    std::uint32_t s[4];
    for (int i = 0; i < 4; ++i)
        s[i] = loadLe32(salt + 4 * i);
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint32_t mixed = s[i & 3] * 0x9E3779B1u + s[(i + 1) & 3] * 0x85EBCA77u +
                                    s[(i + 2) & 3] * 0xC2B2AE3Du + s[(i + 3) & 3] * 0x27D4EB2Fu +
                                    (i + 1) * 0x165667B1u;
        words[i] = loadLe32(key + 4 * i) ^ mixed;
    }
}

std::uint8_t keystreamByte(const std::uint32_t words[8], std::uint64_t position)
{
    const std::uint32_t sel = static_cast<std::uint32_t>(position & 7);
    const std::uint32_t p = static_cast<std::uint32_t>(position) ^ static_cast<std::uint32_t>(position >> 32);
    std::uint32_t t = (p + words[sel]) * (words[(sel + 3) & 7] | 1u) + words[(sel + 5) & 7];
    t = (t + (t >> 16) * 0x2C1B3C6Du) * (words[(sel + 6) & 7] | 1u) + 0x9E3779B9u;
    return static_cast<std::uint8_t>(t >> 24);
}

} // namespace scramble

ScrambledFileStreamBase::~ScrambledFileStreamBase()
{
    closeFile(file_);
    file_ = kInvalidFileHandle;
    std::memset(key_, 0, sizeof key_);
}

HRESULT ScrambledFileStreamBase::init(const char16_t* path, std::uint32_t flags, const std::uint8_t* key)
{
    if (!key)
        return E_INVALIDARG;
    if (file_ != kInvalidFileHandle)
        return E_UNEXPECTED;
    flags_ = flags;
    position_ = 0;
    const bool creating = (flags & kFileStreamCreate) != 0;

    std::uint8_t header[kScrambledHeaderSize] = {};
    if (creating) {
        // The salt is drawn before the target is opened, so a failing
        // generator leaves an existing file as it was.
        Holder<IRandomSource> random;
        VM_RETURN_IF_FAILED(openRandomSource(random.put()));
        VM_RETURN_IF_FAILED(random->GenerateRandomBytes(16, header + 12));
        storeLe32(header, kScrambledFileTag);
        storeLe32(header + 4, kScrambledFileVersion);
        storeLe32(header + 8, scramble::checkWord(header + 12, key));
    }

    FileHandle file = kInvalidFileHandle;
    VM_RETURN_IF_FAILED(openFile(path, fileStreamAccess(flags), FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 creating ? CREATE_ALWAYS : OPEN_EXISTING, &file));
    file_ = file;

    if (creating) {
        std::uint32_t put = 0;
        VM_RETURN_IF_FAILED(writeFile(file_, header, kScrambledHeaderSize, &put));
        if (put != kScrambledHeaderSize)
            return E_FAIL;
        scrambled_ = true;
    } else {
        std::uint32_t got = 0;
        VM_RETURN_IF_FAILED(readFile(file_, header, kScrambledHeaderSize, &got));
        if (got == kScrambledHeaderSize && loadLe32(header) == kScrambledFileTag) {
            if (scramble::checkWord(header + 12, key) != loadLe32(header + 8))
                return kScrambleKeyMismatch;
            scrambled_ = true;
        } else {
            VM_RETURN_IF_FAILED(seekFile(file_, 0, STREAM_SEEK_SET, nullptr));
        }
    }
    if (scrambled_) {
        scramble::workingWords(header + 12, key, words_);
        std::memcpy(key_, key, kScrambleKeySize);
    }
    return S_OK;
}

HRESULT ScrambledFileStreamBase::Read(void* buffer, std::uint32_t size, std::uint32_t* read)
{
    std::uint32_t got = 0;
    const HRESULT hr = readFileForStream(file_, buffer, size, &got);
    if (scrambled_ && buffer) {
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        for (std::uint32_t i = 0; i < got; ++i)
            bytes[i] ^= scramble::keystreamByte(words_, position_ + i);
    }
    position_ += got;
    if (read)
        *read = got;
    return hr;
}

HRESULT ScrambledFileStreamBase::Write(const void* buffer, std::uint32_t size, std::uint32_t* written)
{
    if (!scrambled_) {
        std::uint32_t put = 0;
        const HRESULT hr = writeFile(file_, buffer, size, &put);
        position_ += put;
        if (written)
            *written = put;
        return FAILED(hr) ? hr : S_OK;
    }
    if (!buffer && size > 0)
        return E_POINTER;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t total = 0;
    HRESULT hr = S_OK;
    while (total < size) {
        const std::uint32_t piece = size - total < sizeof buffer_ ? size - total : std::uint32_t(sizeof buffer_);
        for (std::uint32_t i = 0; i < piece; ++i)
            buffer_[i] = bytes[total + i] ^ scramble::keystreamByte(words_, position_ + i);
        std::uint32_t put = 0;
        hr = writeFile(file_, buffer_, piece, &put);
        position_ += put;
        total += put;
        if (FAILED(hr) || put < piece)
            break;
    }
    if (written)
        *written = total;
    return FAILED(hr) ? hr : S_OK;
}

HRESULT ScrambledFileStreamBase::Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position)
{
    if (scrambled_ && origin == STREAM_SEEK_SET) {
        if (move > INT64_MAX - std::int64_t(kScrambledHeaderSize))
            return E_INVALIDARG;
        move += kScrambledHeaderSize;
    }
    std::uint64_t at = 0;
    VM_RETURN_IF_FAILED(seekFile(file_, move, origin, &at));
    if (scrambled_) {
        // A seek into the header would make the payload position negative:
        // put the file back on the first payload byte and refuse.
        if (at < kScrambledHeaderSize) {
            (void)seekFile(file_, kScrambledHeaderSize, STREAM_SEEK_SET, nullptr);
            position_ = 0;
            if (position)
                *position = 0;
            return HRESULT_FROM_WIN32(kErrorNegativeSeek);
        }
        at -= kScrambledHeaderSize;
    }
    position_ = at;
    if (position)
        *position = at;
    return S_OK;
}

HRESULT ScrambledFileStreamBase::SetSize(std::uint64_t /*size*/)
{
    std::uint64_t current = 0;
    return fileSize(file_, &current);
}

HRESULT ScrambledFileStreamBase::Stat(STATSTG* record, std::uint32_t flag)
{
    if (!record)
        return E_INVALIDARG;
    std::uint64_t size = 0;
    VM_RETURN_IF_FAILED(fileSize(file_, &size));
    if (scrambled_)
        size = size > kScrambledHeaderSize ? size - kScrambledHeaderSize : 0;
    return fillStreamStat(record, flag, size, flags_);
}

HRESULT createScrambledFileStream(IStream** out, const char16_t* path, std::uint32_t flags, const std::uint8_t* key)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IStream, ScrambledFileStream>(out, path, flags, key);
}

HRESULT openSettingsFileStream(const char16_t* path, std::uint32_t flags, const std::uint8_t* key, IStream** out)
{
    if (key)
        return createScrambledFileStream(out, path, flags, key);
    return createFileStream(out, path, flags);
}

} // namespace vm
