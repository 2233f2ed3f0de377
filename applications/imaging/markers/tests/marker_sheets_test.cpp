/*
 * Writes marker sheets into a temporary folder and checks them by reading single pixels back,
 * together with the small font that labels the cells. The fixture supplies paths and decodes a
 * written page to 8-bit grey, and cellCode turns the ring of one cell back into its number. The
 * tests on pages rest on fixed positions of a 2480 by 3580 page, so a change of layout has to be
 * repeated here. The font test needs no files and draws into a small buffer.
 */
#include "applications/imaging/markers/marker_sheets.h"

#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/markers/marker_codes.h"
#include "applications/imaging/markers/sheet_font.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace vm {
namespace {

class MarkerSheetsTest : public testing::TempFolderTest {
protected:
    MarkerSheetsTest() : TempFolderTest("vm-marker-sheets") {}
    std::u16string path(const char* name) { return utf8ToUtf16((dir_ / name).string()); }
    // Returns one byte per pixel with no row padding, since the stride passed is the width itself.
    // It uses EXPECT because ASSERT needs a void function. When opening fails the result is empty
    // and w and h keep the caller's values.
    std::vector<std::uint8_t> read(const std::u16string& file, std::uint32_t* w, std::uint32_t* h)
    {
        ImagingHelper helper;
        Holder<IWICBitmapSource> source;
        EXPECT_EQ(helper.openImageConverted(file.c_str(), GUID_WICPixelFormat8bppGray, source.put()), S_OK);
        std::vector<std::uint8_t> pixels;
        if (!source)
            return pixels;
        EXPECT_EQ(source->GetSize(w, h), S_OK);
        pixels.resize(std::size_t(*w) * *h);
        EXPECT_EQ(source->CopyPixels(nullptr, *w, std::uint32_t(pixels.size()), pixels.data()), S_OK);
        return pixels;
    }
};

// The code ring of the cell at (left, top), read half a sector in.
std::uint32_t cellCode(const std::vector<std::uint8_t>& page, int left, int top)
{
    std::uint32_t word = 0;
    // The radius is 257.5 pixels around the cell centre at offset 312. Sector 0 is sampled at 15
    // degrees, which is 249 right and 67 up, so at offset (561, 245). Rows run down, hence the
    // minus before the sine.
    const double r = 2.5 * 103;
    for (int k = 0; k < 12; ++k) {
        const double a = (k + 0.5) * 2 * M_PI / 12;
        const int x = left + 312 + int(std::lround(r * std::cos(a)));
        const int y = top + 312 - int(std::lround(r * std::sin(a)));
        if (page[std::size_t(y) * kSheetWidth + x] == 0)
            word |= 1u << k;
    }
    return word;
}

TEST_F(MarkerSheetsTest, FivePagesOfCodesOnTwoSheetsWithRulerAndLabels)
{
    std::vector<std::u16string> written;
    const std::u16string file = path("s.png");
    // Four codes fit on a page, so five need two. The first page takes the given name and the
    // second becomes s.png.1.png.
    ASSERT_EQ(writeMarkerSheets(file.c_str(), 0, 5, &written), S_OK);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], file + u".1.png");
    std::uint32_t w = 0, h = 0;
    const auto first = read(written[0], &w, &h);
    ASSERT_EQ(w, 2480u);
    ASSERT_EQ(h, 3580u);
    const int at[4][2] = {{198, 198}, {1656, 198}, {198, 1656}, {1656, 1656}};
    const std::uint32_t expected[4] = {71, 75, 77, 83};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(cellCode(first, at[k][0], at[k][1]), expected[k]) << k;
    // Ruler: lines at 198, ticks at 823, both 2 pixels wide.
    for (int x : {198, 199, 823, 824})
        EXPECT_EQ(first[150 * 2480 + x], 0) << x;
    for (int y : {198, 199, 823, 824})
        EXPECT_EQ(first[std::size_t(y) * 2480 + 150], 0) << y;
    // The white pixels on both sides prove that the tick covers 823 and 824 and nothing more.
    EXPECT_EQ(first[150 * 2480 + 822], 255);
    EXPECT_EQ(first[150 * 2480 + 825], 255);
    // The corner mark and some black of the label in the cell's last rows.
    EXPECT_EQ(first[std::size_t(198 + 600) * 2480 + 198 + 624], 0);
    int labelBlack = 0;
    for (int y = 198 + 601; y < 198 + 621; ++y)
        for (int x = 198 + 3; x < 198 + 618; ++x)
            labelBlack += first[std::size_t(y) * 2480 + x] == 0;
    EXPECT_GT(labelBlack, 30);
    const auto second = read(written[1], &w, &h);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(cellCode(second, 198, 198), 85u);
    // The fifth code fills the first position of this page, so the centre of its last position,
    // 1656 + 312 = 1968 in both directions, has to be white.
    EXPECT_EQ(second[std::size_t(1656 + 312) * 2480 + 1656 + 312], 255) << "the second cell stays empty";
    EXPECT_EQ(second[150 * 2480 + 823], 0);
}

TEST_F(MarkerSheetsTest, RefusedCountsWriteNothing)
{
    struct Case {
        std::int32_t type;
        std::uint32_t count;
        HRESULT expected;
    };
    for (const Case& c :
         {Case{0, 124, E_FAIL}, Case{0, 0, E_INVALIDARG}, Case{4, 1, E_NOTIMPL}, Case{3, 513, E_FAIL}}) {
        const std::u16string file = path("x.png");
        EXPECT_EQ(writeMarkerSheets(file.c_str(), c.type, c.count, nullptr), c.expected) << c.count;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "x.png"));
    }
}

TEST_F(MarkerSheetsTest, AFailingPageIsTheResultAndLaterPagesAreStillWritten)
{
    // The second page's name is taken by a folder.
    std::filesystem::create_directory(dir_ / "f.png.1.png");
    std::vector<std::u16string> written;
    // Nine codes make three pages of 4, 4 and 1. The middle one fails, so the list holds the first
    // and the third, which keeps its number 2 in the name.
    const HRESULT hr = writeMarkerSheets(path("f.png").c_str(), 3, 9, &written);
    EXPECT_TRUE(FAILED(hr));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], path("f.png"));
    EXPECT_EQ(written[1], path("f.png.2.png"));
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(read(written[1], &w, &h).size(), std::size_t(2480) * 3580);
    // No temporary file is left beside the pages.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        files += entry.is_regular_file();
    // The folder that blocks the second page is not a regular file and is not counted.
    EXPECT_EQ(files, 2);
}

TEST(SheetFont, TextIsCentredOrRightAligned)
{
    // The box starts as zeros, which count as black, so drawSheetText also has to paint the
    // background. Otherwise last would be 99 and the check below 98 would fail.
    std::vector<std::uint8_t> box(100 * 20);
    const auto extent = [&](int& first, int& last) {
        first = 100;
        last = -1;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 100; ++x)
                if (box[std::size_t(y) * 100 + x] == 0) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
    };
    int first = 0, last = 0;
    drawSheetText(u"1x12 71", 2, 100, 20, box.data());
    extent(first, last);
    EXPECT_GE(last, 90);
    EXPECT_LT(last, 98);
    drawSheetText(u"1x12 71", 1, 100, 20, box.data());
    extent(first, last);
    EXPECT_NEAR((first + last) / 2.0, 50.0, 3.0);
    EXPECT_NE(sheetGlyph(u'7'), nullptr);
    EXPECT_EQ(sheetGlyph(u'#'), nullptr);
}

} // namespace
} // namespace vm
