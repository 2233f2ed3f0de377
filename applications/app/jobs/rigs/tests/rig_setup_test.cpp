// Rig setup files read back: pose types and their flags, prefixes, other
// elements between poses, damaged numbers; the rig file beside an image
// read when a project names its rig; the undoable import with its undo
// copy and its rollback when a pose cannot be set.
#include "applications/app/jobs/rigs/rig_setup_import.h"
#include "applications/app/project/project_file.h"
#include "applications/app/project/rig_setup_file.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

// Ids differ in Data1 alone, so different numbers give different ids, while 0 would give the
// all-zero GUID.
GUID testGuid(std::uint32_t n)
{
    GUID id{};
    id.Data1 = n;
    return id;
}

HRESULT readText(const std::string& text, std::vector<RigCamera>& out)
{
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createMemoryStream(stream.put(), static_cast<std::uint32_t>(text.size())));
    std::uint32_t written = 0;
    // An empty text skips the write and leaves an empty stream, which is the case the reader must
    // answer with E_FAIL.
    if (!text.empty())
        VM_RETURN_IF_FAILED(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written));
    // Writing leaves the position at the end of the text, so without this seek the reader would
    // find nothing.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    return readRigSetupFile(stream.get(), out);
}

// Gives each number of a pose its own value: poseOf(0.25, f) has rotation 0.25, 0.375 and so on up
// to 1.25, and translation -0.125, -0.25, -0.375. The nine numbers need not form a real rotation,
// since the tests only compare them.
RigCamera poseOf(double base, std::uint32_t flags)
{
    RigCamera camera{};
    for (int i = 0; i < 9; ++i)
        camera.rotation[i] = base + i * 0.125;
    for (int i = 0; i < 3; ++i)
        camera.translation[i] = -base * (i + 1) * 0.5;
    camera.priorFlags = flags;
    return camera;
}

// The camera count is fixed by the list's size when the rig is created. EXPECT is used because
// gtest's ASSERT macros cannot stand in a function that returns a value.
Holder<IRigDefinition> rigOf(const std::vector<RigCamera>& cameras)
{
    Holder<IRigDefinition> rig;
    EXPECT_EQ(S_OK, createRigDefinition(rig.put(), makeGuid("01234567-89AB-CDEF-0123-456789ABCDEF"),
                                        static_cast<std::uint32_t>(cameras.size())));
    for (std::uint32_t i = 0; i < cameras.size(); ++i)
        EXPECT_EQ(S_OK, rig->setRigCamera(i, &cameras[i]));
    return rig;
}

// Takes a copy of each camera, so the result stays as it was when a later command changes the rig.
std::vector<RigCamera> camerasOf(IRigDefinition* rig)
{
    std::vector<RigCamera> out(rig->getRigCameraCount());
    for (std::uint32_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(S_OK, rig->getRigCamera(i, &out[i]));
    return out;
}

// Compares the bytes of the numbers, so 0.0 and -0.0 count as different. That is stricter than ==
// and suits checks that a pose came back untouched.
bool samePose(const RigCamera& a, const RigCamera& b)
{
    return std::memcmp(a.rotation, b.rotation, sizeof a.rotation) == 0 &&
           std::memcmp(a.translation, b.translation, sizeof a.translation) == 0 && a.priorFlags == b.priorFlags;
}

TEST(RigSetupReaderTest, WrittenPosesReadBackExactly)
{
    // Values that "%.15g" keeps exactly.
    const std::vector<RigCamera> cameras = {poseOf(0.25, kRigPoseExact), poseOf(-1.5, 0x200), poseOf(3, 0)};
    const Holder<IRigDefinition> rig = rigOf(cameras);
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    ASSERT_EQ(S_OK, writeRigSetupFile(stream.get(), rig.get()));
    // The reader starts at the stream's current position, which the writer left at the end.
    ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    std::vector<RigCamera> poses;
    ASSERT_EQ(S_OK, readRigSetupFile(stream.get(), poses));
    ASSERT_EQ(3u, poses.size());
    EXPECT_TRUE(samePose(cameras[0], poses[0]));
    // The flags do not come back as they were: 0x200 is read as 0x600, the value a "draft" pose
    // gets, while the numbers of the pose survive.
    EXPECT_EQ(0x600u, poses[1].priorFlags);
    EXPECT_EQ(0, std::memcmp(cameras[1].rotation, poses[1].rotation, sizeof poses[1].rotation));
    // A pose with flags 0 loses its numbers on the way: poseOf(3, 0) reads back as an all-zero
    // camera.
    EXPECT_TRUE(samePose(RigCamera{}, poses[2]));

    std::u16string name;
    // The name is "rig", the id in capitals with hyphens and without braces, then the extension.
    ASSERT_EQ(S_OK, rigFileName(makeGuid("01234567-89AB-CDEF-0123-456789ABCDEF"), name));
    EXPECT_EQ(u"rig01234567-89AB-CDEF-0123-456789ABCDEF.vmrx", name);
}

TEST(RigSetupReaderTest, FlagsPrefixesAndOtherElements)
{
    // The root and the first pose carry a prefix and the later poses do not, yet both forms count.
    // The pose inside the note element must not, so seven pose elements give six poses.
    const std::string text = "<?xml version=\"1.0\"?>\r\n"
                             "<!-- a comment -->\r\n"
                             "<v:rigsetup xmlns:v=\"x\" version=\"3\">\r\n"
                             "  <v:pose type=\"exact\" rotation=\"1 0 0 0 1 0 0 0 1\" position=\"\t1\r\n2 3\"/>\r\n"
                             "  <note author=\"other tool\"><pose type=\"exact\"/><deep><x/></deep></note>\r\n"
                             "  <pose rotation=\"0 1 0 -1 0 0 0 0 1\" position=\"0.5 -0.25 1e-3\"/>\r\n"
                             "  <pose type=\"unknown\"/>\r\n"
                             "  <pose position=\"1 2 3\" type=\"exact\" extra=\"9\"/>\r\n"
                             "  <pose type=\"odd\"/>\r\n"
                             "  <pose/>\r\n"
                             "</v:rigsetup>\r\n";
    std::vector<RigCamera> poses;
    ASSERT_EQ(S_OK, readText(text, poses));
    ASSERT_EQ(6u, poses.size());
    // "exact" gives 0x100 wherever the attribute stands. The second pose has no type but has
    // numbers and gets 0x600. "unknown", "odd" without numbers and the bare pose all give 0.
    const std::uint32_t flags[] = {0x100, 0x600, 0, 0x100, 0, 0};
    for (std::size_t i = 0; i < poses.size(); ++i)
        EXPECT_EQ(flags[i], poses[i].priorFlags) << i;
    // Tabs and line breaks separate numbers as spaces do, so the first position reads as 1, 2, 3.
    EXPECT_EQ(2.0, poses[0].translation[1]);
    EXPECT_EQ(-1.0, poses[1].rotation[3]);
    EXPECT_EQ(1e-3, poses[1].translation[2]);

    struct Bad {
        const char* text;
        HRESULT expected;
    };
    // A rigsetup with damaged numbers gives E_UNEXPECTED: too few of them, a word among them, or a
    // value too large for a double such as 1e999. A text without a rigsetup root gives E_FAIL.
    const Bad bad[] = {
        {"<rigsetup><pose rotation=\"1 2 3\"/></rigsetup>", E_UNEXPECTED},
        {"<rigsetup><pose position=\"1 2\"/></rigsetup>", E_UNEXPECTED},
        {"<rigsetup><pose position=\"1 x 3\"/></rigsetup>", E_UNEXPECTED},
        {"<rigsetup><pose position=\"1 1e999 3\"/></rigsetup>", E_UNEXPECTED},
        {"<rigsetup><pose position=\"1 -1e999 3\"/></rigsetup>", E_UNEXPECTED},
        {"<other><pose type=\"exact\"/></other>", E_FAIL},
        {"", E_FAIL},
    };
    for (const Bad& b : bad) {
        std::vector<RigCamera> out;
        EXPECT_EQ(b.expected, readText(b.text, out)) << b.text;
    }
    // A truncated file fails rather than giving a short list silently.
    std::vector<RigCamera> out;
    // The text stops inside an attribute value after one complete pose. Any failure code will do
    // here.
    EXPECT_TRUE(FAILED(readText("<rigsetup><pose type=\"exact\"/><pose type=\"dr", out)));
}

class RigSetupFilesTest : public testing::TempFolderTest {
protected:
    RigSetupFilesTest() : TempFolderTest("vm-rig-setup") {}
    std::u16string wide(const std::filesystem::path& p) { return utf8ToUtf16(p.string()); }
    void writeFile(const std::filesystem::path& p, const std::string& text)
    {
        std::ofstream(p, std::ios::binary) << text;
    }
};

// Keeps the rigs it is given and finds them by id, so a test can see whether a second image reuses
// a rig or adds another.
class RigFrontEnd final : public testing::SfmPipelineStub<RigFrontEnd> {
public:
    HRESULT addRigDefinition(IRigDefinition* rig) override
    {
        rigs.emplace_back(rig);
        return S_OK;
    }
    HRESULT findRigDefinition(const GUID* id, IRigDefinition** out) override
    {
        for (auto& rig : rigs) {
            GUID own{};
            rig->getRigId(&own);
            // On a match the caller gets a reference of its own through the detached holder, and
            // the list keeps the one it has.
            if (own == *id) {
                *out = Holder<IRigDefinition>(rig.get()).detach();
                return S_OK;
            }
        }
        return E_FAIL;
    }
    HRESULT addRigInstance(IRigInstance* instance) override
    {
        instances.emplace_back(instance);
        return S_OK;
    }
    // No instance is ever found, not even one added before.
    HRESULT findRigInstance(const GUID*, IRigInstance**) override { return E_FAIL; }
    std::vector<Holder<IRigDefinition>> rigs;
    std::vector<Holder<IRigInstance>> instances;
};

TEST_F(RigSetupFilesTest, AProjectRigIsReadFromItsFileBesideTheImage)
{
    const GUID rig = makeGuid("01234567-89AB-CDEF-0123-456789ABCDEF");
    const GUID other = makeGuid("11111111-89AB-CDEF-0123-456789ABCDEF");
    // The name has the form rigFileName builds for this id. The image a.jpg is never written, as
    // only its path is needed to find the folder.
    writeFile(dir_ / "rig01234567-89AB-CDEF-0123-456789ABCDEF.vmrx",
              "<rigsetup><pose type=\"exact\" rotation=\"1 0 0 0 1 0 0 0 1\" position=\"0 0 0\"/>"
              "<pose type=\"draft\" rotation=\"1 0 0 0 1 0 0 0 1\" position=\"0.5 0 0\"/></rigsetup>");
    // One rotation number in place of nine makes this file exist but fail to read.
    writeFile(dir_ / "rig11111111-89AB-CDEF-0123-456789ABCDEF.vmrx", "<rigsetup><pose rotation=\"1\"/></rigsetup>");
    Holder<RigFrontEnd> front(new RigFrontEnd);
    std::vector<std::u16string> missing;
    const std::u16string image = wide(dir_ / "a.jpg");
    // The front end is still empty, so the rig has to come from the file and is then added to it.
    ASSERT_EQ(S_OK, resolveInputRig(front.get(), image, rig, testGuid(1), nullptr, missing));
    EXPECT_TRUE(missing.empty());
    ASSERT_EQ(1u, front->rigs.size());
    const std::vector<RigCamera> cameras = camerasOf(front->rigs[0].get());
    ASSERT_EQ(2u, cameras.size());
    EXPECT_EQ(0x100u, cameras[0].priorFlags);
    EXPECT_EQ(0x600u, cameras[1].priorFlags);
    EXPECT_EQ(0.5, cameras[1].translation[0]);
    // A second image of the same rig finds it in the front end.
    ASSERT_EQ(S_OK, resolveInputRig(front.get(), wide(dir_ / "b.jpg"), rig, testGuid(2), nullptr, missing));
    EXPECT_EQ(1u, front->rigs.size());
    // A damaged file and a missing one are reported once each.
    for (int i = 0; i < 2; ++i) {
        // Both calls return S_OK, so a rig that cannot be read does not fail its image; it only
        // lands in `missing`. The second round repeats the same two rigs and must not add them
        // again.
        ASSERT_EQ(S_OK, resolveInputRig(front.get(), image, other, testGuid(3), nullptr, missing));
        ASSERT_EQ(S_OK, resolveInputRig(front.get(), image, testGuid(9), testGuid(4), nullptr, missing));
    }
    // Four calls leave two entries, one for the damaged file and one for the id without a file.
    EXPECT_EQ(2u, missing.size());
    EXPECT_EQ(1u, front->rigs.size());
}

// A rig whose cameras cannot be set from some index on.
class FailingRig final : public ComObject<FailingRig, IRigDefinition> {
public:
    // The comma expression stores an all-zero id and then yields S_OK.
    HRESULT getRigId(GUID* out) override { return *out = GUID{}, S_OK; }
    std::uint32_t getRigCameraCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT getRigCamera(std::uint32_t i, RigCamera* out) override
    {
        if (i >= cameras.size())
            return E_INVALIDARG;
        *out = cameras[i];
        return S_OK;
    }
    HRESULT setRigCamera(std::uint32_t i, const RigCamera* camera) override
    {
        if (i >= cameras.size())
            return E_INVALIDARG;
        // The refusal comes before the store, so a refused camera keeps its pose. With failFrom =
        // 2, cameras 0 and 1 can be set and put back, while camera 2 refuses each time.
        if (armed && i >= failFrom)
            return E_ACCESSDENIED;
        cameras[i] = *camera;
        return S_OK;
    }
    const char16_t* getRigName() override { return nullptr; }
    HRESULT setRigName(const char16_t*) override { return S_OK; }
    // Public so that a test can fill and read the poses directly, without passing through the
    // refusal.
    std::vector<RigCamera> cameras;
    bool armed = false;
    std::uint32_t failFrom = 0;
};

TEST_F(RigSetupFilesTest, ImportUndoRedoAndRollback)
{
    const std::filesystem::path five = dir_ / "five.rigsetup";
    {
        std::string text = "<rigsetup>";
        // Pose i has i as its first rotation number and as its x, so a camera shows which pose of
        // the file it took.
        for (int i = 0; i < 5; ++i)
            text += "<pose type=\"exact\" rotation=\"" + std::to_string(i) + " 0 0 0 1 0 0 0 1\" position=\"" +
                    std::to_string(i) + " 0 0\"/>";
        writeFile(five, text + "</rigsetup>");
    }
    writeFile(dir_ / "two.rigsetup", "<rigsetup><pose type=\"draft\" rotation=\"7 0 0 0 1 0 0 0 1\" "
                                     "position=\"7 0 0\"/><pose type=\"unknown\"/></rigsetup>");
    // The third camera's flags hold a bit that no pose type in these files gives, so undo can only
    // pass by restoring the kept value.
    const std::vector<RigCamera> before = {poseOf(10, 0x100), poseOf(20, 0x600), poseOf(30, 0x800100)};

    // Five poses into three cameras: cameras 0-2 set, the rest dropped.
    Holder<IRigDefinition> rig = rigOf(before);
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createRigSetupImportCommand(command.put(), nullptr, wide(five).c_str(), rig.get()));
    ASSERT_EQ(S_OK, command->Execute());
    std::vector<RigCamera> now = camerasOf(rig.get());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(double(i), now[i].translation[0]);
        EXPECT_EQ(0x100u, now[i].priorFlags);
    }
    ASSERT_EQ(S_OK, command->Undo());
    now = camerasOf(rig.get());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(samePose(before[i], now[i])) << i;
    // Redo after Undo has to bring the file's poses back, so camera 2 is at x = 2 again.
    ASSERT_EQ(S_OK, command->Redo());
    EXPECT_EQ(2.0, camerasOf(rig.get())[2].translation[0]);

    // Two poses into three: camera 2 keeps its pose.
    rig = rigOf(before);
    ASSERT_EQ(S_OK,
              createRigSetupImportCommand(command.put(), nullptr, wide(dir_ / "two.rigsetup").c_str(), rig.get()));
    ASSERT_EQ(S_OK, command->Execute());
    now = camerasOf(rig.get());
    EXPECT_EQ(0x600u, now[0].priorFlags);
    // The "unknown" pose still takes its place in the order: camera 1 is set to flags 0 and is not
    // passed over.
    EXPECT_EQ(0u, now[1].priorFlags);
    EXPECT_TRUE(samePose(before[2], now[2]));

    // A file that is not there or no rig setup changes nothing.
    writeFile(dir_ / "bad.rigsetup", "<other/>");
    for (const char* name : {"absent.rigsetup", "bad.rigsetup"}) {
        rig = rigOf(before);
        // Creating the command succeeds even for the absent file, so a file's faults show up only
        // in Execute.
        ASSERT_EQ(S_OK, createRigSetupImportCommand(command.put(), nullptr, wide(dir_ / name).c_str(), rig.get()));
        EXPECT_TRUE(FAILED(command->Execute())) << name;
        now = camerasOf(rig.get());
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(samePose(before[i], now[i])) << name << i;
    }

    // A pose that cannot be set puts back every pose set before it.
    Holder<FailingRig> failing(new FailingRig);
    failing->cameras = before;
    failing->armed = true;
    failing->failFrom = 2;
    ASSERT_EQ(S_OK, createRigSetupImportCommand(command.put(), nullptr, wide(five).c_str(), failing.get()));
    // Cameras 0 and 1 have taken x = 0 and x = 1 by the time camera 2 refuses. The rig's own error
    // code reaches the caller, and the loop below finds all three poses as before.
    EXPECT_EQ(E_ACCESSDENIED, command->Execute());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(samePose(before[i], failing->cameras[i])) << i;
    // An empty path is refused on creation, unlike a path to a file that does not exist.
    EXPECT_EQ(E_INVALIDARG, createRigSetupImportCommand(command.put(), nullptr, u"", rig.get()));
}

} // namespace
} // namespace vm
