/*
 * Turns a delimited text of control-point measurements into normalised entries of a measurement
 * list. The format is checked and stored first, and the reader object then joins it with a
 * pipeline and a list. When the import runs, the reader takes a table of the pipeline's inputs and
 * goes through the records one at a time, finding each record's image by name or by index. Records
 * whose image is unknown are counted and passed over, while a malformed record, a bad index or a
 * position beyond the image ends the run. Entries appended before such an end stay in the list.
 */
#include "applications/app/jobs/imports/measurement_file_reader.h"

#include "applications/app/jobs/imports/image_name_keys.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/input/alignment_front_end.h"

#include "applications/core/text/text_scanner.h"
#include "applications/core/text/text_utilities.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <unordered_map>

namespace vm {
namespace {

constexpr char16_t kInvalidFormat[] = u"Invalid file format.";
constexpr char16_t kInvalidFormatAt[] = u"Invalid file format. Error has occurred at line %d.";
constexpr char16_t kIndexOutOfRange[] = u"Index of file is out of range. Check your file or use filename input format.";
constexpr char16_t kOutOfRange[] = u"Control point coordinates are out of range.";
constexpr char16_t kImageMissing[] = u"Import control point measurements warning: image \"%s\" was not found in the "
                                     u"current scene.";
constexpr char16_t kImageMissingPlain[] =
    u"Import control point measurements warning: image was not found in the current scene.";
constexpr char16_t kMoreMissing[] = u"...more than %d images were not found in the current scene.";
constexpr char16_t kOneMissing[] = u"The file contains image which is not in the current scene.\nPlease check the "
                                   u"console for an invalid image file path.";
constexpr char16_t kManyMissing[] = u"The file contains %d images which are not in the current scene.\nPlease check "
                                    u"the console for a complete list of images.";
constexpr char16_t kSomeMissing[] = u"The file contains some images which are not in the current scene.\nPlease "
                                    u"check the console for a complete list of images.";
// Missing images named one by one before the summary line.
constexpr std::uint32_t kNamedMissing = 99;

// The scanner writes a record straight into this struct through the offsets in the field table of
// readMeasurementFile, so a change of a member's type has to be matched there.
struct Row {
    StringHolder image;
    StringHolder point;
    float x;
    float y;
};

// The number at the start of the text truncated toward zero; only spaces
// may follow it.
bool parseLeadingInteger(const std::u16string& text, long long* out)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    const std::size_t digitsBegin = i;
    long long value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        // Tested before the multiplication, so the value cannot overflow: it reaches at most ten
        // times this bound plus 9, far below the limit of long long.
        if (value > 100000000000LL)
            return false;
        value = value * 10 + (text[i++] - u'0');
    }
    // At least one digit must come before the point, so "-" and ".5" are refused.
    if (i == digitsBegin)
        return false;
    // The fraction is skipped without rounding: "12.7" gives 12 and "-0.5" gives 0.
    if (i < text.size() && text[i] == u'.') {
        ++i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            ++i;
    }
    while (i < text.size() && text[i] == u' ')
        ++i;
    if (i != text.size())
        return false;
    *out = negative ? -value : value;
    return true;
}

void report(IProgressReportCallback* progress, HRESULT code, const char16_t* text)
{
    if (progress)
        progress->ReportError(code, textArgument(text), nullptr);
}

// Names the first missing images in the log and then says that more are
// missing, once; text is the caller's formatting buffer.
void logMissingImage(IProgressReportCallback* progress, std::uint32_t missing, const std::u16string& imageText,
                     char16_t (&text)[1024])
{
    // `missing` already includes the current image: 1 to 99 are named, the 100th writes the
    // summary line, and later ones write nothing.
    if (progress && missing <= kNamedMissing) {
        // The size is passed in bytes. A name that cannot be formatted into the buffer still gets
        // a line, only without the name.
        const bool formatted = SUCCEEDED(formatWideBounded(text, sizeof text, kImageMissing, imageText.c_str()));
        progress->Log(textArgument(formatted ? text : kImageMissingPlain));
    } else if (progress && missing == kNamedMissing + 1) {
        const bool formatted = SUCCEEDED(formatWideBounded(text, sizeof text, kMoreMissing, 100));
        progress->Log(textArgument(formatted ? text : u"..."));
    }
}

} // namespace

// The decoding is all or nothing: the first unit that breaks the UTF-8 rules returns the whole
// input unchanged, never a half-decoded text. For example, 0xC3 0xA9 becomes the single unit 0xE9,
// while 0xE9 alone at the end stays as it is.
std::u16string decodeFieldText(const char16_t* bytes)
{
    std::u16string latin = bytes ? bytes : u"";
    std::u16string out;
    std::size_t i = 0;
    while (i < latin.size()) {
        const char16_t lead = latin[i];
        // A unit above 0xFF cannot be a single byte, so the text is not in byte form and is
        // returned as it came.
        if (lead > 0xFF)
            return latin;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t extra = 0;
        char32_t code = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return latin;
        }
        // The sequence would run past the end. With two units and a two-byte lead at position 1, 1
        // + 1 >= 2 stops here before the read.
        if (i + extra >= latin.size())
            return latin;
        for (std::size_t k = 1; k <= extra; ++k) {
            const char16_t c = latin[i + k];
            if ((c & 0xC0) != 0x80 || c > 0xFF)
                return latin;
            code = (code << 6) | (c & 0x3F);
        }
        static const char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        // Refuses forms longer than needed, values above the Unicode range and lone surrogates.
        // 0xC0 0x80, for example, decodes to 0, which is below the 0x80 that a two-byte form must
        // reach.
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return latin;
        // Values above 0xFFFF take two UTF-16 units. 0x1F600 leaves 0xF600, whose upper bits give
        // 0xD83D and whose lower ten bits give 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += extra + 1;
    }
    return out;
}

HRESULT readMeasurementFormat(const ImportFormatEntry& entry, MeasurementFormat& out)
{
    if (!entry.reader || !entry.format)
        return E_INVALIDARG;
    if (std::strcmp(entry.reader, "cvs") != 0)
        return E_NOTIMPL;
    VM_RETURN_IF_FAILED(
        readDelimitedFormat(entry.format, {{"Image", 15}, {"PointName", 15}, {"X", 7}, {"Y", 7}}, {}, out.columns));
    // readMeasurementFile takes the index of these four columns without asking whether they are
    // present, so the check has to happen here.
    for (const char* required : {"Image", "PointName", "X", "Y"})
        if (!out.columns.column(required)->present())
            return E_INVALIDARG;
    const std::string& mode = out.columns.column("Image")->format;
    // The comparison is exact. Any other format text, an empty one included, makes the column an
    // index.
    out.byName = mode == "name" || mode == "name.ext";
    return S_OK;
}

HRESULT readMeasurementFile(IStream* stream, const MeasurementFormat& format,
                            const std::vector<MeasurementImage>& images, IProgressReportCallback* progress,
                            IMeasurementList* list)
{
    if (!stream || !list)
        return E_INVALIDARG;
    // Maps a name key to a position in `images`. It stays empty when the file gives indices. The
    // lookup folds the file's text with upperAscii, so the keys have to be in that same form to
    // match.
    std::unordered_map<std::u16string, std::size_t> keys;
    if (format.byName)
        VM_RETURN_IF_FAILED(imageNameKeys(
            images.size(), [&](std::size_t i) -> const std::u16string& { return images[i].path; }, keys));

    const DelimitedFormat& columns = format.columns;
    TextScanner scanner;
    VM_RETURN_IF_FAILED(scanner.initDelimited(stream, columns.comments.c_str(), columns.separators.c_str()));
    // One entry per member of Row: the type to parse, the column it comes from and the place it is
    // written to. The count of 4 passed to the scanner must follow this table.
    const DelimitedField fields[] = {
        {static_cast<std::uint32_t>(DelimitedFieldType::TokenText), columns.column("Image")->index,
         static_cast<std::uint32_t>(offsetof(Row, image))},
        {static_cast<std::uint32_t>(DelimitedFieldType::TokenText), columns.column("PointName")->index,
         static_cast<std::uint32_t>(offsetof(Row, point))},
        {static_cast<std::uint32_t>(DelimitedFieldType::Float), columns.column("X")->index,
         static_cast<std::uint32_t>(offsetof(Row, x))},
        {static_cast<std::uint32_t>(DelimitedFieldType::Float), columns.column("Y")->index,
         static_cast<std::uint32_t>(offsetof(Row, y))},
    };

    // Counts the records handled so far, those with a missing image included. It serves both as
    // the number in the error text (plus 1) and as the fallback image index, so it must grow on
    // every completed turn.
    std::uint32_t records = 0;
    std::uint32_t missing = 0;
    char16_t text[1024];
    for (;;) {
        // A fresh row each turn, so no text or number of the previous record can remain in a
        // field.
        Row row{};
        HRESULT hr = scanner.readDelimitedRecord(4, fields, &row);
        if (hr == STRSAFE_E_END_OF_FILE && records > 0)
            break; // blank lines or comments after the last record
        // Numbers that parse but are infinite or not a number are turned into the code of a syntax
        // error, so that they take the same reporting branch.
        if (SUCCEEDED(hr) && (!std::isfinite(row.x) || !std::isfinite(row.y)))
            hr = E_INVALIDARG;
        if (hr == E_INVALIDARG || hr == STRSAFE_E_END_OF_FILE) {
            const bool formatted = SUCCEEDED(
                formatWideBounded(text, sizeof text, kInvalidFormatAt, static_cast<int>(records + 1)));
            report(progress, hr, formatted ? text : kInvalidFormat);
            return hr;
        }
        if (FAILED(hr))
            return hr;
        // S_FALSE comes with a filled row: the record is the last one and must still be handled
        // before the loop ends.
        const bool last = hr == S_FALSE;

        const MeasurementImage* image = nullptr;
        std::u16string imageText;
        // The returns inside the lambda leave only the lambda; the macro around it passes a
        // failure on. `image` and `imageText` are declared outside because they are used after it.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            imageText = decodeFieldText(stringText(row.image));
            if (format.byName) {
                const auto found = keys.find(upperAscii(imageText));
                if (found != keys.end())
                    image = &images[found->second];
            } else {
                // Indices count from 0. A text that is no number selects the image by the record's
                // own position: the third record has `records` 2 and takes images[2].
                long long index = records;
                if (!parseLeadingInteger(imageText, &index))
                    index = records;
                // Compared as a signed 64-bit value before the cast, since a negative index would
                // turn into a huge unsigned one.
                if (index < 0 || index >= static_cast<long long>(images.size())) {
                    report(progress, E_UNEXPECTED, kIndexOutOfRange);
                    return E_UNEXPECTED;
                }
                image = &images[static_cast<std::size_t>(index)];
            }
            return S_OK;
        }));

        if (!image) {
            ++missing;
            logMissingImage(progress, missing, imageText, text);
        } else {
            // The far edges themselves are accepted: x equal to the width passes.
            if (row.x > static_cast<float>(image->width) || row.y > static_cast<float>(image->height)) {
                report(progress, E_FAIL, kOutOfRange);
                return E_FAIL;
            }
            // The origin moves to the image centre and both axes are divided by the longer side,
            // which keeps the aspect ratio. In a 4000 x 3000 image, the pixel (3000, 750) becomes
            // (0.25, -0.1875). An image without size gives 0 instead of a division by zero.
            const float side = static_cast<float>(std::max(image->width, image->height));
            const float x = side > 0 ? (row.x - static_cast<float>(image->width) / 2) / side : 0.0f;
            const float y = side > 0 ? (row.y - static_cast<float>(image->height) / 2) / side : 0.0f;
            StringHolder name;
            VM_RETURN_IF_FAILED(setString(name, stringText(row.point) ? stringText(row.point) : u""));
            VM_RETURN_IF_FAILED(appendMeasurement(list, image->inputId, -1, x, y, name.get()));
        }
        ++records;
        if (last)
            break;
    }
    if (missing == 0)
        return S_OK;
    // The user sees one closing message, with the exact count when there are several. The code
    // returned is a failure by its sign bit although the list is filled, so a caller that tests
    // FAILED has to treat it separately.
    if (missing == 1) {
        report(progress, kImportMissingImages, kOneMissing);
    } else {
        const bool formatted = SUCCEEDED(formatWideBounded(text, sizeof text, kManyMissing, static_cast<int>(missing)));
        report(progress, kImportMissingImages, formatted ? text : kSomeMissing);
    }
    return kImportMissingImages;
}

namespace {

// Wraps the parsed format as a COM object, because the reader factory takes its format as a plain
// IUnknown. `format_` is filled once by `init` and then only read.
class MeasurementFormatObject final : public ComObject<MeasurementFormatObject, IMeasurementFormatObject> {
public:
    HRESULT init(const ImportFormatEntry& entry) { return readMeasurementFormat(entry, format_); }
    const MeasurementFormat& format() override { return format_; }

private:
    friend class ComObject<MeasurementFormatObject, IMeasurementFormatObject>;
    ~MeasurementFormatObject() override = default;
    MeasurementFormat format_;
};

// The reader behind the import task: the image table is taken from the
// source's inputs when the import runs.
class MeasurementFileReader final : public ComObject<MeasurementFileReader, IPointImporter> {
public:
    // Both objects are asked for the interface needed, so one of the wrong kind fails at creation
    // and not during the import. The list is shared with the caller, who reads the measurements
    // from it afterwards.
    HRESULT init(IUnknown* format, IUnknown* source, IMeasurementList* list)
    {
        if (!format || !source || !list)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(
            format->QueryInterface(IMeasurementFormatObject::IID_, reinterpret_cast<void**>(format_.put())));
        VM_RETURN_IF_FAILED(source->QueryInterface(ISfmPipeline::IID_, reinterpret_cast<void**>(source_.put())));
        list_.retain(list);
        return S_OK;
    }

    // The table is built anew on every run, so it shows the inputs as they are now and not as they
    // were at creation. The context and the result are left untouched.
    HRESULT Import(IStream* stream, IUnknown*, IProgressReportCallback* progress, IUnknown**) override
    {
        std::vector<MeasurementImage> images;
        const std::uint32_t count = source_->getInputCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED(source_->getInput(i, input.put()));
            if (!input)
                return E_UNEXPECTED;
            MeasurementImage image;
            // The input's position is its id, and it is this id that ends up in the measurement.
            image.inputId = i;
            VM_RETURN_IF_FAILED(input->getSize(&image.width, &image.height));
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                image.path = input->getPath() ? input->getPath() : u"";
                images.push_back(std::move(image));
                return S_OK;
            }));
        }
        return readMeasurementFile(stream, format_->format(), images, progress, list_.get());
    }

private:
    friend class ComObject<MeasurementFileReader, IPointImporter>;
    ~MeasurementFileReader() override = default;
    Holder<IMeasurementFormatObject> format_;
    Holder<ISfmPipeline> source_;
    Holder<IMeasurementList> list_;
};

} // namespace

HRESULT createMeasurementFormatObject(const ImportFormatEntry& entry, IMeasurementFormatObject** out)
{
    return createObject<IMeasurementFormatObject, MeasurementFormatObject>(out, entry);
}

// The signature is that of MeasurementReaderFactory, so the function can be handed directly to
// createMeasurementImportTask.
HRESULT createMeasurementFileReader(IPointImporter** out, IUnknown* format, IUnknown* source, IMeasurementList* list)
{
    return createObject<IPointImporter, MeasurementFileReader>(out, format, source, list);
}

} // namespace vm
