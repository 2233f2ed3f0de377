// propset-write / propset-read: the binary form of a property set, written
// and read through the core's own set, file stream and reader.
#include "applications/core/properties/property_set.h"
#include "applications/core/streams/file_stream.h"
#include "platform/file_io.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vmprobe {

// Builds a fixed set with one entry of each type that `runPropsetRead` can print, so the file
// written is a known sample for the reader.
int runPropsetWrite(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe propset-write FILE\n", stderr);
        return 2;
    }
    using namespace vm;
    Holder<IPropertySet> set;
    HRESULT hr = createPropertySet(set.put());
    // The steps are chained on `hr`, so the first failure skips the rest and is the one reported.
    if (SUCCEEDED(hr))
        hr = set->SetInt32(u"a", -5);
    // The largest 32-bit value, which would come back as -1 if it were handled as signed.
    if (SUCCEEDED(hr))
        hr = set->SetUInt32(u"b", 4294967295u);
    if (SUCCEEDED(hr))
        hr = set->SetBool(u"c", 1);
    // 0.1 has no exact binary form, so lost precision would show in the text read back.
    if (SUCCEEDED(hr))
        hr = set->SetDouble(u"d", 0.1);
    if (SUCCEEDED(hr))
        hr = set->SetString(u"e", u"ab");
    if (FAILED(hr)) {
        reportFailure("building the set for", argv[1], hr);
        return 1;
    }

    hr = writeFileSafely(argv[1], [&](IStream* stream) { return set->Save(stream); });
    if (FAILED(hr)) {
        reportFailure("writing", argv[1], hr);
        return 1;
    }
    return 0;
}

int runPropsetRead(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe propset-read FILE\n", stderr);
        return 2;
    }
    using namespace vm;
    Holder<IStream> stream;
    if (!openForReading(argv[1], stream))
        return 1;
    Holder<IPropertySet> set;
    HRESULT hr = initPropertySetFromStream(set.put(), stream.get());
    if (FAILED(hr)) {
        reportFailure("reading the property set in", argv[1], hr);
        return 1;
    }
    Holder<IPropertySetEnumerator> entries;
    hr = set->GetEnumerator(entries.put());
    if (FAILED(hr)) {
        reportFailure("listing", argv[1], hr);
        return 1;
    }
    // Holds pointers to the values, not copies, so `set` must stay alive and unchanged until the
    // printing is done.
    std::vector<std::pair<std::u16string, const PropertyValue*>> sorted;
    for (; !entries->IsDone(); entries->Next())
        sorted.emplace_back(entries->Key(), entries->Value());
    // Orders by UTF-16 code units, which makes the output independent of the order in which the
    // set lists its entries.
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [key, value] : sorted) {
        const std::string name = utf16ToUtf8(key);
        // The numbers 1 to 5 in the output are written out here, not taken from the enum, so
        // renumbering the enum would not change the text.
        switch (value->type) {
        case PropertyValueType::Int32: std::printf("%s 1 %" PRId32 "\n", name.c_str(), variantToInt32(*value)); break;
        case PropertyValueType::UInt32:
            std::printf("%s 2 %" PRIu32 "\n", name.c_str(), variantToUInt32(*value));
            break;
        case PropertyValueType::Bool: std::printf("%s 3 %d\n", name.c_str(), variantToBool(*value) ? 1 : 0); break;
        // Seventeen significant digits are enough to recover the same double; 0.1 prints as
        // 0.10000000000000001.
        case PropertyValueType::Double: std::printf("%s 4 %.17g\n", name.c_str(), variantToDouble(*value)); break;
        case PropertyValueType::Text: {
            // A null text prints as an empty one, since `%s` must not be given a null pointer.
            const char16_t* text = variantText(*value);
            std::printf("%s 5 %s\n", name.c_str(), text ? utf16ToUtf8(text).c_str() : "");
            break;
        }
        // Entries sorted before this one have been printed by now; only the exit code tells that
        // the list is incomplete.
        default:
            std::fprintf(stderr, "vmprobe: unexpected entry type %d\n", static_cast<int>(value->type));
            return 1;
        }
    }
    // Output may still sit in the buffer, so a failed write, to a full disk for example, can first
    // show here and turns into exit code 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace vmprobe
