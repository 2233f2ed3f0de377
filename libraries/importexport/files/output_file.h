// An export's output file: written under "<target>.new", buffered, and
// moved over the target only by commit, so a failed export leaves an
// earlier file of that name untouched. The first failing write is kept and
// answered by every later call.
#pragma once

#include "platform/file_io.h"
#include "platform/hresult.h"

#include <cstdarg>
#include <string>

namespace vm::importexport {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `target`; E_FAIL when it cannot.
    HRESULT open(const std::u16string& target);
    bool isOpen() const { return file_ != kInvalidFileHandle; }

    HRESULT write(const void* bytes, std::size_t size);
    HRESULT text(const char* text);
    // printf into the file; "%ls" takes a wchar_t text (see narrowOf).
    HRESULT format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    HRESULT vformat(const char* format, va_list arguments);
    // The first failure so far.
    HRESULT status() const { return status_; }

    // Flushes, closes and moves the file into place; the first failure of
    // the whole life of the file is returned and the temporary removed.
    HRESULT commit();
    // Closes and removes the temporary file.
    void abandon();

private:
    HRESULT flush();

    FileHandle file_ = kInvalidFileHandle;
    std::u16string target_;
    std::u16string temporary_;
    std::string buffer_;
    HRESULT status_ = S_OK;
};

} // namespace vm::importexport
