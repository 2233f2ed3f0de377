/*
 * Tests the pipeline's registries of inputs, rigs and run components without real image files. The
 * pipeline opens inputs through a seam, and the test seam hands out fakes, counts the calls and
 * fails on request. Most tests add paths and then compare the returned code, the input count and
 * the seam's counters, which tells a new input from a duplicate or a failed one. Further tests
 * make allocations fail, read from several threads during additions, and pin down the answers of
 * the null pipeline.
 */
#include "applications/alignment/frontend/sfm_pipeline.h"

#include "applications/core/base/memory.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/testing/fake_image_input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::FakeImageInput;

// One class serves as rig definition and rig instance, with the same id for both roles. The id
// arrives through init, from the extra argument of createObject. The camera count is 0, so no
// camera index is valid, and the remaining members return fixed answers.
class FakeRig final : public ComObject<FakeRig, IRigDefinition, IRigInstance> {
public:
    HRESULT init(const GUID& g)
    {
        id = g;
        return S_OK;
    }
    HRESULT getRigId(GUID* out) override { return out ? (*out = id, S_OK) : E_POINTER; }
    HRESULT getInstanceId(GUID* out) override { return out ? (*out = id, S_OK) : E_POINTER; }
    std::uint32_t getRigCameraCount() override { return 0; }
    HRESULT getRigCamera(std::uint32_t, RigCamera*) override { return E_INVALIDARG; }
    HRESULT setRigCamera(std::uint32_t, const RigCamera*) override { return E_INVALIDARG; }
    const char16_t* getRigName() override { return nullptr; }
    HRESULT setRigName(const char16_t*) override { return E_NOTIMPL; }
    HRESULT getPose(RigInstancePose*) override { return E_NOTIMPL; }
    HRESULT setPose(const RigInstancePose*) override { return E_NOTIMPL; }
    HRESULT getPriorA(std::uint32_t*, ICoordinateSystem**) override { return E_NOTIMPL; }
    HRESULT setPriorA(std::uint32_t, ICoordinateSystem*) override { return E_NOTIMPL; }
    HRESULT getPriorB(std::uint32_t*, ICoordinateSystem**) override { return E_NOTIMPL; }
    HRESULT setPriorB(std::uint32_t, ICoordinateSystem*) override { return E_NOTIMPL; }
    HRESULT setText(const char16_t*) override { return E_NOTIMPL; }
    const char16_t* getText() override { return nullptr; }
    GUID id{};
};

constexpr GUID kCubeRig = makeGuid("1E204070-A17D-444E-9455-493C15B37B93");

// Opens stand-in inputs; can fail or hand out nothing. A laser scan
// registers the cube rig and its own instance through the front end, as
// the real scan input does, from inside addInput.
class TestSeam final : public FrontEndSeam {
public:
    HRESULT openImageInput(const char16_t* path, std::int32_t index, ISensorDatabase*, IWICMetadataQueryReader*,
                           std::uint32_t, ICoordinateSystemTable*, IMetadataCache*, ISfmInput** out) override
    {
        ++imageOpens;
        // The output is cleared first and openResult is returned after the comma. With noObject
        // set and openResult at S_OK, the caller gets success together with a null object.
        if (FAILED(openResult) || noObject)
            return *out = nullptr, openResult;
        return createObject<ISfmInput, FakeImageInput>(out, path, 0u, 0u, index);
    }
    HRESULT openLaserScanInput(const char16_t* path, std::int32_t index, ISfmPipeline* frontEnd,
                               ICoordinateSystemTable*, ISfmInput** out) override
    {
        ++scanOpens;
        Holder<IRigDefinition> rig;
        // E_FAIL means that the id is not registered. The first scan adds the rig and later scans
        // skip this block, which keeps the definition count at 1. These calls re-enter the front
        // end while addInput is still running, so a lock held there must allow that.
        if (frontEnd->findRigDefinition(&kCubeRig, rig.put()) == E_FAIL) {
            VM_RETURN_IF_FAILED((createObject<IRigDefinition, FakeRig>(rig.put(), kCubeRig)));
            VM_RETURN_IF_FAILED(frontEnd->addRigDefinition(rig.get()));
        }
        GUID own = kCubeRig;
        // Replacing the first field gives each input index its own instance id: index 0 gets 1 and
        // index 4 gets 5, while the rest of the GUID stays that of the cube rig.
        own.Data1 = static_cast<std::uint32_t>(index) + 1;
        Holder<IRigInstance> instance;
        VM_RETURN_IF_FAILED((createObject<IRigInstance, FakeRig>(instance.put(), own)));
        VM_RETURN_IF_FAILED(frontEnd->addRigInstance(instance.get()));
        return createObject<ISfmInput, FakeImageInput>(out, path, 0u, 0u, index);
    }

    HRESULT openResult = S_OK;
    bool noObject = false;
    int imageOpens = 0;
    int scanOpens = 0;
};

struct FrontEndFixture : ::testing::Test {
    void SetUp() override { ASSERT_EQ(S_OK, make(frontEnd)); }
    HRESULT make(Holder<ISfmPipeline>& out)
    {
        Holder<IPropertySet> settings;
        VM_RETURN_IF_FAILED(createPropertySet(settings.put()));
        return createSfmPipeline(out.put(), settings.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &seam);
    }
    // The returned string is built before the local holder lets go of the input, so it does not
    // depend on the input's lifetime.
    std::u16string pathOf(std::uint32_t i)
    {
        Holder<ISfmInput> input;
        EXPECT_EQ(S_OK, frontEnd->getInput(i, input.put()));
        return input ? input->getPath() : u"";
    }

    // Declared before the pipeline so that it is destroyed after it, as the pipeline is given its
    // address.
    TestSeam seam;
    Holder<ISfmPipeline> frontEnd;
};

TEST_F(FrontEndFixture, PathsAreKeyedWithAsciiLettersFolded)
{
    Holder<ISfmInput> first, again;
    EXPECT_EQ(S_OK, frontEnd->addInput(u"C:\\a\\img.jpg", nullptr, 0, first.put()));
    // A duplicate gives S_FALSE, which is still a success code, and hands back the input already
    // stored under that key.
    EXPECT_EQ(S_FALSE, frontEnd->addInput(u"c:\\A\\IMG.JPG", nullptr, 0, again.put()));
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(frontEnd->getInputCount(), 1u);
    // Only a to z fold: these are other paths.
    EXPECT_EQ(S_OK, frontEnd->addInput(u"C:\\a\\\u00e9.jpg", nullptr, 0, nullptr));
    EXPECT_EQ(S_OK, frontEnd->addInput(u"C:\\a\\\u00c9.jpg", nullptr, 0, nullptr));
    // The folder and the extension fold and the accented letter is the same, so this matches the
    // lower-case path added two calls earlier.
    EXPECT_EQ(S_FALSE, frontEnd->addInput(u"C:\\A\\\u00e9.JPG", nullptr, 0, nullptr));
    EXPECT_EQ(frontEnd->getInputCount(), 3u);
    EXPECT_EQ(pathOf(0), u"C:\\a\\img.jpg");
    // Five additions led to three opens: a duplicate is recognised before the seam is asked. The
    // path kept is the first spelling.
    EXPECT_EQ(seam.imageOpens, 3);
}

TEST_F(FrontEndFixture, LaserScansAreChosenByTheirExtensionAndRegisterTheirRig)
{
    struct Case {
        const char16_t* path;
        HRESULT result;
        // Running totals after the case, not calls per case, so the order of the table matters.
        int scans, images;
    };
    // The second path is a duplicate of the first and opens nothing. "scan.lsp2" shows that the
    // whole extension must match, and "d.lsp\image" that a dot in a folder name does not count.
    // "other.LSP" brings the scans to 2, and the last path, with no extension, brings the images
    // to 3.
    const Case cases[] = {
        {u"scan.lsp", S_OK, 1, 0},     {u"SCAN.Lsp", S_FALSE, 1, 0}, {u"scan.lsp2", S_OK, 1, 1},
        {u"d.lsp\\image", S_OK, 1, 2}, {u"other.LSP", S_OK, 2, 2},   {u"noextension", S_OK, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        EXPECT_EQ(c.result, frontEnd->addInput(c.path, nullptr, 0, nullptr));
        EXPECT_EQ(seam.scanOpens, c.scans);
        EXPECT_EQ(seam.imageOpens, c.images);
    }
    // One cube rig, one instance per scan.
    EXPECT_EQ(frontEnd->getRigDefinitionCount(), 1u);
    Holder<IRigInstance> instance;
    // Two scans were opened, so the instances have indices 0 and 1, and index 2 is the first one
    // out of range.
    EXPECT_EQ(S_OK, frontEnd->getRigInstance(1, instance.put()));
    EXPECT_EQ(E_INVALIDARG, frontEnd->getRigInstance(2, instance.put()));
}

TEST_F(FrontEndFixture, AFailedAdditionLeavesNoKeyBehind)
{
    // A creation failure is returned; one without an object gives E_FAIL.
    seam.openResult = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, frontEnd->addInput(u"a.jpg", nullptr, 0, nullptr));
    seam.openResult = S_OK;
    // Success without an object must not be taken for an addition, or the list would hold a null
    // input.
    seam.noObject = true;
    Holder<ISfmInput> out;
    EXPECT_EQ(E_FAIL, frontEnd->addInput(u"a.jpg", nullptr, 0, out.put()));
    EXPECT_EQ(out.get(), nullptr);
    seam.noObject = false;
    EXPECT_EQ(frontEnd->getInputCount(), 0u);
    // The path was never kept: it is added now, at index 0.
    EXPECT_EQ(S_OK, frontEnd->addInput(u"a.jpg", nullptr, 0, nullptr));
    EXPECT_EQ(pathOf(0), u"a.jpg");

    // Every allocation of an addition may fail: afterwards the count and
    // the path map agree, and the same path adds cleanly.
    bool added = false;
    // Each round uses a fresh pipeline and moves the failure one allocation further, until an
    // addition gets through. The limit of 20 keeps the loop finite, and the check on added after
    // it catches the case where no round succeeded.
    for (int after = 0; after < 20 && !added; ++after) {
        SCOPED_TRACE(after);
        Holder<ISfmPipeline> fresh;
        ASSERT_EQ(S_OK, make(fresh));
        HRESULT hr;
        {
            // The guard has its own block so that it ends before the checks and the second
            // addition, which need memory themselves.
            testing::FailAllocations fail(after);
            hr = fresh->addInput(u"b.jpg", nullptr, 0, nullptr);
        }
        if (hr == S_OK) {
            added = true;
            continue;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_EQ(fresh->getInputCount(), 0u);
        Holder<ISfmInput> input;
        // S_OK and not S_FALSE is the point here: a key left by the failed attempt would make this
        // path look like a duplicate.
        EXPECT_EQ(S_OK, fresh->addInput(u"b.jpg", nullptr, 0, input.put()));
        EXPECT_EQ(fresh->getInputCount(), 1u);
        EXPECT_EQ(S_OK, fresh->getInput(0, input.put()));
    }
    EXPECT_TRUE(added);
}

TEST_F(FrontEndFixture, RegistriesRunComponentsAndSettingsAnswerTheirCodes)
{
    const GUID id = makeGuid("11111111-2222-3333-4444-555555555555");
    Holder<IRigDefinition> a, b, found;
    ASSERT_EQ(S_OK, (createObject<IRigDefinition, FakeRig>(a.put(), id)));
    ASSERT_EQ(S_OK, (createObject<IRigDefinition, FakeRig>(b.put(), id)));
    EXPECT_EQ(S_OK, frontEnd->addRigDefinition(a.get()));
    EXPECT_EQ(S_OK, frontEnd->addRigDefinition(b.get()));
    EXPECT_EQ(frontEnd->getRigDefinitionCount(), 2u);
    EXPECT_EQ(S_OK, frontEnd->findRigDefinition(&id, found.put()));
    // Both definitions with the same id are kept and counted, and the lookup finds the one added
    // last.
    EXPECT_EQ(found.get(), b.get());
    const GUID absent{};
    EXPECT_EQ(E_FAIL, frontEnd->findRigDefinition(&absent, found.put()));
    EXPECT_EQ(E_INVALIDARG, frontEnd->getRigDefinition(2, found.put()));
    EXPECT_EQ(E_POINTER, frontEnd->getRigDefinition(0, nullptr));
    // There are no inputs in this test, so index 0 is itself out of range. The call above has a
    // valid index and a null output, and gets E_POINTER.
    EXPECT_EQ(E_INVALIDARG, frontEnd->getInput(0, nullptr));

    EXPECT_EQ(E_INVALIDARG, frontEnd->setSfmSettingsStore(nullptr));
    // The accessor is not part of the interface. The downcast holds because the fixture creates
    // this object with createSfmPipeline.
    auto* object = static_cast<SfmPipeline*>(frontEnd.get());
    EXPECT_NE(object->settingsStore(), nullptr);

    Holder<IComponent> component, read;
    ASSERT_EQ(S_OK, createEmptyComponent(component.put()));
    // Makes slots 0 to 2, which are empty until set. Reading an empty slot gives E_FAIL, while an
    // index past the last slot gives E_INVALIDARG.
    EXPECT_EQ(S_OK, frontEnd->resetRunComponents(3));
    EXPECT_EQ(S_OK, frontEnd->setRunComponent(1, component.get()));
    EXPECT_EQ(E_INVALIDARG, frontEnd->setRunComponent(3, component.get()));
    EXPECT_EQ(frontEnd->getRunComponentCount(), 3u);
    EXPECT_EQ(E_FAIL, frontEnd->getRunComponent(0, read.put()));
    EXPECT_EQ(S_OK, frontEnd->getRunComponent(1, read.put()));
    EXPECT_EQ(E_INVALIDARG, frontEnd->getRunComponent(3, read.put()));
    // At 8 bytes a slot, 2^60 slots would need 2^63 bytes. Such a count has to come back as an
    // error code, not as an exception.
    EXPECT_EQ(E_INVALIDARG, frontEnd->resetRunComponents(std::uint64_t(1) << 60));
    // Drops the test's second reference to the component, which would otherwise upset the
    // reference count checked below.
    read.reset();
    // The run output interface is the same store.
    Holder<ISfmRunOutput> output;
    ASSERT_EQ(S_OK, frontEnd.queryTo(output));
    EXPECT_EQ(S_OK, output->setRunComponentCount(0));
    EXPECT_EQ(frontEnd->getRunComponentCount(), 0u);
    // AddRef returns the new count: one for the holder plus this one. A result of 3 would mean
    // that the emptied store still kept the component. The Release that follows undoes the extra
    // reference.
    EXPECT_EQ(component->AddRef(), 2u); // only this test's reference is left
    component->Release();
    EXPECT_EQ(S_OK, frontEnd->setControlPointStore(nullptr));
}

TEST_F(FrontEndFixture, ReadersRunBesideAdditionsWithoutTouchingFreedMemory)
{
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const std::uint32_t n = frontEnd->getInputCount();
                if (n) {
                    Holder<ISfmInput> input;
                    // Index n - 1 stays valid after the count was read, because inputs are added
                    // during this test and not removed.
                    EXPECT_EQ(S_OK, frontEnd->getInput(n - 1, input.put()));
                }
                (void)frontEnd->getRigDefinitionCount();
                Holder<IRigInstance> instance;
                (void)frontEnd->getRigInstance(0, instance.put());
                (void)frontEnd->getRunComponentCount();
            }
        });
    }
    for (int i = 0; i < 600; ++i) {
        // The two letters are i % 26 and i / 26, so the 600 names are distinct and each addition
        // must return S_OK. For example, 0 gives "imgaa.lsp" and 27 gives "imgbb.jpg". Every fifth
        // name is a scan, so the rig lists grow as well.
        const std::u16string path = u"img" + std::u16string(1, char16_t(u'a' + i % 26)) +
            std::u16string(1, char16_t(u'a' + i / 26)) + (i % 5 ? u".jpg" : u".lsp");
        // EXPECT and not ASSERT: leaving the test here would destroy threads that are still
        // joinable, which ends the process.
        EXPECT_EQ(S_OK, frontEnd->addInput(path.c_str(), nullptr, 0, nullptr));
        EXPECT_EQ(S_OK, frontEnd->resetRunComponents(i % 7));
    }
    // Must be set before the joins, as the readers loop until they see it.
    done.store(true);
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(frontEnd->getInputCount(), 600u);
}

// The null pipeline splits its answers in three: operations that would have to produce something
// return E_NOTIMPL, setters return S_FALSE so that a caller testing for failure carries on, and
// counts are 0. Null arguments are passed in many of these calls and get the same fixed codes.
TEST(NullFrontEnd, AnswersConstantsAndOnlyItsInterface)
{
    Holder<ISfmPipeline> f;
    ASSERT_EQ(S_OK, createNullSfmPipeline(f.put()));
    EXPECT_EQ(E_POINTER, createNullSfmPipeline(nullptr));
    Holder<ISfmInput> input;
    EXPECT_EQ(E_NOTIMPL, f->addInput(u"a.jpg", nullptr, 0, input.put()));
    EXPECT_EQ(E_NOTIMPL, f->getInput(0, input.put()));
    EXPECT_EQ(f->getInputCount(), 0u);
    EXPECT_EQ(E_NOTIMPL, f->addRigDefinition(nullptr));
    EXPECT_EQ(E_NOTIMPL, f->findRigInstance(nullptr, nullptr));
    EXPECT_EQ(f->getRigDefinitionCount(), 0u);
    EXPECT_EQ(E_NOTIMPL, f->detectFeaturesInBackground(nullptr));
    EXPECT_EQ(E_NOTIMPL, f->alignImages(nullptr));
    EXPECT_EQ(S_FALSE, f->setSfmSettingsStore(nullptr));
    EXPECT_EQ(f->getRunComponentCount(), 0u);
    // The same code that the full pipeline gives for an empty slot, here with a null output
    // pointer.
    EXPECT_EQ(E_FAIL, f->getRunComponent(0, nullptr));
    EXPECT_EQ(S_FALSE, f->resetRunComponents(5));
    EXPECT_EQ(S_FALSE, f->setRunComponent(0, nullptr));
    EXPECT_EQ(E_NOTIMPL, f->realignToGroundControl(nullptr));
    EXPECT_EQ(E_NOTIMPL, f->createStandaloneComponent(nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(S_FALSE, f->setControlPointStore(nullptr));
    Holder<ISfmRunOutput> output;
    // The full pipeline also offers the run output interface; this one refuses it, so callers have
    // to check the query.
    EXPECT_EQ(E_NOINTERFACE, f.queryTo(output));
}

} // namespace
} // namespace vm
