/*
 * Checks the tree of input groups on two levels. The free functions for visible rows, icon flags,
 * summary text, colours and click rules run through tables of values, without a tree. The group
 * items run on a fake host that holds the inputs and logs the calls made on it. A tree test fills
 * the host, calls build() to create, expand and refresh the root, then show() to prepare lines
 * before it draws or clicks them. Host and tree share one object, so a later change to an input is
 * visible to the tree, but cached lines pick it up after an app event marks them stale.
 */
#include "applications/frame/tree/input_group_item.h"

#include "applications/app/context/application_context.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/resources/string_resources.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/ui/tree/cell_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vm {
namespace {

using Kind = RecordingPaintContext::CallKind;

// Keys differ in Data1 alone, so the fake host can log a rig by its number. Zero would give the
// all-zero GUID, which add() uses for an input without a rig.
GUID rigKey(std::uint32_t n)
{
    GUID key{};
    key.Data1 = n;
    return key;
}

// The application as the tree sees it: a list of inputs, the held digit
// and a log of what was asked.
class FakeInputHost final : public IInputTreeHost {
public:
    std::uint32_t inputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    // Fails past the end of the list and for the one index marked unreadable, and leaves *out
    // untouched in both cases.
    HRESULT getInput(std::uint32_t index, InputTreeInput* out) override
    {
        // Counted before the range check, so a read that fails counts too. A test that expects
        // zero reads therefore also catches requests for lines that don't exist.
        ++reads;
        if (index >= inputs.size() || index == unreadable)
            return E_FAIL;
        *out = inputs[index];
        return S_OK;
    }
    // Read at the time of the call, so a test can switch rig editing on after build() and see the
    // icons change without a refresh.
    bool rigEditing() override { return rigs; }
    std::int32_t georeferenceLevel() override { return 0; }
    bool someCameraUnknown() override { return false; }
    void getViewSlots(std::uint32_t keys[4]) override
    {
        // The filler matches no input index used here, so no input appears in a view slot.
        for (int i = 0; i < 4; ++i)
            keys[i] = 0xFFFFFFFFu;
    }
    HRESULT getInputSelection(ICameraSet** out) override { return selection.copyTo(out); }
    std::uint32_t heldDigitKey() override { return digit; }
    HRESULT toggleEditorTool(std::uint32_t input, std::uint32_t slot, bool toggle) override
    {
        // The slot follows the input index, and the suffix appears for a toggle only: input 0,
        // slot 2 gives "tool 0 2 toggle", while a plain activation of input 1 gives "tool 1 0".
        log.push_back("tool " + std::to_string(input) + " " + std::to_string(slot) + (toggle ? " toggle" : ""));
        return S_OK;
    }
    // Records the edit without applying it. The stored state stays as it was, so a second click on
    // the same icon would ask for the same value again.
    HRESULT postInputEdit(std::uint32_t input, std::int32_t property, bool value) override
    {
        log.push_back("edit " + std::to_string(input) + " " + std::to_string(property) + (value ? " on" : " off"));
        return S_OK;
    }
    void openInputPanels(const std::vector<std::uint32_t>& ids) override
    {
        // Logs how many ids came and the first of them, so "panels 1 0" is one panel for input 0.
        // An empty list would read "panels 0 0".
        log.push_back("panels " + std::to_string(ids.size()) + " " + std::to_string(ids.empty() ? 0 : ids[0]));
    }
    HRESULT openInputsActionPanel() override
    {
        log.push_back("actions");
        return S_OK;
    }
    HRESULT openRigWizard() override
    {
        log.push_back("wizard");
        return S_OK;
    }
    // Leaves the last out parameter unwritten, so a caller has to pass a holder that starts out
    // null. The logged Data1 tells which rig was asked for.
    HRESULT rigProperties(const GUID& rig, IUnknown*, std::u16string* text, IUnknown**) override
    {
        log.push_back("rig " + std::to_string(rig.Data1));
        *text = u"rig";
        return S_OK;
    }

    // The position in the list is the input's identity for the whole tree. A rig of 0 means no
    // rig.
    void add(std::uint32_t kind, std::uint32_t rig = 0, std::uint32_t state = 0)
    {
        // Taken before the push, so the name equals the index: the first input is "0.jpg". The
        // digits are ASCII, which makes the widening one character at a time below exact.
        const std::string name = std::to_string(inputs.size()) + ".jpg";
        InputTreeInput input;
        input.path = u"C:\\shots/" + std::u16string(name.begin(), name.end());
        input.kind = kind;
        input.rig = rig ? rigKey(rig) : GUID{};
        input.state = state;
        inputs.push_back(input);
    }

    std::vector<InputTreeInput> inputs;
    // The default lies beyond any list used here, so every listed input can be read until a test
    // sets an index.
    std::uint32_t unreadable = 0xFFFFFFFFu;
    bool rigs = false;
    std::uint32_t digit = 0;
    Holder<ICameraSet> selection;
    // Tests compare the whole log, so a surplus call or a changed order fails them as well as a
    // missing one.
    std::vector<std::string> log;
    // Reset by a test after build(), because the refresh in there reads inputs too.
    int reads = 0;
};

// Cuts each UTF-16 unit to a char, which is exact for ASCII. The titles and summaries compared
// through it are ASCII.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A test that swaps host_ for a new one must also reset root_ and call build() again, since the
// existing root was created with the earlier host.
class InputGroupItemTest : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros of gtest need that. When one fails it leaves build()
    // alone, and the calling test runs on.
    void build()
    {
        ASSERT_EQ(createInputsRootItem(root_.put(), host_), S_OK);
        root_->setExpanded(true);
        ASSERT_EQ(root_->refresh(), S_OK);
        // Borrowed, without a reference of its own: group_ is good for as long as root_ holds the
        // item and must be fetched again after root_.reset().
        group_ = borrowInterface<IInputGroupItem>(root_.get());
        ASSERT_NE(group_, nullptr);
    }
    // Prepares the lines of a 45-pixel clip with line 0 at `top`.
    HRESULT show(std::int32_t top)
    {
        const PaintRect clip{0, 0, 300, 45};
        return root_->prepareLines(top, &clip);
    }
    // Sets the line and the part and leaves the other fields at their defaults. Line -1 stands for
    // the group's own row.
    TreeHitInfo hitOn(std::int32_t line, std::int32_t part)
    {
        TreeHitInfo hit;
        hit.line = line;
        hit.part = part;
        return hit;
    }

    std::shared_ptr<FakeInputHost> host_ = std::make_shared<FakeInputHost>();
    Holder<ITreeItem> root_;
    IInputGroupItem* group_ = nullptr;
};

// A group scrolled partly above the clip starts at its first visible
// line; a short one ends at its last line; one outside reads nothing.
TEST(VisibleInputRowsTest, RangeIsHeldToTheRows)
{
    const struct {
        std::int32_t top, clipTop, clipBottom, rows;
        InputRowRange expected;
    } cases[] = {
        {0, 0, 45, 10, {0, 3}}, // three full lines
        {0, 0, 44, 10, {0, 3}}, // the third cut
        {-40, 0, 45, 10, {2, 6}}, // scrolled up: line 2 holds the clip's top
        {100, 0, 300, 10, {0, 10}}, // group below the clip top: from line 0
        {0, 0, 300, 4, {0, 4}}, // short group: not past the last line
        {-300, 0, 45, 10, {}}, // scrolled out above
        {400, 0, 300, 10, {}}, // below the clip
        {0, 0, 45, 0, {}}, // no lines
        {0, 50, 50, 10, {}}, // empty clip
    };
    for (const auto& c : cases) {
        // The row count caps the end: a top of 100 with a clip down to 300 leaves room for 14
        // lines, but the group has 10.
        const InputRowRange range = visibleInputRows(c.top, c.clipTop, c.clipBottom, c.rows);
        EXPECT_EQ(range, c.expected) << c.top << " " << c.clipTop << " " << c.clipBottom << " " << c.rows;
        if (!range.empty()) {
            EXPECT_GE(range.first, 0);
            EXPECT_LE(range.end, c.rows);
        }
    }
}

// Bit 0x1 marks a disabled input. It changes the state icon from 28 to 26 and takes the texture
// icon, the no-meshing icon and the separator off the strip. The sensor database icon stays, as
// 0x1 | 0x2 shows.
TEST(InputIconTableTest, FlagsWordGivesTheStripAndTheStateIcon)
{
    // Each strip entry ends with the id of its tooltip text, and the separator {22, 5, 0} has
    // none. The order of the entries counts, because the vectors are compared whole: 0x400 puts
    // its icon before the separator, while 0x2, 0x10 and 0x20 put theirs after it.
    const struct {
        std::uint32_t state;
        std::vector<InputTreeIcon> strip;
        std::uint32_t stateImage;
    } cases[] = {
        {0, {{3, 65, 165}, {22, 5, 0}}, 28},
        {0x200, {{3, 1, 165}, {22, 5, 0}}, 28},
        {0x400, {{3, 65, 165}, {27, 0, 181}, {22, 5, 0}}, 28},
        {0x601, {}, 26},
        {0x1 | 0x2, {{24, 0, 164}}, 26},
        {0x2 | 0x10 | 0x20, {{3, 65, 165}, {22, 5, 0}, {24, 0, 164}, {6, 0, 178}, {12, 0, 179}}, 28},
    };
    for (const auto& c : cases) {
        InputTreeInput input;
        input.state = c.state;
        // Both the strip and the state icon come from this one word, so the two cannot disagree
        // about whether the input is enabled.
        const std::uint32_t flags = inputIconFlags(input);
        EXPECT_EQ(inputRowIcons(flags), c.strip) << std::hex << c.state;
        EXPECT_EQ(inputStateIcon(flags).image, c.stateImage) << std::hex << c.state;
        // The tooltip names what a click will do, not the present state: a disabled input gets
        // 172, "Enable image", and an enabled one 173.
        EXPECT_EQ(inputStateIcon(flags).tooltip, (c.state & 1) ? 172u : 173u);
    }
}

TEST(InputIconTableTest, MetadataAndGeoreferenceIconsFollowTheSeparatorInOrder)
{
    InputTreeInput input;
    // Bit 0x2 gives the exif icon and 0x100 the position icon. The georeference comes from a field
    // of its own, yet its icon is placed between the two.
    input.metadata = 0x2 | 0x100;
    input.georeferenced = true;
    const std::vector<InputTreeIcon> icons = inputRowIcons(inputIconFlags(input));
    const std::vector<InputTreeIcon> expected = {{3, 65, 165}, {22, 5, 0}, {16, 0, 176}, {11, 0, 167}, {5, 0, 177}};
    EXPECT_EQ(icons, expected);
    // Exif data marked unusable shows no exif icon.
    input.metadata = 0x2 | 0x1000000;
    EXPECT_FALSE(inputIconFlags(input) & kInputIconExif);
}

// An image that answers its metadata, calibration prior and features.
class DescribedInput final : public testing::FakeImageInputBase<DescribedInput, IImageMetadata> {
public:
    HRESULT getCalibrationPrior(double* values, std::uint32_t* f, std::int32_t* model) override
    {
        // All three pointers are checked before the first write, so a failed call changes nothing.
        if (!values || !f || !model)
            return E_POINTER;
        // The caller's buffer must hold a whole CameraIntrinsics. Clearing it first leaves the
        // focal length as the one value that can differ from zero.
        std::fill(values, values + sizeof(CameraIntrinsics) / sizeof(double), 0.0);
        values[0] = focal;
        *f = calibrationFlags;
        *model = 0;
        return S_OK;
    }
    std::uint32_t getFeatureCount() override { return features; }
    GUID getPixelFormat() override { return GUID{}; }
    float getFocalLengthMm() override { return focalMm; }
    // An image without a camera name answers null, not an empty string.
    const char16_t* getCameraName() override { return camera.empty() ? nullptr : camera.c_str(); }
    const char16_t* getSerialNumber() override { return nullptr; }
    const char16_t* getLensName() override { return nullptr; }
    const char16_t* getLensSerialNumber() override { return nullptr; }
    HRESULT getOrientation(std::int32_t*) override { return E_FAIL; }
    // Fails for an image without a capture time. The time given otherwise is arbitrary, since the
    // test cares about its presence.
    HRESULT getCaptureTime(FILETIME* time) override
    {
        if (!captured)
            return E_FAIL;
        *time = FILETIME{1, 1};
        return S_OK;
    }

    std::u16string camera;
    // The negative value stands for no focal length. The table below uses it in the cases that
    // must not get an exif icon from one.
    float focalMm = -1.0f;
    bool captured = false;
    double focal = 0.0;
    std::uint32_t calibrationFlags = kCalibrationDefault;
    std::uint32_t features = 0;
};

// What an image's metadata, calibration and pose prior make of the strip:
// EXIF data unless a sidecar gave the focal length, a georeference for a
// position in a coordinate system, a defined position for the prior kinds.
TEST(InputTreeReadingTest, MetadataAndPriorsGiveTheExifGeoreferenceAndPositionIcons)
{
    // One coordinate system serves all cases that need one. It is declared outside the loop and so
    // outlives each image that points to it.
    Holder<ICoordinateSystem> wgs84;
    ASSERT_EQ(CreateCoordinateSystem(u"+proj=longlat +datum=WGS84 +no_defs", wgs84.put()), S_OK);
    // Neighbouring cases differ in one point. "exif focal" and "sidecar focal" have the same 24 mm
    // and the same 0x2 bit, and kCalibrationFocalGiven alone removes the icon. "metric pose" has
    // 0x1 set within 0x403 but no system, so it gets the position icon without the georeference;
    // "sidecar position" has a system and gets both.
    const struct {
        const char* what;
        const char16_t* camera;
        float focalMm;
        bool captured;
        std::uint32_t calibrationFlags;
        std::uint32_t poseFlags;
        bool withSystem;
        std::uint32_t icons;
    } cases[] = {
        {"nothing", u"", -1.0f, false, kCalibrationDefault, 0, false, 0},
        {"camera name", u"Canon EOS", -1.0f, false, kCalibrationDefault, 0, false, kInputIconExif},
        {"capture time", u"", -1.0f, true, kCalibrationDefault, 0, false, kInputIconExif},
        {"exif focal", u"", 24.0f, false, kCalibrationDefault | 0x2, 0, false, kInputIconExif},
        {"sidecar focal", u"", 24.0f, false, kCalibrationFocalGiven | 0x2, 0, false, 0},
        {"gps position", u"", -1.0f, false, kCalibrationDefault, 0x1, true, kInputIconGeoreferenced},
        {"position without system", u"", -1.0f, false, kCalibrationDefault, 0x1, false, 0},
        {"metric pose", u"", -1.0f, false, kCalibrationDefault, 0x403, false, kInputIconPosition},
        {"sidecar position", u"", -1.0f, false, kCalibrationDefault, 0x101, true,
         kInputIconGeoreferenced | kInputIconPosition},
        {"initial position", u"", -1.0f, false, kCalibrationDefault, 0x200, false, kInputIconPosition},
    };
    // The flags word also carries bits that come from the state, such as enabled. The mask keeps
    // them out of the comparison.
    const std::uint32_t metadataIcons = kInputIconExif | kInputIconGeoreferenced | kInputIconPosition;
    for (const auto& c : cases) {
        // A fresh image for each case, so no prior or camera name carries over from the one
        // before.
        Holder<DescribedInput> image(new DescribedInput);
        ASSERT_EQ(image->init(u"C:\\shots\\a.jpg", 768, 512, 3), S_OK);
        // This interface id is what the reader turns into kind 1, checked below.
        image->kind = IImageInputEdit::IID_;
        image->flags = 0x200;
        image->camera = c.camera;
        image->focalMm = c.focalMm;
        image->captured = c.captured;
        image->calibrationFlags = c.calibrationFlags;
        // Nine values of an identity matrix followed by the position 10, 20, 30. The values stay
        // the same in all cases; the flags passed along with them decide the icons.
        const double pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};
        ASSERT_EQ(image->setPosePrior(pose, c.poseFlags, nullptr), S_OK);
        image->posePriorSystem = c.withSystem ? wgs84.get() : nullptr;
        image->features = 7;
        InputTreeInput input;
        ASSERT_EQ(readInputTreeInput(image.get(), &input), S_OK) << c.what;
        EXPECT_EQ(inputIconFlags(input) & metadataIcons, c.icons) << c.what;
        EXPECT_EQ(input.path, u"C:\\shots\\a.jpg");
        EXPECT_EQ(input.kind, 1u);
        EXPECT_EQ(input.state, 0x200u);
        EXPECT_EQ(input.featureCount, 7u);
        // Holds for the "nothing" case too: the fake always delivers a calibration prior, even
        // with a focal length of zero.
        EXPECT_TRUE(input.calibrated);
    }
    EXPECT_EQ(readInputTreeInput(nullptr, nullptr), E_POINTER);
}

// One character per width unit: the focal length only with its prior
// bits, the feature count only when it fits after it.
TEST(CameraSummaryTest, FocalLengthAndFeatureCountAsTheWidthAllows)
{
    // Makes a text's width its length: "f: 35.0mm " with its trailing blank takes 10 units and
    // "#pts: 12" takes 8.
    const auto measure = [](const std::u16string& text) { return static_cast<std::int32_t>(text.size()); };
    // The stored focal length is scaled by 35, so 0.8 is shown as 28.0mm. The two limits differ:
    // the focal length must be narrower than the space, so 10 units are too few and 11 enough,
    // while the count may fill the rest exactly. At 18 the remaining 8 hold "#pts: 12", at 17 they
    // don't. At 10 the count is dropped as well, although it would fit alone.
    const struct {
        bool calibrated;
        double focal;
        std::uint32_t flags;
        std::uint32_t features;
        std::int32_t width;
        std::u16string text;
    } cases[] = {
        {true, 1.0, 0x2, 1234, 100, u"f: 35.0mm #pts: 1234"},
        {true, 0.8, 0x1 | kCalibrationDefault, 0, 100, u"f: 28.0mm "},
        {true, 1.0, kCalibrationDefault, 12, 100, u"#pts: 12"},
        {false, 1.0, 0x2, 12, 100, u"#pts: 12"},
        {true, 1.0, kCalibrationDefault, 0, 100, u""},
        // The focal length as wide as the space draws nothing at all.
        {true, 1.0, 0x2, 12, 10, u""},
        {true, 1.0, 0x2, 12, 11, u"f: 35.0mm "},
        {true, 1.0, 0x2, 12, 18, u"f: 35.0mm #pts: 12"},
        {true, 1.0, 0x2, 12, 17, u"f: 35.0mm "},
        {true, 1.0, kCalibrationDefault, 12, 7, u""},
    };
    for (const auto& c : cases) {
        InputTreeInput input;
        input.calibrated = c.calibrated;
        input.focal = c.focal;
        input.calibrationFlags = c.flags;
        input.featureCount = c.features;
        EXPECT_EQ(cameraSummaryText(input, c.width, measure), c.text)
            << c.focal << " " << std::hex << c.flags << " " << std::dec << c.features << " in " << c.width;
    }
}

// The tooltips of the strip and state icons are the tree's own texts.
TEST(InputIconTableTest, TooltipsAreTheTreesTexts)
{
    // The ids are those in the last field of the icon entries. A changed text or a shifted id
    // would put the wrong tooltip on an icon.
    const struct {
        std::uint32_t id;
        const char16_t* text;
    } cases[] = {
        {163, u"There are some cameras which are not in the sensor database."},
        {164, u"The camera is not in the sensor database."},
        {165, u"Click the Tx icon to enable/disable texture from the image."},
        {167, u"Geo-referenced"},
        {172, u"Enable image for further processing."},
        {173, u"Disable image for further processing."},
        {175, u"Edit rigs."},
        {176, u"The image contains exif data."},
        {177, u"The item has a defined position."},
        {178, u"Merge using overlaps is enabled."},
        {179, u"A match exists, uses component features."},
        {181, u"Exclude from meshing."},
    };
    for (const auto& c : cases) {
        const char16_t* text = findStringResource(c.id);
        // Must end the test on null, because building a string from a null pointer on the next
        // line is undefined.
        ASSERT_NE(text, nullptr) << c.id;
        EXPECT_EQ(std::u16string(text), c.text) << c.id;
    }
    InputTreeInput input;
    input.metadata = 0x2;
    const std::vector<InputTreeIcon> icons = inputRowIcons(inputIconFlags(input));
    // The texture icon and the separator come first, which puts the exif icon at index 2.
    ASSERT_EQ(icons.size(), 3u);
    EXPECT_EQ(icons[2].tooltip, 176u);
}

// Each channel is cut to 40 percent and rounded down, then red is combined with 0x8A by a bitwise
// or. For 0xA4, 164 gives 65, which is 0x41, and 0x41 | 0x8A is 0xCB. Black still becomes
// 0x8A0000, so a disabled name keeps a red tone whatever the text colour.
TEST(InputRowColourTest, DisabledNameTakesFortyPercentWithRedRaised)
{
    const struct {
        std::uint32_t rgb, expected;
    } cases[] = {
        {0xA4A4A4, 0xCB4141}, // 0x41 each, red | 0x8A
        {0xFFFFFF, 0xEE6666},
        {0x000000, 0x8A0000},
        {0x0A141E, 0x8E080C},
    };
    for (const auto& c : cases)
        EXPECT_EQ(disabledInputColour(c.rgb), c.expected) << std::hex << c.rgb;
}

// The result holds the property to edit and its new value, which is the opposite of the current
// flag. A property of -1 means that the click changes nothing.
TEST(InputClickRulesTest, StateAndStripClicksTakeOnlyPlainFirstClicks)
{
    const std::uint32_t on = kInputIconEnabled | kInputIconTextured;
    EXPECT_EQ(stateIconClick(on, 1, false).property, 4);
    EXPECT_FALSE(stateIconClick(on, 1, false).value);
    EXPECT_TRUE(stateIconClick(0, 1, false).value);
    // A second argument other than 1 turns the click down, and so does a third argument of true.
    EXPECT_EQ(stateIconClick(on, 2, false).property, -1);
    EXPECT_EQ(stateIconClick(on, 1, true).property, -1);

    EXPECT_EQ(stripIconClick(on, kInputGlyphTexture, 1).property, 6);
    EXPECT_FALSE(stripIconClick(on, kInputGlyphTexture, 1).value);
    // The textured bit is missing here, so the click asks for texture to be switched on.
    EXPECT_TRUE(stripIconClick(kInputIconEnabled, kInputGlyphTexture, 1).value);
    // A disabled input's Tx does nothing, nor do other icons or buttons.
    EXPECT_EQ(stripIconClick(kInputIconTextured, kInputGlyphTexture, 1).property, -1);
    EXPECT_EQ(stripIconClick(on, kInputGlyphNoMeshing, 1).property, -1);
    EXPECT_EQ(stripIconClick(on, kInputGlyphTexture, 2).property, -1);
}

TEST(InputActivationTest, DigitKeysChooseTheSlot)
{
    // Digits 1 to 4 select slots 0 to 3 and ask for a toggle. No digit, or one past 4, falls back
    // to slot 0 without a toggle.
    const struct {
        std::uint32_t digit, slot;
        bool toggle;
    } cases[] = {{0, 0, false}, {1, 0, true}, {2, 1, true}, {3, 2, true}, {4, 3, true}, {5, 0, false}};
    for (const auto& c : cases) {
        // Both start values are wrong for the case at hand, so an out parameter that is left
        // unwritten fails the check.
        std::uint32_t slot = 9;
        bool toggle = !c.toggle;
        activationSlot(c.digit, &slot, &toggle);
        EXPECT_EQ(slot, c.slot) << c.digit;
        EXPECT_EQ(toggle, c.toggle) << c.digit;
    }
}

TEST_F(InputGroupItemTest, ImagesOnlyRootIsTheImagesGroupWithOneLinePerInput)
{
    for (int i = 0; i < 6; ++i)
        host_->add(1);
    build();
    // With a single kind and no rigs, the root takes the role of the images group itself. It lists
    // the inputs as its own lines and has no children.
    EXPECT_EQ(group_->groupKind(), kInputGroupRoot | kInputGroupImages);
    EXPECT_EQ(narrow(group_->title()), "Images");
    EXPECT_EQ(narrow(group_->summary()), "6 images");
    EXPECT_EQ(root_->getChildCount(), 0);
    ASSERT_EQ(root_->getLineCount(), 6);
    std::uint32_t input = 99;
    // The last argument may be null when the caller wants the input index alone.
    EXPECT_TRUE(group_->getRow(5, &input, nullptr));
    EXPECT_EQ(input, 5u);
    EXPECT_FALSE(group_->getRow(6, &input, nullptr));
}

TEST_F(InputGroupItemTest, GroupsFollowTheKindsAndRigsOfTheInputs)
{
    // `lines` counts the root's own lines; inputs that went into a child group are not among them.
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> inputs; // kind, rig
        std::uint32_t kind;
        std::vector<std::string> children;
        std::int32_t lines;
        std::string summary;
    };
    // Free images and scans split into two children and leave the root no lines. With two rigs
    // among five inputs, the rigs become children and the three free inputs stay as lines. A
    // single rig that holds everything needs no child: the root becomes that rig's group. An empty
    // list keeps the general kind.
    const Case cases[] = {
        {"images and scans", {{1, 0}, {2, 0}, {1, 0}}, kInputGroupSplit, {"Images", "Point clouds"}, 0, "2 rigs"},
        {"two rigs, three free",
         {{1, 0}, {1, 7}, {1, 0}, {1, 9}, {1, 0}},
         kInputGroupAll,
         {"Rig 1", "Rig 2"},
         3,
         "2 rigs and 3 free, total 5 inputs"},
        {"one rig only", {{1, 4}, {1, 4}}, kInputGroupRigImages, {}, 2, "2 images"},
        {"scans only", {{2, 0}}, kInputGroupClouds, {}, 1, "1 cloud"},
        {"nothing", {}, kInputGroupAll, {}, 0, "empty"},
    };
    for (const Case& c : cases) {
        host_ = std::make_shared<FakeInputHost>();
        for (const auto& [kind, rig] : c.inputs)
            host_->add(kind, rig);
        // Drops the tree of the case before. From here until build() has run, group_ must not be
        // used.
        root_.reset();
        build();
        EXPECT_EQ(group_->groupKind(), kInputGroupRoot | c.kind) << c.name;
        // Ends the test on a wrong count, so the loop below doesn't ask for a child that isn't
        // there or look up a name past the end.
        ASSERT_EQ(root_->getChildCount(), static_cast<std::int32_t>(c.children.size())) << c.name;
        for (std::size_t i = 0; i < c.children.size(); ++i) {
            Holder<ITreeItem> item;
            ASSERT_EQ(root_->getChild(static_cast<std::uint32_t>(i), item.put()), S_OK);
            EXPECT_EQ(narrow(borrowInterface<IInputGroupItem>(item.get())->title()), c.children[i]) << c.name;
        }
        EXPECT_EQ(root_->getLineCount(), c.lines) << c.name;
        EXPECT_EQ(narrow(group_->summary()), c.summary) << c.name;
    }
}

TEST_F(InputGroupItemTest, RigWithImagesAndScansSplitsIntoTwoRigGroups)
{
    host_->add(1, 7);
    host_->add(2, 7);
    host_->add(1, 0);
    build();
    ASSERT_EQ(root_->getChildCount(), 1);
    Holder<ITreeItem> rigItem;
    ASSERT_EQ(root_->getChild(0, rigItem.put()), S_OK);
    // The number in the title is the rig's place among the rigs, not its key: key 7 is "Rig 1".
    EXPECT_EQ(narrow(borrowInterface<IInputGroupItem>(rigItem.get())->title()), "Rig 1");
    // A child group fills itself on its own refresh, so it is expanded and refreshed like the root
    // before its children are counted.
    rigItem->setExpanded(true);
    ASSERT_EQ(rigItem->refresh(), S_OK);
    ASSERT_EQ(rigItem->getChildCount(), 2);
    Holder<ITreeItem> images;
    Holder<ITreeItem> clouds;
    ASSERT_EQ(rigItem->getChild(0, images.put()), S_OK);
    ASSERT_EQ(rigItem->getChild(1, clouds.put()), S_OK);
    EXPECT_EQ(narrow(borrowInterface<IInputGroupItem>(images.get())->title()), "Images rig");
    EXPECT_EQ(narrow(borrowInterface<IInputGroupItem>(clouds.get())->title()), "Point clouds rig");
    // Only the rig's own halves answer for the rig, on their own rows.
    std::u16string text;
    Holder<IUnknown> properties;
    EXPECT_EQ(borrowInterface<IInputGroupItem>(clouds.get())->rigOfGroup(-1, nullptr, &text, properties.put()), S_OK);
    EXPECT_EQ(borrowInterface<IInputGroupItem>(clouds.get())->rigOfGroup(0, nullptr, &text, properties.put()), E_FAIL);
    EXPECT_EQ(borrowInterface<IInputGroupItem>(rigItem.get())->rigOfGroup(-1, nullptr, &text, properties.put()),
              E_FAIL);
    // One entry for three calls: the two that failed were turned down before they reached the
    // host.
    EXPECT_EQ(host_->log, std::vector<std::string>{"rig 7"});
    clouds->setExpanded(true);
    (void)clouds->refresh();
    std::uint32_t input = 0;
    ASSERT_EQ(clouds->getLineCount(), 1);
    EXPECT_TRUE(borrowInterface<IInputGroupItem>(clouds.get())->getRow(0, &input, nullptr));
    // Row 0 of the group maps back to the input's index in the host's whole list, which is 1 here.
    EXPECT_EQ(input, 1u);
}

TEST_F(InputGroupItemTest, IconsAreComputedForVisibleLinesOnlyAndKeptUntilStatesChange)
{
    for (int i = 0; i < 10; ++i)
        host_->add(1);
    // Must be set before the lines are prepared, since the struck state is kept from then on.
    host_->inputs[4].state = 0x1;
    build();
    host_->reads = 0;
    EXPECT_EQ(show(-30), S_OK);
    EXPECT_EQ(group_->cachedRange(), (InputRowRange{2, 5}));
    EXPECT_EQ(host_->reads, 3);
    EXPECT_TRUE(group_->rowStruck(4));
    EXPECT_FALSE(group_->rowStruck(3));
    // A paint inside the cached range reads nothing.
    EXPECT_EQ(show(-30), S_FALSE);
    RecordingPaintContext paint;
    TreePaintContext context;
    context.paint = &paint;
    context.divider = 150;
    context.right = 300;
    // Draws exactly the prepared lines at 15 pixels apart. The read count checked afterwards shows
    // that drawing works from the cache.
    for (std::int32_t line = 2; line < 5; ++line) {
        root_->drawName(10, 15 * line - 30, &context, 1, line);
        root_->drawValue(160, 15 * line - 30, &context, 1, line);
    }
    EXPECT_EQ(host_->reads, 3);
    // Scrolling on widens the range; an input-state event makes it stale.
    EXPECT_EQ(show(-75), S_OK);
    EXPECT_EQ(group_->cachedRange(), (InputRowRange{2, 8}));
    IAppEventListener* listener = borrowInterface<IAppEventListener>(root_.get());
    ASSERT_NE(listener, nullptr);
    // The event just marks the range stale; the reading waits for the next show().
    EXPECT_EQ(listener->onAppEvent(kInputStatesChangedEvent, nullptr), S_FALSE);
    EXPECT_FALSE(group_->rangeValid());
    host_->reads = 0;
    EXPECT_EQ(show(-75), S_OK);
    // After the event the range starts over from the visible lines. Three reads, not six, show
    // that the widened part is not fetched again.
    EXPECT_EQ(host_->reads, 3);
    // Scrolled far past the end or above reads no input out of range.
    host_->reads = 0;
    // Ten lines from -1000 end at -850, above the clip, and a top of 500 lies below it. Neither
    // leaves a line to prepare.
    EXPECT_EQ(show(-1000), S_FALSE);
    EXPECT_EQ(show(500), S_FALSE);
    EXPECT_EQ(host_->reads, 0);
}

TEST_F(InputGroupItemTest, DisabledNameIsStruckInTheDisabledColourUpToTheCellEdge)
{
    host_->add(1, 0, 0x1);
    host_->inputs[0].path = u"C:\\shots\\a-rather-long-file-name-of-an-image.jpg";
    build();
    // Prepares the line first, so that its struck state is known when the name is drawn.
    ASSERT_EQ(show(0), S_OK);
    RecordingPaintContext paint;
    paint.setTextColour(0xA4A4A4);
    TreePaintContext context;
    context.paint = &paint;
    // Leaves the name 50 pixels from its start at 10. The text is longer than that, so the strike
    // line has to stop at the divider, which the check on call.to.x verifies.
    context.divider = 60;
    context.right = 300;
    root_->drawName(10, 0, &context, 1, 0);
    // These flags make sure that both calls happened. Without them the loop would pass on a
    // painter that drew nothing.
    bool text = false;
    bool line = false;
    for (const auto& call : paint.calls()) {
        if (call.kind == Kind::Text && call.text == u"a-rather-long-file-name-of-an-image.jpg") {
            text = true;
            EXPECT_EQ(call.rgb, disabledInputColour(0xA4A4A4));
        }
        if (call.kind == Kind::Line) {
            line = true;
            EXPECT_LE(call.to.x, 60);
            EXPECT_EQ(call.rgb, disabledInputColour(0xA4A4A4));
        }
    }
    EXPECT_TRUE(text);
    EXPECT_TRUE(line);
    // The name is drawn in a changed colour, which must be put back for whatever is painted next.
    EXPECT_EQ(paint.textColour(), 0xA4A4A4u);
}

// The value column ends with the camera summary of the calibration prior
// and the features, in its own colour, when the strip leaves room.
TEST_F(InputGroupItemTest, ValueColumnEndsWithTheCameraSummary)
{
    host_->add(1);
    host_->add(1);
    for (InputTreeInput& input : host_->inputs) {
        input.calibrated = true;
        input.focal = 0.8;
        input.calibrationFlags = 0x2;
        input.featureCount = 50;
    }
    // The second input loses its focal length bit and so shows the feature count alone, though its
    // focal value is still there.
    host_->inputs[1].calibrationFlags = kCalibrationDefault;
    build();
    ASSERT_EQ(show(0), S_OK);
    // Draws one value cell from 60 to `right` on a fresh context and joins the text calls, so the
    // result doesn't depend on how many pieces the summary is drawn in. It also checks the
    // summary's colour and that the previous colour is restored.
    const auto summaryOf = [this](std::int32_t line, std::int32_t right) {
        RecordingPaintContext paint;
        paint.setTextColour(0xA4A4A4);
        TreePaintContext context;
        context.paint = &paint;
        context.divider = 60;
        context.right = right;
        root_->drawValue(60, 15 * line, &context, 1, line);
        EXPECT_EQ(paint.textColour(), 0xA4A4A4u);
        std::u16string text;
        for (const auto& call : paint.calls())
            if (call.kind == Kind::Text) {
                EXPECT_EQ(call.rgb, deviceColourToRgb(0x336099));
                text += call.text;
            }
        return text;
    };
    EXPECT_EQ(summaryOf(0, 1000), u"f: 28.0mm #pts: 50");
    EXPECT_EQ(summaryOf(1, 1000), u"#pts: 50");
    // The cell is 30 pixels wide here, which the icons of the strip use up.
    EXPECT_EQ(summaryOf(0, 90), u"") << "no room beside the strip";
}

TEST_F(InputGroupItemTest, ClicksBecomeInputEditsAndUnreadableNamesShowQuestionMarks)
{
    host_->add(1);
    host_->add(1, 0, 0x1);
    host_->add(1);
    build();
    ASSERT_EQ(show(0), S_OK);
    ICellRowSource* cells = borrowInterface<ICellRowSource>(root_.get());
    ASSERT_NE(cells, nullptr);
    // Part 0 of the name cell is the state icon. Input 0 is enabled, so the click asks for off;
    // input 1 starts disabled and asks for on.
    TreeHitInfo hit = hitOn(0, nameCellPart(0));
    cells->onNameCellClicked(1, 0, 1, &hit);
    hit = hitOn(1, nameCellPart(0));
    cells->onNameCellClicked(1, 0, 1, &hit);
    // Part 0 of the value cell is the first icon of the strip, the texture icon on an enabled
    // input.
    hit = hitOn(0, valueCellPart(0));
    cells->onValueCellClicked(1, 0, 65, &hit);
    // The disabled input's strip is empty: nothing to click.
    hit = hitOn(1, valueCellPart(0));
    cells->onValueCellClicked(1, 0, 1, &hit);
    // Three edits from four clicks, in click order, with 4 for the enabled state and 6 for
    // texture.
    const std::vector<std::string> expected = {"edit 0 4 off", "edit 1 4 on", "edit 0 6 off"};
    EXPECT_EQ(host_->log, expected);

    // An input that can no longer be read shows "???" once the lines are
    // looked up again, and is not struck.
    host_->unreadable = 2;
    (void)borrowInterface<IAppEventListener>(root_.get())->onAppEvent(kInputStatesChangedEvent, nullptr);
    // The failure is passed on, yet the row stays in the group with a placeholder for its name.
    // Without the event before it, the cached range would still count and the input would not be
    // read again.
    EXPECT_EQ(show(0), E_FAIL);
    EXPECT_FALSE(group_->rowStruck(2));
    EXPECT_EQ(narrow(group_->rowName(2)), "???");
    RecordingPaintContext paint;
    TreePaintContext context;
    context.paint = &paint;
    context.divider = 150;
    context.right = 300;
    root_->drawName(10, 30, &context, 1, 2);
    bool unknown = false;
    for (const auto& call : paint.calls())
        unknown = unknown || (call.kind == Kind::Text && call.text == u"???");
    EXPECT_TRUE(unknown);
}

TEST_F(InputGroupItemTest, ActivationOpensTheInputOrTheActionPanel)
{
    host_->add(1);
    host_->add(1);
    build();
    ITreeItemActivation* activation = borrowInterface<ITreeItemActivation>(root_.get());
    ASSERT_NE(activation, nullptr);
    // No digit is held, so the input goes to slot 0 without a toggle, and then its panel opens.
    EXPECT_EQ(activation->activateLine(1), S_OK);
    // Digit 3 selects slot 2 and turns the next activation into a toggle.
    host_->digit = 3;
    EXPECT_EQ(activation->activateLine(0), S_OK);
    // The group's own row opens the action panel in place of an input.
    EXPECT_EQ(activation->activateLine(-1), S_OK);
    EXPECT_EQ(group_->activateRow(0, 1), S_FALSE);
    // Past the two lines nothing is opened and nothing is logged, and the same goes for the
    // activateRow() call above.
    EXPECT_EQ(activation->activateLine(7), S_FALSE);
    const std::vector<std::string> expected = {"tool 1 0", "panels 1 1", "tool 0 2 toggle", "panels 1 0", "actions"};
    EXPECT_EQ(host_->log, expected);
}

TEST_F(InputGroupItemTest, LineSelectionsHoldTheInputsOfTheLines)
{
    for (int i = 0; i < 4; ++i)
        host_->add(i == 1 ? 2 : 1);
    host_->add(1, 3);
    build();
    // Images and a scan without rigs and one rigged image: the free rows
    // are split into children, so take the images group.
    Holder<ITreeItem> images;
    ASSERT_EQ(root_->getChild(0, images.put()), S_OK);
    images->setExpanded(true);
    (void)images->refresh();
    ITreeItemLineSelection* lines = borrowInterface<ITreeItemLineSelection>(images.get());
    ASSERT_NE(lines, nullptr);
    Holder<IUnknown> set;
    ASSERT_EQ(lines->getLineSelection(1, 10, set.put()), S_OK);
    Holder<ICameraSet> inputs;
    ASSERT_EQ(set.queryTo(inputs), S_OK);
    EXPECT_EQ(inputs->count(), 2u);
    EXPECT_TRUE(inputs->containsId(2));
    EXPECT_TRUE(inputs->containsId(3));
    Holder<IUnknown> none;
    // A range that starts on the group's own row gives no selection, and neither does the empty
    // range 2 to 2. The out pointer stays null for both.
    EXPECT_EQ(lines->getLineSelection(-1, 2, none.put()), S_FALSE);
    EXPECT_EQ(lines->getLineSelection(2, 2, none.put()), S_FALSE);
    EXPECT_EQ(none.get(), nullptr);
}

TEST_F(InputGroupItemTest, UnreadableInputEndsThePopulateWithItsFailure)
{
    host_->add(1);
    host_->add(1);
    host_->unreadable = 1;
    // Created by hand, because build() requires the refresh to succeed.
    ASSERT_EQ(createInputsRootItem(root_.put(), host_), S_OK);
    root_->setExpanded(true);
    EXPECT_EQ(root_->refresh(), E_FAIL);
}

TEST_F(InputGroupItemTest, OpenedProjectWithOtherInputsRebuildsTheGroups)
{
    build();
    EXPECT_EQ(narrow(group_->summary()), "empty");
    host_->add(1);
    host_->add(2);
    IAppEventListener* listener = borrowInterface<IAppEventListener>(root_.get());
    ASSERT_NE(listener, nullptr);
    (void)listener->onAppEvent(kAppEventProjectOpened, nullptr);
    // The event clears the valid flag and leaves the groups as they are; the refresh that follows
    // rebuilds them. The root item itself stays, so group_ can still be used afterwards.
    EXPECT_FALSE(root_->getFlags() & kTreeItemContentValid);
    ASSERT_EQ(root_->refresh(), S_OK);
    EXPECT_EQ(group_->groupKind(), kInputGroupRoot | kInputGroupSplit);
    EXPECT_EQ(root_->getChildCount(), 2);
    // The same inputs again: nothing to rebuild.
    (void)listener->onAppEvent(kAppEventProjectOpened, nullptr);
    // S_FALSE tells that the inputs were compared and found unchanged, so the existing children
    // are kept.
    EXPECT_EQ(root_->refresh(), S_FALSE);
}

TEST_F(InputGroupItemTest, GroupRowShowsTheRigIconWhenRigEditingIsOnAndItOpensTheWizard)
{
    host_->add(1);
    build();
    // Rig editing is off by default, and the group's own row then has no icons.
    EXPECT_TRUE(group_->rowIcons(-1).empty());
    host_->rigs = true;
    const std::vector<InputTreeIcon> expected = {{6, 1, 175}, {22, 5, 0}};
    EXPECT_EQ(group_->rowIcons(-1), expected);
    EXPECT_TRUE(group_->stateIcons(-1).empty());
    ICellRowSource* cells = borrowInterface<ICellRowSource>(root_.get());
    TreeHitInfo hit = hitOn(-1, valueCellPart(0));
    // A first argument of 2 is ignored. The single "wizard" in the log comes from the second call.
    cells->onValueCellClicked(2, 0, 1, &hit);
    cells->onValueCellClicked(1, 0, 1, &hit);
    EXPECT_EQ(host_->log, std::vector<std::string>{"wizard"});

    // A group of point clouds has no rig icon.
    host_ = std::make_shared<FakeInputHost>();
    host_->add(2);
    host_->rigs = true;
    // Needed because the old root was created with the earlier host; build() then makes one for
    // the point cloud.
    root_.reset();
    build();
    EXPECT_EQ(group_->groupKind(), kInputGroupRoot | kInputGroupClouds);
    EXPECT_TRUE(group_->rowIcons(-1).empty());
}

} // namespace
} // namespace vm
