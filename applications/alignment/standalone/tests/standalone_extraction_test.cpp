#include "applications/alignment/standalone/standalone_extraction.h"

#include "applications/alignment/features/testing/synthetic_photo.h"
#include "applications/core/tasks/testing/error_recording_sink.h"
#include "applications/document/component/alignment_component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/feature_array.h"
#include "applications/imaging/input/image_input.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vm {
namespace {

constexpr DetectorSettings kSettings{10000, 40000, 1, 100.0f};
constexpr std::uint32_t kFeaturesUsed = 24;

int ensureCalls = 0;
HRESULT countingEnsure(IDiskCache* cache, ISfmInput* input, const DetectorSettings& settings)
{
    ++ensureCalls;
    return ensureInputFeatures(cache, input, settings);
}

struct Observed {
    std::uint32_t camera, feature;
};

class StandaloneExtractionTest : public testing::TempFolderTest {
protected:
    StandaloneExtractionTest() : TempFolderTest("vm-standalone") {}

    void SetUp() override
    {
        TempFolderTest::SetUp();
        ensureCalls = 0;
        for (int i = 0; i < 3; ++i)
            paths.push_back(writePhoto("photo" + std::to_string(i) + ".png", 192, 160, 30 + i));
        frontEnd = makeFrontEnd(paths);
        ASSERT_TRUE(frontEnd);
        // The features each camera was registered with.
        for (int i = 0; i < 3; ++i) {
            Holder<ISfmInput> input;
            ASSERT_EQ(S_OK, frontEnd->getInput(i, input.put()));
            ASSERT_EQ(S_OK, ensureInputFeatures(nullptr, input.get(), kSettings));
            Holder<IFeatureArray> positions;
            ASSERT_EQ(S_OK, input->getFeatureArray(kFeaturePositions, positions.put()));
            ASSERT_GE(positions->getCount(), kFeaturesUsed);
            const auto* xy = static_cast<const float*>(positions->getData());
            features.emplace_back(xy, xy + 2 * kFeaturesUsed);
            (void)input->dropFeatureArrays(0xFFFFFFFFu);
        }
        ASSERT_EQ(S_OK, makeSource(source.put()));
    }

    std::u16string writePhoto(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint32_t seed)
    {
        const auto rgba = testing::syntheticPhoto(w, h, seed);
        std::vector<std::uint8_t> bgra(rgba);
        for (std::size_t i = 0; i < bgra.size(); i += 4)
            std::swap(bgra[i], bgra[i + 2]);
        const std::u16string path = (dir_ / name).u16string();
        ImagingHelper helper;
        EXPECT_EQ(S_OK, helper.writeBgraImageFile(path.c_str(), GUID_ContainerFormatPng, nullptr, 0, nullptr, nullptr,
                                                  w, h, 4 * w, bgra.data()));
        return path;
    }

    static Holder<testing::FakeSfmPipeline> makeFrontEnd(const std::vector<std::u16string>& files)
    {
        Holder<testing::FakeSfmPipeline> made;
        EXPECT_EQ(S_OK, (createObject<testing::FakeSfmPipeline, testing::FakeSfmPipeline>(made.put())));
        for (std::size_t i = 0; i < files.size(); ++i) {
            Holder<ISfmInput> input;
            EXPECT_EQ(S_OK, createImageInput(files[i].c_str(), static_cast<std::int32_t>(i), nullptr, nullptr,
                                             kOpenNoSidecar | kOpenNoProjectionFile, nullptr, nullptr,
                                             iidOf<ISfmInput>(), reinterpret_cast<void**>(input.put())));
            made->inputs.push_back(input);
        }
        return made;
    }

    // Points 0-9 seen in cameras 0 and 1, 10-15 in 1 and 2, 16-19 in 0 and
    // 2, 20 in 0, 1 and a camera index beyond the component.
    HRESULT makeSource(IComponent** out)
    {
        tracks.clear();
        for (std::uint32_t p = 0; p < 10; ++p)
            tracks.push_back({{0, p}, {1, p}});
        for (std::uint32_t p = 10; p < 16; ++p)
            tracks.push_back({{1, p}, {2, p}});
        for (std::uint32_t p = 16; p < 20; ++p)
            tracks.push_back({{0, p}, {2, p}});
        tracks.push_back({{0, 20}, {1, 20}, {99, 20}});
        std::uint64_t observations = 0;
        for (const auto& t : tracks)
            observations += t.size();
        Holder<IInputRecordTable> table;
        VM_RETURN_IF_FAILED(createInputRecordTable(table.put()));
        std::int32_t runVersion = 3;
        std::memcpy(table->getRecord(), &runVersion, sizeof runVersion);
        Holder<IComponent> made;
        VM_RETURN_IF_FAILED(
            createComponent(GUID{}, 0x001, 3, tracks.size(), 0, observations, table.get(), made.put()));
        InputTag* tags = nullptr;
        std::int32_t tagCount = 0;
        VM_RETURN_IF_FAILED(made->getInputTags(&tags, &tagCount));
        for (std::uint32_t i = 0; i < 3; ++i) {
            CameraRecord record{};
            record.rotation = Matrix3::identity();
            record.translation = {double(i), 0.0, 0.0};
            record.intrinsics = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
            record.inputIndex = i;
            setCalibrationGroup(record, kNoCameraGroup);
            record.distortionGroup = kNoCameraGroup;
            VM_RETURN_IF_FAILED(made->setCamera(i, record));
            std::memcpy(&tags[i], &kSettings, sizeof kSettings);
        }
        TrackPoint* points = nullptr;
        std::int32_t pointCount = 0;
        VM_RETURN_IF_FAILED(made->getPoints(&points, &pointCount));
        PointObservation* obs = nullptr;
        std::int32_t obsCount = 0;
        VM_RETURN_IF_FAILED(made->getObservations(&obs, &obsCount));
        for (std::size_t p = 0; p < tracks.size(); ++p) {
            points[p] = TrackPoint{{double(p), 1.0, 2.0, 1.0}, 0x00FF00u, 0, std::uint32_t(tracks[p].size()), -1, obs};
            for (const Observed& o : tracks[p]) {
                const float* xy = o.camera < 3 ? &features[o.camera][2 * o.feature] : &features[0][0];
                *obs++ = PointObservation{o.camera, o.feature, xy[0], xy[1]};
            }
        }
        *out = made.detach();
        return S_OK;
    }

    HRESULT extract(ISfmPipeline* inputs, std::vector<std::uint32_t> cameras, std::vector<IComponent*> sources,
                    IProgressReportCallback* progress, IComponent** out, StandaloneSummary& summary)
    {
        StandaloneContext context;
        context.frontEnd = inputs;
        context.ensure = countingEnsure;
        return extractStandaloneComponent(context, source.get(), std::uint32_t(sources.size()), sources.data(),
                                          std::uint32_t(cameras.size()), cameras.data(), progress, out, &summary);
    }

    std::vector<std::u16string> paths;
    Holder<testing::FakeSfmPipeline> frontEnd;
    std::vector<std::vector<float>> features;
    std::vector<std::vector<Observed>> tracks;
    Holder<IComponent> source;
};

TEST_F(StandaloneExtractionTest, ChosenCamerasBecomeASelfContainedComponent)
{
    Holder<testing::ErrorRecordingSink> progress;
    ASSERT_EQ(S_OK, (createObject<testing::ErrorRecordingSink, testing::ErrorRecordingSink>(progress.put())));
    Holder<IComponent> out;
    StandaloneSummary summary;
    // A duplicate and an index beyond the component are harmless.
    ASSERT_EQ(S_OK, extract(frontEnd.get(), {1, 0, 1, 57}, {}, progress.get(), out.put(), summary));
    EXPECT_TRUE(progress->errors.empty());
    EXPECT_EQ(summary.cameras, 2u);
    EXPECT_EQ(summary.points, 11u) << "points 0-9 and 20; a point seen by one chosen camera is dropped";
    EXPECT_EQ(summary.observations, 22u);
    EXPECT_EQ(summary.filled, summary.observations);
    EXPECT_EQ(ensureCalls, 2);

    ASSERT_EQ(out->getCameraCount(), 2u);
    for (std::uint32_t k = 0; k < 2; ++k) {
        CameraRecord record{};
        ASSERT_EQ(S_OK, out->getCamera(k, &record));
        EXPECT_EQ(record.inputIndex, kNoCameraInput);
        EXPECT_EQ(record.translation.x, double(k)) << "camera order kept";
    }
    Holder<IAlignmentComponent> stored;
    ASSERT_EQ(S_OK, out.queryTo(stored));
    EXPECT_EQ(std::u16string(stored->getRunText(0)), paths[0]);
    EXPECT_EQ(std::u16string(stored->getRunText(1)), paths[1]);
    GroupRecord* group = nullptr;
    ASSERT_EQ(S_OK, stored->getGroupRecord(1, &group));
    EXPECT_EQ(group->first, 11);
    EXPECT_EQ(group->second, 11);

    // Every entry carries the feature detected at its registered position.
    Holder<IFeatureDataReader> reader;
    ASSERT_EQ(S_OK, stored->getFeatureDataReader(reader.put()));
    FeatureKeypoint* keypoints = nullptr;
    std::uint8_t* descriptors = nullptr;
    std::uint64_t count = 0;
    std::int32_t size = 0;
    ASSERT_EQ(S_OK, reader->getFeatureData(&keypoints, &descriptors, &count, &size));
    ASSERT_EQ(count, 22u);
    const auto* entries = reinterpret_cast<const FeatureTableEntry*>(keypoints);
    for (std::uint64_t e = 0; e < count; ++e) {
        const std::uint32_t camera = e < 11 ? 0 : 1;
        EXPECT_GE(entries[e].scale, 0.0f);
        EXPECT_EQ(entries[e].x, features[camera][2 * entries[e].featureIndex]);
    }
    // The observations point at the new camera indexes.
    PointObservation* obs = nullptr;
    std::int32_t obsCount = 0;
    ASSERT_EQ(S_OK, out->getObservations(&obs, &obsCount));
    ASSERT_EQ(obsCount, 22);
    EXPECT_EQ(obs[0].cameraIndex, 0u);
    EXPECT_EQ(obs[1].cameraIndex, 1u);

    Holder<IInputRecordTable> table;
    ASSERT_EQ(S_OK, out->getInputRecordTable(table.put()));
    std::int32_t version = 0;
    std::memcpy(&version, table->getRecord(), sizeof version);
    EXPECT_EQ(version, 1) << "the copied run record starts with 1";
}

TEST_F(StandaloneExtractionTest, GroupNamesFollowThePathsAndLinkTheirCameras)
{
    // Inputs 0 and 2 carry group names, input 1 none.
    const char16_t* labels[3] = {u"south", nullptr, u"north"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        Holder<ISfmInput> input;
        ASSERT_EQ(S_OK, frontEnd->getInput(i, input.put()));
        ASSERT_EQ(S_OK, input->setLabel(labels[i]));
    }
    struct Case {
        std::vector<std::uint32_t> cameras;
        std::vector<std::u16string> names; // after the paths
        std::vector<std::int32_t> linked;
    };
    const Case cases[] = {
        {{0, 1, 2}, {u"south", u"north"}, {3, -1, 4}},
        {{1, 2}, {u"north"}, {-1, 2}}, // an unselected camera's name is not listed
    };
    for (const Case& c : cases) {
        Holder<IComponent> out;
        StandaloneSummary summary;
        ASSERT_EQ(S_OK, extract(frontEnd.get(), c.cameras, {}, nullptr, out.put(), summary));
        Holder<IAlignmentComponent> stored;
        ASSERT_EQ(S_OK, out.queryTo(stored));
        const std::uint32_t n = static_cast<std::uint32_t>(c.cameras.size());
        Holder<IAlignmentComponentSetup> setup;
        ASSERT_EQ(S_OK, out.queryTo(setup));
        ASSERT_EQ(setup->getRunTextCount(), n + c.names.size());
        for (std::uint32_t k = 0; k < n; ++k)
            EXPECT_EQ(std::u16string(stored->getRunText(k)), paths[c.cameras[k]]);
        for (std::size_t j = 0; j < c.names.size(); ++j)
            EXPECT_EQ(std::u16string(stored->getRunText(n + static_cast<std::uint32_t>(j))), c.names[j]);
        for (std::uint32_t k = 0; k < n; ++k) {
            GroupRecord* group = nullptr;
            ASSERT_EQ(S_OK, stored->getGroupRecord(k, &group));
            EXPECT_EQ(group->linked, c.linked[k]) << "camera " << k;
        }
    }
}

TEST_F(StandaloneExtractionTest, AReplacedImageIsReportedAndLeftUnfilled)
{
    std::vector<std::u16string> swapped = paths;
    const std::u16string copy = (dir_ / "photo1.png").u16string();
    std::filesystem::copy_file(dir_ / "photo2.png", dir_ / "copy.png");
    std::filesystem::remove(dir_ / "photo1.png");
    std::filesystem::rename(dir_ / "copy.png", dir_ / "photo1.png");
    Holder<testing::FakeSfmPipeline> replaced = makeFrontEnd(swapped);
    Holder<testing::ErrorRecordingSink> progress;
    ASSERT_EQ(S_OK, (createObject<testing::ErrorRecordingSink, testing::ErrorRecordingSink>(progress.put())));
    Holder<IComponent> out;
    StandaloneSummary summary;
    ASSERT_EQ(S_OK, extract(replaced.get(), {0, 1}, {}, progress.get(), out.put(), summary));
    ASSERT_EQ(progress->errors.size(), 1u);
    EXPECT_EQ(progress->errors[0].code, 1);
    EXPECT_EQ(progress->errors[0].text,
              u"Image '" + copy + u"' does not match the one that was used in registration.");
    EXPECT_EQ(summary.mismatched, 1u);
    EXPECT_EQ(summary.filled, 11u) << "only the matching image's entries";
}

TEST_F(StandaloneExtractionTest, FeaturesComeFromSourcesThatCarryThemAndDamagedRangesAreDetectedAgain)
{
    Holder<IComponent> first;
    StandaloneSummary summary;
    ASSERT_EQ(S_OK, extract(frontEnd.get(), {0, 1}, {}, nullptr, first.put(), summary));
    // Give the standalone component its inputs back: it now carries the
    // features of inputs 0 and 1.
    for (std::uint32_t k = 0; k < 2; ++k) {
        CameraRecord record{};
        ASSERT_EQ(S_OK, first->getCamera(k, &record));
        record.inputIndex = k;
        ASSERT_EQ(S_OK, first->setCamera(k, record));
    }
    ensureCalls = 0;
    Holder<IComponent> second;
    ASSERT_EQ(S_OK, extract(frontEnd.get(), {0, 1}, {nullptr, first.get()}, nullptr, second.put(), summary));
    EXPECT_EQ(ensureCalls, 0) << "every entry was copied";
    EXPECT_EQ(summary.filled, summary.observations);

    // A source whose camera range lies beyond its feature table, and one
    // whose feature indexes are out of range: nothing is read from them and
    // the images are detected again.
    Holder<IAlignmentComponent> stored;
    ASSERT_EQ(S_OK, first.queryTo(stored));
    GroupRecord* group = nullptr;
    ASSERT_EQ(S_OK, stored->getGroupRecord(0, &group));
    group->first = 0x7FFFFFF0;
    Holder<IFeatureDataReader> reader;
    ASSERT_EQ(S_OK, stored->getFeatureDataReader(reader.put()));
    FeatureKeypoint* keypoints = nullptr;
    std::uint8_t* descriptors = nullptr;
    std::uint64_t count = 0;
    std::int32_t size = 0;
    ASSERT_EQ(S_OK, reader->getFeatureData(&keypoints, &descriptors, &count, &size));
    auto* entries = reinterpret_cast<FeatureTableEntry*>(keypoints);
    entries[11].featureIndex = 0xFFFFFFF0u;
    ensureCalls = 0;
    Holder<IComponent> third;
    ASSERT_EQ(S_OK, extract(frontEnd.get(), {0, 1}, {first.get()}, nullptr, third.put(), summary));
    EXPECT_EQ(ensureCalls, 2);
    EXPECT_EQ(summary.filled, summary.observations);
}

TEST_F(StandaloneExtractionTest, UnknownInputsAreSkipped)
{
    // Camera 1 names an input the front end does not have.
    CameraRecord record{};
    ASSERT_EQ(S_OK, source->getCamera(1, &record));
    record.inputIndex = 40;
    ASSERT_EQ(S_OK, source->setCamera(1, record));
    Holder<IComponent> out;
    StandaloneSummary summary;
    ASSERT_EQ(S_OK, extract(frontEnd.get(), {}, {}, nullptr, out.put(), summary));
    EXPECT_EQ(summary.cameras, 3u) << "no list keeps every camera";
    EXPECT_EQ(summary.points, 21u);
    EXPECT_EQ(summary.filled, summary.observations - 17u) << "camera 1's entries stay unfilled";

    StandaloneContext context;
    EXPECT_EQ(E_INVALIDARG, extractStandaloneComponent(context, source.get(), 0, nullptr, 0, nullptr, nullptr,
                                                       out.put(), nullptr));
    context.frontEnd = frontEnd.get();
    EXPECT_EQ(E_INVALIDARG,
              extractStandaloneComponent(context, nullptr, 0, nullptr, 0, nullptr, nullptr, out.put(), nullptr));
    EXPECT_FALSE(out);
}

} // namespace
} // namespace vm
