/*
 * Collects the bytes of an export in memory and hands them to a temporary file in blocks of at
 * least 64 KiB, with a smaller rest at the end. The text and format calls all end in write, which
 * appends to the buffer and flushes once it is large enough. A file must be opened first and is
 * finished by commit or abandon; both invalidate the handle, so the destructor does nothing more
 * after either.
 */
#include "libraries/importexport/files/output_file.h"

#include <cstdio>
#include <vector>

namespace vm::importexport {

namespace {
constexpr std::size_t kFlushSize = 1u << 16;
}

OutputFile::~OutputFile() { abandon(); }

HRESULT OutputFile::open(const std::u16string& target)
{
    // An export still open on this object is dropped first. A leftover temporary file is then
    // deleted, because CREATE_NEW fails when the file exists.
    abandon();
    target_ = target;
    temporary_ = target + u".new";
    (void)deleteFile(temporary_.c_str());
    status_ = S_OK;
    if (FAILED(openFile(temporary_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, &file_))) {
        file_ = kInvalidFileHandle;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT OutputFile::flush()
{
    if (buffer_.empty() || FAILED(status_))
        return status_;
    std::size_t done = 0;
    while (done < buffer_.size()) {
        // Keeps each size within the 32 bits writeFile takes: a 3 GiB buffer goes out in three
        // calls.
        const std::size_t chunk = std::min<std::size_t>(buffer_.size() - done, 1u << 30);
        std::uint32_t written = 0;
        const HRESULT hr = writeFile(file_, buffer_.data() + done, static_cast<std::uint32_t>(chunk), &written);
        // A short write counts as a failure even when the call itself succeeds.
        if (FAILED(hr) || written != chunk) {
            status_ = FAILED(hr) ? hr : E_FAIL;
            break;
        }
        done += chunk;
    }
    buffer_.clear();
    return status_;
}

HRESULT OutputFile::write(const void* bytes, std::size_t size)
{
    if (!isOpen())
        return E_UNEXPECTED;
    if (FAILED(status_))
        return status_;
    buffer_.append(static_cast<const char*>(bytes), size);
    if (buffer_.size() >= kFlushSize)
        return flush();
    return S_OK;
}

HRESULT OutputFile::text(const char* text) { return write(text, std::char_traits<char>::length(text)); }

HRESULT OutputFile::vformat(const char* format, va_list arguments)
{
    char small[512];
    va_list copy;
    // The first vsnprintf uses up its argument list, so it gets the copy and the original stays
    // usable for the second pass.
    va_copy(copy, arguments);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return status_ = E_FAIL;
    // The count leaves out the terminator: 511 characters still fit, 512 take the larger buffer of
    // 513.
    if (static_cast<std::size_t>(n) < sizeof small)
        return write(small, static_cast<std::size_t>(n));
    std::vector<char> large(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(large.data(), large.size(), format, arguments);
    return write(large.data(), static_cast<std::size_t>(n));
}

HRESULT OutputFile::format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const HRESULT hr = vformat(format, arguments);
    va_end(arguments);
    return hr;
}

HRESULT OutputFile::commit()
{
    if (!isOpen())
        return E_UNEXPECTED;
    // Returns an earlier failure too, which then prevents the move. The handle is closed before
    // the file is moved or deleted.
    HRESULT hr = flush();
    closeFile(file_);
    file_ = kInvalidFileHandle;
    if (SUCCEEDED(hr))
        hr = moveFileReplacing(temporary_.c_str(), target_.c_str());
    if (FAILED(hr))
        (void)deleteFile(temporary_.c_str());
    return hr;
}

void OutputFile::abandon()
{
    buffer_.clear();
    if (!isOpen())
        return;
    closeFile(file_);
    file_ = kInvalidFileHandle;
    (void)deleteFile(temporary_.c_str());
}

} // namespace vm::importexport
