#include "applications/document/component/component.h"

#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/own_stream.h"
#include "applications/document/component/component_object.h"
#include "applications/document/component/compressed_section.h"
#include "applications/document/component/tests/component_test_support.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace vm {
namespace {

using testing::ComponentArrays;
using testing::ComponentFileContent;

Holder<IUpdatableDataFile> storageOf(IComponent* component)
{
    Holder<IUpdatableDataFile> storage;
    EXPECT_EQ(component->QueryInterface(iidOf<IUpdatableDataFile>(), reinterpret_cast<void**>(storage.put())), S_OK);
    return storage;
}

// Opens a component from a file as a project does: data path, then the
// stream of the same file.
HRESULT openComponent(const std::string& path, Holder<IComponent>& out)
{
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(createEmptyComponent(component.put()));
    Holder<IUpdatableDataFile> storage = storageOf(component.get());
    const std::u16string wide = testing::widen(path);
    VM_RETURN_IF_FAILED(storage->SetFileName(wide.c_str()));
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), wide.c_str(), 0));
    VM_RETURN_IF_FAILED(storage->Load(file.get()));
    out = component;
    return S_OK;
}

void expectContent(IComponent* component, const ComponentFileContent& c, bool withTags)
{
    ComponentArrays got;
    ASSERT_EQ(testing::arraysOf(component, got), S_OK);
    EXPECT_EQ(testing::componentChecksum(got.cameras, got.points, got.observations),
              testing::componentChecksum(c.cameras, c.points, c.observations));
    ASSERT_EQ(got.cameras.size(), c.cameras.size());
    EXPECT_EQ(got.points.size(), c.points.size());
    EXPECT_EQ(got.observations.size(), c.observations.size());
    if (withTags) {
        ASSERT_EQ(got.tags.size(), c.inputTags.size());
        if (!got.tags.empty()) {
            EXPECT_EQ(std::memcmp(got.tags.data(), c.inputTags.data(), got.tags.size() * 16), 0);
        }
    }
}

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

HRESULT saveTo(IComponent* component, const std::string& path)
{
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), testing::widen(path).c_str(), kFileStreamCreate | kFileStreamReadWrite));
    return component->saveToStream(file.get());
}

// Every test has a folder of its own for the files it writes.
class ComponentStream : public testing::TempFolderTest {
protected:
    ComponentStream() : TempFolderTest("vm-component") {}
    std::string file(const char* name) const { return (dir_ / name).string(); }
};

TEST_F(ComponentStream, SavedComponentReopensLazilyWithEverything)
{
    for (const auto& [cameras, points, observations, references] :
         {std::array<std::uint32_t, 4>{0, 0, 0, 0}, {5, 200, 600, 3}, {1, 70000, 70001, 0}}) {
        SCOPED_TRACE(points);
        const ComponentFileContent content = testing::makeComponentContent(cameras, points, observations, references, 3);
        Holder<IComponent> original = testing::componentFrom(content);
        ASSERT_TRUE(original);
        const std::string path = file("a.vmalign");
        ASSERT_EQ(saveTo(original.get(), path), S_OK);

        Holder<IComponent> back;
        ASSERT_EQ(openComponent(path, back), S_OK);
        auto* object = static_cast<Component*>(back.get());
        EXPECT_FALSE(object->isLoaded());
        // The header and the cameras are there before anything loads.
        EXPECT_EQ(back->getCameraCount(), cameras);
        GUID a{}, b{};
        ASSERT_EQ(original->getId(&a), S_OK);
        ASSERT_EQ(back->getId(&b), S_OK);
        EXPECT_EQ(a, b);
        EXPECT_EQ(back->getFlags(), content.flags);
        EXPECT_EQ(back->getOrigin()[0], content.origin[0]);
        // The table comes with the first access that needs it.
        Holder<IInputRecordTable> table;
        ASSERT_EQ(back->getInputRecordTable(table.put()), S_OK);
        EXPECT_TRUE(object->isLoaded());
        EXPECT_EQ(table->getEntryCount(), content.tableEntries.size());
        EXPECT_EQ(std::memcmp(table->getRecord(), content.tableRecord, 72), 0);
        expectContent(back.get(), content, true);
        std::int32_t n = 0;
        TrackPoint* refs = nullptr;
        ASSERT_EQ(back->getReferencePoints(&refs, &n), S_OK);
        EXPECT_EQ(static_cast<std::uint32_t>(n), references);
    }
}

TEST_F(ComponentStream, EveryStoredVersionReadsWithItsConversions)
{
    ComponentFileContent content = testing::makeComponentContent(4, 50, 120, 2, 9);
    content.droppedRecords = 3;
    for (std::uint32_t version = 7; version <= 15; ++version) {
        SCOPED_TRACE(version);
        ComponentFileContent c = content;
        if (version <= 9) {
            // No reference points before version 10: all points are plain.
            c.referenceCount = 0;
            for (auto& p : c.points)
                p.referenceIndex = -1;
        }
        if (version <= 13) {
            c.cameraModelCode = 5; // upgraded on reading
            c.sceneScale = 0.0f;
        }
        if (version <= 10) {
            // One tag for every camera.
            for (auto& t : c.inputTags)
                t = content.inputTags[0];
        }
        const std::string path = file("old.vmalign");
        testing::writeFile(path, testing::writeComponentFile(c, version));
        Holder<IComponent> component;
        ASSERT_EQ(openComponent(path, component), S_OK);
        expectContent(component.get(), c, true);
        EXPECT_EQ(component->getCameraModelCode(), version <= 13 ? 0x102u : c.cameraModelCode);
        EXPECT_EQ(component->getSceneScale(), version <= 13 ? 1.0f : c.sceneScale);
        std::int32_t refs = 0;
        TrackPoint* r = nullptr;
        ASSERT_EQ(component->getReferencePoints(&r, &refs), S_OK);
        EXPECT_EQ(static_cast<std::uint32_t>(refs), c.referenceCount);

        Holder<IInputRecordTable> table;
        ASSERT_EQ(component->getInputRecordTable(table.put()), S_OK);
        if (version == 7) {
            // One zero entry per camera input.
            EXPECT_EQ(table->getEntryCount(), c.cameras.size());
            std::int32_t values[9] = {1};
            ASSERT_EQ(table->getEntry(c.cameras[1].inputIndex, values), S_OK);
            EXPECT_EQ(values[0], 0);
        } else {
            EXPECT_EQ(table->getEntryCount(), c.tableEntries.size());
        }
        GUID run{};
        ASSERT_EQ(component->getRunId(&run), S_OK);
        if (version <= 8) {
            EXPECT_EQ(run.Data1, c.flags);
            EXPECT_EQ(run.Data2, 0);
        } else {
            EXPECT_EQ(std::memcmp(&run, c.runId, 16), 0);
        }
        EXPECT_EQ(static_cast<Component*>(component.get())->streamVersion(), version);
    }
}

TEST_F(ComponentStream, VersionsOutsideTheKnownRangeFailAfterRecordingTheVersion)
{
    const ComponentFileContent c = testing::makeComponentContent(1, 1, 1, 0, 1);
    for (std::uint32_t version : {6u, 16u}) {
        auto bytes = testing::writeComponentFile(c, 15);
        std::memcpy(bytes.data() + 4, &version, 4);
        Holder<IComponent> component;
        ASSERT_EQ(createEmptyComponent(component.put()), S_OK);
        Holder<IStream> stream = testing::streamOver(bytes);
        EXPECT_EQ(storageOf(component.get())->Load(stream.get()), E_FAIL);
        EXPECT_EQ(static_cast<Component*>(component.get())->streamVersion(), version);
    }
}

// Damage the readers must answer with E_INVALIDARG: none of it may lead to
// a point running past the observation array or a reference split past
// the points.
TEST_F(ComponentStream, InconsistentFilesAreRefused)
{
    const ComponentFileContent base = testing::makeComponentContent(3, 30, 60, 2, 5);
    struct Case {
        const char* name;
        std::uint32_t version;
        void (*damage)(ComponentFileContent&);
    };
    const Case cases[] = {
        {"observation counts exceed the array", 15, [](ComponentFileContent& c) { c.points[0].observationCount += 1; }},
        {"observation counts fall short", 14, [](ComponentFileContent& c) { c.points[1].observationCount -= 1; }},
        {"more references than points", 15, [](ComponentFileContent& c) { c.referenceCount = 33; }},
        {"more references than points, old", 12, [](ComponentFileContent& c) { c.referenceCount = 0xFFFFFFFF; }},
        {"observation of a missing camera", 15, [](ComponentFileContent& c) { c.observations[7].cameraIndex = 3; }},
        {"tags for fewer cameras", 13, [](ComponentFileContent& c) { c.inputTags.pop_back(); }},
    };
    for (const Case& k : cases) {
        ComponentFileContent c = base;
        k.damage(c);
        const std::string path = file("bad.vmalign");
        testing::writeFile(path, testing::writeComponentFile(c, k.version));
        Holder<IComponent> component;
        HRESULT hr = openComponent(path, component);
        if (SUCCEEDED(hr)) {
            ComponentArrays arrays;
            hr = testing::arraysOf(component.get(), arrays);
        }
        EXPECT_EQ(hr, E_INVALIDARG) << k.name;
    }
}

// A count inside a compressed section is bounded by what the section could
// expand to, before anything is allocated for it.
TEST_F(ComponentStream, CountsInsideSectionsAreBoundedByTheSection)
{
    const ComponentFileContent c = testing::makeComponentContent(2, 5, 10, 0, 2);
    const auto good = testing::writeComponentFile(c, 15);
    std::uint64_t oldLength = 0;
    std::memcpy(&oldLength, good.data() + 272, 8);
    for (std::uint64_t forged : {std::uint64_t(1) << 40, std::uint64_t(200000)}) {
        CompressedSectionWriter section;
        ASSERT_EQ(section.init(), S_OK);
        const std::uint64_t none = 0;
        ASSERT_EQ(section.setItemSize(16), S_OK);
        ASSERT_EQ(section.write(&none, 8), S_OK);
        ASSERT_EQ(section.setItemSize(48), S_OK);
        ASSERT_EQ(section.write(&forged, 8), S_OK);
        ASSERT_EQ(section.finish(), S_OK);
        Holder<IStream> sectionBytes;
        ASSERT_EQ(createPagedMemoryStream(sectionBytes.put()), S_OK);
        ASSERT_EQ(section.writeTo(sectionBytes.get()), S_OK);
        const auto replacement = testing::streamBytes(sectionBytes.get());

        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + 272);
        bytes.insert(bytes.end(), replacement.begin(), replacement.end());
        bytes.insert(bytes.end(), good.begin() + 272 + 8 + static_cast<std::ptrdiff_t>(oldLength), good.end());
        const std::int64_t delta = static_cast<std::int64_t>(replacement.size()) - static_cast<std::int64_t>(8 + oldLength);
        for (std::size_t at : {std::size_t(256), std::size_t(264)}) {
            std::uint64_t position = 0;
            std::memcpy(&position, bytes.data() + at, 8);
            position += delta;
            std::memcpy(bytes.data() + at, &position, 8);
        }
        const std::string path = file("forged.vmalign");
        testing::writeFile(path, bytes);
        Holder<IComponent> component;
        ASSERT_EQ(openComponent(path, component), S_OK);
        TrackPoint* points = nullptr;
        std::int32_t n = 0;
        EXPECT_EQ(component->getPoints(&points, &n), E_INVALIDARG) << forged;
    }
}

TEST_F(ComponentStream, PositionsOutsideTheFileAreRefused)
{
    const ComponentFileContent c = testing::makeComponentContent(2, 5, 10, 0, 2);
    const auto good = testing::writeComponentFile(c, 15);
    const std::uint64_t size = good.size();
    struct Case {
        std::size_t offset;
        std::uint64_t value;
    };
    // Extension and camera positions: inside the header, past the end.
    const Case cases[] = {{256, 0}, {256, 100}, {256, size + 1}, {264, 0}, {264, 271}, {264, ~std::uint64_t(0)}};
    for (const Case& k : cases) {
        auto bytes = good;
        std::memcpy(bytes.data() + k.offset, &k.value, 8);
        Holder<IComponent> component;
        ASSERT_EQ(createEmptyComponent(component.put()), S_OK);
        Holder<IStream> stream = testing::streamOver(bytes);
        EXPECT_EQ(storageOf(component.get())->Load(stream.get()), E_INVALIDARG) << k.offset << " " << k.value;
    }
}

TEST_F(ComponentStream, EveryTruncationFailsCleanly)
{
    const ComponentFileContent c = testing::makeComponentContent(2, 6, 10, 1, 4);
    for (std::uint32_t version : {8u, 12u, 15u}) {
        const auto good = testing::writeComponentFile(c, version);
        const std::string path = file("cut.vmalign");
        for (std::size_t cut = 0; cut < good.size(); ++cut) {
            const std::vector<std::uint8_t> bytes(good.begin(), good.begin() + cut);
            Holder<IComponent> component;
            HRESULT hr = S_OK;
            if (version == 15) {
                // The bulk is read from the file itself.
                testing::writeFile(path, bytes);
                hr = openComponent(path, component);
            } else {
                hr = createEmptyComponent(component.put());
                Holder<IStream> stream = testing::streamOver(bytes);
                if (SUCCEEDED(hr))
                    hr = storageOf(component.get())->Load(stream.get());
            }
            if (SUCCEEDED(hr)) {
                ComponentArrays arrays;
                hr = testing::arraysOf(component.get(), arrays);
            }
            EXPECT_TRUE(FAILED(hr)) << "version " << version << " cut at " << cut;
        }
    }
}

TEST_F(ComponentStream, LazyLoadingFailuresRepeatUntilTheFileIsRight)
{
    const ComponentFileContent c = testing::makeComponentContent(2, 10, 20, 0, 6);
    const std::string path = file("lazy.vmalign");
    testing::writeFile(path, testing::writeComponentFile(c, 15));
    Holder<IComponent> component;
    ASSERT_EQ(openComponent(path, component), S_OK);
    Holder<IUpdatableDataFile> storage = storageOf(component.get());

    // Another version in its place: a mismatch, every time it is asked.
    testing::writeFile(path, testing::writeComponentFile(c, 14));
    TrackPoint* points = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(component->getPoints(&points, &n), E_UNEXPECTED);
    EXPECT_EQ(component->getPoints(&points, &n), E_UNEXPECTED);
    Holder<IInputRecordTable> table;
    EXPECT_EQ(component->getInputRecordTable(table.put()), E_UNEXPECTED);
    Holder<IStream> sink;
    ASSERT_EQ(createPagedMemoryStream(sink.put()), S_OK);
    EXPECT_EQ(component->saveToStream(sink.get()), E_UNEXPECTED);
    // Without a path there is nothing to load from.
    ASSERT_EQ(storage->SetFileName(nullptr), S_OK);
    EXPECT_EQ(component->getPoints(&points, &n), E_FAIL);
    // The right file again: the next access loads.
    ASSERT_EQ(storage->SetFileName(testing::widen(path).c_str()), S_OK);
    testing::writeFile(path, testing::writeComponentFile(c, 15));
    expectContent(component.get(), c, true);

    // Read again from an older stream over a lazily opened one: whole at
    // once, nothing left to load from the file.
    Holder<IComponent> lazy;
    ASSERT_EQ(openComponent(path, lazy), S_OK);
    ComponentFileContent other = testing::makeComponentContent(1, 3, 3, 0, 7);
    Holder<IStream> older = testing::streamOver(testing::writeComponentFile(other, 14));
    ASSERT_EQ(storageOf(lazy.get())->Load(older.get()), S_OK);
    expectContent(lazy.get(), other, true);
}

constexpr HRESULT kDiskFull = HRESULT(0x80070070);

TEST_F(ComponentStream, ConcurrentFirstAccessesLoadOnce)
{
    const ComponentFileContent c = testing::makeComponentContent(3, 500, 1500, 4, 14);
    const std::string path = file("shared.vmalign");
    testing::writeFile(path, testing::writeComponentFile(c, 15));
    Holder<IComponent> component;
    ASSERT_EQ(openComponent(path, component), S_OK);
    constexpr int kThreads = 6;
    TrackPoint* seen[kThreads] = {};
    HRESULT results[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::int32_t n = 0;
            results[t] = component->getPoints(&seen[t], &n);
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], S_OK);
        EXPECT_EQ(seen[t], seen[0]);
    }
    expectContent(component.get(), c, true);
}

// Fails every write once `budget` bytes have gone through.
class FailingStream final : public ComObject<FailingStream, OwnStream> {
public:
    HRESULT init(std::uint64_t budget, IStream* inner)
    {
        budget_ = budget;
        if (inner) {
            inner_.retain(inner);
            return S_OK;
        }
        return createPagedMemoryStream(inner_.put());
    }
    HRESULT Read(void* b, std::uint32_t s, std::uint32_t* r) override { return inner_->Read(b, s, r); }
    HRESULT Write(const void* b, std::uint32_t s, std::uint32_t* w) override
    {
        if (s > budget_)
            return kDiskFull;
        budget_ -= s;
        return inner_->Write(b, s, w);
    }
    HRESULT Seek(std::int64_t m, std::uint32_t o, std::uint64_t* p) override { return inner_->Seek(m, o, p); }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* s, std::uint32_t f) override { return inner_->Stat(s, f); }

    IStream* inner() { return inner_.get(); }

private:
    std::uint64_t budget_ = 0;
    Holder<IStream> inner_;
};

TEST_F(ComponentStream, FailedSaveKeepsTheComponentMarkedModified)
{
    const ComponentFileContent c = testing::makeComponentContent(2, 10, 20, 0, 8);
    Holder<IComponent> component = testing::componentFrom(c);
    Holder<IUpdatableDataFile> storage = storageOf(component.get());
    for (std::uint64_t budget : {std::uint64_t(8), std::uint64_t(300), std::uint64_t(600)}) {
        component->setModified(true);
        Holder<FailingStream> stream;
        ASSERT_EQ((createObject<FailingStream, FailingStream>(stream.put(), budget, nullptr)), S_OK);
        EXPECT_TRUE(FAILED(component->saveToStream(stream.get()))) << budget;
        EXPECT_TRUE(storage->IsModified()) << budget;
    }
}

TEST_F(ComponentStream, InPlaceUpdateRewritesOnlyHeaderAndCameras)
{
    const std::string path = file("update.vmalign");
    const std::u16string wide = testing::widen(path);
    const ComponentFileContent c = testing::makeComponentContent(3, 40, 90, 2, 12);
    Holder<IComponent> original = testing::componentFrom(c);
    ASSERT_EQ(saveTo(original.get(), path), S_OK);
    const std::vector<std::uint8_t> before = readFile(path);
    std::uint64_t cameraSection = 0;
    std::memcpy(&cameraSection, before.data() + 264, 8);

    // Opened lazily (no points in memory), cameras changed, flags set.
    Holder<IComponent> component;
    ASSERT_EQ(openComponent(path, component), S_OK);
    Holder<IUpdatableDataFile> storage = storageOf(component.get());
    CameraRecord camera{};
    ASSERT_EQ(component->getCamera(1, &camera), S_OK);
    camera.cameraFlags = kCameraFlagExcluded;
    ASSERT_EQ(component->setCamera(1, camera), S_OK);
    component->setFlags(0xB0400);
    component->setModified(true);
    ASSERT_TRUE(storage->CanUpdate(0));

    // A stream that refuses writes changes nothing and keeps the flag.
    {
        Holder<IStream> file;
        ASSERT_EQ(createFileStream(file.put(), wide.c_str(), kFileStreamReadWrite), S_OK);
        Holder<FailingStream> refusing;
        ASSERT_EQ((createObject<FailingStream, FailingStream>(refusing.put(), 0, file.get())), S_OK);
        EXPECT_EQ(storage->Update(refusing.get()), kDiskFull);
        EXPECT_TRUE(storage->IsModified());
    }
    EXPECT_EQ(readFile(path), before);

    {
        Holder<IStream> file;
        ASSERT_EQ(createFileStream(file.put(), wide.c_str(), kFileStreamReadWrite), S_OK);
        ASSERT_EQ(storage->Update(file.get()), S_OK);
    }
    EXPECT_FALSE(storage->IsModified());
    const std::vector<std::uint8_t> after = readFile(path);
    // Section A, the table and the extension are untouched; the reference
    // split in the header still describes them.
    ASSERT_GE(after.size(), cameraSection);
    EXPECT_TRUE(std::equal(before.begin() + 272, before.begin() + cameraSection, after.begin() + 272));
    EXPECT_EQ(std::memcmp(before.data() + 8 + 136, after.data() + 8 + 136, 4), 0);
    EXPECT_EQ(std::memcmp(before.data() + 8 + 248, after.data() + 8 + 248, 16), 0);

    Holder<IComponent> reread;
    ASSERT_EQ(openComponent(path, reread), S_OK);
    EXPECT_EQ(reread->getFlags(), 0xB0400u);
    CameraRecord back{};
    ASSERT_EQ(reread->getCamera(1, &back), S_OK);
    EXPECT_EQ(back.cameraFlags, kCameraFlagExcluded);
    ComponentFileContent changed = c;
    changed.cameras[1].cameraFlags = kCameraFlagExcluded;
    expectContent(reread.get(), changed, true);

    // Only a version-15 stream can be updated.
    Holder<IStream> oldStream = testing::streamOver(testing::writeComponentFile(c, 14));
    EXPECT_EQ(storage->Update(oldStream.get()), E_INVALIDARG);
}

} // namespace
} // namespace vm
