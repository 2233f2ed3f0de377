// TextScanner: a buffered byte scanner over a stream for column files
// (ground control points, camera positions, flight logs) and other
// line-oriented texts, with numbers, tokens, a delimiter set and a set of
// characters that mark comment lines; and the delimited-record reader on
// it, which fills a caller's record from a table of field descriptors.
//
// Bytes are read 4,096 at a time; tab, line feed, carriage return and space
// are white space. Every operation answers S_OK, S_FALSE when the character
// it took last was the stream's last byte, STRSAFE_E_END_OF_FILE when no
// character was left to take, a stream failure as it came, or the error
// named. Text fields widen each byte to one UTF-16 unit (Latin-1).
//
// Built in place by its owner and attached to one stream, which it holds by
// one reference; read forwards only. Not synchronised.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// One column of a delimited record: what to read and where to store it.
enum class DelimitedFieldType : std::uint32_t {
    Byte = 0, // unsigned decimal, its low 8 bits
    Int32 = 1, // optionally signed decimal, 32-bit signed
    UInt32 = 2, // unsigned decimal, wrapping at 32 bits
    Float = 3, // decimal number (sign, fraction, exponent) as float
    Double = 4, // the same as double
    Angle = 5, // degrees in the forms of parseSignedCoordinate, stored as radians (double)
    Skip = 6, // nothing read, nothing stored
    RawText = 7, // text up to the next delimiter, white space kept (StringHolder)
    TokenText = 8 // white space skipped, then text up to the next delimiter (StringHolder)
};

struct DelimitedField {
    std::uint32_t type; // a DelimitedFieldType
    std::int32_t column; // 0 for the first column
    std::uint32_t offset; // byte offset of the value in the record
};

class TextScanner {
public:
    static constexpr std::uint32_t kBufferBytes = 4096;
    // Characters in the delimiter and the line-skip set at most.
    static constexpr std::uint32_t kSetCapacity = 15;
    // Room of readToken and readRestOfLine, terminator included.
    static constexpr std::uint32_t kTokenCapacity = 1024;
    // Characters of a coordinate field at most, and of a text field.
    static constexpr std::uint32_t kCoordinateFieldMax = 4095;
    static constexpr std::uint32_t kTextFieldMax = 4096;

    TextScanner() = default;
    TextScanner(const TextScanner&) = delete;
    TextScanner& operator=(const TextScanner&) = delete;

    // Holds the stream and takes its size (Stat) as the byte limit.
    // E_INVALIDARG for a null stream; the Stat failure as it came.
    HRESULT attach(IStream* stream);
    // Opens the file for reading, then attaches.
    HRESULT openFile(const char16_t* path);
    // Sets both sets, then attaches. A set longer than 15 characters, or a
    // null one, gives E_INVALIDARG and nothing is attached.
    HRESULT initDelimited(IStream* stream, const char* lineSkipSet, const char* delimiterSet);
    void release() { stream_.reset(); }

    HRESULT skipWhiteSpace();
    // Whether another value follows on the current line: spaces, tabs and
    // carriage returns are taken; S_OK when a value follows (its first
    // character pushed back), S_FALSE once the line feed is taken, and
    // STRSAFE_E_END_OF_FILE when the data ends first.
    HRESULT testValueOnLine();
    // Decimal digits after white space; the first non-digit is pushed back.
    // No digit reads as 0.
    HRESULT readUnsignedNumber(std::uint32_t* out);
    // An optional sign first; beyond -2147483648 or 2147483647 E_INVALIDARG.
    HRESULT readSignedNumber(std::int32_t* out);
    HRESULT readDecimalNumber(double* out);
    // Characters up to one of the delimiter set (pushed back) into `out`
    // (room for kTokenCapacity); more than 1,023 give E_INVALIDARG.
    HRESULT readToken(char* out);
    // Takes characters until a line feed has been taken or the last byte.
    HRESULT skipLine();
    // Takes characters over white space up to one of `set` (taken);
    // anything else gives E_INVALIDARG.
    HRESULT expectDelimiter(const char* set);
    HRESULT readCoordinateField(double* degrees);
    HRESULT readTokenField(StringHolder& out);
    HRESULT readRawField(StringHolder& out);
    bool isLineSkipChar(std::uint8_t c) const;

    // One record: comment lines skipped, then each column from 0 to the
    // largest one of the table read by its first descriptor (columns
    // without one are skipped up to a delimiter), the delimiter after each
    // but the last checked, and the rest of the line skipped, whose result
    // is returned (S_FALSE once the data's last byte is taken).
    // STRSAFE_E_END_OF_FILE when no record is left. E_INVALIDARG for an
    // unknown type, a negative column or more than 4,096 descriptors.
    HRESULT readDelimitedRecord(std::uint32_t count, const DelimitedField* fields, void* record);

    std::uint64_t position() const { return consumed_; }
    std::uint64_t size() const { return limit_; }
    std::uint8_t current() const { return current_; }
    void pushBack() { pushback_ = true; }

private:
    HRESULT nextChar();
    bool isDelimiter(std::uint8_t c) const;
    // Characters up to a delimiter (pushed back) or the last byte into
    // text_, at most `max`; skipping white space first when asked.
    HRESULT collectField(bool skipBlanks, std::uint32_t max, std::uint32_t* length);
    HRESULT readField(const DelimitedField& field, std::uint8_t* record);

    Holder<IStream> stream_;
    std::uint64_t limit_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint32_t filled_ = 0;
    std::uint32_t position_ = 0;
    std::uint8_t buffer_[kBufferBytes] = {};
    bool pushback_ = false;
    std::uint8_t current_ = 0;
    char delimiters_[kSetCapacity + 1] = {};
    char lineSkip_[kSetCapacity + 1] = {};
    char text_[kTextFieldMax] = {};
};

} // namespace vm
