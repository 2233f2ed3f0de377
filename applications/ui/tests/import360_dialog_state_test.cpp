// The 360-degree import dialog's decisions without a window: the stored
// layout read back within the cutter's range, the list filled only for a
// preview file that exists, the choice stored once when the dialog goes
// (Cancel included), and the preview's place below its label.
#include "applications/ui/import360_dialog_state.h"

#include "applications/core/properties/property_set.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vm {
namespace {

// Gives each case a fresh property set, so nothing stored by one case can reach the next. With
// nullopt the key is left absent, which is a different input from a stored 0 even though both are
// read as 0.
Holder<IPropertySet> storeWith(std::optional<std::int32_t> stored)
{
    Holder<IPropertySet> settings;
    EXPECT_EQ(createPropertySet(settings.put()), S_OK);
    if (stored) {
        EXPECT_EQ(settings->SetInt32(kImport360ProjectionKey, *stored), S_OK);
    }
    return settings;
}

std::vector<std::u16string> names() { return import360DialogTexts().projections; }

TEST(Import360DialogStateTest, TheStoredLayoutIsReadWithinTheCuttersRange)
{
    struct Case {
        std::optional<std::int32_t> stored;
        std::int32_t read;
    };
    // Nine layouts make rows 0 to 8. 8 is the last value that passes unchanged, 9, 12 and INT_MAX
    // come back as 8, and -1 and INT_MIN come back as 0. The absent key reads as 0.
    const Case cases[] = {
        {std::nullopt, 0}, {0, 0}, {7, 7}, {8, 8}, {9, 8}, {12, 8}, {INT_MAX, 8}, {-1, 0}, {INT_MIN, 0},
    };
    for (const Case& c : cases) {
        // The -99999 only labels the absent case in a failure message; it is not stored or read.
        SCOPED_TRACE(c.stored ? *c.stored : -99999);
        Holder<IPropertySet> settings = storeWith(c.stored);
        EXPECT_EQ(readPanoramaProjection(settings.get()), c.read);
        Import360DialogState state(settings.get(), u"pano.png");
        // The second argument tells open that the preview exists, so pano.png need not be on disk
        // here. The preselected row must agree with what readPanoramaProjection gave for the same
        // store.
        ASSERT_TRUE(state.open(names(), true));
        EXPECT_EQ(state.currentRow(), c.read);
    }
    EXPECT_EQ(readPanoramaProjection(nullptr), 0);
}

TEST(Import360DialogStateTest, TheListIsFilledOnlyWhenThePreviewFileExists)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vm_import360_state";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "pano.png";
    // The unnamed stream is closed at the end of this statement, so the file is on disk before the
    // first case asks for it.
    std::ofstream(file) << "x";
    const auto u16 = [](const std::filesystem::path& path) { return path.generic_u16string(); };
    struct Case {
        std::u16string path;
        bool exists;
    };
    // A folder exists on disk but does not count as a preview file, and neither does an empty
    // path. Only the first case fills the list.
    const Case cases[] = {{u16(file), true}, {u16(folder / "missing.png"), false}, {u16(folder), false}, {u"", false}};
    for (const Case& c : cases) {
        Holder<IPropertySet> settings = storeWith(3);
        Import360DialogState state(settings.get(), c.path);
        EXPECT_EQ(state.previewFileExists(), c.exists);
        EXPECT_EQ(state.open(names(), state.previewFileExists()), c.exists);
        EXPECT_EQ(state.entries().size(), c.exists ? 9U : 0U);
        EXPECT_EQ(state.currentRow(), c.exists ? 3 : -1);
        // Without a list there is nothing to choose, and the stored choice
        // stays what the dialog opened with.
        EXPECT_EQ(state.choose(5), c.exists);
        // The state starts from the stored 3. A refused choose(5) leaves that 3 in place, while an
        // accepted one moves it to 5.
        EXPECT_EQ(state.projection(), c.exists ? 5 : 3);
    }
    std::filesystem::remove_all(folder);
}

TEST(Import360DialogStateTest, AChoiceOutsideTheListChangesNothing)
{
    Holder<IPropertySet> settings = storeWith(2);
    Import360DialogState state(settings.get(), u"pano.png");
    ASSERT_TRUE(state.open(names(), true));
    // With nine entries the rows run from 0 to 8, so 9 is the first one past the end and -1 the
    // first one before it.
    for (std::int32_t row : {-1, 9, 100, INT_MIN}) {
        EXPECT_FALSE(state.choose(row)) << row;
        EXPECT_EQ(state.projection(), 2);
    }
    EXPECT_TRUE(state.choose(8));
    EXPECT_EQ(state.currentRow(), 8);
}

TEST(Import360DialogStateTest, TheChoiceIsStoredWhenTheDialogGoesWhateverClosedIt)
{
    // Closed explicitly (either button), then destroyed: stored once.
    Holder<IPropertySet> settings = storeWith(1);
    {
        Import360DialogState state(settings.get(), u"pano.png");
        ASSERT_TRUE(state.open(names(), true));
        ASSERT_TRUE(state.choose(7));
        // Choosing changes only the state. The store still holds the old 1 until close writes the
        // 7.
        EXPECT_EQ(settings->GetInt32(kImport360ProjectionKey, -1), 1);
        state.close();
        EXPECT_EQ(settings->GetInt32(kImport360ProjectionKey, -1), 7);
        // A different value is put in behind the state's back. If the destructor wrote again after
        // close, the 4 would turn back into 7 and the check after this block would fail.
        ASSERT_EQ(settings->SetInt32(kImport360ProjectionKey, 4), S_OK);
    }
    EXPECT_EQ(settings->GetInt32(kImport360ProjectionKey, -1), 4);

    // Only destroyed; a stored value out of range goes back within it.
    for (std::int32_t stored : {-3, 40}) {
        // The state is neither opened nor given a choice, so its destructor writes what it read at
        // construction: -3 goes back as 0 and 40 as 8.
        Holder<IPropertySet> out = storeWith(stored);
        {
            Import360DialogState state(out.get(), u"missing.png");
        }
        EXPECT_EQ(out->GetInt32(kImport360ProjectionKey, -1), stored < 0 ? 0 : 8);
    }

    // Absent store: nothing to write, nothing fails.
    Import360DialogState bare(nullptr, u"pano.png");
    bare.close();
    EXPECT_TRUE(bare.closed());
}

TEST(Import360DialogStateTest, ThePreviewSitsBelowItsLabelWithMirroredMargins)
{
    struct Case {
        PreviewRect label;
        std::int32_t client;
        PreviewRect placed;
    };
    // The label's left margin is repeated on the right: 460 - 2 * 11 = 438 wide. The top is the
    // label's bottom plus 5, so 80 + 20 + 5 = 105, and the height is 256 throughout. In the last
    // case 50 - 2 * 30 = -10 becomes 0.
    const Case cases[] = {
        {{11, 80, 438, 20}, 460, {11, 105, 438, 256}},
        {{20, 0, 50, 13}, 300, {20, 18, 260, 256}},
        {{0, 10, 10, 10}, 200, {0, 25, 200, 256}},
        // Too narrow for the margins: no width rather than a negative one.
        {{30, 10, 10, 10}, 50, {30, 25, 0, 256}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(import360PreviewPlacement(c.label, c.client), c.placed) << c.label.x << "," << c.client;
}

TEST(Import360DialogStateTest, TheListNamesTheNineLayoutsInCutterOrder)
{
    const Import360DialogTexts texts = import360DialogTexts();
    EXPECT_EQ(texts.title, u"Import 360\u00B0 Images");
    EXPECT_EQ(texts.importButton, u"&Import image(s)");
    const std::u16string expected[] = {u"Cubic Cross Horizontal",
                                       u"Cubic Cross Vertical",
                                       u"Cubic T-Shaped Horizontal",
                                       u"Cubic T-Shaped Vertical",
                                       u"Cubic Strip Horizontal",
                                       u"Cubic Strip Vertical",
                                       u"Cubic 3x2",
                                       u"Equirectangular",
                                       u"Cylindrical"};
    // The sizes must agree before the loop, because it indexes both lists by the length of the
    // expected one.
    ASSERT_EQ(texts.projections.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(texts.projections[i], expected[i]) << i;
}

} // namespace
} // namespace vm
