/*
 * Drives the formats provider through its COM-style interface and compares names, capability
 * flags, version identifiers and error codes with fixed tables. Type 0 lists obj, ply, xyz,
 * partList and fbx, type 1 lists obj and fbx. A format is addressed by its index in that list and
 * a version by its index within the format, while a version identifier is text made of extension,
 * number and name. The last test feeds such identifiers to CreateExporter to see which of them
 * yield an exporter.
 */
#include "libraries/importexport/tests/export_test_support.h"

#include <gtest/gtest.h>

namespace vm::importexport::testing {
namespace {

using Orvanta::ImportExport::CreateFormatsProvider;
using Orvanta::ImportExport::FormatCaps;
using Orvanta::ImportExport::FormatsProviderType;

// Takes a plain integer so that tests can loop over the types. The check is an EXPECT because
// gtest's ASSERT macros return void and do not compile in a function that returns a value.
Holder<IFormatsProvider> provider(std::int32_t type)
{
    Holder<IFormatsProvider> p;
    EXPECT_EQ(S_OK, CreateFormatsProvider(static_cast<FormatsProviderType>(type), p.put()));
    return p;
}

struct FormatRow {
    std::int32_t type;
    const char16_t* extension;
    const char16_t* description;
    FormatCaps caps;
};

TEST(FormatsProvider, ListsTheOwnFormatsInOrderWithOneVersionEach)
{
    const FormatRow rows[] = {
        {0, u"obj", u"Wavefront obj (*.obj)", {0, 1, 1, 0, 1}},
        {0, u"ply", u"Polygon File Format (*.ply)", {1, 0, 0, 0, 1}},
        {0, u"xyz", u"XYZ Point Cloud (*.xyz)", {0, 0, 1, 0, 1}},
        {0, u"partList", u"List of visible parts (*.partList)", {0, 0, 0, 0, 0}},
        {1, u"obj", u"Wavefront obj (*.obj)", {0, 1, 1, 0, 0}},
    };
    // Next expected index for each type. The fourth type 0 row is checked at index 3, and the
    // following type 1 row starts again at index 0, so the order of the rows is the order demanded
    // of the provider.
    std::uint32_t index[2] = {0, 0};
    for (const FormatRow& row : rows) {
        auto p = provider(row.type);
        const std::uint32_t i = index[row.type]++;
        char16_t text[128];
        ASSERT_EQ(S_OK, p->GetFormatExtension(i, text, 128));
        EXPECT_EQ(std::u16string(row.extension), text);
        ASSERT_EQ(S_OK, p->GetFormatDescription(i, text, 128));
        EXPECT_EQ(std::u16string(row.description), text);
        FormatCaps caps{};
        ASSERT_EQ(S_OK, p->GetFormatCaps(i, &caps));
        EXPECT_EQ(0, std::memcmp(&caps, &row.caps, sizeof caps));
        std::uint32_t versions = 0;
        ASSERT_EQ(S_OK, p->GetVersionCount(i, &versions));
        EXPECT_EQ(1u, versions);
        // An own format has a single unnamed version, whose description equals that of the format
        // itself.
        ASSERT_EQ(S_OK, p->GetVersionDescription(i, 0, text, 128));
        EXPECT_EQ(std::u16string(row.description), text);
    }
    // The own formats and the FBX scene layer's shared "fbx" format.
    EXPECT_EQ(5u, provider(0)->GetFormatCount());
    EXPECT_EQ(2u, provider(1)->GetFormatCount());
}

// Both lists end with the one "fbx" format of the two scene writers; its
// versions are in the reverse order of the writers, numbered by writer.
TEST(FormatsProvider, BothListsOfferTheSceneWritersAsOneFbxFormat)
{
    // A row's position is the version index and its number is the one in the identifier. Index 0
    // carries number 1 (ascii) and index 1 carries number 0 (binary), so mixing up the two fails
    // here.
    struct VersionRow {
        std::int32_t number;
        const char16_t* description;
        const char16_t* id;
    };
    const VersionRow versions[] = {{1, u"FBX ascii (*.fbx)", u"fbx 001 FBX201400"},
                                   {0, u"FBX binary (*.fbx)", u"fbx 000 FBX201400"}};
    for (const std::uint32_t type : {0u, 1u}) {
        auto p = provider(type);
        // 99 is no valid index in either list, so a call that returns S_OK without storing a
        // result is noticed. The same start value is used for the parsed format and version below.
        std::uint32_t index = 99;
        ASSERT_EQ(S_OK, p->FindFormat(u"fbx", &index));
        EXPECT_EQ(type == 0 ? 4u : 1u, index);
        char16_t text[128];
        ASSERT_EQ(S_OK, p->GetFormatDescription(index, text, 128));
        EXPECT_EQ(std::u16string(u"Autodesk's file format (*.fbx)"), text);
        FormatCaps caps{};
        ASSERT_EQ(S_OK, p->GetFormatCaps(index, &caps));
        const FormatCaps expected{0, 1, 1, 1, 0};
        EXPECT_EQ(0, std::memcmp(&caps, &expected, sizeof caps));
        std::uint32_t count = 0;
        ASSERT_EQ(S_OK, p->GetVersionCount(index, &count));
        // Stops the test unless there are exactly two versions, since the loop below asks for
        // version indices 0 and 1.
        ASSERT_EQ(2u, count);
        for (std::uint32_t v = 0; v < 2; ++v) {
            std::int32_t number = -1;
            ASSERT_EQ(S_OK, p->GetVersionNumber(index, v, &number));
            EXPECT_EQ(versions[v].number, number);
            ASSERT_EQ(S_OK, p->GetVersionName(index, v, text, 128));
            EXPECT_EQ(std::u16string(u"FBX201400"), text);
            ASSERT_EQ(S_OK, p->GetVersionDescription(index, v, text, 128));
            EXPECT_EQ(std::u16string(versions[v].description), text);
            ASSERT_EQ(S_OK, p->GetVersionId(index, v, text, 128));
            EXPECT_EQ(std::u16string(versions[v].id), text);
            std::uint32_t format = 99;
            std::uint32_t version = 99;
            // Parsing must lead back to the indices the identifier was read from: "fbx 001
            // FBX201400" gives version index 0, not 1.
            ASSERT_EQ(S_OK, p->ParseVersionId(versions[v].id, &format, &version));
            EXPECT_EQ(index, format);
            EXPECT_EQ(v, version);
        }
        std::uint32_t format = 0;
        std::uint32_t version = 0;
        // Number and name must both match a version. The first identifier has a known number with
        // an unknown name, the second a known name with an unknown number.
        EXPECT_EQ(E_FAIL, p->ParseVersionId(u"fbx 000 FBX201600", &format, &version));
        EXPECT_EQ(E_FAIL, p->ParseVersionId(u"fbx 002 FBX201400", &format, &version));
    }
}

TEST(FormatsProvider, RefusesBadTypesIndicesAndSmallBuffers)
{
    // A recognisable pointer value that is compared and not dereferenced. It shows that a refused
    // type leaves the out pointer as it was, without even clearing it.
    IFormatsProvider* untouched = reinterpret_cast<IFormatsProvider*>(0x1234);
    EXPECT_EQ(E_INVALIDARG, CreateFormatsProvider(static_cast<FormatsProviderType>(2), &untouched));
    EXPECT_EQ(reinterpret_cast<IFormatsProvider*>(0x1234), untouched);
    EXPECT_EQ(E_POINTER, CreateFormatsProvider(Orvanta::ImportExport::kExportFormats, nullptr));

    auto p = provider(0);
    char16_t text[16];
    std::uint32_t index = 0;
    // Extensions are compared with case, so "OBJ" does not find "obj".
    EXPECT_EQ(E_INVALIDARG, p->FindFormat(u"OBJ", &index));
    // Type 0 has five formats, so 5 is the first index past the end. A bad format index gives
    // E_INVALIDARG, whereas a bad version index of a good format gives E_FAIL in the next check.
    EXPECT_EQ(E_INVALIDARG, p->GetFormatExtension(5, text, 8));
    EXPECT_EQ(E_FAIL, p->GetVersionName(0, 1, text, 8));
    // "Wavefront obj (*.obj)" takes 21 units and a terminator, so 8 units cannot hold it. The call
    // fails instead of returning a shortened text.
    EXPECT_EQ(E_FAIL, p->GetFormatDescription(0, text, 8));
    EXPECT_EQ(E_FAIL, p->GetVersionId(0, 0, text, 8)); // "obj 000 " needs 9 units
    EXPECT_EQ(S_OK, p->GetVersionId(0, 0, text, 9));
}

TEST(FormatsProvider, QueryInterfaceWithoutOutPointerAddsNoReference)
{
    auto p = provider(0);
    EXPECT_EQ(E_POINTER, p->QueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(E_POINTER, p->QueryInterface(IFormatsProvider::IID_, nullptr));
    // One reference held here: the next AddRef gives 2 when nothing leaked.
    EXPECT_EQ(2u, p->AddRef());
    EXPECT_EQ(1u, p->Release());
    void* other = nullptr;
    EXPECT_EQ(E_NOINTERFACE, p->QueryInterface(IReconstructionExporter::IID_, &other));
    EXPECT_EQ(nullptr, other);
}

TEST(FormatsProvider, VersionIdentifiersRoundTripAndBadOnesAreRefused)
{
    auto p = provider(0);
    char16_t id[128];
    ASSERT_EQ(S_OK, p->GetDefaultVersionId(id, 128));
    EXPECT_EQ(std::u16string(u"obj 000 "), id);

    // Text that cannot be split into a known extension and a number gives E_INVALIDARG. Text that
    // parses but matches no version gives E_FAIL: "obj 001 " has no such number, and "obj 000
    // named" has a name where the version has none. "xyz 0" shows that neither the three digits
    // nor the trailing space are required.
    struct Row {
        std::u16string id;
        HRESULT expected;
        std::uint32_t format;
    };
    const Row rows[] = {
        {u"obj 000 ", S_OK, 0},         {u"ply 000 ", S_OK, 1},    {u"xyz 0", S_OK, 2},
        {u"partList 000 ", S_OK, 3},    {u"obj", E_INVALIDARG, 0}, {u"obj x", E_INVALIDARG, 0},
        {u"OBJ 000 ", E_INVALIDARG, 0}, {u"obj 001 ", E_FAIL, 0},  {u"obj 000 named", E_FAIL, 0},
        {u"", E_INVALIDARG, 0},
    };
    for (const Row& row : rows) {
        std::uint32_t format = 99;
        std::uint32_t version = 99;
        EXPECT_EQ(row.expected, p->ParseVersionId(row.id.c_str(), &format, &version))
            << std::string(row.id.begin(), row.id.end());
        if (row.expected == S_OK) {
            EXPECT_EQ(row.format, format);
            EXPECT_EQ(0u, version);
        }
    }
}

TEST(FormatsProvider, VersionIdWithoutTerminatorInItsFieldIsRefused)
{
    auto p = provider(0);
    // 128 units of text and then more: the parser must stay inside the
    // field and refuse it, not read on.
    std::vector<char16_t> id(300, u'a');
    id[0] = u'o';
    id[1] = u'b';
    id[2] = u'j';
    id[3] = u' ';
    id[4] = u'0';
    id[5] = u' ';
    // The array's first terminator is at index 299, far outside the 128 unit field, so the start
    // "obj 0 " alone must not be enough for acceptance.
    id[299] = 0;
    std::uint32_t format = 0;
    std::uint32_t version = 0;
    EXPECT_EQ(E_INVALIDARG, p->ParseVersionId(id.data(), &format, &version));
    id[127] = 0; // a long name that fits: parsed, no such version
    EXPECT_EQ(E_FAIL, p->ParseVersionId(id.data(), &format, &version));
}

TEST(FormatsProvider, CreateExporterFollowsTheVersionsExtension)
{
    for (std::int32_t type : {0, 1}) {
        auto p = provider(type);
        XmlModelExportParams params = initialParams();
        Holder<IReconstructionExporter> exporter;
        // 13 characters and the terminator. Type 0 lists partList but has no exporter for it,
        // hence E_UNEXPECTED; type 1 does not know the extension at all, hence E_INVALIDARG.
        std::memcpy(params.versionId, u"partList 000 ", 14 * sizeof(char16_t));
        EXPECT_EQ(type == 0 ? E_UNEXPECTED : E_INVALIDARG,
                  p->CreateExporter(u"/tmp/", u"m", u"m", &params, exporter.put()));
        // 8 characters and the terminator. The tail of the longer identifier stays behind it in
        // the field, so the terminator has to be copied too.
        std::memcpy(params.versionId, u"obj 000 ", 9 * sizeof(char16_t));
        EXPECT_EQ(S_OK, p->CreateExporter(u"/tmp/", u"m", u"m", &params, exporter.put()));
        ASSERT_TRUE(exporter);
        std::int32_t state = 1;
        EXPECT_EQ(S_OK, exporter->GetState(&state));
        EXPECT_EQ(0, state);
    }
}

} // namespace
} // namespace vm::importexport::testing
