/*
 * Lays out target cells on a page buffer, labels them and writes the pages as PNG files.
 * writeMarkerSheets reuses one cell buffer and one page buffer: a cell is drawn, labelled and
 * copied to its slot, and filling the last slot triggers the ruler marks, the hints and the file
 * write. The pixel helpers do no clipping, so their callers must keep rectangles inside the
 * buffer.
 */
#include "applications/imaging/markers/marker_sheets.h"

#include "applications/core/containers/growable_array.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/markers/marker_codes.h"
#include "applications/imaging/markers/sheet_font.h"

#include <cstring>

namespace vm {

namespace {

constexpr const char16_t* kVerticalHint =
    u"This distance should be the same as the vertical.\n Please check the print with a ruler.";
constexpr const char16_t* kHorizontalHint =
    u"This distance should be the same as the horizontal.\n Please check the print with a ruler.";

// x1 and y1 are exclusive. x1 must not be below x0, because the difference becomes an unsigned
// byte count.
void fillRect(std::uint8_t* image, int stride, int x0, int y0, int x1, int y1, std::uint8_t value)
{
    for (int y = y0; y < y1; ++y)
        std::memset(image + std::size_t(y) * stride + x0, value, std::size_t(x1 - x0));
}

// The box is packed, with w bytes per row and no padding, while the page advances by stride.
void copyBox(std::uint8_t* page, int stride, int left, int top, const std::uint8_t* box, int w, int h)
{
    for (int y = 0; y < h; ++y)
        std::memcpy(page + std::size_t(top + y) * stride + left, box + std::size_t(y) * w, std::size_t(w));
}

void labelCell(std::uint8_t* cell, std::int32_t type, std::uint32_t code)
{
    const int s = kSheetCell;
    // Corner mark along the right and bottom edges.
    fillRect(cell, s, s - 2, s - s / 10 - 1, s, s - 1, 0);
    fillRect(cell, s, s - s / 10 - 1, s - 2, s - 1, s, 0);
    // The number takes at most 11 characters and the terminator one, so the type name may use up
    // to 52 of the 64.
    char16_t label[64];
    const char16_t* name = markerTypeLabel(type);
    std::size_t n = 0;
    for (; name && name[n]; ++n)
        label[n] = name[n];
    char digits[16];
    const int k = std::snprintf(digits, sizeof digits, " %u", code);
    for (int i = 0; i < k; ++i)
        label[n++] = char16_t(digits[i]);
    label[n] = 0;
    // The box starts uninitialised and is copied whole, so drawSheetText has to fill it. Its 615 x
    // 20 pixels land on columns 3 to 617 and rows 601 to 620, clear of the corner mark, which
    // starts at row 623 below and column 623 on the right.
    std::uint8_t box[(kSheetCell - 10) * 20];
    drawSheetText(label, 2, s - 10, 20, box);
    copyBox(cell, s, 3, s - 24, box, s - 10, 20);
}

} // namespace

std::u16string markerSheetPagePath(const std::u16string& path, std::uint32_t page)
{
    if (page == 0)
        return path;
    // The number goes after the full path, extension included: "a.png" for page 1 becomes
    // "a.png.1.png".
    std::u16string out = path + u".";
    for (char c : std::to_string(page))
        out.push_back(char16_t(c));
    return out + u".png";
}

void finishMarkerSheetPage(std::uint8_t* page)
{
    const int w = kSheetWidth, m = kSheetMargin, c = kSheetCell;
    fillRect(page, w, m, m / 2 + 1, m + 2, m + 1, 0); // vertical line, columns 198 and 199
    fillRect(page, w, m / 2 + 1, m, m + 1, m + 2, 0); // horizontal line, rows 198 and 199
    fillRect(page, w, m + c, m / 2 + 1, m + c + 2, m + 2, 0); // vertical tick at column 823
    fillRect(page, w, m / 2 + 1, m + c, m + 2, m + c + 2, 0); // horizontal tick at row 823
    const int bw = c - 8, bh = m / 2;
    GrowableArray<std::uint8_t> box;
    // Without memory for the text box the page keeps its ruler marks and goes out without hints.
    if (FAILED(box.setSize(std::uint64_t(bw) * bh)))
        return;
    // The text along the horizontal distance names the vertical one, and the other way round. This
    // box is 617 x 99 and covers columns 202 to 818, between the line at 198 and the tick at 823.
    drawSheetText(kVerticalHint, 1, bw, bh, box.data());
    copyBox(page, w, m + 4, m - bh, box.data(), bw, bh);
    // The box is reused for the left margin. Page row 202 takes the text's last column, 616, and
    // row 818 its first.
    drawSheetText(kHorizontalHint, 1, bw, bh, box.data());
    // A quarter turn counter-clockwise: reads from bottom to top.
    for (int j = 0; j < bw; ++j)
        for (int i = 0; i < bh; ++i)
            page[std::size_t(m + 4 + j) * w + (m - bh) + i] = box[std::size_t(i) * bw + (bw - 1 - j)];
}

HRESULT writeMarkerSheets(const char16_t* path, std::int32_t type, std::uint32_t count,
                          std::vector<std::u16string>* written)
{
    if (!path)
        return E_POINTER;
    std::uint32_t max = 0;
    if (FAILED(markerMaxCount(type, &max)))
        return E_NOTIMPL;
    if (count > max)
        return E_FAIL;
    if (count == 0)
        return E_INVALIDARG;
    GrowableArray<std::uint32_t> codes;
    GrowableArray<std::uint8_t> page, cell;
    VM_RETURN_IF_FAILED(codes.setSize(count));
    VM_RETURN_IF_FAILED(page.setSize(std::uint64_t(kSheetWidth) * kSheetHeight));
    VM_RETURN_IF_FAILED(cell.setSize(std::uint64_t(kSheetCell) * kSheetCell));
    VM_RETURN_IF_FAILED(listMarkerCodes(type, count, codes.data()));
    Holder<IMarkerRenderer> renderer;
    VM_RETURN_IF_FAILED(createMarkerRenderer(renderer.put()));
    std::memset(page.data(), 255, page.size());
    // With fewer than four codes the page counts as full at the last one, so the loop itself
    // finishes it.
    const std::uint32_t perPage = count < 4 ? count : 4;
    const std::u16string base = path;
    ImagingHelper helper;
    HRESULT result = S_OK;
    HRESULT pageResult = S_OK;
    std::uint32_t finished = 0;
    const auto finishPage = [&](std::uint32_t p) {
        finishMarkerSheetPage(page.data());
        const std::u16string file = markerSheetPagePath(base, p);
        const HRESULT hr = helper.writeImageFile(file.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat8bppGray,
                                                 kSheetWidth, kSheetHeight, kSheetWidth, page.data());
        if (SUCCEEDED(hr)) {
            if (written)
                written->push_back(file);
            std::memset(page.data(), 255, page.size());
        } else if (SUCCEEDED(pageResult)) {
            // Keeps the first write error; later pages are still attempted.
            pageResult = hr;
        }
        ++finished;
    };
    std::uint32_t p = 0;
    for (std::uint32_t j = 0; j < count; ++j) {
        result = renderer->drawMarker(type, kSheetCell, codes[j], cell.data());
        if (FAILED(result))
            break;
        labelCell(cell.data(), type, codes[j]);
        // Slot on the current page; it relies on p advancing as soon as a page is finished. Slot 3
        // gives left = top = 198 + 625 + 833 = 1656, ending at 2281.
        const std::uint32_t k = j - p * perPage;
        const int left = kSheetMargin + int(k % 2) * (kSheetCell + kSheetGap);
        const int top = kSheetMargin + int(k / 2) * (kSheetCell + kSheetGap);
        copyBox(page.data(), kSheetWidth, left, top, cell.data(), kSheetCell, kSheetCell);
        if (k == perPage - 1)
            finishPage(p++);
    }
    // Writes the partly filled last page: for 6 codes, page 0 went out in the loop and 6 % 4 = 2
    // cells remain for page 1. If drawing fails before a first page is finished, nothing is
    // written.
    if (count % perPage != 0 && finished > 0)
        finishPage(p);
    // A drawing error takes precedence over a write error.
    return FAILED(result) ? result : pageResult;
}

} // namespace vm
