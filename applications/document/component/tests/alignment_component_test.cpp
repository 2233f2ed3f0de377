/*
 * Checks that an alignment component survives saving and loading, and that damaged blocks are
 * refused. The fixture tests fill a component with makeRunComponent, write it into a folder of
 * their own and compare what comes back, following above all where the feature data are read from
 * before and after a save. The plain tests mostly hand blocks built by ExtensionWriter, version4
 * or featureBlock straight to the readers, which lets them state offsets and damage exactly. One
 * test arms a global allocation failure and has to disarm it before anything else allocates.
 */
#include "applications/document/component/alignment_component.h"

#include "applications/core/entities/disk_cache_interface.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/text/guid_value.h"
#include "applications/core/streams/file_stream.h"
#include "applications/document/component/component_object.h"
#include "applications/document/component/compressed_section.h"
#include "applications/document/component/record_arrays.h"
#include "applications/document/component/tests/component_test_support.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

using testing::streamBytes;
using testing::streamOver;
using Bytes = std::vector<std::uint8_t>;

// Counts for makeRunComponent. The load test relies on the defaults: with 2 cameras, group record
// 2 is the first one refused, and with 3 texts, text 1 is the empty one and text 3 is past the
// end.
struct RunContent {
    std::uint32_t cameras = 2;
    std::uint32_t controlPoints = 2;
    std::uint32_t pairs = 1;
    std::uint32_t texts = 3;
    std::uint32_t keypoints = 5;
    std::int32_t descriptorSize = 48;
};

// Uses EXPECT because the ASSERT macros return without a value and would not compile in a function
// that returns one. The same holds for the other helpers here that return a result.
template <class I>
Holder<I> query(IUnknown* object)
{
    Holder<I> out;
    EXPECT_EQ(object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out.put())), S_OK);
    return out;
}

// An alignment component as the engine fills one: cameras, named control
// points with their reference points, texts, pairs, group records, a run
// key and feature data.
Holder<IComponent> makeRunComponent(const RunContent& c)
{
    Holder<IComponent> component;
    EXPECT_EQ(createAlignmentComponent(component.put()), S_OK);
    Holder<IInputRecordTable> table;
    const std::uint8_t record[72] = {1};
    EXPECT_EQ(createInputRecordTableWith(table.put(), record), S_OK);
    auto setup = query<IAlignmentComponentSetup>(component.get());
    // This call fixes the length of each list, so it has to come before the calls below, which
    // address the entries by index.
    EXPECT_EQ(setup->setupAlignmentComponent(0x101, c.cameras, 0, c.controlPoints, 0, c.pairs, c.texts, table.get()),
              S_OK);
    for (std::uint32_t i = 0; i < c.cameras; ++i) {
        CameraRecord camera{};
        camera.rotation = Matrix3::identity();
        camera.intrinsics.focal = 1.0 + i;
        camera.inputIndex = i;
        EXPECT_EQ(component->setCamera(i, camera), S_OK);
    }
    TrackPoint* refs = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(component->getReferencePoints(&refs, &n), S_OK);
    for (std::int32_t i = 0; i < n; ++i) {
        // refs points at the component's own points, so they are filled in place. Clearing them
        // first gives every field not set below a known value.
        std::memset(&refs[i], 0, sizeof(TrackPoint));
        refs[i].position[3] = 1.0;
        refs[i].referenceIndex = i;
    }
    auto extension = query<IAlignmentComponent>(component.get());
    for (std::uint32_t i = 0; i < c.controlPoints; ++i) {
        ControlPointRecord r;
        // Bytes and name both follow from the index: record 1 is filled with 0x41 and named "point
        // B", which the load test looks for.
        std::memset(r.bytes, int(0x40 + i), sizeof(r.bytes));
        const std::u16string name = u"point " + std::u16string(1, char16_t(u'A' + i));
        EXPECT_EQ(setup->setControlPointRecord(i, name.c_str(), r), S_OK);
    }
    // Text 1 is left empty on purpose, because a loaded component reports an empty text as
    // nullptr.
    for (std::uint32_t i = 0; i < c.texts; ++i)
        EXPECT_EQ(setup->setRunText(i, i == 1 ? u"" : u"text"), S_OK);
    for (std::uint32_t i = 0; i < c.pairs; ++i)
        EXPECT_EQ(setup->setTextPair(i, u"left", u"right"), S_OK);
    for (std::uint32_t i = 0; i < c.cameras; ++i) {
        GroupRecord* g = nullptr;
        // The pointer leads to the stored record, so the assignments take effect without a setter.
        // Record 1 gets the focal length 0.5 * 2 = 1.0.
        EXPECT_EQ(extension->getGroupRecord(i, &g), S_OK);
        g->index = std::int32_t(i);
        g->linked = -1;
        g->intrinsics.focal = 0.5 * (i + 1);
        g->distortionModel = kUnsetDistortionModel;
    }
    std::uint8_t key[16];
    // The values wrap at 256: byte 15 is 15 * 17 + 3 = 258, stored as 2. All sixteen bytes differ,
    // so a shifted or shortened key is noticed.
    for (int i = 0; i < 16; ++i)
        key[i] = std::uint8_t(i * 17 + 3);
    EXPECT_EQ(extension->setRunKey(key), S_OK);
    Holder<IFeatureDataReader> reader;
    EXPECT_EQ(createFeatureDataReaderOfSize(reader.put(), c.keypoints, c.descriptorSize), S_OK);
    FeatureKeypoint* k = nullptr;
    std::uint8_t* d = nullptr;
    std::uint64_t count = 0;
    std::int32_t size = 0;
    // The reader already has its buffers for the requested size, and the loops fill them through
    // these pointers. With the defaults that is 5 * 48 = 240 descriptor bytes.
    EXPECT_EQ(reader->getFeatureData(&k, &d, &count, &size), S_OK);
    for (std::uint64_t i = 0; i < count * sizeof(FeatureKeypoint); ++i)
        k->bytes[i] = std::uint8_t(i * 3 + 1);
    for (std::uint64_t i = 0; i < count * std::uint64_t(size); ++i)
        d[i] = std::uint8_t(i * 5 + 2);
    setup->setFeatureDataReader(reader.get());
    return component;
}

// The feature data's bytes, read back through the component.
Bytes featureBytes(IComponent* component)
{
    auto extension = query<IAlignmentComponent>(component);
    Holder<IFeatureDataReader> reader;
    EXPECT_EQ(extension->getFeatureDataReader(reader.put()), S_OK);
    // A component without feature data yields an empty vector, which differs from the result for
    // any component that has keypoints.
    if (!reader)
        return {};
    FeatureKeypoint* k = nullptr;
    std::uint8_t* d = nullptr;
    std::uint64_t count = 0;
    std::int32_t size = 0;
    EXPECT_EQ(reader->getFeatureData(&k, &d, &count, &size), S_OK);
    // Keypoints and descriptors go into one vector so that a single comparison covers both. They
    // are copied while the holder keeps the reader alive, since the pointers lead into its
    // buffers.
    Bytes out(reinterpret_cast<std::uint8_t*>(k), reinterpret_cast<std::uint8_t*>(k) + count * sizeof(FeatureKeypoint));
    out.insert(out.end(), d, d + count * std::uint64_t(size));
    return out;
}

// Copies byte by byte because an offset in a file need not be aligned for a 64-bit read. There is
// no bounds check: at + 8 must not pass the end of the vector. The value is taken in the machine's
// byte order, so the tests expect a little-endian one.
std::uint64_t le64(const Bytes& b, std::size_t at)
{
    std::uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

std::uint32_t le32(const Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class AlignmentComponentFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together keep tests that run at the same time from writing into
        // each other's folder.
        folder_ = std::filesystem::temp_directory_path() /
                  ("vm_alignment_component_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::u16string path(const char* name) const { return utf8ToUtf16((folder_ / name).string()); }
    // Writes the component's stream to a file that is never moved anywhere.
    HRESULT saveUnmoved(IComponent* component, const char* name, Bytes* written = nullptr)
    {
        // The inner block releases the file before bytes() opens it again by name. Calling
        // saveToStream directly, rather than saveComponentFile, leaves out the step that puts a
        // file in place, which is the state several tests need. On failure the output vector is
        // left as it was.
        HRESULT hr = S_OK;
        {
            Holder<IStream> file;
            hr = createFileStream(file.put(), path(name).c_str(), kFileStreamCreate | kFileStreamReadWrite);
            if (SUCCEEDED(hr))
                hr = component->saveToStream(file.get());
        }
        if (SUCCEEDED(hr) && written)
            *written = bytes(name);
        return hr;
    }
    std::uintmax_t size(const char* name) const { return std::filesystem::file_size(folder_ / name); }
    Bytes bytes(const char* name) const
    {
        Holder<IStream> file;
        EXPECT_EQ(createFileStream(file.put(), path(name).c_str(), 0), S_OK);
        return file ? streamBytes(file.get()) : Bytes{};
    }

    std::filesystem::path folder_;
};

// With all lists empty the extension shrinks to its fixed part: tag and version (8 bytes), run key
// (16), four counts (16), tail position (8) and two record counts of 8 bytes each, 64 in all. The
// feature data block has to begin right behind it.
TEST_F(AlignmentComponentFiles, EmptyListsWriteA64ByteExtensionFollowedByTheTail)
{
    RunContent c;
    c.cameras = 0;
    c.controlPoints = 0;
    c.pairs = 0;
    c.texts = 0;
    c.keypoints = 0;
    Holder<IComponent> component = makeRunComponent(c);
    Bytes b;
    ASSERT_EQ(saveUnmoved(component.get(), "empty.vmalign", &b), S_OK);
    // The file's own tag and version take 8 bytes, and the header after them keeps the position of
    // the extension at its byte 248.
    const std::uint64_t extension = le64(b, 8 + 248);
    ASSERT_LT(extension + 64 + 8, b.size());
    EXPECT_EQ(le32(b, extension), kRunExtensionTag);
    EXPECT_EQ(le32(b, extension + 4), 4u);
    // Byte 40 of the extension, behind the key and the four counts, holds the tail position. It
    // counts from the start of the file, not from the extension.
    EXPECT_EQ(le64(b, extension + 8 + 32), extension + 64);
    EXPECT_EQ(le64(b, extension + 48), 0u); // group records
    EXPECT_EQ(le64(b, extension + 56), 0u); // control-point records
    EXPECT_EQ(le32(b, extension + 64), kFeatureDataBlockTag);
    EXPECT_EQ(le32(b, extension + 68), 3u);
    // The descriptor size is stored even when there are no keypoints.
    EXPECT_EQ(le32(b, extension + 72), 48u);
}

TEST_F(AlignmentComponentFiles, ComponentFilesLoadEveryMemberBack)
{
    Holder<IComponent> written = makeRunComponent({});
    // Taken before the save, while the component still has the reader it was given. The loaded
    // component has to get the same bytes from the file.
    const Bytes features = featureBytes(written.get());
    ASSERT_EQ(saveComponentFile(written.get(), path("run.vmalign").c_str()), S_OK);

    Holder<IComponent> loaded;
    ASSERT_EQ(loadComponentFile(path("run.vmalign").c_str(), loaded.put()), S_OK);
    EXPECT_EQ(*loaded->getClassId(), kAlignmentComponentClassId);
    auto extension = query<IAlignmentComponent>(loaded.get());
    auto setup = query<IAlignmentComponentSetup>(loaded.get());
    EXPECT_EQ(setup->getExtensionVersion(), 4u);
    EXPECT_EQ(std::u16string(extension->getRunText(0)), u"text");
    EXPECT_EQ(extension->getRunText(1), nullptr); // empty
    EXPECT_EQ(extension->getRunText(3), nullptr); // past the count
    ASSERT_EQ(extension->getTextPairCount(), 1u);
    const char16_t *first = nullptr, *second = nullptr;
    ASSERT_EQ(extension->getTextPair(0, &first, &second), S_OK);
    EXPECT_EQ(std::u16string(first) + u"|" + second, u"left|right");
    // Index 1 equals the count and is the first one out of range; the group and control-point
    // getters are tested at the same border with index 2.
    EXPECT_EQ(extension->getTextPair(1, &first, &second), E_INVALIDARG);
    GroupRecord* g = nullptr;
    ASSERT_EQ(extension->getGroupRecord(1, &g), S_OK);
    EXPECT_EQ(g->intrinsics.focal, 1.0);
    EXPECT_EQ(extension->getGroupRecord(2, &g), E_INVALIDARG);
    ControlPointRecord record;
    const char16_t* name = nullptr;
    ASSERT_EQ(extension->getControlPointRecord(1, &record, &name), S_OK);
    EXPECT_EQ(std::u16string(name), u"point B");
    EXPECT_EQ(record.bytes[143], 0x41);
    EXPECT_EQ(extension->getControlPointRecord(2, &record, &name), E_INVALIDARG);
    std::uint8_t key[16];
    ASSERT_EQ(setup->getRunKey(key), S_OK);
    EXPECT_EQ(key[15], std::uint8_t(15 * 17 + 3));
    // The feature data come from the file, at the recorded tail.
    EXPECT_EQ(setup->getFeatureDataFileName(), nullptr);
    EXPECT_EQ(featureBytes(loaded.get()), features);
    // The recorded offset is a position in the whole file, so the block's tag must be found
    // exactly there.
    const Bytes b = bytes("run.vmalign");
    EXPECT_EQ(le32(b, setup->getFeatureDataOffset()), kFeatureDataBlockTag);
}

// Without a kept reader the tail is copied from the file the component came
// from. Only the 'TBRD' block may come along: the camera section after it in
// the old file must not, or the file grows at every save.
TEST_F(AlignmentComponentFiles, RepeatedSavesKeepTheFileSize)
{
    Holder<IComponent> written = makeRunComponent({});
    ASSERT_EQ(saveComponentFile(written.get(), path("run.vmalign").c_str()), S_OK);
    const auto first = size("run.vmalign");
    Bytes features;
    // Each round saves over the very file the loaded component still reads its feature data from.
    // Three rounds let bytes carried along by mistake add up, while the size is compared with that
    // of the first save.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Holder<IComponent> loaded;
        ASSERT_EQ(loadComponentFile(path("run.vmalign").c_str(), loaded.put()), S_OK);
        if (features.empty())
            features = featureBytes(loaded.get());
        ASSERT_EQ(saveComponentFile(loaded.get(), path("run.vmalign").c_str()), S_OK);
        EXPECT_EQ(size("run.vmalign"), first);
        // The component itself now reads from the saved file.
        EXPECT_EQ(featureBytes(loaded.get()), features);
    }
    // A fresh load shows that the feature data are intact on disk, and not just reachable through
    // the component that was saved.
    Holder<IComponent> last;
    ASSERT_EQ(loadComponentFile(path("run.vmalign").c_str(), last.put()), S_OK);
    EXPECT_EQ(featureBytes(last.get()), features);
}

// A save whose file never replaces the old one (it failed later, or was not
// moved) leaves the component reading its feature data where they were.
TEST_F(AlignmentComponentFiles, AnUnfinishedSaveKeepsTheFeatureDataSource)
{
    Holder<IComponent> written = makeRunComponent({});
    ASSERT_EQ(saveComponentFile(written.get(), path("run.vmalign").c_str()), S_OK);
    Holder<IComponent> loaded;
    ASSERT_EQ(loadComponentFile(path("run.vmalign").c_str(), loaded.put()), S_OK);
    const Bytes features = featureBytes(loaded.get());
    auto setup = query<IAlignmentComponentSetup>(loaded.get());
    const std::uint64_t offset = setup->getFeatureDataOffset();
    // A longer text moves the tail of the new stream.
    ASSERT_EQ(setup->setRunText(0, u"a text long enough to move the tail of the stream"), S_OK);
    // The text grew from 4 to 49 characters, which is 90 more bytes ahead of the tail. If the
    // component took over the offset of this unmoved file, the two checks below would notice.
    ASSERT_EQ(saveUnmoved(loaded.get(), "unmoved.vmalign"), S_OK);
    EXPECT_EQ(setup->getFeatureDataOffset(), offset);
    EXPECT_EQ(featureBytes(loaded.get()), features);

    // The same with the feature data in a separate file.
    ASSERT_EQ(saveComponentFile(written.get(), path("copy.vmalign").c_str()), S_OK);
    auto extension = query<IAlignmentComponent>(loaded.get());
    ASSERT_EQ(extension->setFeatureDataFileName(path("copy.vmalign").c_str()), S_OK);
    // The separate file starts with a component stream, not a 'TBRD' block:
    // the write fails with the copy's code and nothing changes.
    EXPECT_EQ(saveUnmoved(loaded.get(), "failing.vmalign"), E_INVALIDARG);
    // A failed save must leave the chosen file name alone, so that a later save tries the same
    // source.
    EXPECT_EQ(std::u16string(setup->getFeatureDataFileName()), path("copy.vmalign"));
    // A missing source: the open's code.
    ASSERT_EQ(extension->setFeatureDataFileName(path("missing.bin").c_str()), S_OK);
    const HRESULT missing = saveUnmoved(loaded.get(), "failing.vmalign");
    // The exact code depends on how the open fails, so the test just asks for a failure other than
    // the one given for a malformed block.
    EXPECT_TRUE(FAILED(missing));
    EXPECT_NE(missing, E_INVALIDARG);
    EXPECT_EQ(std::u16string(setup->getFeatureDataFileName()), path("missing.bin"));
    // Neither the failed saves nor the change of file name may touch the offset recorded at
    // loading.
    EXPECT_EQ(setup->getFeatureDataOffset(), offset);
}

TEST_F(AlignmentComponentFiles, AProjectSaveSwitchesTheSourceOnlyOnceTheFileIsInPlace)
{
    // The data-file saver tells the component after the move.
    Holder<IComponent> written = makeRunComponent({});
    ASSERT_EQ(saveComponentFile(written.get(), path("run.vmalign").c_str()), S_OK);
    Holder<IComponent> loaded;
    ASSERT_EQ(loadComponentFile(path("run.vmalign").c_str(), loaded.put()), S_OK);
    auto setup = query<IAlignmentComponentSetup>(loaded.get());
    ASSERT_EQ(setup->setRunText(0, u"a text long enough to move the tail of the stream"), S_OK);
    const std::uint64_t before = setup->getFeatureDataOffset();
    Bytes b;
    ASSERT_EQ(saveUnmoved(loaded.get(), "target.vmalign", &b), S_OK);
    // The expected tail is read from the written bytes in two steps: the header gives the
    // extension's position, and byte 40 of the extension gives the tail.
    const std::uint64_t tail = le64(b, le64(b, 8 + 248) + 8 + 32);
    EXPECT_NE(tail, before);
    // This call plays the part of the saver after the move. The offset expected afterwards is the
    // one from the preceding saveToStream, and the name passed here has no influence on it.
    query<IDataFileSaveListener>(loaded.get())->OnDataFileSaved(u"ignored");
    EXPECT_EQ(setup->getFeatureDataOffset(), tail);
}

// Through the project's data-file saver: the component reads from the new
// data file once it is in place, and from the old one after a failed save.
TEST_F(AlignmentComponentFiles, ProjectSavesMoveTheFeatureDataSourceWithTheFile)
{
    Holder<IComponent> written = makeRunComponent({});
    ASSERT_EQ(saveComponentFile(written.get(), path("import.vmalign").c_str()), S_OK);
    Holder<IComponent> loaded;
    ASSERT_EQ(loadComponentFile(path("import.vmalign").c_str(), loaded.put()), S_OK);
    const Bytes features = featureBytes(loaded.get());
    auto setup = query<IAlignmentComponentSetup>(loaded.get());
    ASSERT_EQ(setup->setRunText(0, u"a text long enough to move the tail of the stream"), S_OK);
    // This is the same component seen through another interface, so what the saver changes shows
    // up in setup and loaded as well.
    auto storage = query<IDataFileObject>(loaded.get());
    const std::uint64_t before = setup->getFeatureDataOffset();

    // No data folder: the save fails and nothing moves.
    const std::u16string base = utf8ToUtf16(folder_.string() + "/");
    Holder<IProjectSaveContext> failing;
    ASSERT_EQ(createProjectSaveContext(failing.put(), base.c_str(), u"Missing", 0, nullptr), S_OK);
    // Removed after the context was created, so that the save finds no folder even if creating the
    // context made one.
    std::filesystem::remove_all(folder_ / "Missing");
    EXPECT_TRUE(FAILED(failing->SaveDataFileObject("component", storage.get())));
    EXPECT_EQ(setup->getFeatureDataOffset(), before);
    // File name and offset are checked together, because an offset is right only for the file it
    // was measured in.
    EXPECT_EQ(std::u16string(storage->GetFileName()), path("import.vmalign"));
    EXPECT_EQ(featureBytes(loaded.get()), features);

    std::filesystem::create_directories(folder_ / "P");
    Holder<IProjectSaveContext> save;
    ASSERT_EQ(createProjectSaveContext(save.put(), base.c_str(), u"P", 0, nullptr), S_OK);
    ASSERT_EQ(save->SaveDataFileObject("component", storage.get()), S_OK);
    // After a successful save both have to change: the new name with the old offset would make the
    // component read from the wrong place.
    EXPECT_NE(std::u16string(storage->GetFileName()), path("import.vmalign"));
    EXPECT_NE(setup->getFeatureDataOffset(), before);
    EXPECT_EQ(featureBytes(loaded.get()), features);
    // The old file may go: nothing reads from it any more.
    std::filesystem::remove(folder_ / "import.vmalign");
    EXPECT_EQ(featureBytes(loaded.get()), features);
}

// A failed load must leave the caller's holder empty. Bad arguments have codes of their own:
// E_INVALIDARG for a null path and E_POINTER for a null result, the latter even though the file is
// missing too.
TEST_F(AlignmentComponentFiles, LoadingAMissingFileHandsOutNothing)
{
    Holder<IComponent> component;
    const HRESULT hr = loadComponentFile(path("absent.vmalign").c_str(), component.put());
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(component);
    EXPECT_EQ(loadComponentFile(nullptr, component.put()), E_INVALIDARG);
    EXPECT_EQ(loadComponentFile(path("absent.vmalign").c_str(), nullptr), E_POINTER);
}

// Extension blocks written by hand, read by readExtension on their own.
struct ExtensionWriter {
    Bytes b;
    void u32(std::uint32_t v) { append(&v, 4); }
    void u64(std::uint64_t v) { append(&v, 8); }
    void append(const void* p, std::size_t n)
    {
        const auto* c = static_cast<const std::uint8_t*>(p);
        b.insert(b.end(), c, c + n);
    }
    // A text is its length in UTF-16 units followed by the units, without a terminator. "one"
    // takes 4 + 2 * 3 = 10 bytes.
    void text(const std::u16string& t)
    {
        u32(std::uint32_t(t.size()));
        append(t.data(), 2 * t.size());
    }
    void key()
    {
        for (int i = 0; i < 16; ++i)
            b.push_back(std::uint8_t(i));
    }
};

Holder<IComponent> emptyAlignmentComponent()
{
    Holder<IComponent> component;
    EXPECT_EQ(createAlignmentComponentLocked(component.put()), S_OK);
    return component;
}

// Versions 2 and 3 store no tail position, so the reader finds the tail just by consuming the
// lists to their last byte. Reading one field too many or too few shows in the stream position and
// in the recorded offset.
TEST(AlignmentComponent, OlderVersionsReadTheirListsAndEndWhereTheTailBegins)
{
    for (std::uint32_t version : {2u, 3u}) {
        SCOPED_TRACE(version);
        ExtensionWriter w;
        w.u32(kRunExtensionTag);
        w.u32(version);
        w.key();
        // The two versions keep their counts in a different order. Two texts against one name and
        // one pair reveal a reader that uses the wrong order.
        if (version == 3) {
            w.u32(99); // not read
            w.u32(1);  // names
            w.u32(1);  // pairs
            w.u32(2);  // texts
        } else {
            w.u32(2); // texts
            w.u32(1); // names
            w.u32(1); // pairs
        }
        w.text(u"one");
        w.text(u"two");
        // Version 3 stores whole group records, version 2 just two numbers for each. The reader
        // has to supply the rest for version 2: the pair 20, 21 becomes record 1 with index 1,
        // linked -1, focal and aspect 1.0 and no distortion model set.
        if (version == 3) {
            w.u64(1);
            GroupRecord g{};
            g.index = 7;
            g.intrinsics.focal = 2.5;
            w.append(&g, sizeof(g));
        } else {
            w.u64(2);
            w.u32(10);
            w.u32(11);
            w.u32(20);
            w.u32(21);
        }
        w.text(u"gcp");
        w.text(u"a");
        w.text(u"b");
        w.u64(1);
        ControlPointRecord r;
        std::memset(r.bytes, 0x33, sizeof(r.bytes));
        w.append(&r, sizeof(r));
        // Measured before the tag is added, so it is the position of the first byte that does not
        // belong to the extension.
        const std::size_t tail = w.b.size();
        w.u32(kFeatureDataBlockTag); // the tail follows

        Holder<IComponent> component = emptyAlignmentComponent();
        Holder<IStream> stream = streamOver(w.b);
        ASSERT_EQ(component->readExtension(stream.get()), S_OK);
        std::uint64_t position = 0;
        ASSERT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
        EXPECT_EQ(position, tail);
        auto extension = query<IAlignmentComponent>(component.get());
        auto setup = query<IAlignmentComponentSetup>(component.get());
        EXPECT_EQ(setup->getFeatureDataOffset(), tail);
        EXPECT_EQ(std::u16string(extension->getRunText(1)), u"two");
        GroupRecord* g = nullptr;
        if (version == 2) {
            ASSERT_EQ(setup->getGroupRecordCount(), 2u);
            ASSERT_EQ(extension->getGroupRecord(1, &g), S_OK);
            EXPECT_EQ(g->index, 1);
            EXPECT_EQ(g->linked, -1);
            EXPECT_EQ(g->first, 20);
            EXPECT_EQ(g->second, 21);
            EXPECT_EQ(g->intrinsics.focal, 1.0);
            EXPECT_EQ(g->intrinsics.aspect, 1.0);
            EXPECT_EQ(g->intrinsics.cx, 0.0);
            EXPECT_EQ(g->distortionModel, kUnsetDistortionModel);
            EXPECT_EQ(g->flags, 0u);
        } else {
            ASSERT_EQ(extension->getGroupRecord(0, &g), S_OK);
            EXPECT_EQ(g->index, 7);
            EXPECT_EQ(g->intrinsics.focal, 2.5);
        }
        ControlPointRecord back;
        const char16_t* name = nullptr;
        ASSERT_EQ(extension->getControlPointRecord(0, &back, &name), S_OK);
        EXPECT_EQ(std::u16string(name), u"gcp");
        const char16_t *a = nullptr, *b = nullptr;
        ASSERT_EQ(extension->getTextPair(0, &a, &b), S_OK);
        EXPECT_EQ(std::u16string(a) + b, u"ab");
    }
}

// Version 4 with a given tail position and counts, followed by `after`
// bytes of tail.
Bytes version4(std::uint64_t tail, std::uint32_t texts, std::size_t after)
{
    ExtensionWriter w;
    w.u32(kRunExtensionTag);
    w.u32(4);
    w.key();
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.u32(texts);
    // Written as given and never computed, so that a caller can state a tail position that does
    // not fit the lists.
    w.u64(tail);
    // At most four texts are really written. Without that limit, the case that claims 0xFFFFFFFF
    // texts would try to build them all.
    for (std::uint32_t i = 0; i < texts && i < 4; ++i)
        w.text(u"t");
    w.u64(0);
    w.u64(0);
    w.b.resize(w.b.size() + after, 0xEE);
    return w.b;
}

TEST(AlignmentComponent, DamagedVersion4HeadersAreRefusedWithoutSeekingOrAllocating)
{
    // The fixed part takes 64 bytes and each text "t" takes 4 + 2 = 6, so the lists end at 76. The
    // 8 bytes of tail make the stream 84 bytes long.
    const std::uint64_t listEnd = 64 + 2 * 6;
    Bytes cutHeader = version4(listEnd, 2, 8);
    // Thirty bytes end in the middle of the second count, which occupies bytes 28 to 32.
    cutHeader.resize(30);
    struct Case {
        const char* name;
        Bytes block;
        HRESULT result;
    };
    // A tail of 75 lies inside the lists, and one of 84 leaves no byte for the tail. The far one
    // is the largest positive signed 64-bit number, so a test for negative positions alone would
    // let it through.
    const Case cases[] = {
        {"sound", version4(listEnd, 2, 8), S_OK},
        {"tail inside the lists", version4(listEnd - 1, 2, 8), E_INVALIDARG},
        {"tail at the end of the stream", version4(listEnd + 8, 2, 8), E_INVALIDARG},
        {"tail far beyond the stream", version4(~std::uint64_t(0) >> 1, 2, 8), E_INVALIDARG},
        {"text count beyond the stream", version4(listEnd, 0xFFFFFFFF, 8), E_INVALIDARG},
        {"cut inside the header", cutHeader, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<IComponent> component = emptyAlignmentComponent();
        Holder<IStream> stream = streamOver(c.block);
        // A forged count never reaches the allocator.
        if (std::string(c.name) == "text count beyond the stream")
            testing::failAllocationAfter(0);
        // Component and stream are created before the failure is armed, so the call under test is
        // the one that meets it. It is disarmed right afterwards, ahead of the checks, which may
        // allocate themselves.
        const HRESULT hr = component->readExtension(stream.get());
        testing::failAllocationAfter(-1);
        EXPECT_EQ(hr, c.result);
        std::uint64_t position = 0;
        ASSERT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
        if (SUCCEEDED(c.result))
            EXPECT_EQ(position, listEnd);
        else
            EXPECT_LE(position, listEnd); // never sought to the claimed tail
    }
    // The version follows the 4-byte tag. 1 and 5 are the neighbours of the range that is read,
    // and the block is otherwise the sound one from above, so nothing but the version can cause
    // the refusal.
    for (std::uint32_t version : {1u, 5u}) {
        Bytes b = version4(listEnd, 2, 8);
        std::memcpy(b.data() + 4, &version, 4);
        Holder<IComponent> component = emptyAlignmentComponent();
        EXPECT_EQ(component->readExtension(streamOver(b).get()), E_INVALIDARG);
    }
}

// Names and records come with counts of their own: a record asked for by a
// name it lacks is refused instead of read past the records.
TEST(AlignmentComponent, ControlPointNamesBeyondTheRecordsAreRefused)
{
    ExtensionWriter w;
    w.u32(kRunExtensionTag);
    w.u32(3);
    w.key();
    w.u32(0);
    w.u32(2); // names
    w.u32(0); // pairs
    w.u32(0); // texts
    w.u64(0); // group records
    w.text(u"first");
    w.text(u"second");
    w.u64(1);
    ControlPointRecord r;
    std::memset(r.bytes, 0x21, sizeof(r.bytes));
    w.append(&r, sizeof(r));
    Holder<IComponent> component = emptyAlignmentComponent();
    // Loading accepts two names with one record; the mismatch is refused when the missing record
    // is asked for. Entry 0, which has both, stays usable.
    ASSERT_EQ(component->readExtension(streamOver(w.b).get()), S_OK);
    auto extension = query<IAlignmentComponent>(component.get());
    ControlPointRecord back;
    const char16_t* name = nullptr;
    ASSERT_EQ(extension->getControlPointRecord(0, &back, &name), S_OK);
    EXPECT_EQ(back.bytes[0], 0x21);
    EXPECT_EQ(extension->getControlPointRecord(1, &back, &name), E_INVALIDARG);
    auto setup = query<IAlignmentComponentSetup>(component.get());
    // The setter keeps to the same limit, so it cannot write past the one record either.
    EXPECT_EQ(setup->setControlPointRecord(1, u"x", r), E_INVALIDARG);
}

TEST(AlignmentComponent, RunKeyTextAndDiskCacheNames)
{
    const std::uint8_t zero[16] = {};
    char16_t text[33];
    formatRunKeyText(zero, text);
    EXPECT_EQ(std::u16string(text), u"0053b95c40040e0040a6e10080a19120");

    Holder<IComponent> component = emptyAlignmentComponent();
    auto setup = query<IAlignmentComponentSetup>(component.get());
    char16_t buffer[40];
    // The text has 32 characters and a terminator, but the method asks for a capacity of 34: 33 is
    // refused.
    EXPECT_EQ(setup->getRunKeyText(buffer, 33), E_INVALIDARG);
    ASSERT_EQ(setup->getRunKeyText(buffer, 34), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"0053b95c40040e0040a6e10080a19120");
    auto named = query<IGuidValue>(component.get());
    // The general GUID interface has to give the same text as getRunKeyText.
    ASSERT_EQ(named->FormatText(buffer, 40), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"0053b95c40040e0040a6e10080a19120");
    auto key = query<IDiskCacheKey>(component.get());
    EXPECT_EQ(key->GetKind(), 4u);
    EXPECT_EQ(key->GetIndex(), 0u);
    // The class id and the extension interface share one GUID.
    EXPECT_EQ(IAlignmentComponent::IID_, *component->getClassId());
    Holder<IComponent> plain;
    ASSERT_EQ(createEmptyComponent(plain.put()), S_OK);
    EXPECT_EQ(*plain->getClassId(), kComponentClassId);
}

// 'TBRD' blocks of the older versions, written with the section writer.
Bytes featureBlock(std::uint32_t version, std::uint32_t count, std::uint32_t descriptorSize)
{
    Holder<IStream> stream = streamOver({});
    const std::uint32_t head[2] = {kFeatureDataBlockTag, version};
    EXPECT_EQ(writeExactly(stream.get(), head, 8), S_OK);
    // Versions 1 and 2 have 20 bytes here with the descriptor size in the last four. The filler in
    // front makes a reader that takes the size from the wrong place fail visibly. Version 3 stores
    // the size alone.
    std::uint8_t header[20] = {};
    std::memset(header, 0x77, 16);
    std::memcpy(header + 16, &descriptorSize, 4);
    if (version == 3) {
        EXPECT_EQ(writeExactly(stream.get(), &descriptorSize, 4), S_OK);
    } else {
        EXPECT_EQ(writeExactly(stream.get(), header, 20), S_OK);
    }
    // Keypoint i consists of bytes of value i + 1, and the descriptor bytes count up and wrap
    // after 255. The last element of each array therefore has a known value: with 6 keypoints of
    // size 32 these are 6 and 191.
    std::vector<FeatureKeypoint> keypoints(count);
    for (std::uint32_t i = 0; i < count; ++i)
        std::memset(keypoints[i].bytes, int(i + 1), 24);
    Bytes descriptors(std::size_t(count) * descriptorSize);
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        descriptors[i] = std::uint8_t(i);
    CompressedSectionWriter section;
    EXPECT_EQ(section.init(), S_OK);
    EXPECT_EQ(section.setItemSize(24), S_OK);
    EXPECT_EQ(writeRecordArray(section.stream(), keypoints.data(), count), S_OK);
    // Version 1 keeps the descriptors in the same compressed section as the keypoints, later
    // versions store them uncompressed behind it. In both places the count in front is in bytes,
    // not in descriptors.
    if (version == 1) {
        EXPECT_EQ(section.setItemSize(descriptorSize), S_OK);
        EXPECT_EQ(writeRecordArray(section.stream(), descriptors.data(), descriptors.size()), S_OK);
    }
    // The section is finished after its last array and before it is written out, so the version 1
    // descriptors have to be added above this line.
    EXPECT_EQ(section.finish(), S_OK);
    EXPECT_EQ(section.writeTo(stream.get()), S_OK);
    if (version >= 2) {
        EXPECT_EQ(writeRecordArray(stream.get(), descriptors.data(), descriptors.size()), S_OK);
    }
    return streamBytes(stream.get());
}

TEST(AlignmentComponent, EveryFeatureBlockVersionReadsAndCopiesExactly)
{
    for (std::uint32_t version : {1u, 2u, 3u}) {
        SCOPED_TRACE(version);
        const Bytes block = featureBlock(version, 6, 32);
        Bytes withTrailer = block;
        // The trailer takes the place of whatever follows the block in a file. Reader and copy
        // have to find the end from the block itself, so the copy must come out without these 100
        // bytes.
        withTrailer.insert(withTrailer.end(), 100, 0xCD);
        Holder<IFeatureDataReader> reader;
        ASSERT_EQ(createFeatureDataReader(reader.put(), streamOver(withTrailer).get()), S_OK);
        FeatureKeypoint* k = nullptr;
        std::uint8_t* d = nullptr;
        std::uint64_t count = 0;
        std::int32_t size = 0;
        ASSERT_EQ(reader->getFeatureData(&k, &d, &count, &size), S_OK);
        EXPECT_EQ(count, 6u);
        EXPECT_EQ(size, 32);
        EXPECT_EQ(k[5].bytes[23], 6);
        EXPECT_EQ(d[6 * 32 - 1], std::uint8_t(6 * 32 - 1));

        Holder<IStream> copy = streamOver({});
        ASSERT_EQ(copyFeatureDataBlock(streamOver(withTrailer).get(), copy.get()), S_OK);
        EXPECT_EQ(streamBytes(copy.get()), block);
        // Cut short: no reader, no copy.
        const Bytes cut(block.begin(), block.end() - 1);
        // The missing byte belongs to the compressed section in version 1 and to the plain
        // descriptors in versions 2 and 3, so both ways of storing them are tested for a short
        // read.
        Holder<IFeatureDataReader> none;
        EXPECT_TRUE(FAILED(createFeatureDataReader(none.put(), streamOver(cut).get())));
        EXPECT_FALSE(none);
        Holder<IStream> partial = streamOver({});
        EXPECT_TRUE(FAILED(copyFeatureDataBlock(streamOver(cut).get(), partial.get())));
    }
    Bytes wrong = featureBlock(3, 1, 8);
    // Byte 4 is the lowest byte of the version on a little-endian machine, which turns 3 into 4.
    wrong[4] = 4;
    Holder<IFeatureDataReader> none;
    EXPECT_EQ(createFeatureDataReader(none.put(), streamOver(wrong).get()), E_INVALIDARG);
    // Fewer descriptor bytes than keypoints x size: users index descriptors
    // by keypoint, so the block is refused.
    Bytes shortDescriptors = featureBlock(3, 4, 8);
    // The descriptors come last, 32 bytes behind their 8-byte count, so the count starts 40 bytes
    // before the end. It is lowered to 24 and the block cut to match. The block is then complete
    // in itself, and just the comparison with 4 * 8 = 32 can refuse it.
    const std::size_t countAt = shortDescriptors.size() - 4 * 8 - 8;
    const std::uint64_t fewer = 3 * 8;
    std::memcpy(shortDescriptors.data() + countAt, &fewer, 8);
    shortDescriptors.resize(countAt + 8 + fewer);
    EXPECT_EQ(createFeatureDataReader(none.put(), streamOver(shortDescriptors).get()), E_INVALIDARG);
    EXPECT_FALSE(none);
}

} // namespace
} // namespace vm
