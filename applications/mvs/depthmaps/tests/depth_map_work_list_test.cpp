/*
 * Builds small depth map work lists, saves them and reads them back, and checks the queries, the
 * stored bytes, the refusal of damaged input and the choice of neighbour views. ListFixture
 * supplies the parts, makeList turns them into a list, and saved and load carry it through memory
 * streams. The offset constants let a test alter one field of the saved bytes; they describe the
 * fixture's list, so a change to its counts or to a record size must be repeated there. The last
 * tests add a disk cache in a temporary folder and the log file.
 */
#include "applications/mvs/depthmaps/depth_map_work_list.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/mvs/depthmaps/tests/depth_test_cameras.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::makeImageCamera;

// Three images (the last without items), four items, seven neighbours.
struct ListFixture {
    MvsCamera images[3];
    WorkItem items[4];
    MvsCamera neighbours[7];
    // First neighbour, neighbour count and primary count of each item. The ranges follow one
    // another and cover the seven neighbours exactly: 2 + 2 + 2 + 1. Item 1 is the one whose
    // primary count is below its count.
    ItemNeighbourRange ranges[4] = {{0, 2, 2}, {2, 2, 1}, {4, 2, 2}, {6, 1, 1}};
    DepthMapWorkListParts parts;

    ListFixture()
    {
        images[0] = makeImageCamera(640, 480, 0, 0.1);
        images[1] = makeImageCamera(800, 600, 1, 0.2);
        images[2] = makeImageCamera(320, 240, 2, 0.3);
        // A window is width, height, then the first and last column and row, with the ends
        // included. Columns 0 to 399 and 400 to 799 thus split image 1 into two items without
        // overlap.
        const struct {
            std::uint32_t image;
            ViewWindow window;
        } itemViews[4] = {{0, {640, 480, 0, 0, 639, 479}},
                          {1, {800, 600, 0, 0, 399, 599}},
                          {1, {800, 600, 400, 0, 799, 599}},
                          {0, {640, 480, 100, 100, 199, 199}}};
        for (std::uint32_t i = 0; i < 4; ++i) {
            // The fill exposes bytes that copyToWorkItem leaves unset: a later test compares a
            // saved item with the one made here over its full 880 bytes.
            std::memset(&items[i], 0x77, sizeof items[i]);
            MvsCamera view;
            EXPECT_EQ(S_OK, cropDepthCameraWindow(&view, 32, itemViews[i].window, images[itemViews[i].image], 1));
            copyToWorkItem(&items[i], view);
            items[i].index = i;
        }
        // Listed in the order of the ranges: items 0 to 3 see images {1, 2}, {0, 2}, {0, 2} and
        // {1}, so no item has its own image as a neighbour.
        const std::uint32_t neighbourImages[7] = {1, 2, 0, 2, 0, 2, 1};
        for (std::uint32_t k = 0; k < 7; ++k) {
            const MvsCamera& image = images[neighbourImages[k]];
            EXPECT_EQ(S_OK, cropDepthCamera(&neighbours[k], image.window, image, 1));
        }
        DepthMapParamsInput input;
        input.quality = 3;
        input.identity = 17;
        parts.params = makeDepthMapParams(input);
        // The parts point into this object. Tests may therefore edit the arrays after construction
        // and still pass the same parts, but the fixture has to outlive their use, and a copy of
        // it would still point at the first one's arrays.
        parts.imageCameras = images;
        parts.imageCount = 3;
        parts.items = items;
        parts.itemCount = 4;
        parts.neighbourCameras = neighbours;
        parts.neighbourCount = 7;
        parts.itemNeighbours = ranges;
    }
};

// A failed creation is recorded as a test failure and the holder comes back empty, so callers that
// go on have to check it.
Holder<IDepthMapWorkList> makeList(const DepthMapWorkListParts& parts, IFileDiskCache* cache = nullptr)
{
    Holder<IDepthMapWorkList> list;
    EXPECT_EQ(S_OK, createDepthMapWorkListFromParts(parts, cache, nullptr, list.put()));
    return list;
}

// Returns the exact bytes that save writes. The size is taken from the stream after saving, so no
// caller has to know it beforehand.
Bytes saved(IDepthMapWorkList* list)
{
    Holder<IStream> stream;
    EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    EXPECT_EQ(S_OK, list->save(stream.get()));
    STATSTG stat{};
    EXPECT_EQ(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
    Bytes bytes(stat.cbSize);
    // Saving leaves the position behind the last byte; without the rewind the read would return
    // nothing.
    EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    std::uint32_t read = 0;
    EXPECT_EQ(S_OK, stream->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &read));
    EXPECT_EQ(bytes.size(), read);
    return bytes;
}

// Hands the result code back unchecked, because the damage tests expect failures here. Only the
// stream handling around it is asserted.
HRESULT load(const Bytes& bytes, Holder<IDepthMapWorkList>& out)
{
    Holder<IStream> stream;
    EXPECT_EQ(S_OK, createMemoryStream(stream.put(), static_cast<std::uint32_t>(bytes.size())));
    std::uint32_t written = 0;
    // An empty vector may give a null data pointer, and the shortest cut tested below has no
    // bytes, so the write is skipped for it.
    if (!bytes.empty()) {
        EXPECT_EQ(S_OK, stream->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written));
    }
    EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
    return loadDepthMapWorkList(stream.get(), nullptr, nullptr, out.put());
}

// Overwrites sizeof(T) bytes in place through memcpy, which also works at unaligned offsets.
// Callers name T explicitly: a plain 99 would be deduced as int and change just half of a 64-bit
// field. The offset is not checked against the size.
template <class T>
void put(Bytes& bytes, std::size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Offsets in the stream of the fixture's list.
constexpr std::size_t kParams = 8;
constexpr std::size_t kImages = kParams + 88;
// A section is an 8-byte count followed by its records. The images start at 8 + 88 = 96, so the
// items start at 96 + 8 + 3 * 864 = 2696.
constexpr std::size_t kItems = kImages + 8 + 3 * 864;
constexpr std::size_t kNeighbours = kItems + 8 + 4 * 880;
constexpr std::size_t kRanges = kNeighbours + 8 + 7 * 864;
constexpr std::size_t kByImage = kRanges + 8 + 4 * 12;
// Four 4-byte item indices grouped by image come before this section. It then holds a start and a
// count, 4 bytes each, for each of the three images.
constexpr std::size_t kImageItems = kByImage + 8 + 4 * 4;
constexpr std::size_t kEnd = kImageItems + 8 + 3 * 8;

// The settings a stage stores: the caller's values pass through, the
// quality's preset fills its fields, nothing else depends on the caller, and
// the whole record comes back from the stored list byte for byte.
TEST(DepthMapParamsTest, CallerValuesAndQualityPresetComeBackThroughTheStore)
{
    ListFixture f;
    for (const std::int32_t quality : {0, 1, 2, 3, 4, 7}) {
        SCOPED_TRACE(quality);
        DepthMapParamsInput input;
        input.runId = makeGuid("01234567-89AB-CDEF-0123-456789ABCDEF");
        input.identity = 5;
        input.quality = quality;
        input.imageLevelFactor = 2;
        input.maxWindowSide = 1000;
        input.callerValue = 64;
        DepthMapWorkListParts parts = f.parts;
        parts.params = makeDepthMapParams(input);
        Holder<IDepthMapWorkList> loaded;
        ASSERT_EQ(S_OK, load(saved(makeList(parts).get()), loaded));
        const DepthMapParams& p = *loaded->getParams();
        // A comparison of the raw record also covers fields that the checks below do not name.
        EXPECT_EQ(0, std::memcmp(&p, &parts.params, sizeof p));

        EXPECT_EQ(0, std::memcmp(&p.runId, &input.runId, 16));
        EXPECT_EQ(5, p.identity);
        EXPECT_EQ(quality, p.quality);
        EXPECT_EQ(2, p.imageLevelFactor);
        EXPECT_EQ(1000, p.maxWindowSide);
        EXPECT_EQ(64, p.callerValue);

        const DepthMapPreset preset = depthMapPreset(quality);
        EXPECT_EQ(preset.maxNeighbours, p.maxNeighbours);
        EXPECT_EQ(preset.iterationCount, p.iterationCount);
        EXPECT_EQ(preset.randomStepCount, p.randomStepCount);
        EXPECT_EQ(preset.filterKind0On, p.filterKind0On);
        EXPECT_EQ(preset.filterKind1On, p.filterKind1On);

        // The same quality with different caller values. From maxFilterNeighbours to the end of
        // the record the two results must match byte for byte, which fails if a caller value leaks
        // into that part.
        DepthMapParamsInput other;
        other.identity = 9;
        other.quality = quality;
        other.imageLevelFactor = 3;
        other.maxWindowSide = 200;
        other.callerValue = 1;
        const DepthMapParams q = makeDepthMapParams(other);
        constexpr std::size_t kFirstOwnField = offsetof(DepthMapParams, maxFilterNeighbours);
        EXPECT_EQ(0, std::memcmp(reinterpret_cast<const std::uint8_t*>(&p) + kFirstOwnField,
                                 reinterpret_cast<const std::uint8_t*>(&q) + kFirstOwnField, sizeof p - kFirstOwnField))
            << "only the caller's fields follow the caller";
    }
    EXPECT_TRUE(depthMapPreset(0) == depthMapPreset(7)) << "levels outside 1 to 4 share the fallback";
}

TEST(DepthMapWorkListTest, QueriesFollowTheListAndSaveLoadIsByteForByte)
{
    ListFixture f;
    Holder<IDepthMapWorkList> list = makeList(f.parts);
    ASSERT_TRUE(list);
    EXPECT_EQ(4u, list->getItemCount());
    EXPECT_EQ(1u, list->getItemImage(2));
    // Four items make index 4 the first invalid one. The answer is a marker value here, while the
    // camera queries below answer with null.
    EXPECT_EQ(UINT32_MAX, list->getItemImage(4));
    EXPECT_EQ(3u, list->getItem(3)->index);
    // Both queries point into the same stored record, so the source camera is not a separate copy.
    EXPECT_EQ(&list->getImageCamera(1)->source, list->getImageSourceCamera(1));
    EXPECT_EQ(nullptr, list->getImageCamera(3));
    // Item 1 has two neighbours but one of them is primary, so this tells the primary count from
    // the full count.
    EXPECT_EQ(1u, list->getPrimaryNeighbourCount(1));
    EXPECT_EQ(1u, list->getPrimaryNeighbourCount2(1));
    EXPECT_TRUE(list->hasPrimaryNeighbours(3));
    // Item 2's range starts at 4, so its neighbour 1 is entry 5 of the neighbour array, a view of
    // image 2. Item 3 has a single neighbour, so the same index yields null there.
    EXPECT_EQ(2u, list->getNeighbourCamera(2, 1)->imageIndex);
    EXPECT_EQ(nullptr, list->getNeighbourCamera(3, 1));
    // The queries above hand out plain pointers without adding a reference; what they point to
    // lives as long as the list.
    EXPECT_EQ(1u, list->getRefCount());

    const std::uint32_t* group = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(S_OK, list->getImageItems(0, &group, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(0u, group[0]);
    EXPECT_EQ(3u, group[1]);
    ASSERT_EQ(S_OK, list->getImageItems(2, &group, &count));
    EXPECT_EQ(0u, count) << "an image without items has an empty group";
    // An image index past the end is answered like an image without items: S_OK and a count of 0.
    EXPECT_EQ(S_OK, list->getImageItems(9, &group, &count));
    EXPECT_EQ(0u, count);

    CameraTableEntry entry;
    EXPECT_EQ(2u, list->getItemCameraEntry(0, &entry));
    const MvsCamera& view = list->getItem(0)->camera;
    // The camera stores its projection as 4 * column + row and the table entry as [row][column],
    // so element 4 * 3 + 1 = 13 has to arrive at [1][3].
    EXPECT_EQ(view.derived.projection[4 * 3 + 1], entry.projection[1][3]) << "row r holds component r";
    EXPECT_EQ(E_INVALIDARG, list->getNeighbourCameraEntry(3, 1, &entry));
    // Item 1's first neighbour is entry 2 of the neighbour array, the whole of image 0, hence the
    // last column 639.
    ASSERT_EQ(S_OK, list->getNeighbourCameraEntry(1, 0, &entry));
    EXPECT_EQ(0u, entry.imageIndex);
    EXPECT_EQ(639, entry.x1);

    const Bytes bytes = saved(list.get());
    ASSERT_EQ(kEnd, bytes.size());
    // Four bytes of magic, then version 6 as a little-endian 32-bit number. memcmp is needed
    // because the text contains zero bytes.
    EXPECT_EQ(0, std::memcmp(bytes.data(), "RPM\0\6\0\0\0", 8));
    EXPECT_EQ(0, std::memcmp(bytes.data() + kImages + 8 + 864, &f.images[1], 864));
    EXPECT_EQ(0, std::memcmp(bytes.data() + kItems + 8 + 2 * 880, &f.items[2], 880));
    Holder<IDepthMapWorkList> again;
    ASSERT_EQ(S_OK, load(bytes, again));
    EXPECT_EQ(bytes, saved(again.get()));
    EXPECT_EQ(E_INVALIDARG, list->save(nullptr));
}

// A list of two images, two items and two neighbours whose records are
// made in memory filled with `pattern` before their fields are set; with
// `afterwards`, the bytes no field covers are then filled with it again, as
// a record copied field by field into used memory would hold them.
Bytes savedFromMemoryFilledWith(std::uint8_t pattern, bool afterwards)
{
    MvsCamera images[2], neighbours[2];
    WorkItem items[2];
    // The fill comes before any field is set, so a byte that setup, crop or copy leaves alone
    // still carries the pattern when the list is built.
    std::memset(images, pattern, sizeof images);
    std::memset(neighbours, pattern, sizeof neighbours);
    std::memset(items, pattern, sizeof items);
    for (std::uint32_t i = 0; i < 2; ++i) {
        ImageSelectionRecord selection;
        std::memset(&selection, pattern, sizeof selection);
        selection.imageMeshing = 1;
        selection.texturing = std::uint8_t(i);
        selection.scanMeshing = 0;
        selection.colorsWeight = 2.0f;
        selection.depthsWeight = 0.5f;
        selection.depthMapDownscale = 1 + i;
        EXPECT_EQ(S_OK,
                  setupDepthCamera(&images[i], i, testing::makeDescription(640, 480, 0.1 * (i + 1)), selection, 1));
    }
    // A second loop, because item i takes the other image, 1 - i, as its neighbour, and both
    // images have to be set up before either is cropped.
    for (std::uint32_t i = 0; i < 2; ++i) {
        MvsCamera view;
        std::memset(&view, pattern, sizeof view);
        EXPECT_EQ(S_OK, cropDepthCameraWindow(&view, 16, {640, 480, 100, 50, 299, 249}, images[i], 1));
        copyToWorkItem(&items[i], view);
        items[i].index = i;
        EXPECT_EQ(S_OK, cropDepthCamera(&neighbours[i], images[1 - i].window, images[1 - i], 1));
    }
    // Done after the last crop and copy, which write to these records and could undo the fill. One
    // record of each camera array is enough to cover that array's path into the stream.
    if (afterwards) {
        // The byte right after scanMeshing, which belongs to no field of the selection.
        constexpr std::size_t gap = offsetof(ImageSelectionRecord, scanMeshing) + 1;
        for (MvsCamera* record : {&images[0], &neighbours[1], &items[0].camera}) {
            reinterpret_cast<std::uint8_t*>(&record->selection)[gap] = pattern;
            std::memset(record->padding0, pattern, sizeof record->padding0);
            std::memset(record->padding1, pattern, sizeof record->padding1);
        }
        std::memset(items[1].padding, pattern, sizeof items[1].padding);
    }
    const ItemNeighbourRange ranges[2] = {{0, 1, 1}, {1, 1, 1}};
    DepthMapWorkListParts parts;
    parts.params = makeDepthMapParams(DepthMapParamsInput{});
    parts.imageCameras = images;
    parts.imageCount = 2;
    parts.items = items;
    parts.itemCount = 2;
    parts.neighbourCameras = neighbours;
    parts.neighbourCount = 2;
    parts.itemNeighbours = ranges;
    Holder<IDepthMapWorkList> list = makeList(parts);
    // Empty bytes stand for a list that could not be made. Two such results would compare equal,
    // so the test checks the size of its reference before comparing.
    return list ? saved(list.get()) : Bytes{};
}

// The stored list holds no byte that depends on what the records' memory
// held before: padding goes out as zero, and the fields read back as given.
TEST(DepthMapWorkListTest, StoredBytesDoNotDependOnWhatTheMemoryHeldBefore)
{
    for (const bool afterwards : {false, true}) {
        const Bytes zeros = savedFromMemoryFilledWith(0x00, false);
        // The sections of the two-image list in stream order, header and settings first: 5408
        // bytes.
        ASSERT_EQ(8 + 88 + 8 + 2 * 864 + 8 + 2 * 880 + 8 + 2 * 864 + 8 + 2 * 12 + 8 + 2 * 4 + 8 + 2 * 8, zeros.size());
        for (const std::uint8_t pattern : {0xFF, 0xA5, 0x3C})
            EXPECT_TRUE(zeros == savedFromMemoryFilledWith(pattern, afterwards))
                << "pattern " << int(pattern) << (afterwards ? ", padding filled afterwards" : "");
    }
    Holder<IDepthMapWorkList> loaded;
    ASSERT_EQ(S_OK, load(savedFromMemoryFilledWith(0xA5, true), loaded));
    const ImageSelectionRecord* selection = loaded->getImageSelection(1);
    ASSERT_NE(nullptr, selection);
    EXPECT_EQ(1, selection->imageMeshing);
    EXPECT_EQ(1, selection->texturing);
    EXPECT_EQ(0, selection->scanMeshing);
    EXPECT_EQ(2.0f, selection->colorsWeight);
    EXPECT_EQ(0.5f, selection->depthsWeight);
    EXPECT_EQ(2u, selection->depthMapDownscale);
    EXPECT_EQ(1u, loaded->getItem(1)->index);
    // The window asked for ends at column 299 and the crop was given a border of 16, so the stored
    // window ends at 299 + 16 = 315.
    EXPECT_EQ(315, loaded->getItem(1)->camera.window.x1);
}

// A damaged cache entry is refused whole: nothing a later query or stage
// reads can lie outside its array.
TEST(DepthMapWorkListTest, DamagedStreamsAreRefusedBeforeAnyQuery)
{
    ListFixture f;
    const Bytes good = saved(makeList(f.parts).get());
    struct Case {
        const char* name;
        // Lambdas without captures convert to this pointer. Their offsets add up the layout:
        // kItems + 8 + 880 + 824 passes the count and the first item and lands 824 bytes into the
        // second.
        void (*damage)(Bytes&);
        HRESULT expected;
    } cases[] = {
        {"version 5", [](Bytes& b) { put<std::uint32_t>(b, 4, 5); }, E_INVALIDARG},
        {"magic", [](Bytes& b) { b[0] = 'X'; }, E_INVALIDARG},
        {"count raised by 2^32", [](Bytes& b) { put<std::uint64_t>(b, kNeighbours, 7 + (1ull << 32)); }, E_INVALIDARG},
        {"count that overflows", [](Bytes& b) { put<std::uint64_t>(b, kItems, UINT64_MAX / 100); }, E_INVALIDARG},
        {"neighbour range past the end", [](Bytes& b) { put<std::uint32_t>(b, kRanges + 8 + 36, 7); }, E_INVALIDARG},
        {"neighbour range wrapping 32 bits",
         [](Bytes& b) {
             // Start and count of the fourth range, 3 * 12 = 36 bytes into the records. Their sum
             // is 0x1FFFFFFFE and does not fit in 32 bits.
             put<std::uint32_t>(b, kRanges + 8 + 36, 0xFFFFFFFFu);
             put<std::uint32_t>(b, kRanges + 8 + 40, 0xFFFFFFFFu);
         },
         E_INVALIDARG},
        {"primary above count", [](Bytes& b) { put<std::uint32_t>(b, kRanges + 8 + 8, 3); }, E_INVALIDARG},
        {"item index 99 in the image index", [](Bytes& b) { put<std::uint32_t>(b, kByImage + 8 + 4, 99); },
         E_INVALIDARG},
        {"image group past the end", [](Bytes& b) { put<std::uint32_t>(b, kImageItems + 8 + 8 + 4, 3); }, E_INVALIDARG},
        {"image index 99 in an item", [](Bytes& b) { put<std::uint64_t>(b, kItems + 8 + 880 + 824, 99); },
         E_INVALIDARG},
        {"image index 99 in a neighbour", [](Bytes& b) { put<std::uint64_t>(b, kNeighbours + 8 + 824, 99); },
         E_INVALIDARG},
        {"window past its image", [](Bytes& b) { put<std::int32_t>(b, kItems + 8 + 816, 640); }, E_INVALIDARG},
        {"window width not the window's", [](Bytes& b) { put<std::int32_t>(b, kNeighbours + 8 + 864 + 832, 5); },
         E_INVALIDARG},
        {"negative window start", [](Bytes& b) { put<std::int32_t>(b, kImages + 8 + 808, -1); }, E_INVALIDARG},
        {"inner window outside", [](Bytes& b) { put<std::int32_t>(b, kItems + 8 + 852, 5000); }, E_INVALIDARG},
        {"too few item neighbour ranges",
         [](Bytes& b) {
             // The count drops to 3 and the fourth 12-byte range is cut out with it, so the later
             // sections still line up. What remains wrong is three ranges for four items.
             put<std::uint64_t>(b, kRanges, 3);
             b.erase(b.begin() + kRanges + 8 + 36, b.begin() + kRanges + 8 + 48);
         },
         E_INVALIDARG},
        {"filter neighbours 0", [](Bytes& b) { put<std::int32_t>(b, kParams + 36, 0); }, E_INVALIDARG},
        {"filter neighbours 1001", [](Bytes& b) { put<std::int32_t>(b, kParams + 36, 1001); }, E_INVALIDARG},
        {"iterations 101", [](Bytes& b) { put<std::int32_t>(b, kParams + 76, 101); }, E_INVALIDARG},
        {"random steps -1", [](Bytes& b) { put<std::int32_t>(b, kParams + 80, -1); }, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Damage is applied to a fresh copy, so each case differs from a valid stream by its own
        // change alone.
        Bytes bytes = good;
        c.damage(bytes);
        Holder<IDepthMapWorkList> list;
        EXPECT_EQ(c.expected, load(bytes, list));
        // A refused stream must also leave the caller's holder empty, not with a half-filled list.
        EXPECT_FALSE(list);
    }

    // The bounds themselves are accepted.
    for (const std::int32_t value : {1, 1000}) {
        Bytes bytes = good;
        put<std::int32_t>(bytes, kParams + 36, value);
        // Pairs the lower bounds, 1 filter neighbour and 0 iterations, and then the upper ones,
        // 1000 and 100, so two loads cover the four limits.
        put<std::int32_t>(bytes, kParams + 76, value == 1 ? 0 : 100);
        Holder<IDepthMapWorkList> list;
        EXPECT_EQ(S_OK, load(bytes, list));
    }

    // Every cut is refused as short (E_FAIL) or as larger than the stream.
    for (std::size_t cut = 0; cut < good.size(); cut += 1 + cut / 7) {
        // The step grows with the cut: 0 to 7 one by one, then 9, 11, 13, 15, 18. The header is
        // cut densely while the 12392 bytes need few loads.
        SCOPED_TRACE(cut);
        const Bytes bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        Holder<IDepthMapWorkList> list;
        const HRESULT hr = load(bytes, list);
        EXPECT_TRUE(hr == E_FAIL || hr == E_INVALIDARG) << std::hex << hr;
    }
}

TEST(DepthMapWorkListTest, PartsThatDoNotAgreeAreRefused)
{
    ListFixture f;
    // 6 + 2 = 8 reaches one past the seven neighbours.
    f.ranges[3] = {6, 2, 2};
    Holder<IDepthMapWorkList> list;
    EXPECT_EQ(E_INVALIDARG, createDepthMapWorkListFromParts(f.parts, nullptr, nullptr, list.put()));
    ListFixture g;
    // Three images make 3 the first image index that is out of range.
    g.items[1].camera.imageIndex = 3;
    EXPECT_EQ(E_INVALIDARG, createDepthMapWorkListFromParts(g.parts, nullptr, nullptr, list.put()));
}

// Owns one folder for the length of a test and deletes it with its contents at the end. Objects
// that keep files open in it should be declared after it, so that they are destroyed first.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // The process id separates test programs running at the same time, the counter separates
        // folders within one process.
        path_ = std::filesystem::temp_directory_path() /
                ("veldmark-depthlist-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }
    // The trailing slash is part of the result, so callers pass it on as a folder path without
    // adding one.
    std::u16string wide() const { return utf8ToUtf16(path_.string() + "/"); }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

// Accepts items 0 and 2 and rejects 1 and 3, so it can part the two candidates 0 and 3 of item 1.
class AcceptEven final : public DepthItemFilter {
public:
    bool acceptsItem(std::uint32_t item) override { return item % 2 == 0; }
};

TEST(DepthMapWorkListTest, NeighbourViewsComeFromCachedOverlappingItems)
{
    TemporaryFolder folder;
    Holder<IFileDiskCache> cache;
    ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, folder.wide().c_str(), cache.put()));
    ListFixture f;
    Holder<IDepthMapWorkList> list = makeList(f.parts, cache.get());
    std::uint32_t result[8];
    std::uint32_t count = 0;

    // Nothing cached: only the item itself.
    ASSERT_EQ(S_OK, list->selectNeighbourImages(0, 8, nullptr, nullptr, result, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(0u, result[0]);

    for (std::uint32_t j = 0; j < 4; ++j) {
        Holder<IStream> entry;
        // Nothing is written to the entry; that it exists is enough for the item to count as
        // cached below.
        ASSERT_EQ(S_OK, cache->createEntryStream(kDepthResultCacheKind, nullptr, j, entry.put()));
    }
    // Item 1's neighbours show images 0 and 2: items 0 and 3 (image 0).
    ASSERT_EQ(S_OK, list->selectNeighbourImages(1, 8, nullptr, nullptr, result, &count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(0u, result[0]);
    EXPECT_EQ(3u, result[1]);
    EXPECT_EQ(1u, result[2]);
    // maxCount keeps maxCount - 2 views, then the item.
    ASSERT_EQ(S_OK, list->selectNeighbourImages(1, 3, nullptr, nullptr, result, &count));
    // With maxCount 3 there is room for 3 - 2 = 1 view, so item 3 is dropped and item 1 itself
    // closes the list. With 2 the item stands alone.
    ASSERT_EQ(2u, count);
    EXPECT_EQ(0u, result[0]);
    EXPECT_EQ(1u, result[1]);
    ASSERT_EQ(S_OK, list->selectNeighbourImages(1, 2, nullptr, nullptr, result, &count));
    ASSERT_EQ(1u, count);
    // The filter decides.
    AcceptEven even;
    ASSERT_EQ(S_OK, list->selectNeighbourImages(1, 8, nullptr, &even, result, &count));
    // Item 1 is odd, yet the count is 2: item 3 is filtered out, and the item's own entry is added
    // without asking the filter.
    ASSERT_EQ(2u, count);
    EXPECT_EQ(0u, result[0]);

    // Below two there is no room: refused, the result array untouched.
    for (const std::uint32_t maxCount : {0u, 1u}) {
        // The marker values show that a refusal writes neither results nor count. In unsigned
        // arithmetic maxCount - 2 would wrap for 0 and 1, so these values cannot go through the
        // normal path.
        std::uint32_t one[2] = {0xDEAD, 0xDEAD};
        count = 77;
        EXPECT_EQ(E_INVALIDARG, list->selectNeighbourImages(1, maxCount, nullptr, nullptr, one, &count));
        EXPECT_EQ(0xDEADu, one[0]);
        EXPECT_EQ(0xDEADu, one[1]);
        EXPECT_EQ(77u, count);
    }
    EXPECT_EQ(E_INVALIDARG, list->selectNeighbourImages(4, 8, nullptr, nullptr, result, &count));
    ASSERT_EQ(S_OK, cache->close());
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a text
// mismatch.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DepthMapWorkListTest, MvsLogAppendsInItsFolderAndNeverThroughALink)
{
    TemporaryFolder folder;
    ASSERT_EQ(S_OK, appendMvsLogIn(folder.wide().c_str(), u"first"));
    ASSERT_EQ(S_OK, appendMvsLogIn(folder.wide().c_str(), u"zweite \u00fcber"));
    // The log is UTF-8 with a newline after each entry. The literal is split after \xbc because
    // the letters b and e are hex digits and would otherwise be read as part of the escape.
    EXPECT_EQ("first\nzweite \xc3\xbc"
              "ber\n",
              fileText(folder.path() / "mvs.log"));

    // A link planted under the name is not followed: the target keeps its
    // content and the line is dropped.
    TemporaryFolder other;
    const std::filesystem::path target = other.path() / "victim";
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the link is made and the log call runs.
        std::ofstream(target) << "keep";
    }
    std::filesystem::create_symlink(target, other.path() / "mvs.log");
    EXPECT_TRUE(FAILED(appendMvsLogIn(other.wide().c_str(), u"line")));
    EXPECT_EQ("keep", fileText(target));
}

} // namespace
} // namespace vm
