/*
 * Turns a byte stream into numbers, tokens and record fields. The readers take their bytes through
 * nextChar, which leaves the byte in current_ and answers S_FALSE when it is the last one by the
 * size taken in attach. A reader that meets a byte it does not want sets the pushback flag, and
 * the next nextChar hands out that same byte again. The loops therefore look at S_FALSE before
 * asking for more, so that a value ending with the data still succeeds. A stream has to be
 * attached first; readDelimitedRecord then combines the field readers column by column.
 */
#include "applications/core/text/text_scanner.h"

#include "applications/core/streams/file_stream.h"
#include "applications/core/text/signed_coordinate.h"

#include <cstring>

namespace vm {
namespace {

bool isWhite(std::uint8_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// strchr also finds the terminator, so without the test for 0 a zero byte would belong to every
// set.
bool inSet(const char* set, std::uint8_t c) { return c != 0 && std::strchr(set, char(c)) != nullptr; }

HRESULT copySet(char* target, const char* set)
{
    if (!set)
        return E_INVALIDARG;
    const std::size_t n = std::strlen(set);
    if (n > TextScanner::kSetCapacity)
        return E_INVALIDARG;
    // Clearing all 16 bytes keeps the copy terminated even when the set has the full 15
    // characters.
    std::memset(target, 0, TextScanner::kSetCapacity + 1);
    std::memcpy(target, set, n);
    return S_OK;
}

// 10^|exponent| by repeated squaring.
double powerOfTen(std::int32_t exponent)
{
    // Unsigned subtraction also gives the magnitude of -2147483648, which a signed negation could
    // not hold.
    std::uint32_t e = exponent < 0 ? 0u - std::uint32_t(exponent) : std::uint32_t(exponent);
    double result = 1.0;
    double power = 10.0;
    // Each set bit of e multiplies in its power: for 5, binary 101, the result takes 10 and then
    // 10^4, giving 10^5.
    while (e != 0) {
        if (e & 1u)
            result *= power;
        power *= power;
        e >>= 1;
    }
    return result;
}

constexpr std::uint32_t kMaxDescriptors = 4096;
constexpr double kRadiansPerDegree = 0.017453292519943295;

} // namespace

HRESULT TextScanner::attach(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    std::uint64_t size = 0;
    // The size is asked for before any member changes, so a failure leaves the former stream
    // attached. Nothing is sought here: consumed_ counts from 0 against the whole size, so S_FALSE
    // falls on the last byte only if the stream is handed over at its start.
    VM_RETURN_IF_FAILED(IStream_Size(stream, &size));
    stream_.retain(stream);
    limit_ = size;
    consumed_ = 0;
    filled_ = 0;
    position_ = 0;
    pushback_ = false;
    current_ = 0;
    return S_OK;
}

HRESULT TextScanner::openFile(const char16_t* path)
{
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), path, 0));
    // The local holder gives up its reference on return; the one taken in attach keeps the stream.
    return attach(stream.get());
}

HRESULT TextScanner::initDelimited(IStream* stream, const char* lineSkipSet, const char* delimiterSet)
{
    // Both sets are checked in local copies first, so a bad delimiter set does not leave a new
    // line-skip set behind.
    char skip[kSetCapacity + 1];
    char delimiters[kSetCapacity + 1];
    VM_RETURN_IF_FAILED(copySet(skip, lineSkipSet));
    VM_RETURN_IF_FAILED(copySet(delimiters, delimiterSet));
    std::memcpy(lineSkip_, skip, sizeof skip);
    std::memcpy(delimiters_, delimiters, sizeof delimiters);
    return attach(stream);
}

HRESULT TextScanner::nextChar()
{
    // A byte handed out again was already counted, so consumed_ stays and the answer is the same
    // as the first time. There is room for one byte: pushing back twice in a row has the effect of
    // once.
    if (pushback_) {
        pushback_ = false;
        return consumed_ == limit_ ? S_FALSE : S_OK;
    }
    if (position_ >= filled_) {
        if (!stream_)
            return STRSAFE_E_END_OF_FILE;
        std::uint32_t read = 0;
        const HRESULT hr = stream_->Read(buffer_, kBufferBytes, &read);
        if (FAILED(hr))
            return hr;
        // An empty read ends the data; limit_ only decides between S_OK and S_FALSE and does not
        // stop the reading.
        if (read == 0 || read > kBufferBytes)
            return STRSAFE_E_END_OF_FILE;
        filled_ = read;
        position_ = 0;
    }
    current_ = buffer_[position_++];
    ++consumed_;
    return consumed_ == limit_ ? S_FALSE : S_OK;
}

bool TextScanner::isDelimiter(std::uint8_t c) const { return inSet(delimiters_, c); }

bool TextScanner::isLineSkipChar(std::uint8_t c) const { return inSet(lineSkip_, c); }

HRESULT TextScanner::skipWhiteSpace()
{
    for (;;) {
        const HRESULT hr = nextChar();
        // On success the first character that is not white space is already taken and stands in
        // current_, so callers start from it. When the data ends in white space, the next round
        // fails with the end of the file.
        if (FAILED(hr) || !isWhite(current_))
            return hr;
    }
}

HRESULT TextScanner::testValueOnLine()
{
    for (;;) {
        const HRESULT hr = nextChar();
        if (FAILED(hr))
            return hr;
        // Tested before isWhite, which would pass over the line feed as white space.
        if (current_ == '\n')
            return S_FALSE;
        if (!isWhite(current_)) {
            pushBack();
            return S_OK;
        }
        if (hr == S_FALSE)
            return STRSAFE_E_END_OF_FILE;
    }
}

HRESULT TextScanner::readUnsignedNumber(std::uint32_t* out)
{
    HRESULT hr = skipWhiteSpace();
    if (FAILED(hr))
        return hr;
    std::uint32_t value = 0;
    while (isDigit(current_)) {
        // Wraps at 32 bits: 4294967297 reads as 1.
        value = value * 10u + std::uint32_t(current_ - '0');
        if (hr == S_FALSE) {
            *out = value;
            return S_FALSE;
        }
        hr = nextChar();
        if (FAILED(hr))
            return hr;
    }
    // The answer is S_OK even if this character is the last byte, because it is still to be taken.
    pushBack();
    *out = value;
    return S_OK;
}

HRESULT TextScanner::readSignedNumber(std::int32_t* out)
{
    HRESULT hr = skipWhiteSpace();
    if (FAILED(hr))
        return hr;
    bool negative = false;
    if (current_ == '+' || current_ == '-') {
        negative = current_ == '-';
        if (hr == S_FALSE) {
            *out = 0;
            return S_FALSE;
        }
        hr = nextChar();
        if (FAILED(hr))
            return hr;
    }
    // The magnitude is kept without its sign, so the limit can be one higher for negative numbers
    // and -2147483648 is accepted.
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    bool last = false;
    while (isDigit(current_)) {
        magnitude = magnitude * 10u + std::uint64_t(current_ - '0');
        // Checking after each digit keeps the magnitude below ten times the limit plus ten, far
        // inside 64 bits.
        if (magnitude > limit)
            return E_INVALIDARG;
        if (hr == S_FALSE) {
            last = true;
            break;
        }
        hr = nextChar();
        if (FAILED(hr))
            return hr;
    }
    // A digit that was the last byte belongs to the number and must not be pushed back, or the
    // next reader would see it again.
    if (!last)
        pushBack();
    *out = negative ? std::int32_t(0 - magnitude) : std::int32_t(magnitude);
    return last ? S_FALSE : S_OK;
}

HRESULT TextScanner::readDecimalNumber(double* out)
{
    HRESULT hr = skipWhiteSpace();
    if (FAILED(hr))
        return hr;
    bool negative = false;
    if (current_ == '+' || current_ == '-') {
        negative = current_ == '-';
        if (hr == S_FALSE) {
            *out = negative ? -0.0 : 0.0;
            return S_FALSE;
        }
        hr = nextChar();
        if (FAILED(hr))
            return hr;
    }
    double value = 0;
    // Captures by reference, so each exit applies the sign to the value reached by then.
    const auto finish = [&](HRESULT result) {
        *out = negative ? -value : value;
        return result;
    };
    while (isDigit(current_)) {
        value = value * 10.0 + double(current_ - '0');
        if (hr == S_FALSE)
            return finish(S_FALSE);
        hr = nextChar();
        if (FAILED(hr))
            return hr;
    }
    if (current_ == '.') {
        if (hr == S_FALSE)
            return finish(S_FALSE);
        hr = nextChar();
        if (FAILED(hr))
            return hr;
        // The fraction digits are gathered as a whole number and divided once: ".125" becomes 125
        // / 1000. The bound on the divisor keeps both from growing to infinity, whose quotient
        // would not be a number.
        double fraction = 0;
        double divisor = 1;
        while (isDigit(current_)) {
            // Digits beyond double precision no longer change the value.
            if (divisor < 1e300) {
                fraction = fraction * 10.0 + double(current_ - '0');
                divisor *= 10.0;
            }
            if (hr == S_FALSE) {
                value += fraction / divisor;
                return finish(S_FALSE);
            }
            hr = nextChar();
            if (FAILED(hr))
                return hr;
        }
        value += fraction / divisor;
    }
    if (current_ == 'e' || current_ == 'E') {
        if (hr == S_FALSE)
            return finish(S_FALSE);
        std::int32_t exponent = 0;
        // White space may stand before the exponent, and missing digits read as 0. This call does
        // its own pushing back, so this path needs none.
        hr = readSignedNumber(&exponent);
        if (FAILED(hr))
            return hr;
        const double power = powerOfTen(exponent);
        // For "-12.5e2" the value 12.5 times 100 gives 1250, and finish makes it -1250. For 1e-400
        // the power is infinite and its reciprocal 0, so the result is 0.
        value = exponent < 0 ? value * (1.0 / power) : value * power;
        return finish(hr);
    }
    pushBack();
    return finish(S_OK);
}

HRESULT TextScanner::readToken(char* out)
{
    HRESULT hr = skipWhiteSpace();
    if (FAILED(hr))
        return hr;
    std::uint32_t n = 0;
    for (;;) {
        // Tested before the room, so a token of exactly 1,023 characters followed by a delimiter
        // still fits. A delimiter met at once gives an empty token.
        if (isDelimiter(current_)) {
            pushBack();
            hr = S_OK;
            break;
        }
        if (n >= kTokenCapacity - 1)
            return E_INVALIDARG;
        out[n++] = char(current_);
        if (hr == S_FALSE)
            break;
        hr = nextChar();
        if (FAILED(hr))
            return hr;
    }
    out[n] = 0;
    return hr;
}

HRESULT TextScanner::skipLine()
{
    for (;;) {
        const HRESULT hr = nextChar();
        if (FAILED(hr) || hr == S_FALSE || current_ == '\n')
            return hr;
    }
}

HRESULT TextScanner::expectDelimiter(const char* set)
{
    for (;;) {
        const HRESULT hr = nextChar();
        if (FAILED(hr))
            return hr;
        // The set is tested before white space, so a tab or line feed can itself be the delimiter.
        if (inSet(set, current_))
            return hr;
        if (!isWhite(current_))
            return E_INVALIDARG;
        if (hr == S_FALSE)
            return STRSAFE_E_END_OF_FILE;
    }
}

// The characters go to text_ without a terminator, so callers must use the length. `max` may not
// exceed kTextFieldMax, the size of text_. Each call overwrites the field before it.
HRESULT TextScanner::collectField(bool skipBlanks, std::uint32_t max, std::uint32_t* length)
{
    HRESULT hr = skipBlanks ? skipWhiteSpace() : nextChar();
    if (FAILED(hr))
        return hr;
    std::uint32_t n = 0;
    for (;;) {
        if (isDelimiter(current_)) {
            pushBack();
            hr = S_OK;
            break;
        }
        if (n >= max)
            return E_INVALIDARG;
        text_[n++] = char(current_);
        if (hr == S_FALSE)
            break;
        hr = nextChar();
        if (FAILED(hr))
            return hr;
    }
    *length = n;
    return hr;
}

HRESULT TextScanner::readCoordinateField(double* degrees)
{
    std::uint32_t n = 0;
    const HRESULT hr = collectField(true, kCoordinateFieldMax, &n);
    if (FAILED(hr))
        return hr;
    // One unit more than the field's maximum leaves room for the terminator. Going through an
    // unsigned byte keeps 0xB0 as 0x00B0 where char is signed.
    char16_t wide[kCoordinateFieldMax + 1];
    for (std::uint32_t i = 0; i < n; ++i)
        wide[i] = char16_t(std::uint8_t(text_[i]));
    wide[n] = 0;
    VM_RETURN_IF_FAILED(parseAngleField(wide, degrees));
    return hr;
}

HRESULT TextScanner::readTokenField(StringHolder& out)
{
    std::uint32_t n = 0;
    const HRESULT hr = collectField(true, kTextFieldMax, &n);
    if (FAILED(hr))
        return hr;
    VM_RETURN_IF_FAILED(setStringFromAnsiN(out, text_, n));
    return hr;
}

HRESULT TextScanner::readRawField(StringHolder& out)
{
    std::uint32_t n = 0;
    // Without skipping, a tab delimiter standing first ends the field as empty instead of being
    // passed over as white space.
    const HRESULT hr = collectField(false, kTextFieldMax, &n);
    if (FAILED(hr))
        return hr;
    VM_RETURN_IF_FAILED(setStringFromAnsiN(out, text_, n));
    return hr;
}

HRESULT TextScanner::readField(const DelimitedField& field, std::uint8_t* record)
{
    // The numeric cases store only after success and copy bytewise, so their offsets need no
    // alignment. The text cases assign to a StringHolder that must already be constructed at the
    // offset.
    void* at = record + field.offset;
    switch (DelimitedFieldType(field.type)) {
    case DelimitedFieldType::Byte: {
        std::uint32_t v = 0;
        const HRESULT hr = readUnsignedNumber(&v);
        // Keeps the low 8 bits: 300 is stored as 44.
        if (SUCCEEDED(hr))
            *static_cast<std::uint8_t*>(at) = std::uint8_t(v);
        return hr;
    }
    case DelimitedFieldType::Int32: {
        std::int32_t v = 0;
        const HRESULT hr = readSignedNumber(&v);
        if (SUCCEEDED(hr))
            std::memcpy(at, &v, sizeof v);
        return hr;
    }
    case DelimitedFieldType::UInt32: {
        std::uint32_t v = 0;
        const HRESULT hr = readUnsignedNumber(&v);
        if (SUCCEEDED(hr))
            std::memcpy(at, &v, sizeof v);
        return hr;
    }
    case DelimitedFieldType::Float: {
        double v = 0;
        const HRESULT hr = readDecimalNumber(&v);
        const float f = float(v);
        if (SUCCEEDED(hr))
            std::memcpy(at, &f, sizeof f);
        return hr;
    }
    case DelimitedFieldType::Double: {
        double v = 0;
        const HRESULT hr = readDecimalNumber(&v);
        if (SUCCEEDED(hr))
            std::memcpy(at, &v, sizeof v);
        return hr;
    }
    case DelimitedFieldType::Angle: {
        double degrees = 0;
        const HRESULT hr = readCoordinateField(&degrees);
        const double radians = degrees * kRadiansPerDegree;
        if (SUCCEEDED(hr))
            std::memcpy(at, &radians, sizeof radians);
        return hr;
    }
    // Takes no characters, so when another column follows, its delimiter must come next, after
    // white space at most. A column without a descriptor, in contrast, has its text passed over.
    case DelimitedFieldType::Skip:
        return S_OK;
    case DelimitedFieldType::RawText:
        return readRawField(*static_cast<StringHolder*>(at));
    case DelimitedFieldType::TokenText:
        return readTokenField(*static_cast<StringHolder*>(at));
    }
    return E_INVALIDARG;
}

HRESULT TextScanner::readDelimitedRecord(std::uint32_t count, const DelimitedField* fields, void* record)
{
    // An empty table may come with null pointers; column 0 is then passed over and nothing is
    // stored.
    if (count > kMaxDescriptors || (count != 0 && (!fields || !record)))
        return E_INVALIDARG;
    std::int32_t last = 0;
    // The whole table is checked before any byte is taken, so a bad descriptor cannot leave a
    // record half filled.
    for (std::uint32_t k = 0; k < count; ++k) {
        if (fields[k].column < 0 || fields[k].type > std::uint32_t(DelimitedFieldType::TokenText))
            return E_INVALIDARG;
        if (fields[k].column > last)
            last = fields[k].column;
    }
    // Blank lines and indented comment lines are passed over too, since white space goes first. A
    // comment that ends the data leads to the end-of-file answer in the next round.
    for (;;) {
        const HRESULT hr = skipWhiteSpace();
        if (FAILED(hr))
            return hr;
        if (!isLineSkipChar(current_))
            break;
        const HRESULT skipped = skipLine();
        if (FAILED(skipped))
            return skipped;
    }
    pushBack();
    auto* bytes = static_cast<std::uint8_t*>(record);
    // With descriptors for columns 0 and 2 and commas as delimiters, "7,abc,9" stores 7, passes
    // over "abc," and stores 9. A failure part way leaves the columns already stored in the
    // record.
    for (std::int32_t column = 0; column <= last; ++column) {
        const DelimitedField* field = nullptr;
        for (std::uint32_t k = 0; k < count && !field; ++k) {
            if (fields[k].column == column)
                field = &fields[k];
        }
        if (!field) {
            for (;;) {
                const HRESULT hr = nextChar();
                if (FAILED(hr))
                    return hr;
                if (isDelimiter(current_))
                    break;
                if (hr == S_FALSE)
                    return STRSAFE_E_END_OF_FILE;
            }
            // The loop above has taken the delimiter, so the check below must not look for
            // another.
            continue;
        }
        VM_RETURN_IF_FAILED(readField(*field, bytes));
        if (column < last)
            VM_RETURN_IF_FAILED(expectDelimiter(delimiters_));
    }
    // Gives back the character taken last. If the last field ended with the data, skipLine then
    // answers S_FALSE instead of the end of the file; if a line feed was taken as delimiter, the
    // next line is not swallowed.
    pushBack();
    return skipLine();
}

} // namespace vm
