// Image layers beside the exported cameras' images and the pixel-format
// report of written images.
#include "applications/app/exports/calibration_export.h"
#include "applications/app/exports/image_layer_options.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/testing/listed_inputs.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

using Input = testing::ListedImageInput;
using Inputs = testing::ListedInputs;

// Builds small scenes in a temporary folder and checks which layer files are found beside the
// cameras' images, which layer is chosen, which cameras are exported and how pixel formats are
// reported. SetUp makes the folder, the input list and the property store; a test then writes its
// files and calls scene, which adds one input and one camera per path. Camera number, input index
// and position in cameras_ are therefore equal, and the expected values rely on that. The path and
// report tests need no scene and run without the fixture.
class ImageLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's folder,
        // and the removal clears what an aborted run with the same id left behind.
        folder_ = fs::temp_directory_path() / ("vm-image-layers-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ASSERT_EQ(S_OK, (createObject<Inputs, Inputs>(inputs_.put())));
        ASSERT_EQ(S_OK, createPropertySet(store_.put()));
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The file holds a single character and cannot be decoded as an image, so it suits tests that
    // depend on file names alone.
    void touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }

    // One camera per image path (inside the folder unless absolute).
    void scene(const std::vector<std::string>& images)
    {
        // Call this once per test: inputs_ and cameras_ are appended to, while the numbering
        // starts from zero on each call. A path must not be empty, because its first character is
        // read.
        for (std::size_t i = 0; i < images.size(); ++i) {
            const std::string path = images[i].front() == '/' ? images[i] : (folder_ / images[i]).string();
            Holder<Input> input;
            ASSERT_EQ(S_OK, (createObject<Input, Input>(input.put(), utf8ToUtf16(path).c_str(), 64, 48,
                                                        static_cast<std::int32_t>(i))));
            inputs_->inputs.push_back(input);
        }
        Holder<IInputRecordTable> table;
        ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
        const auto n = static_cast<std::uint32_t>(images.size());
        ASSERT_EQ(S_OK, createComponent(GUID{}, 0x102, n, 0, 0, 0, table.get(), component_.put()));
        for (std::uint32_t c = 0; c < n; ++c) {
            CameraRecord camera{};
            camera.intrinsics.focal = 1;
            camera.intrinsics.aspect = 1;
            // Ties camera c to the input added at the same position above; replacing
            // inputs_->inputs[c] later changes the image of that camera.
            camera.inputIndex = c;
            ASSERT_EQ(S_OK, component_->setCamera(c, camera));
            cameras_.push_back(c);
        }
    }

    // Compares the suffix exactly, including letter case. The pointer leads into the given vector
    // and is valid until that vector changes; null means there is no such layer.
    const ImageLayer* layer(const std::vector<ImageLayer>& layers, const std::u16string& suffix)
    {
        for (const ImageLayer& l : layers)
            if (l.suffix == suffix)
                return &l;
        return nullptr;
    }

    fs::path folder_;
    Holder<Inputs> inputs_;
    Holder<IComponent> component_;
    Holder<IPropertySet> store_;
    std::vector<std::uint32_t> cameras_;
};

// The folder keeps its last separator, the extension starts at the last dot of the file name, and
// nameLength counts the name without the extension: "IMG_1.tar" gives 9. A dot in the folder, as
// in "/d.x/name", does not start an extension.
TEST(ImageLayerPathTest, ThePathSplitsIntoFolderPatternAndExtension)
{
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        const char16_t* pattern;
        const char16_t* extension;
        std::uint32_t nameLength;
    } cases[] = {
        {u"/data/A.jpg", u"/data/", u"A*.*", u".jpg", 1},
        {u"C:\\img\\IMG_1.tar.gz", u"C:\\img\\", u"IMG_1.tar*.*", u".gz", 9},
        {u"noFolder", u"", u"noFolder*.*", u"", 8},
        {u"/d.x/name", u"/d.x/", u"name*.*", u"", 4},
    };
    for (const Case& c : cases) {
        LayerSearchPath split;
        ASSERT_EQ(S_OK, splitImagePathForLayers(c.path, split));
        EXPECT_EQ(split.folder, c.folder);
        EXPECT_EQ(split.pattern, c.pattern);
        EXPECT_EQ(split.extension, c.extension);
        EXPECT_EQ(split.nameLength, c.nameLength);
    }
}

// A suffix is what follows the image's name without its extension, so "A_mask.png" beside "A.jpg"
// gives "_mask.png". The images' own ".jpg" files do not appear among the four layers, and the
// folder that does not exist adds nothing without failing the scan.
TEST_F(ImageLayerTest, LayersAreCountedBySuffixOverTheExportedCameras)
{
    for (const char* name : {"A.jpg", "A_mask.png", "A.depth.exr", "B.jpg", "B_mask.png", "B_Mask.png", "IMG_1.jpg",
                             "IMG_10.jpg", "C.jpg", "C_mask.png"})
        touch(name);
    scene({"A.jpg", "B.jpg", "IMG_1.jpg", "/no/such/folder/D.jpg", "C.jpg"});
    // Camera 4 (C) is not exported: its layer is not counted.
    std::vector<ImageLayer> layers;
    // The count of 4 cuts cameras_ off before the last camera. The mask is thus counted for A and
    // B only, giving 2.
    ASSERT_EQ(S_OK, scanImageLayers(component_.get(), inputs_.get(), 4, cameras_.data(), layers));
    ASSERT_EQ(4u, layers.size());
    // The lookup is asserted first because the next line dereferences the pointer, which is null
    // for a layer that was not found.
    ASSERT_TRUE(layer(layers, u"_mask.png"));
    EXPECT_EQ(2u, layer(layers, u"_mask.png")->count);
    ASSERT_TRUE(layer(layers, u".depth.exr"));
    EXPECT_EQ(1u, layer(layers, u".depth.exr")->count);
    // Letter case makes another layer; IMG_1's pattern also finds IMG_10.
    ASSERT_TRUE(layer(layers, u"_Mask.png"));
    EXPECT_EQ(1u, layer(layers, u"_Mask.png")->count);
    ASSERT_TRUE(layer(layers, u"0.jpg"));
    EXPECT_EQ(1u, layer(layers, u"0.jpg")->count);

    // A camera the component does not have ends the scan.
    const std::uint32_t missing[] = {0, 9};
    EXPECT_TRUE(FAILED(scanImageLayers(component_.get(), inputs_.get(), 2, missing, layers)));
}

TEST_F(ImageLayerTest, TheChosenEntryGivesTheSuffixAndOutOfRangeChoicesTheImages)
{
    for (const char* name : {"A.jpg", "A_mask.png", "A.depth.exr"})
        touch(name);
    scene({"A.jpg"});
    // A suffix left from an earlier choice must be cleared by the initialisation, otherwise it
    // would still name a layer that may not exist here.
    ASSERT_EQ(S_OK, store_->SetString(u"calexImageLayerSuffix", u"_stale"));
    ImageLayerOptions options;
    ASSERT_EQ(S_OK, initImageLayerOptions(options, store_.get(), component_.get(), inputs_.get(), 1, cameras_.data()));
    // The fallback "?" tells a stored empty suffix from a missing one; -1 does the same for the
    // flag below.
    EXPECT_EQ(std::u16string(store_->GetString(u"calexImageLayerSuffix", u"?")), u"");
    EXPECT_EQ(1, store_->GetInt32(u"calexInputHasLayers", -1));
    EXPECT_EQ(options.firstEntryName, u"Input images");
    ASSERT_EQ(2u, options.layers.size());
    struct Case {
        std::int32_t chosen;
        std::u16string name, suffix;
    } cases[] = {
        {0, u"Input images", u""},
        {1, options.layers[0].suffix, options.layers[0].suffix},
        {2, options.layers[1].suffix, options.layers[1].suffix},
        {3, u"Input images", u""},
        {-1, u"Input images", u""},
    };
    for (const Case& c : cases) {
        // The choice is written after the initialisation, so the two functions have to look it up
        // in the store when called. Entry 0 means the images and entry n means layers[n - 1]; with
        // two layers, both 3 and -1 fall back to the images.
        ASSERT_EQ(S_OK, store_->SetInt32(u"calexImageLayerOptions", c.chosen));
        EXPECT_EQ(selectedLayerName(options), c.name) << c.chosen;
        EXPECT_EQ(selectedLayerSuffix(options), c.suffix) << c.chosen;
    }

    // No exported cameras: no layers.
    ImageLayerOptions none;
    // A null camera list is accepted together with a count of zero, and the layer flag goes from 1
    // back to 0. A null store is refused.
    ASSERT_EQ(S_OK, initImageLayerOptions(none, store_.get(), component_.get(), inputs_.get(), 0, nullptr));
    EXPECT_TRUE(none.layers.empty());
    EXPECT_EQ(0, store_->GetInt32(u"calexInputHasLayers", -1));
    EXPECT_EQ(E_INVALIDARG, initImageLayerOptions(none, nullptr, component_.get(), inputs_.get(), 0, nullptr));
}

// A missing set and an empty set both select all cameras, but a set whose ids match no input
// selects none, as with {9}. The result follows camera order, not the order of adding: {3, 1}
// gives {1, 3}.
TEST_F(ImageLayerTest, TheImageSelectionNamesTheExportedCameras)
{
    scene({"A.jpg", "B.jpg", "C.jpg", "D.jpg"});
    struct Case {
        std::vector<std::uint32_t> selected; // inputs; empty: an empty set
        bool set;
        std::vector<std::uint32_t> cameras;
    } cases[] = {
        {{}, false, {0, 1, 2, 3}}, {{}, true, {0, 1, 2, 3}}, {{3, 1}, true, {1, 3}},
        {{2, 9}, true, {2}},       {{9}, true, {}},
    };
    for (const Case& c : cases) {
        Holder<ICameraSet> selection;
        if (c.set) {
            ASSERT_EQ(S_OK, createCameraSet(selection.put()));
            for (const std::uint32_t id : c.selected)
                ASSERT_EQ(S_OK, selection->add(id));
        }
        GrowableArray<std::uint32_t> cameras;
        ASSERT_EQ(S_OK, orderSelectedExportCameras(selection.get(), inputs_.get(), component_.get(), true, cameras));
        // The array is copied into a vector so that it can be compared with the expected list in
        // one step.
        EXPECT_EQ(std::vector<std::uint32_t>(cameras.data(), cameras.data() + cameras.size()), c.cameras);
    }
}

// What counts is the depth of one channel, not the size of a pixel. From 24-bit BGR to 32-bit BGRA
// each channel keeps 8 bits, while 64-bit RGBA goes from 16 to 8. An unchanged depth gives S_FALSE
// and an empty text.
TEST(PixelFormatReportTest, OnlyAChangedBitDepthIsReported)
{
    struct Case {
        GUID source, output;
        bool changed;
    } cases[] = {
        {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppBGRA, false},
        {GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat32bppBGRA, false},
        {GUID_WICPixelFormat8bppGray, GUID_WICPixelFormat32bppBGRA, false},
        {GUID_WICPixelFormat64bppRGBA, GUID_WICPixelFormat32bppBGRA, true},
        {GUID_WICPixelFormat128bppRGBAFloat, GUID_WICPixelFormat64bppRGBAHalf, true},
        {GUID_WICPixelFormat48bppRGBHalf, GUID_WICPixelFormat64bppRGBAHalf, false},
    };
    for (const Case& c : cases) {
        const std::vector<PixelFormatConversion> one{{c.source, c.output, 3}};
        EXPECT_EQ(c.changed, bitDepthChanged(one));
        std::u16string text;
        EXPECT_EQ(c.changed ? S_OK : S_FALSE, pixelFormatReportText(one, text));
        EXPECT_EQ(c.changed, !text.empty());
    }
    // One changed entry is enough to produce the report, which then lists the unchanged formats as
    // well, in the order of the list.
    const std::vector<PixelFormatConversion> mixed{
        {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppBGRA, 2},
        {GUID_WICPixelFormat64bppRGBA, GUID_WICPixelFormat32bppBGRA, 1},
    };
    std::u16string text;
    ASSERT_EQ(S_OK, pixelFormatReportText(mixed, text));
    EXPECT_EQ(text, u"Pixel bit-depth has changed: Pixel bit-depth of some images has been changed during the "
                    u"conversion. Following is a report on the pixel format conversions: <br/><ul><li> 2 x format "
                    u"\"32-bit BGRA\" unchanged </li><li> 1 x format \"64-bit RGBA\" converted to \"32-bit BGRA\" "
                    u"</li></ul>");
}

TEST_F(ImageLayerTest, ConversionsAreCountedOverTheImagesTheExportReads)
{
    // Sized for the deepest image, 8 bytes per pixel; the 32-bit images read just the first half
    // of it.
    std::vector<std::uint8_t> pixels(64 * 48 * 8, 0x40);
    ImagingHelper helper;
    for (const char* name : {"A.png", "B.png"})
        ASSERT_EQ(S_OK, helper.writeImageFile(utf8ToUtf16((folder_ / name).string()).c_str(), GUID_ContainerFormatPng,
                                              GUID_WICPixelFormat32bppBGRA, 64, 48, 64 * 4, pixels.data()));
    ASSERT_EQ(S_OK,
              helper.writeImageFile(utf8ToUtf16((folder_ / "B_deep.png").string()).c_str(), GUID_ContainerFormatPng,
                                    GUID_WICPixelFormat64bppRGBA, 64, 48, 64 * 8, pixels.data()));
    // A.png is used by two cameras, and the count of 3 shows that images are counted per camera
    // and not per file.
    scene({"A.png", "B.png", "A.png"});
    CameraImageNaming naming;
    std::vector<PixelFormatConversion> list;
    ASSERT_EQ(S_OK, collectPixelFormatConversions(inputs_.get(), component_.get(), naming, 3, cameras_.data(), list));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(3u, list[0].count);
    EXPECT_FALSE(bitDepthChanged(list));

    naming.layerSuffix = u"_deep.png"; // only B has it
    ASSERT_EQ(S_OK, collectPixelFormatConversions(inputs_.get(), component_.get(), naming, 3, cameras_.data(), list));
    ASSERT_EQ(2u, list.size());
    // Cameras 0 and 2 have no "A_deep.png" and fall back to their own image, which gives 2 for the
    // first format. Camera 1 reads "B_deep.png" and adds a second entry with a count of 1.
    EXPECT_EQ(2u, list[0].count);
    EXPECT_EQ(GUID_WICPixelFormat64bppRGBA, list[1].source);
    EXPECT_EQ(1u, list[1].count);
    EXPECT_TRUE(bitDepthChanged(list));

    // An image that cannot be opened fails the list.
    Holder<Input> missing;
    ASSERT_EQ(S_OK, (createObject<Input, Input>(missing.put(), u"/no/such.png", 64, 48, 3)));
    // Camera 0 now points to a path with neither a layer nor an image. The whole call has to fail,
    // whereas the layer scan passes over a missing folder.
    inputs_->inputs[0] = missing;
    EXPECT_TRUE(
        FAILED(collectPixelFormatConversions(inputs_.get(), component_.get(), naming, 3, cameras_.data(), list)));
}

} // namespace
} // namespace vm
