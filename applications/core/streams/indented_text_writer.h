// IndentedTextWriter: prints narrow-character lines into a stream with a
// block indentation of four spaces per level (the XML text writer and the
// project and export writers). It is always a member of a larger object or
// a local: its references are counted but never free it, and its
// destruction releases the output stream. Line ends are part of the texts
// the callers pass.
//
// Its first operations have the IStream shape (Write, Seek and Stat go to
// the output stream), but it answers only its own interface and IUnknown.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdarg>
#include <cstdint>

namespace vm {

struct IIndentedTextWriter : IStream {
    static constexpr IID IID_ = makeGuid("518E0D29-22A7-4C32-9493-5B2744AE6C7C");

    // Writes `text` (when not null) at the current level, then raises the
    // level; a failed write leaves the level as it was.
    virtual HRESULT beginIndentedBlock(const char* text) = 0;
    // printf rules into a line of at most 2047 characters; a longer line
    // gives STRSAFE_E_INSUFFICIENT_BUFFER and writes nothing.
    virtual HRESULT printIndented(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // level x 4 spaces, then the text without its terminator. A short write
    // gives E_FAIL, a failing write its own code.
    virtual HRESULT writeIndented(const char* text) = 0;
    // As printIndented, without the indentation.
    virtual HRESULT printText(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // E_FAIL at level 0 (nothing written); otherwise lowers the level and
    // writes `text` (when not null) at the new level.
    virtual HRESULT endIndentedBlock(const char* text) = 0;
};

class IndentedTextWriter final : public CountOnlyObject<IndentedTextWriter, IIndentedTextWriter> {
public:
    static constexpr std::uint32_t kSpacesPerLevel = 4;
    static constexpr std::size_t kLineCapacity = 2048;

    IndentedTextWriter() = default;
    ~IndentedTextWriter() { releaseInterface(output_); }
    IndentedTextWriter(const IndentedTextWriter&) = delete;
    IndentedTextWriter& operator=(const IndentedTextWriter&) = delete;

    // Level 0, writing to `stream` (a new reference; the previous stream is
    // released).
    void attach(IStream* stream);
    std::uint32_t level() const { return level_; }

    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override;
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override;
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override;
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    HRESULT beginIndentedBlock(const char* text) override;
    HRESULT printIndented(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    HRESULT writeIndented(const char* text) override;
    HRESULT printText(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    HRESULT endIndentedBlock(const char* text) override;

private:
    HRESULT writeAll(const void* bytes, std::uint32_t size);
    // Formats into `line`; STRSAFE_E_INSUFFICIENT_BUFFER when it does not fit.
    static HRESULT formatLine(char (&line)[kLineCapacity], const char* format, va_list args);

    IStream* output_ = nullptr;
    std::uint32_t level_ = 0;
};

void attachIndentedWriter(IndentedTextWriter& writer, IStream* stream);

} // namespace vm
