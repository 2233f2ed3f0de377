/*
 * Checks how laser scan files become inputs of the pipeline: each file holds one cube face of a
 * scan, and the faces find their shared rig and instance through a registry. The fixture writes
 * synthetic files to a temporary folder and creates inputs from them against a fake registry and a
 * real coordinate-system table. The tests then look at what was registered, at the pose and prior
 * words, at refused files, and at how features are filtered and reordered on loading. The registry
 * lives as long as one test, so inputs created earlier in a test influence later ones.
 */
#include "applications/imaging/input/scan_input.h"

#include "applications/core/streams/file_stream.h"
#include "applications/imaging/input/testing/rig_registry_fake.h"
#include "applications/imaging/scans/testing/range_file_builders.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

using testing::Bytes;
using testing::LaserScanFileSpec;
using testing::RigRegistry;

constexpr GUID kScanA = makeGuid("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
constexpr GUID kScanB = makeGuid("11223344-5566-4778-899A-ABBCCDDEEFF0");

// One feature record as it lies in the file: 12 * 4 + 7 * 4 = 76 bytes. The vector is copied out
// as raw bytes, so a changed or padded member would shift all the data after it; the assertion
// below guards the size.
struct Record {
    float descriptor[12];
    float x, y;
    std::uint32_t extra;
    float rank;
    std::uint32_t unused;
    float load;
    std::uint32_t colour;
};
static_assert(sizeof(Record) == 76);

// n records: rank i * 7 mod n (all different), load value i mod 10.
Bytes records(std::uint32_t n)
{
    // The ranks differ only while n is not a multiple of 7; the tests use 40 and 1000. Each field
    // is computed from i, so a loaded value can be traced back to its record: extra - 1000 is the
    // record's index.
    std::vector<Record> r(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        for (int k = 0; k < 12; ++k)
            r[i].descriptor[k] = float(i * 12 + k);
        r[i].x = float(i) / 10;
        r[i].y = -float(i) / 10;
        r[i].extra = 1000 + i;
        r[i].rank = float((i * 7) % n);
        r[i].unused = 0xDEAD;
        r[i].load = float(i % 10);
        r[i].colour = 0xFF000000u | i;
    }
    const auto* b = reinterpret_cast<const std::uint8_t*>(r.data());
    return Bytes(b, b + r.size() * sizeof(Record));
}

class ScanInputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vm_scan_input_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        ASSERT_EQ(CreateCoordinateSystemTable(systems_.put()), S_OK);
        Holder<ICoordinateSystem> local;
        ASSERT_EQ(systems_->getSecondBuiltInSystem(local.put()), S_OK);
        // The work system has to be set before inputs are created, because new instances take it
        // as the system of their second prior.
        ASSERT_EQ(systems_->setTableWorkSystem(local.get()), S_OK);
        ASSERT_EQ((createObject<ISfmPipeline, RigRegistry>(registry_.put())), S_OK);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The downcast holds because SetUp creates the object as a RigRegistry. It gives the tests the
    // rigs, the instances and the forced search result.
    RigRegistry& registry() { return *static_cast<RigRegistry*>(registry_.get()); }

    std::u16string write(const char* name, const LaserScanFileSpec& spec)
    {
        const Bytes bytes = testing::buildLaserScanFile(spec);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is handed out.
        std::ofstream(folder_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return utf8ToUtf16((folder_ / name).string());
    }

    // kind selects which position flags a new instance gets. The 40 records are just enough for a
    // valid file; tests about features replace them.
    static LaserScanFileSpec face(const GUID& scan, std::uint32_t face, std::int32_t kind = 1)
    {
        LaserScanFileSpec s;
        s.id = scan;
        s.faceOrCombined = face;
        s.poseKind = kind;
        s.imageSide = 24;
        s.records = records(40);
        return s;
    }

    // Writes the file anew on each call, so a name may be reused. withSystems = false passes a
    // null table, as a caller without coordinate systems would.
    HRESULT add(const char* name, const LaserScanFileSpec& spec, Holder<ISfmInput>& out, std::int32_t index = 0,
                bool withSystems = true)
    {
        return createScanInput(out.put(), write(name, spec).c_str(), index, registry_.get(),
                               withSystems ? systems_.get() : nullptr);
    }

    static RigInstancePose poseOf(IRigInstance* instance)
    {
        RigInstancePose pose{};
        EXPECT_EQ(instance->getPose(&pose), S_OK);
        return pose;
    }

    std::filesystem::path folder_;
    Holder<ICoordinateSystemTable> systems_;
    Holder<ISfmPipeline> registry_;
};

TEST_F(ScanInputs, FacesOfOneScanShareTheCubeRigAndTheScansInstance)
{
    Holder<ISfmInput> a2, a0, a4, b1;
    // Kept in a variable because its pose is needed again below: face 2 is added first and so
    // makes the instance of scan A.
    LaserScanFileSpec first = face(kScanA, 2);
    ASSERT_EQ(add("a2.lsp", first, a2, 7), S_OK);
    ASSERT_EQ(add("a0.lsp", face(kScanA, 0), a0, 8), S_OK);
    ASSERT_EQ(add("a4.lsp", face(kScanA, 4), a4, 9), S_OK);
    LaserScanFileSpec other = face(kScanB, 1, 0);
    ASSERT_EQ(add("b1.lsp", other, b1, 10), S_OK);
    // Four files in two scans give one rig for all and one instance per scan.
    ASSERT_EQ(registry().rigs.size(), 1u);
    ASSERT_EQ(registry().instances.size(), 2u);

    IRigDefinition* cube = registry().rigs[0].get();
    EXPECT_EQ(std::u16string(cube->getRigName()), u"Point clouds");
    ASSERT_EQ(cube->getRigCameraCount(), 6u);
    for (std::uint32_t c = 0; c < 6; ++c) {
        RigCamera camera{};
        ASSERT_EQ(cube->getRigCamera(c, &camera), S_OK);
        // The indexes are swapped on purpose: the rig camera holds the transpose of the face
        // rotation.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(camera.rotation[3 * i + j], kCubeFaceRotations[c][3 * j + i]);
        EXPECT_EQ(camera.intrinsics[0], 0.5);
        EXPECT_EQ(camera.intrinsics[3], 1.0);
        EXPECT_EQ(camera.priorFlags, 0x2951u);
    }

    // The instance is posed from the face that made it.
    const RigInstancePose pose = poseOf(registry().instances[0].get());
    const double* F = kCubeFaceRotations[2];
    const double* Rs = first.pose;
    // The expected rotation is F * Rs, and the translation is -(F * Rs) * C with the position C in
    // pose[9] to pose[11]. Rotations are compared exactly, so the terms here must be added in the
    // same order as in the code under test; the translation gets a relative tolerance plus a small
    // absolute one for values near 0.
    for (int i = 0; i < 3; ++i) {
        double t = 0;
        for (int j = 0; j < 3; ++j) {
            const double r = F[3 * i] * Rs[j] + F[3 * i + 1] * Rs[3 + j] + F[3 * i + 2] * Rs[6 + j];
            EXPECT_EQ(pose.rotation[3 * i + j], r);
            t -= r * Rs[9 + j];
        }
        EXPECT_NEAR(pose.translation[i], t, 1e-9 * std::abs(t) + 1e-12);
    }
    EXPECT_EQ(pose.word, 0x60100u);
    EXPECT_EQ(std::u16string(registry().instances[0]->getRigName()), u"Scan {0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");
    EXPECT_EQ(std::u16string(registry().instances[1]->getRigName()), u"Scan {11223344-5566-4778-899A-ABBCCDDEEFF0}");

    struct Expect {
        ISfmInput* input;
        GUID scan;
        std::int32_t face;
        std::int32_t index;
    };
    for (const Expect& e : {Expect{a2.get(), kScanA, 2, 7}, Expect{a0.get(), kScanA, 0, 8},
                            Expect{a4.get(), kScanA, 4, 9}, Expect{b1.get(), kScanB, 1, 10}}) {
        SCOPED_TRACE(e.face);
        GUID rig{}, scan{};
        std::int32_t camera = -1;
        // An input names its place by rig id, scan id and face: the scan id serves as the instance
        // id and the face index as the camera index.
        ASSERT_EQ(e.input->getRig(&rig, &scan, &camera), S_OK);
        EXPECT_EQ(rig, kPointCloudsRigId);
        EXPECT_EQ(scan, e.scan);
        EXPECT_EQ(camera, e.face);
        EXPECT_EQ(e.input->getInputIndex(), e.index);
        GUID kind{};
        ASSERT_EQ(e.input->getClassId(&kind), S_OK);
        EXPECT_EQ(kind, kLaserScanInputClassId);
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(e.input->getSize(&w, &h), S_OK);
        EXPECT_EQ(w, 24u);
        EXPECT_EQ(h, 24u);
        EXPECT_FLOAT_EQ(e.input->getTexturingWeight(), 0.01f);
        double intrinsics[11];
        std::uint32_t flags = 0;
        std::int32_t code = -1;
        ASSERT_EQ(e.input->getCalibrationPrior(intrinsics, &flags, &code), S_OK);
        EXPECT_EQ(intrinsics[0], 0.5);
        EXPECT_EQ(intrinsics[3], 1.0);
        EXPECT_EQ(flags, 0x2851u);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(e.input->writeFeatureArrays(nullptr), E_NOTIMPL);
        EXPECT_EQ(e.input->readFeatureArrays(nullptr), E_NOTIMPL);
        char16_t key[512];
        ASSERT_EQ(e.input->getCacheKey(key, 512), S_OK);
        EXPECT_EQ(std::u16string(key), std::u16string(e.input->getPath()));
    }
    // The relative group is the instance's text, shared by its faces.
    ASSERT_EQ(a0->setLabel(u"group"), S_OK);
    EXPECT_EQ(std::u16string(a4->getLabel()), u"group");
}

TEST_F(ScanInputs, PositionKindsGiveTheirWords)
{
    struct Case {
        std::int32_t kind;
        std::uint32_t pose, a, b;
        bool systemA;
    };
    // Columns are the kind, the pose word, the words of priors A and B, and whether prior A has a
    // system. Kinds 3 and 7 must give the same words.
    const Case cases[] = {{0, 0x40000, 0, 0, false},        {2, 0x40100, 0, 0xD02, false},
                          {4, 0x40000, 0, 0xB02, false},    {5, 0x60000, 0x3, 0xA03, true},
                          {3, 0x60100, 0x403, 0xC03, true}, {7, 0x60100, 0x403, 0xC03, true}};
    std::uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        GUID scan = kScanA;
        // Each case needs a scan id of its own. With a repeated id the input would join the
        // instance of the previous case and its words would be read again.
        scan.Data1 += ++n;
        Holder<ISfmInput> input;
        ASSERT_EQ(add("kind.lsp", face(scan, 3, c.kind), input), S_OK);
        IRigInstance* instance = registry().instances.back().get();
        EXPECT_EQ(poseOf(instance).word, c.pose);
        std::uint32_t word = 0;
        Holder<ICoordinateSystem> system;
        ASSERT_EQ(instance->getPriorA(&word, system.put()), S_OK);
        EXPECT_EQ(word, c.a);
        EXPECT_EQ(bool(system), c.systemA);
        ASSERT_EQ(instance->getPriorB(&word, system.put()), S_OK);
        EXPECT_EQ(word, c.b);
        // The second prior has its system even for kind 0, where its word is 0, so a set system
        // does not mean that the prior is in use.
        EXPECT_TRUE(system); // the work system
    }
}

// The face index picks a face rotation and a rig camera: every value
// outside 0 to 5 is refused, negative ones included.
TEST_F(ScanInputs, FaceIndexesOutsideTheCubeAreRefused)
{
    // 6 is the first value past the last face. Read as signed 32-bit numbers, 0xFFFFFFFF is -1 and
    // 0x80000000 the lowest value, so an upper limit alone would let both through to the rotation
    // table.
    for (std::uint32_t stored : {6u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(stored);
        Holder<ISfmInput> input;
        EXPECT_EQ(add("bad.lsp", face(kScanA, stored), input), E_INVALIDARG);
        EXPECT_FALSE(input);
    }
    // The index must be checked before an instance is registered, or a refused file would leave
    // one behind.
    EXPECT_TRUE(registry().instances.empty());
}

// Without a coordinate-system table a scan's first face cannot make its
// instance; a later face of a known scan needs none.
TEST_F(ScanInputs, ANewInstanceNeedsTheCoordinateSystemTable)
{
    Holder<ISfmInput> input;
    EXPECT_EQ(add("a1.lsp", face(kScanA, 1), input, 0, false), E_INVALIDARG);
    EXPECT_FALSE(input);
    EXPECT_TRUE(registry().instances.empty());
    // The failed attempt left no instance, so the same scan can be added again once a table is
    // given.
    ASSERT_EQ(add("a1.lsp", face(kScanA, 1), input), S_OK);
    Holder<ISfmInput> second;
    EXPECT_EQ(add("a5.lsp", face(kScanA, 5), second, 1, false), S_OK);
    EXPECT_EQ(registry().instances.size(), 1u);
}

TEST_F(ScanInputs, RegistryFailuresOtherThanNotFoundEndTheCreation)
{
    // A search that finds nothing is the normal case in which the rig is made. Any other failure
    // has to be passed on unchanged, without registering a rig.
    registry().rigSearchResult = E_ACCESSDENIED;
    Holder<ISfmInput> input;
    EXPECT_EQ(add("a1.lsp", face(kScanA, 1), input), E_ACCESSDENIED);
    EXPECT_TRUE(registry().rigs.empty());
    Holder<ISfmInput> missing;
    EXPECT_TRUE(FAILED(createScanInput(missing.put(), utf8ToUtf16((folder_ / "none.lsp").string()).c_str(), 0,
                                       registry_.get(), systems_.get())));
}

// Copies one float per element. For a kind with several floats per element the result holds just
// the first getCount() floats, not all the values. A missing array gives an empty vector, which
// the callers' size checks catch.
std::vector<float> floatsOf(ISfmInput* input, std::uint32_t kind)
{
    Holder<IFeatureArray> array;
    EXPECT_EQ(input->getFeatureArray(kind, array.put()), S_OK);
    if (!array)
        return {};
    const auto* f = static_cast<const float*>(array->getData());
    return std::vector<float>(f, f + array->getCount());
}

TEST_F(ScanInputs, LoadingFeaturesAppliesTheThresholdAndTheCap)
{
    LaserScanFileSpec spec = face(kScanA, 0);
    const std::uint32_t n = 1000;
    spec.records = records(n);
    Holder<ISfmInput> input;
    ASSERT_EQ(add("a0.lsp", spec, input), S_OK);
    Holder<IScanInput> scan;
    ASSERT_EQ(input.queryTo(scan), S_OK);

    // Everything, in file order; every kind is loaded whatever the mask.
    ASSERT_EQ(scan->loadFeatures(0, 0x1, 0, 0.0f), S_OK);
    EXPECT_EQ(input->getFeatureMask(), 0x77u);
    EXPECT_EQ(input->getFeatureCount(), n);
    const std::vector<float> all = floatsOf(input.get(), kFeatureKeys);
    ASSERT_EQ(all.size(), n);
    // Record 3 has the rank 3 * 7 = 21, which shows that file order was kept.
    EXPECT_EQ(all[3], 21.0f);
    Holder<IFeatureArray> descriptors;
    ASSERT_EQ(input->getFeatureArray(kFeatureDescriptors, descriptors.put()), S_OK);
    EXPECT_EQ(descriptors->getElementSize(), 48u);
    EXPECT_EQ(static_cast<const float*>(descriptors->getData())[12 * 5 + 3], float(5 * 12 + 3));
    // Loaded kinds are not read again.
    ASSERT_EQ(scan->loadFeatures(0, 0x17, 100, 0.0f), S_OK);
    EXPECT_EQ(input->getFeatureCount(), n);

    // The cap keeps the largest ranks, largest first.
    ASSERT_EQ(scan->loadFeatures(0, 0x8, 100, 0.0f), S_OK);
    std::vector<float> capped = floatsOf(input.get(), kFeatureKeys);
    std::vector<float> expected(100);
    // With n = 1000 the ranks are 0 to 999 without gaps, so the best hundred are exactly 999 down
    // to 900.
    for (int i = 0; i < 100; ++i)
        expected[i] = float(n - 1 - i);
    EXPECT_EQ(capped, expected);
    // Every kind follows its record.
    const std::vector<float> positions = floatsOf(input.get(), kFeaturePositions);
    Holder<IFeatureArray> extra;
    ASSERT_EQ(input->getFeatureArray(kFeatureScanExtra, extra.put()), S_OK);
    for (std::uint32_t i = 0; i < 100; ++i) {
        // Recovers the record's index and checks its rank against the key. The first key, 999,
        // belongs to record 857, since 857 * 7 = 5999, so its extra value is 1857.
        const std::uint32_t source = static_cast<const std::uint32_t*>(extra->getData())[i] - 1000;
        EXPECT_EQ(float((source * 7) % n), capped[i]);
    }

    // The threshold swaps the last record into a dropped one's place.
    ASSERT_EQ(scan->loadFeatures(0, 0x8, 0, 8.0f), S_OK);
    const std::vector<float> kept = floatsOf(input.get(), kFeatureScanLoadValue);
    // Load values repeat 0 to 9 and the limit is inclusive, so the 8s and 9s remain: two in ten of
    // 1000 records.
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](float v) { return v >= 8.0f; }));
    // A model of the removal order.
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i)
        order[i] = i;
    std::uint32_t m = n;
    // i stays in place after a swap because the record moved in must be tested too. Slot 0 takes
    // record 999 and slot 1 takes 998; slot 2 then draws 997 down to 990, all too low, and keeps
    // 989. The extra values therefore begin 1999, 1998, 1989.
    for (std::uint32_t i = 0; i < m;) {
        if (float(order[i] % 10) < 8.0f)
            order[i] = order[--m];
        else
            ++i;
    }
    ASSERT_EQ(input->getFeatureArray(kFeatureScanExtra, extra.put()), S_OK);
    for (std::uint32_t i = 0; i < m; ++i)
        EXPECT_EQ(static_cast<const std::uint32_t*>(extra->getData())[i], 1000 + order[i]);
}

TEST_F(ScanInputs, PriorsGoToTheScansInstance)
{
    Holder<ISfmInput> input;
    // Kind 0 gives a new instance an empty first prior, so the word and system read back below
    // come from setPosePrior.
    LaserScanFileSpec spec = face(kScanA, 1, 0);
    ASSERT_EQ(add("a1.lsp", spec, input), S_OK);
    EXPECT_EQ(input->setPosePrior(nullptr, 3, nullptr), E_INVALIDARG);
    // Nine rotation values row by row, then the position 4, 5, 6; back[11] is therefore 6.
    double pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6};
    Holder<ICoordinateSystem> gps;
    ASSERT_EQ(systems_->getFirstBuiltInSystem(gps.put()), S_OK);
    ASSERT_EQ(input->setPosePrior(pose, 0x403, gps.get()), S_OK);
    double back[12] = {};
    std::uint32_t word = 0;
    Holder<ICoordinateSystem> system;
    ASSERT_EQ(input->getPosePrior(back, &word, system.put()), S_OK);
    EXPECT_EQ(back[11], 6.0);
    EXPECT_EQ(word, 0x403u);
    // Compares the pointers: the prior must hand back the very system object it was given, not an
    // equal one.
    EXPECT_EQ(system.get(), gps.get());
    // Changes the word of the sidecar pose alone. Its position must still be the one from the
    // file, untouched by the pose prior set above.
    ASSERT_EQ(input->setSidecarPoseFlags(0xC03, 0), S_OK);
    GUID rig{};
    std::uint64_t reserved = 1;
    ASSERT_EQ(input->getSidecarPose(back, &word, &rig, &reserved), S_OK);
    EXPECT_EQ(word, 0xC03u);
    EXPECT_EQ(rig, kPointCloudsRigId);
    EXPECT_EQ(back[9], spec.pose[9]);
}

} // namespace
} // namespace vm
