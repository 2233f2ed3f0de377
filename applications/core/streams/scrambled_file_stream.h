// ScrambledFileStream: a file stream whose payload is combined with a
// keystream derived from a 32-byte key and a random per-file salt. Used for
// exported settings files (".vmconfig"); a file opened with a key other
// than its own is refused.
//
// This is obfuscation, not encryption: the mixing is a plain multiply-add
// chain and the key is an application setting, not a secret. Nothing may
// rely on it to protect data.
//
// A created file starts with a 28-byte header (little-endian): tag
// "TBES" (0x53454254), version 1, a check word of salt and key, 16 salt
// bytes; positions and sizes seen through the stream count from its end.
// An existing file without the header is read and written unchanged.
//
// Open flags are those of FileStream. Creating replaces the target only
// after the salt was drawn; callers that must not lose an existing file
// write `path.new` and move it over the target after a successful close
// (the stream itself never renames).
#pragma once

#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/own_stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kScrambledFileTag = 0x53454254u;
inline constexpr std::uint32_t kScrambledFileVersion = 1;
inline constexpr std::uint32_t kScrambledHeaderSize = 28;
inline constexpr std::uint32_t kScrambleKeySize = 32;
// The result of opening a scrambled file with another key.
inline constexpr HRESULT kScrambleKeyMismatch = makeHresult(0x8007000Cu);

// The key of the settings export when the settings name none: the
// application's built-in default of the "SettingsScrambleKey" setting.
extern const std::uint8_t kDefaultSettingsScrambleKey[kScrambleKeySize];

// Answered by streams that can tell the key their bytes are scrambled with.
struct IScrambleKeySource : IUnknown {
    static constexpr IID IID_ = makeGuid("11640BC4-25C2-42A5-A81C-064C9A35E799");

    // The 32-byte key, or null when the data are not scrambled. Valid while
    // the source lives.
    virtual const std::uint8_t* GetScrambleKey() = 0;
};

// The mixing shared by writer and reader; exposed for tests.
namespace scramble {
std::uint32_t checkWord(const std::uint8_t salt[16], const std::uint8_t key[kScrambleKeySize]);
void workingWords(const std::uint8_t salt[16], const std::uint8_t key[kScrambleKeySize], std::uint32_t words[8]);
std::uint8_t keystreamByte(const std::uint32_t words[8], std::uint64_t position);
} // namespace scramble

class ScrambledFileStreamBase : public OwnStream {
public:
    HRESULT init(const char16_t* path, std::uint32_t flags, const std::uint8_t* key);

    // S_FALSE when fewer bytes than asked were there.
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override;
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override;
    HRESULT SetSize(std::uint64_t size) override;
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override;

    const std::uint8_t* scrambleKey() const { return scrambled_ ? key_ : nullptr; }

protected:
    ScrambledFileStreamBase() = default;
    ~ScrambledFileStreamBase();

private:
    FileHandle file_ = kInvalidFileHandle;
    std::uint64_t position_ = 0;
    std::uint32_t flags_ = 0;
    std::uint32_t words_[8] = {};
    std::uint8_t key_[kScrambleKeySize] = {};
    bool scrambled_ = false;
    std::uint8_t buffer_[4096] = {};
};

class ScrambledFileStream final : public ComObject<ScrambledFileStream, ScrambledFileStreamBase, IScrambleKeySource> {
public:
    const std::uint8_t* GetScrambleKey() override { return scrambleKey(); }
};

// `key` points to 32 bytes and must not be null.
HRESULT createScrambledFileStream(IStream** out, const char16_t* path, std::uint32_t flags, const std::uint8_t* key);
// A ScrambledFileStream when a key is given, a plain FileStream otherwise.
HRESULT openSettingsFileStream(const char16_t* path, std::uint32_t flags, const std::uint8_t* key, IStream** out);

} // namespace vm
