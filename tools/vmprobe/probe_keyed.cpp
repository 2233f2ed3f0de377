// keyed-write / keyed-read: a keyed block with a header, texts that need
// escaping and UTF-8, and floating-point fields, written through the XML
// document writer and read back through the keyed-block reader.
#include "applications/core/streams/file_stream.h"
#include "applications/core/xml/keyed_block.h"
#include "platform/file_io.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <charconv>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace vmprobe {

namespace {

// "PKB" and a zero byte, read as a little-endian number.
constexpr std::uint32_t kProbeMagic = 0x00424B50;
// runKeyedRead accepts exactly this number, so raising it makes files written earlier fail to
// read.
constexpr std::uint32_t kProbeVersion = 1;

// Filled and read through the offsets in kHeaderFields, so a change to a member's type needs the
// same change in its row.
struct ProbeHeader {
    std::uint32_t magic;
    std::uint32_t version;
};

// Writer and reader share this table, which keeps names and types the same on both sides. Both
// pass its length as a literal 2, so a new row means changing both calls.
const vm::FieldDescriptor kHeaderFields[] = {
    {"magic", vm::FieldUInt32, 1, offsetof(ProbeHeader, magic)},
    {"version", vm::FieldUInt32, 1, offsetof(ProbeHeader, version)},
};

// Sizes both the record's array and kTexts. The text rows of kRecordFields are written out by hand
// and must be kept in step with it.
constexpr int kTextCount = 6;

struct ProbeRecord {
    vm::StringHolder texts[kTextCount];
    double tenth;
    float third;
};

// Each text row addresses one array element by its offset, so row order ties names to kTexts:
// "company" gets element 0, "R&D", and "emoji" element 5.
const vm::FieldDescriptor kRecordFields[] = {
    {"company", vm::FieldVerbatimString, 1, offsetof(ProbeRecord, texts) + 0 * sizeof(vm::StringHolder)},
    {"greeting", vm::FieldVerbatimString, 1, offsetof(ProbeRecord, texts) + 1 * sizeof(vm::StringHolder)},
    {"markup", vm::FieldVerbatimString, 1, offsetof(ProbeRecord, texts) + 2 * sizeof(vm::StringHolder)},
    {"accent", vm::FieldVerbatimString, 1, offsetof(ProbeRecord, texts) + 3 * sizeof(vm::StringHolder)},
    {"japanese", vm::FieldVerbatimString, 1, offsetof(ProbeRecord, texts) + 4 * sizeof(vm::StringHolder)},
    {"emoji", vm::FieldVerbatimString, 1, offsetof(ProbeRecord, texts) + 5 * sizeof(vm::StringHolder)},
    {"tenth", vm::FieldDouble, 1, offsetof(ProbeRecord, tenth)},
    {"third", vm::FieldFloat, 1, offsetof(ProbeRecord, third)},
};
constexpr std::uint32_t kRecordFieldCount = sizeof(kRecordFields) / sizeof(kRecordFields[0]);

// The first three hold characters that XML has to escape in some places. The others take two,
// three and four bytes per character in UTF-8, and the last is also a surrogate pair in UTF-16.
const char16_t* const kTexts[kTextCount] = {u"R&D", u"say \"hi\"", u"a<b>c", u"\u00e9", u"\u65e5\u672c", u"\U0001F600"};

// %.17g without the C library's locale.
std::string seventeenDigits(double x)
{
    // Seventeen digits with sign, point and exponent stay far below 64 characters, so the
    // conversion cannot run out of room. 0.1 becomes 0.10000000000000001.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, x, std::chars_format::general, 17);
    return std::string(text, result.ptr);
}

} // namespace

// Returns 2 for wrong usage and 1 for a failure. Each step runs only while `hr` is still a
// success, so the first failure is the one reported.
int runKeyedWrite(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe keyed-write FILE\n", stderr);
        return 2;
    }
    using namespace vm;
    ProbeHeader header{kProbeMagic, kProbeVersion};
    ProbeRecord record{};
    HRESULT hr = S_OK;
    for (int i = 0; i < kTextCount && SUCCEEDED(hr); ++i)
        hr = setString(record.texts[i], kTexts[i]);
    record.tenth = 0.1;
    record.third = 1.0f / 3.0f;
    XmlDocument document;
    if (SUCCEEDED(hr))
        hr = document.resetXmlDocumentRoot();
    if (SUCCEEDED(hr))
        hr = setKeyedBlock(document, u"ProbeBlock\\Header\\", &header, kHeaderFields, 2, KeyedWriteMode::AddFields);
    if (SUCCEEDED(hr))
        hr = setKeyedBlock(document, u"ProbeBlock\\", &record, kRecordFields, kRecordFieldCount,
                           KeyedWriteMode::AddFields);
    if (FAILED(hr)) {
        reportFailure("building the block for", argv[1], hr);
        return 1;
    }

    // The document is complete before the file is touched, so a failure while building it leaves
    // FILE as it was.
    hr = writeFileSafely(argv[1], [&](IStream* stream) { return document.writeXmlDocument(stream); });
    if (FAILED(hr)) {
        reportFailure("writing", argv[1], hr);
        return 1;
    }
    return 0;
}

// Prints eight lines in a fixed order, the six texts and then the two numbers, and prints them
// only after the whole block has been read and its header accepted.
int runKeyedRead(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe keyed-read FILE\n", stderr);
        return 2;
    }
    using namespace vm;
    Holder<IStream> stream;
    if (!openForReading(argv[1], stream))
        return 1;
    // Starts zeroed, so a header that the read leaves unfilled fails the magic test below.
    ProbeHeader header{};
    ProbeRecord record{};
    KeyedBlockReader reader;
    // Both targets are registered before the single read that fills them.
    HRESULT hr = reader.addKeyDescriptor("ProbeBlock\\Header", &header, kHeaderFields, 2);
    if (SUCCEEDED(hr))
        hr = reader.addKeyDescriptor("ProbeBlock\\", &record, kRecordFields, kRecordFieldCount);
    if (SUCCEEDED(hr))
        hr = reader.readKeyedBlock(stream.get());
    // A block that reads well but carries another magic or version is reported like a failed read.
    if (SUCCEEDED(hr) && (header.magic != kProbeMagic || header.version != kProbeVersion))
        hr = E_INVALIDARG;
    if (FAILED(hr)) {
        reportFailure("reading", argv[1], hr);
        return 1;
    }
    for (const StringHolder& text : record.texts) {
        // A text without characters to point at still prints an empty line, which keeps the later
        // lines in their places.
        const char16_t* units = stringText(text);
        std::printf("%s\n", units ? utf16ToUtf8(units).c_str() : "");
    }
    // The float is widened exactly, so its rounding shows: a third prints as 0.3333333432674408.
    std::printf("%s\n%s\n", seventeenDigits(record.tenth).c_str(),
                seventeenDigits(static_cast<double>(record.third)).c_str());
    // Output is buffered, so a write error may appear only at the flush; it turns the exit status
    // into 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace vmprobe
