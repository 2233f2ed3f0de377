/*
 * Checks the format provider through its interface: which formats the two provider types list, how
 * version identifiers are parsed, and which result code a bad call gets. The tests take their
 * object from one small helper and share no other state, so they can run in any order. The exact
 * codes are part of what is fixed here: E_INVALIDARG, E_FAIL, E_POINTER and E_UNEXPECTED are told
 * apart.
 */
#include "tools/importexport/tests/export_test_support.h"

#include <gtest/gtest.h>

namespace vm::importexport::testing {
namespace {

using Orvanta::ImportExport::CreateFormatsProvider;
using Orvanta::ImportExport::FormatCaps;
using Orvanta::ImportExport::FormatsProviderType;

// Uses EXPECT_EQ because the fatal ASSERT macros need a function that returns void; a failed
// creation is recorded and the holder is still returned.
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
    // One counter for each provider type turns the flat table into format indices: the fourth row
    // is checked as index 3 of type 0, the fifth as index 0 of type 1. Rows of one type must
    // therefore stay in the provider's order.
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
        ASSERT_EQ(S_OK, p->GetVersionDescription(i, 0, text, 128));
        EXPECT_EQ(std::u16string(row.description), text);
    }
    EXPECT_EQ(4u, provider(0)->GetFormatCount());
    EXPECT_EQ(1u, provider(1)->GetFormatCount());
}

TEST(FormatsProvider, RefusesBadTypesIndicesAndSmallBuffers)
{
    // A marker value that is only compared, never dereferenced; it shows that a refused type
    // leaves the caller's pointer as it was.
    IFormatsProvider* untouched = reinterpret_cast<IFormatsProvider*>(0x1234);
    EXPECT_EQ(E_INVALIDARG, CreateFormatsProvider(static_cast<FormatsProviderType>(2), &untouched));
    EXPECT_EQ(reinterpret_cast<IFormatsProvider*>(0x1234), untouched);
    EXPECT_EQ(E_POINTER, CreateFormatsProvider(Orvanta::ImportExport::kExportFormats, nullptr));

    auto p = provider(0);
    char16_t text[16];
    std::uint32_t index = 0;
    EXPECT_EQ(E_INVALIDARG, p->FindFormat(u"OBJ", &index));
    // Index 4 is one past the four formats of type 0. A bad format index gives E_INVALIDARG, while
    // a bad version of a good format gives E_FAIL on the next line.
    EXPECT_EQ(E_INVALIDARG, p->GetFormatExtension(4, text, 8));
    EXPECT_EQ(E_FAIL, p->GetVersionName(0, 1, text, 8));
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
    // Gives back the reference taken by the AddRef above, so that the holder's own is the only one
    // left.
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
        // Neither 99 is a valid result, so a successful parse that forgot to write its outputs
        // would show.
        std::uint32_t format = 99;
        std::uint32_t version = 99;
        EXPECT_EQ(row.expected, p->ParseVersionId(row.id.c_str(), &format, &version))
            << std::string(row.id.begin(), row.id.end());
        // Outputs are compared only on success. The table separates text that does not parse or
        // names no known extension (E_INVALIDARG) from well-formed text that matches no version
        // (E_FAIL); "xyz 0" shows that three digits and a trailing space are not required.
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
    // A parser that did read on would meet this terminator inside the vector.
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
        // Counts include the terminator: 13 characters and one zero make 14 units. The shorter
        // copy below leaves old text behind its own terminator, which must not matter.
        std::memcpy(params.versionId, u"partList 000 ", 14 * sizeof(char16_t));
        // Type 0 lists partList but creates no exporter for it; type 1 does not list it at all,
        // hence the two codes.
        EXPECT_EQ(type == 0 ? E_UNEXPECTED : E_INVALIDARG,
                  p->CreateExporter(u"/tmp/", u"m", u"m", &params, exporter.put()));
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
