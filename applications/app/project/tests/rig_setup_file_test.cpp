/*
 * Checks how rig files are named and placed, which word a camera's flags give, and the exact text
 * of a rig setup file. The writer tests fill a TableRig with cameras and pass it through
 * written(), which runs writeRigSetupFile on a memory stream and returns both the result code and
 * whatever bytes arrived.
 */
#include "applications/app/project/rig_setup_file.h"

#include "applications/core/base/object_model.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/text/guid_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Keeps only the low byte of each character, so it suits the ASCII names and paths used here and
// nothing beyond them.
std::string narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(static_cast<char>(c));
    return out;
}

// A rig whose cameras the test sets; reading camera `failAt` fails.
class TableRig final : public ComObject<TableRig, IRigDefinition> {
public:
    HRESULT getRigId(GUID* out) override
    {
        *out = GUID{};
        return S_OK;
    }
    std::uint32_t getRigCameraCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT getRigCamera(std::uint32_t index, RigCamera* out) override
    {
        // The range check comes first, so failAt has an effect only when it names an existing
        // camera. Its default of ~0u therefore never triggers for the rigs in these tests.
        if (index >= cameras.size())
            return E_INVALIDARG;
        if (index == failAt)
            return E_UNEXPECTED;
        *out = cameras[index];
        return S_OK;
    }
    HRESULT setRigCamera(std::uint32_t, const RigCamera*) override { return E_NOTIMPL; }
    const char16_t* getRigName() override { return nullptr; }
    HRESULT setRigName(const char16_t*) override { return E_NOTIMPL; }

    std::vector<RigCamera> cameras;
    std::uint32_t failAt = ~0u;
};

RigCamera camera(std::uint32_t flags, std::initializer_list<double> rotation, std::initializer_list<double> position)
{
    // All fields start at zero, so lists shorter than nine and three values leave the rest at
    // zero. Longer lists would write past the arrays.
    RigCamera c{};
    std::size_t i = 0;
    for (double v : rotation)
        c.rotation[i++] = v;
    i = 0;
    for (double v : position)
        c.translation[i++] = v;
    c.priorFlags = flags;
    return c;
}

// The bytes are returned whatever the result is, which lets a test check that a failed write left
// the stream empty.
std::string written(IRigDefinition* rig, HRESULT* result)
{
    Holder<IStream> stream;
    EXPECT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    *result = writeRigSetupFile(stream.get(), rig);
    std::uint64_t size = 0;
    (void)stream->Seek(0, 2, &size);
    (void)stream->Seek(0, 0, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::uint32_t read = 0;
    if (size)
        (void)stream->Read(bytes.data(), static_cast<std::uint32_t>(size), &read);
    return bytes;
}

TEST(RigFileName, IsRigAndTheUpperCaseGuidWithoutBraces)
{
    GUID rig{};
    // The GUID is given in lower case with braces, so the expected name shows both the change to
    // upper case and the removal of the braces.
    ASSERT_EQ(parseGuidBraced("{01234567-89ab-cdef-0123-456789abcdef}", &rig), S_OK);
    std::u16string name;
    ASSERT_EQ(rigFileName(rig, name), S_OK);
    EXPECT_EQ(narrow(name), "rig01234567-89AB-CDEF-0123-456789ABCDEF.vmrx");
    // The length is fixed: 3 characters for "rig", 36 for the GUID with its hyphens and 5 for
    // ".vmrx" make 44.
    EXPECT_EQ(name.size(), kRigFileNameLength);

    struct Case {
        std::u16string image;
        std::string path;
    };
    // The folder ends at the last separator of either kind, which is kept as it is; an image
    // without a separator gives the bare file name.
    const Case cases[] = {
        {u"/data/f1/a.jpg", "/data/f1/rig01234567-89AB-CDEF-0123-456789ABCDEF.vmrx"},
        {u"C:\\shots\\b.jpg", "C:\\shots\\rig01234567-89AB-CDEF-0123-456789ABCDEF.vmrx"},
        {u"mixed\\sub/c.jpg", "mixed\\sub/rig01234567-89AB-CDEF-0123-456789ABCDEF.vmrx"},
        {u"alone.jpg", "rig01234567-89AB-CDEF-0123-456789ABCDEF.vmrx"},
    };
    for (const Case& c : cases) {
        std::u16string path;
        ASSERT_EQ(rigFilePathBeside(c.image, rig, path), S_OK);
        EXPECT_EQ(narrow(path), c.path) << narrow(c.image);
    }
}

TEST(RigPoseType, ExactWinsThenAnyOtherKnownBitIsDraft)
{
    // 0x700 contains 0x100 and is therefore "exact", while 0x600 lacks it and is "draft". 0x800000
    // alone counts for nothing, and it does not disturb the 0x100 in 0x800100.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x100, "exact"}, {0x700, "exact"}, {0x600, "draft"},      {0x200, "draft"},
        {0x400, "draft"}, {0, "unknown"},   {0x800000, "unknown"}, {0x800100, "exact"},
    };
    for (const auto& [flags, word] : cases)
        EXPECT_STREQ(rigPoseTypeWord(flags), word) << std::hex << flags;
}

// Every number is "%.15g" and every value an attribute, the rotation too,
// however long its text; unknown poses carry no numbers.
TEST(RigSetupWriter, WritesOnePoseElementPerCameraWithAttributesOnly)
{
    Holder<TableRig> rig(new TableRig);
    // The third camera has flags 0 but nonzero numbers, to show that the flags decide whether
    // numbers are written. The fourth covers the formatting: 1/3 is cut to 15 digits, the large
    // position turns to exponent form and negative zero keeps its sign.
    rig->cameras = {
        camera(0x100, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}),
        camera(0x600, {0.984807753012208, -0.17364817766693, 0, 0.17364817766693, 0.984807753012208, 0, 0, 0, 1},
               {1, 0.5, 0}),
        camera(0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3}),
        camera(0x200, {0.1, 1e-20, -0.0, 1.0 / 3.0, 2, 3, 4, 5, 6}, {-1.5, 123456789012345678.0, 0.000125}),
    };
    HRESULT result = E_FAIL;
    const std::string text = written(rig.get(), &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(text, "<rigsetup>\r\n"
                    "  <pose type=\"exact\" rotation=\"1 0 0 0 1 0 0 0 1\" position=\"0 0 0\"/>\r\n"
                    "  <pose type=\"draft\" rotation=\"0.984807753012208 -0.17364817766693 0 0.17364817766693 "
                    "0.984807753012208 0 0 0 1\" position=\"1 0.5 0\"/>\r\n"
                    "  <pose type=\"unknown\"/>\r\n"
                    "  <pose type=\"draft\" rotation=\"0.1 1e-20 -0 0.333333333333333 2 3 4 5 6\" "
                    "position=\"-1.5 1.23456789012346e+17 0.000125\"/>\r\n"
                    "</rigsetup>\r\n");
}

TEST(RigSetupWriter, AFailingCameraWritesNothing)
{
    Holder<TableRig> rig(new TableRig);
    rig->cameras = {camera(0x100, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}), camera(0, {}, {})};
    // The first camera is readable and only the second fails. A writer that sent each pose to the
    // stream as it went would leave the first one behind, and the check for empty output would
    // catch that.
    rig->failAt = 1;
    HRESULT result = S_OK;
    EXPECT_TRUE(written(rig.get(), &result).empty());
    EXPECT_EQ(result, E_UNEXPECTED);
    Holder<IStream> stream;
    ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    EXPECT_EQ(writeRigSetupFile(stream.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(writeRigSetupFile(nullptr, rig.get()), E_INVALIDARG);
}

} // namespace
} // namespace vm
