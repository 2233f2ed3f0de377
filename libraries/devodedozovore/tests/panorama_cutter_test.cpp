/*
 * Runs the cutter through CutToMemory and CutToFiles and decodes the written images to compare
 * them with cuts made in memory. Each fixture test works in a temporary folder of its own, which
 * also lets it count the files a cut leaves behind. A sink object gathers the progress and error
 * calls of a file cut and can refuse a report to cancel it. Its vectors are filled under a mutex,
 * and the tests read them without the lock only after CutToFiles has returned.
 */
#include "libraries/devodedozovore/panorama_cutter.h"

#include "applications/core/base/memory.h"
#include "applications/imaging/codecs/wic_types.h"
#include "libraries/devodedozovore/panorama_cut.h"
#include "libraries/devodedozovore/tests/imaging_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace Orvanta::DevodEdozoVore {
namespace {

namespace fs = std::filesystem;
using vm::Holder;

// Records progress and errors; answers E_ABORT from the (cancelAfter + 1)-th
// progress report on when cancelAfter is set.
class CutSink final : public vm::ComObject<CutSink, vm::IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The report is stored before the limit is checked, so a refused one is counted too. With
        // cancelAfter = 2 the first two reports see sizes 1 and 2 and pass; the third sees 3 > 2
        // and gets E_ABORT, leaving three entries.
        progress.push_back(done);
        totals.push_back(total);
        return cancelAfter >= 0 && int(progress.size()) > cancelAfter ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(vm::TextOrStringId, ...) override { return S_OK; }
    // Stays false even when cancelAfter is set, so the result of ReportProgress is the only way
    // this sink cancels a cut.
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT code, vm::TextOrStringId message, const char16_t*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(code);
        // A null message becomes an empty text, which keeps texts and errors the same length.
        texts.push_back(message ? reinterpret_cast<const char16_t*>(message) : u"");
        return S_OK;
    }
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override
    {
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }

    std::mutex mutex;
    // A negative value turns cancelling off; 0 would refuse the very first report.
    int cancelAfter = -1;
    std::vector<std::uint32_t> progress;
    std::vector<std::uint32_t> totals;
    std::vector<HRESULT> errors;
    std::vector<std::u16string> texts;
};

class PanoramaCutterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name plus process id keeps tests running in parallel out of each other's folders.
        // Leftovers under the same name are removed first, since they would upset fileCount.
        folder_ = fs::temp_directory_path() / (std::string("vm_pano_") + info->name() + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The position in the list is the view index, so files[3] names view 3.
    std::vector<std::u16string> names(const char* extension, const fs::path& folder) const
    {
        std::vector<std::u16string> out;
        for (int v = 0; v < 6; ++v)
            out.push_back((folder / ("view" + std::to_string(v) + extension)).u16string());
        return out;
    }
    // The result borrows the strings' buffers, so names must outlive it and stay unchanged. A
    // temporary made in a call's argument list lives until that call has returned.
    static std::vector<const char16_t*> pointers(const std::vector<std::u16string>& names)
    {
        std::vector<const char16_t*> out;
        for (const auto& n : names)
            out.push_back(n.c_str());
        return out;
    }
    std::size_t fileCount() const
    {
        return std::size_t(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }

    fs::path folder_;
};

// EXPECT is used because ASSERT needs a function returning void; a failed creation is recorded,
// but the calling test goes on.
Holder<IImage360Cutter> makeCutter(std::uint32_t type, std::uint32_t mode)
{
    Holder<IImage360Cutter> cutter;
    EXPECT_EQ(createImage360Cutter(type, mode, cutter.put()), S_OK);
    return cutter;
}

TEST_F(PanoramaCutterTest, CreationAndArgumentsAreChecked)
{
    IImage360Cutter* out = nullptr;
    EXPECT_EQ(createImage360Cutter(9, 0, &out), E_NOTIMPL);
    EXPECT_EQ(createImage360Cutter(0, 2, &out), E_NOTIMPL);
    EXPECT_EQ(createImage360Cutter(8, 1, nullptr), E_POINTER);
    Holder<IImage360Cutter> cutter = makeCutter(8, 1);
    Holder<IUnknown> unknown;
    EXPECT_EQ(cutter->QueryInterface(IUnknown::IID_, reinterpret_cast<void**>(unknown.put())), S_OK);

    std::vector<std::uint8_t> source(64 * 64, 1);
    alignas(16) std::uint8_t view[16 * 16] = {};
    struct Case {
        const void* source;
        std::uint32_t width, viewSide;
        void* view;
        std::int32_t code;
        std::uint32_t index;
        HRESULT expected;
    };
    // Each failing row breaks one argument only. An unknown pixel code answers E_NOTIMPL, the
    // other faults E_INVALIDARG. Index 5 in the last row is the highest accepted and 6 the first
    // refused.
    const Case cases[] = {
        {source.data(), 64, 16, view, 5, 0, E_NOTIMPL},    {source.data(), 64, 16, view, -1, 0, E_NOTIMPL},
        {nullptr, 64, 16, view, 3, 0, E_INVALIDARG},       {source.data(), 64, 16, nullptr, 3, 0, E_INVALIDARG},
        {source.data(), 0, 16, view, 3, 0, E_INVALIDARG},  {source.data(), 64, 0, view, 3, 0, E_INVALIDARG},
        {source.data(), 64, 16, view, 3, 6, E_INVALIDARG}, {source.data(), 64, 16, view, 3, 0xFFFFFFFFu, E_INVALIDARG},
        {source.data(), 64, 16, view, 3, 5, S_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cutter->CutToMemory(c.width, 64, c.source, c.viewSide, c.viewSide, c.view, c.code, c.index),
                  c.expected)
            << c.code << " " << c.index;
}

TEST_F(PanoramaCutterTest, WritesSixViewsInOrderAndTheyMatchTheMemoryCut)
{
    // A float RGBA equirectangular source: the views go to float TIFF.
    const std::uint32_t width = 64, height = 32;
    std::vector<float> source(std::size_t(width) * height * 4);
    // The pattern repeats every 97 floats, which does not divide the 256 floats of a row, so
    // neighbouring rows differ. Multiples of 0.125 are exact in a float, and values up to 12 would
    // expose clamping to 1.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = float(i % 97) * 0.125f;
    Holder<IImage360Cutter> cutter = makeCutter(vm::panorama::kEquirectangular, vm::panorama::kBilinear);
    const auto files = names(".tiff", folder_);
    Holder<CutSink> sink;
    ASSERT_EQ((vm::createObject<CutSink, CutSink>(sink.put())), S_OK);
    ASSERT_EQ(cutter->CutToFiles(source.data(), width, height, 2, pointers(files).data(), sink.get()), S_OK);
    // The reported value runs from 0 to 5 and does not reach the total of 6; the order must hold
    // exactly.
    EXPECT_EQ(sink->progress, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(sink->totals, std::vector<std::uint32_t>(6, 6));
    EXPECT_TRUE(sink->errors.empty());
    EXPECT_EQ(fileCount(), 6u);

    // Side 16 is padded to 16; cut view 3 again into memory and compare.
    alignas(16) float expected[16 * 16 * 4];
    ASSERT_EQ(cutter->CutToMemory(width, height, source.data(), 16, 16, expected, 2, 3), S_OK);
    Holder<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(vm::imaging::testing::readFrame(files[3], frame.put()), S_OK);
    GUID format;
    frame->GetPixelFormat(&format);
    EXPECT_EQ(format, GUID_WICPixelFormat128bppRGBAFloat);
    // Four floats make 16 bytes per pixel, so 16 x 16 pixels give 4096 bytes, the size of
    // expected.
    const auto pixels = vm::imaging::testing::allPixels(frame.get(), 16);
    ASSERT_EQ(pixels.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(pixels.data(), expected, sizeof expected), 0);
}

TEST_F(PanoramaCutterTest, PaddedColumnsAreNotEncoded)
{
    // A 3 x 2 grid of 10-pixel cells gives 10-pixel views in 12-pixel rows.
    std::vector<std::uint8_t> source(30 * 20);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = std::uint8_t(i * 7);
    Holder<IImage360Cutter> cutter = makeCutter(vm::panorama::kCubic3x2, vm::panorama::kNearest);
    const auto files = names(".png", folder_);
    ASSERT_EQ(cutter->CutToFiles(source.data(), 30, 20, 3, pointers(files).data(), nullptr), S_OK);
    alignas(16) std::uint8_t expected[10 * 12];
    ASSERT_EQ(cutter->CutToMemory(30, 20, source.data(), 10, 10, expected, 3, 2), S_OK);
    Holder<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(vm::imaging::testing::readFrame(files[2], frame.put()), S_OK);
    const auto pixels = vm::imaging::testing::allPixels(frame.get(), 1);
    // Encoding the padding as well would give 10 x 12 = 120 bytes.
    ASSERT_EQ(pixels.size(), 100u);
    // Decoded rows are packed 10 bytes apart, memory rows 12. Row 3 therefore compares bytes 30 to
    // 39 with bytes 36 to 45, and the two padding bytes are left out.
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(std::memcmp(&pixels[row * 10], &expected[row * 12], 10), 0) << "row " << row;
}

TEST_F(PanoramaCutterTest, CancellationEndsTheCutWithoutAnErrorReport)
{
    std::vector<std::uint8_t> source(256 * 128 * 4, 9);
    Holder<IImage360Cutter> cutter = makeCutter(vm::panorama::kEquirectangular, vm::panorama::kNearest);
    const auto files = names(".png", folder_);
    Holder<CutSink> sink;
    ASSERT_EQ((vm::createObject<CutSink, CutSink>(sink.put())), S_OK);
    sink->cancelAfter = 2;
    EXPECT_EQ(cutter->CutToFiles(source.data(), 256, 128, 1, pointers(files).data(), sink.get()), E_ABORT);
    EXPECT_TRUE(sink->errors.empty());
    // No report follows the refused one; views already running may finish,
    // and every file there is a whole image under its own name.
    EXPECT_EQ(sink->progress.size(), 3u);
    EXPECT_GE(fileCount(), 3u);
    for (const auto& entry : fs::directory_iterator(folder_)) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test that a file under a temporary name would fail.
        EXPECT_EQ(entry.path().filename().string().rfind("view", 0), 0u) << entry.path();
        Holder<IWICBitmapFrameDecode> frame;
        EXPECT_EQ(vm::imaging::testing::readFrame(entry.path().u16string(), frame.put()), S_OK) << entry.path();
    }
}

TEST_F(PanoramaCutterTest, FailuresAreReportedWithTheirTextAndReturned)
{
    std::vector<std::uint8_t> source(64 * 32, 3);
    Holder<IImage360Cutter> cutter = makeCutter(vm::panorama::kEquirectangular, vm::panorama::kNearest);
    // This subfolder is never created, so no view can be written.
    const auto files = names(".png", folder_ / "missing");
    Holder<CutSink> sink;
    ASSERT_EQ((vm::createObject<CutSink, CutSink>(sink.put())), S_OK);
    const HRESULT hr = cutter->CutToFiles(source.data(), 64, 32, 3, pointers(files).data(), sink.get());
    EXPECT_TRUE(hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        << std::hex << hr;
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(sink->errors.empty());
    EXPECT_EQ(sink->errors.back(), hr);
    EXPECT_FALSE(sink->texts.back().empty());
    // Progress is reported only once a view has been written, so a failed write leaves none.
    EXPECT_TRUE(sink->progress.empty());

    // Unknown codes and sources too small for the layout: nothing is cut.
    EXPECT_EQ(cutter->CutToFiles(source.data(), 64, 32, 7, pointers(files).data(), sink.get()), E_NOTIMPL);
    {
        // With allocations failing, E_INVALIDARG instead of E_OUTOFMEMORY shows that the size is
        // checked first. Widths 2 and 3 divided by 4 both give a view side of 0.
        vm::testing::FailAllocations failing(0, true);
        EXPECT_EQ(cutter->CutToFiles(source.data(), 2, 1, 3, pointers(files).data(), sink.get()), E_INVALIDARG);
        EXPECT_EQ(cutter->CutToFiles(source.data(), 3, 1, 3, pointers(files).data(), sink.get()), E_INVALIDARG);
    }
}

TEST_F(PanoramaCutterTest, FewerSlicesStillWriteEveryView)
{
    std::vector<std::uint8_t> source(128 * 64, 5);
    const auto files = names(".png", folder_);
    {
        // Six and five slices cannot be reserved: four threads share the views.
        Holder<IImage360Cutter> cutter = makeCutter(vm::panorama::kEquirectangular, vm::panorama::kNearest);
        Holder<CutSink> sink;
        ASSERT_EQ((vm::createObject<CutSink, CutSink>(sink.put())), S_OK);
        // Armed only after the cutter and sink exist. The result goes into hr so that the failure
        // is switched off with -1 before any check can leave the test.
        vm::testing::failAllocationAfter(0);
        const HRESULT hr = cutter->CutToFiles(source.data(), 128, 64, 3, pointers(files).data(), sink.get());
        vm::testing::failAllocationAfter(-1);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(sink->progress.size(), 6u);
        EXPECT_EQ(fileCount(), 6u);
    }
    {
        Holder<IImage360Cutter> cutter = makeCutter(vm::panorama::kEquirectangular, vm::panorama::kNearest);
        // Here the failure does not let up, so no smaller number of slices helps. The cutter is
        // created beforehand, outside the guard.
        vm::testing::FailAllocations failing(0, true);
        EXPECT_EQ(cutter->CutToFiles(source.data(), 128, 64, 3, pointers(files).data(), nullptr), E_OUTOFMEMORY);
    }
}

} // namespace
} // namespace Orvanta::DevodEdozoVore
