/*
 * Lets the OpenEXR library work on an IStream and turns its exceptions into result codes. The
 * reader and writer adapters throw when a stream call fails and keep the first failing code, since
 * later failures may only follow from it. The file holder owns an open file with its adapter and
 * keeps the adapter alive until the file is destroyed. In a catch block, currentExrFailure prefers
 * the remembered code to the exception's own type.
 */
#include "libraries/devodedozovore/exr_codec.h"

#include <Iex.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPixelType.h>

#include <new>

namespace vm::exr {

// The decoder picks entries by index (0 and 1 for half, 2 for float), so the order must stay.
// Channels times bytes give the pixel size: 3 * 2 = 6 bytes, or 48 bits.
const ExrPixelFormat kExrPixelFormats[kExrPixelFormatCount] = {
    {GUID_WICPixelFormat48bppRGBHalf, 3, 2, Imf::HALF},
    {GUID_WICPixelFormat64bppRGBAHalf, 4, 2, Imf::HALF},
    {GUID_WICPixelFormat128bppRGBAFloat, 4, 4, Imf::FLOAT},
};

// The result points into the static table, so nobody frees it.
const ExrPixelFormat* findExrPixelFormat(const GUID& format)
{
    for (const ExrPixelFormat& entry : kExrPixelFormats)
        if (entry.format == format)
            return &entry;
    return nullptr;
}

// ---------------------------------------------------------------------------

ExrStreamReader::ExrStreamReader(::IStream* stream) : Imf::IStream(""), stream_(stream)
{
    stream_->AddRef();
    // Where reading starts and where the stream ends; a stream that cannot
    // tell reads as empty and fails at the first read.
    std::uint64_t end = 0;
    if (SUCCEEDED(stream_->Seek(0, STREAM_SEEK_CUR, &position_)) &&
        SUCCEEDED(stream_->Seek(0, STREAM_SEEK_END, &end)) &&
        SUCCEEDED(stream_->Seek(std::int64_t(position_), STREAM_SEEK_SET, nullptr)))
        size_ = end;
    else
        size_ = position_ = 0;
}

ExrStreamReader::~ExrStreamReader() { stream_->Release(); }

bool ExrStreamReader::read(char c[], int n)
{
    if (n < 0)
        throw IEX_NAMESPACE::InputExc("Negative read size.");
    std::uint32_t got = 0;
    const HRESULT hr = stream_->Read(c, std::uint32_t(n), &got);
    if (FAILED(hr)) {
        if (SUCCEEDED(failure_))
            failure_ = hr;
        throw IEX_NAMESPACE::InputExc("Cannot read the stream.");
    }
    position_ += got;
    // A short read is not recorded in `failure_`, so it ends as WINCODEC_ERR_BADIMAGE: the file is
    // truncated, the stream did not fail. With 10 bytes left, asking for 16 advances `position_`
    // by 10 and throws.
    if (got != std::uint32_t(n))
        throw IEX_NAMESPACE::InputExc("Early end of file.");
    return position_ < size_;
}

std::uint64_t ExrStreamReader::tellg()
{
    std::uint64_t position = 0;
    const HRESULT hr = stream_->Seek(0, STREAM_SEEK_CUR, &position);
    if (FAILED(hr)) {
        if (SUCCEEDED(failure_))
            failure_ = hr;
        throw IEX_NAMESPACE::IoExc("Cannot tell the stream position.");
    }
    // Brings the cached position back in line with the stream, as remaining() counts from it.
    position_ = position;
    return position;
}

void ExrStreamReader::seekg(std::uint64_t position)
{
    // IStream takes a signed offset; a larger position would turn negative in the cast, so it is
    // refused before the stream is touched.
    const HRESULT hr = position > std::uint64_t(INT64_MAX)
                           ? E_INVALIDARG
                           : stream_->Seek(std::int64_t(position), STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        if (SUCCEEDED(failure_))
            failure_ = hr;
        throw IEX_NAMESPACE::IoExc("Cannot seek in the stream.");
    }
    position_ = position;
}

ExrStreamWriter::ExrStreamWriter(::IStream* stream) : Imf::OStream(""), stream_(stream) { stream_->AddRef(); }

ExrStreamWriter::~ExrStreamWriter() { stream_->Release(); }

void ExrStreamWriter::write(const char c[], int n)
{
    HRESULT hr = E_INVALIDARG;
    std::uint32_t written = 0;
    if (n >= 0) {
        hr = stream_->Write(c, std::uint32_t(n), &written);
        // Unlike a short read, a short write that the stream calls a success becomes a failure
        // code and is remembered.
        if (SUCCEEDED(hr) && written != std::uint32_t(n))
            hr = WINCODEC_ERR_STREAMWRITE;
    }
    if (FAILED(hr)) {
        if (SUCCEEDED(failure_))
            failure_ = hr;
        throw IEX_NAMESPACE::IoExc("Cannot write the stream.");
    }
}

std::uint64_t ExrStreamWriter::tellp()
{
    std::uint64_t position = 0;
    const HRESULT hr = stream_->Seek(0, STREAM_SEEK_CUR, &position);
    if (FAILED(hr)) {
        if (SUCCEEDED(failure_))
            failure_ = hr;
        throw IEX_NAMESPACE::IoExc("Cannot tell the stream position.");
    }
    return position;
}

void ExrStreamWriter::seekp(std::uint64_t position)
{
    const HRESULT hr = position > std::uint64_t(INT64_MAX)
                           ? E_INVALIDARG
                           : stream_->Seek(std::int64_t(position), STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        if (SUCCEEDED(failure_))
            failure_ = hr;
        throw IEX_NAMESPACE::IoExc("Cannot seek in the stream.");
    }
}

// ---------------------------------------------------------------------------

ExrFileHolder::ExrFileHolder() = default;

ExrFileHolder::~ExrFileHolder()
{
    // The library completes an output file in its destructor and catches
    // what fails there; the adapter has remembered it, but nobody asks any
    // more (a frame released without Commit).
    input_.reset();
    output_.reset();
    reader_.reset();
    writer_.reset();
}

void ExrFileHolder::setInput(std::unique_ptr<ExrStreamReader> reader, std::unique_ptr<Imf::InputFile> file)
{
    // The file is replaced before its adapter, so a file held earlier is destroyed while the
    // adapter it refers to still exists.
    input_ = std::move(file);
    reader_ = std::move(reader);
}

void ExrFileHolder::setOutput(std::unique_ptr<ExrStreamWriter> writer, std::unique_ptr<Imf::OutputFile> file)
{
    output_ = std::move(file);
    writer_ = std::move(writer);
}

HRESULT ExrFileHolder::streamFailure() const
{
    if (reader_)
        return reader_->streamFailure();
    if (writer_)
        return writer_->streamFailure();
    return S_OK;
}

HRESULT ExrFileHolder::closeOutput()
{
    try {
        // `writer_` stays, because completing the file writes through it and its remembered
        // failure is read afterwards. A second call destroys nothing and gives the same answer.
        output_.reset();
    } catch (...) {
        return currentExrFailure(streamFailure());
    }
    return streamFailure();
}

HRESULT currentExrFailure(HRESULT streamFailure)
{
    if (FAILED(streamFailure))
        return streamFailure;
    try {
        // Rethrows the exception in flight to sort it by type; with none being handled, this would
        // terminate the program.
        throw;
    } catch (const std::bad_alloc&) { // beside the codec library's own exceptions, each with its answer
        return E_OUTOFMEMORY;
    } catch (const IEX_NAMESPACE::InputExc&) {
        return WINCODEC_ERR_BADIMAGE;
    } catch (const IEX_NAMESPACE::ArgExc&) {
        // The library's checks of a header it read.
        return WINCODEC_ERR_BADIMAGE;
    } catch (const IEX_NAMESPACE::TypeExc&) {
        return WINCODEC_ERR_BADIMAGE;
    } catch (...) {
        // The adapters' own IoExc does not get this far when their failure code is passed in, as
        // they record it before throwing.
        return E_FAIL;
    }
}

} // namespace vm::exr
