/*
 * Opens real image files in a temporary folder and checks what createImageInput gathers from the
 * image, its side files and the metadata cache. The fixture writes small PNG files and sidecars,
 * and its open helper runs the call and checks its result. Later tests work on the opened input
 * itself: they read sets of feature arrays into it, build its cache key and change its flags.
 */
#include "applications/imaging/input/image_input.h"

#include "applications/core/base/object_model.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/image_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vm::Holder;
using vm::IImageInput;

// Widens char by char, which is right for ASCII names only.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Only a dot after the last separator starts an extension, and both kinds of slash count as
// separators. For ".hidden" the dot is the first character, so the stem is empty.
TEST(ImageInput, SideFileStemIgnoresDotsInFolders)
{
    struct Case {
        const char16_t* path;
        const char16_t* stem;
    };
    const Case cases[] = {
        {u"/p/a.b.jpg", u"/p/a.b"},     {u"/p/noext", u"/p/noext"},   {u"/my.dir/img", u"/my.dir/img"},
        {u"C:\\my.dir\\img", u"C:\\my.dir\\img"}, {u"/my.dir/img.tif", u"/my.dir/img"}, {u".hidden", u""},
    };
    for (const Case& c : cases) {
        vm::StringHolder stem;
        ASSERT_EQ(vm::sideFileStem(c.path, stem), S_OK);
        // An empty stem may come back as an empty holder, which is accepted as equal to "".
        EXPECT_TRUE(vm::stringEquals(stem, c.stem) || (!stem && c.stem[0] == 0));
    }
}

class ImageInputFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-imageinput-XXXXXX").string();
        // mkdtemp fills in the six X characters in place, hence the writable string. dir_ is set
        // only once the folder exists, because TearDown deletes whatever it names.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern + "/";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A 40 x 30 grey PNG (no metadata) at `name`.
    std::u16string writeImage(const std::string& name)
    {
        // One byte per pixel, so a row is 40 bytes, the stride passed below.
        std::vector<std::uint8_t> pixels(40 * 30, 128);
        const std::u16string path = wide(dir_ + name);
        vm::ImagingHelper helper;
        EXPECT_EQ(helper.writeImageFile(path.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat8bppGray, 40, 30, 40,
                                        pixels.data()),
                  S_OK);
        return path;
    }
    void writeText(const std::string& name, const std::string& text)
    {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the next open reads it.
        std::ofstream(dir_ + name, std::ios::binary) << text;
    }
    static Holder<IImageInput> open(const std::u16string& path, std::uint32_t flags = 0,
                                    ICoordinateSystemTable* systems = nullptr, vm::IMetadataCache* cache = nullptr,
                                    HRESULT expected = S_OK)
    {
        // Index 7 is what getInputIndex is later expected to return. Calls that expect a failure
        // ignore the returned holder.
        Holder<IImageInput> input;
        EXPECT_EQ(vm::createImageInput(path.c_str(), 7, nullptr, nullptr, flags, systems, cache, IImageInput::IID_,
                                       reinterpret_cast<void**>(input.put())),
                  expected);
        return input;
    }
    static std::string sidecar(const std::string& attributes)
    {
        return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
               "xmlns:xov=\"http://www.veldmark.example/xov/1.0/\" " +
               attributes + "/></rdf:RDF></x:xmpmeta>";
    }

    // Ends in a slash, so file names are appended directly.
    std::string dir_;
};

TEST_F(ImageInputFiles, SideFilesOfTheImageStemOnly)
{
    // The image has no extension and its folder has a dot. Cutting at the last dot of the whole
    // path would give the stem "my" and pick up the two side files written next to the folder.
    std::filesystem::create_directory(dir_ + "my.dir");
    const std::u16string inFolder = writeImage("my.dir/img");
    // A sidecar beside the dotted folder must not be taken for the image's.
    writeText("my.xmp", sidecar("xov:Version=\"2\" xov:CalibrationPrior=\"exact\" xov:FocalLength35mm=\"50\""));
    // Were this file taken for the image's, its text could not be read as a projection and the
    // open would fail.
    writeText("my_P.txt", "not numbers");
    Holder<IImageInput> input = open(inFolder);
    ASSERT_TRUE(input);
    double values[11];
    std::uint32_t flags = 0;
    std::int32_t model = 0;
    ASSERT_EQ(input->getCalibrationPrior(values, &flags, &model), S_OK);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_EQ(flags, vm::kCalibrationDefault);

    // a.b.png reads a.b.xmp; a focal prior outside any lens drops its bits.
    const std::u16string dotted = writeImage("a.b.png");
    struct Case {
        const char* focal;
        std::uint32_t focalBits;
    };
    // 0.0005 and 6000 lie outside the accepted range, so both focal bits are cleared but the open
    // still succeeds. 0.8 is kept, and "exact" sets bit 0x1.
    for (const Case& c : {Case{"0.0005", 0u}, Case{"6000", 0u}, Case{"0.8", 0x1u}}) {
        // The same sidecar is rewritten in each round. No cache is passed to the open, so nothing
        // from the previous round can come back.
        writeText("a.b.xmp", sidecar(std::string("xov:CalibrationPrior=\"exact\" xov:FocalLength35mm=\"") + c.focal +
                                     "\" xov:InMeshing=\"false\""));
        Holder<IImageInput> other = open(dotted);
        ASSERT_TRUE(other);
        ASSERT_EQ(other->getCalibrationPrior(values, &flags, &model), S_OK);
        EXPECT_EQ(flags & 0x3, c.focalBits) << c.focal;
        EXPECT_EQ(other->getInputFlags(), vm::kInputNotInMeshing);
        EXPECT_EQ(other->getInputIndex(), 7);
    }
    // Damaged side files fail the open; no file at all is no error.
    writeText("a.b.xmp", sidecar("xov:DistortionModel=\"fisheye\""));
    // An unknown model name fails the whole open, unlike the focal lengths above. The next call
    // opens the same image with the sidecar switched off by flag and succeeds.
    open(dotted, 0, nullptr, nullptr, E_UNEXPECTED);
    open(dotted, vm::kOpenNoSidecar);
    // The broken sidecar has to go first; otherwise it could be the cause of the failure expected
    // from the projection file.
    std::filesystem::remove(dir_ + "a.b.xmp");
    writeText("a.b_P.txt", "CONTOUX 1 2 3");
    open(dotted, 0, nullptr, nullptr, E_UNEXPECTED);
    open(dotted, vm::kOpenNoProjectionFile);
    Holder<IImageInput> missing;
    EXPECT_TRUE(FAILED(vm::createImageInput(wide(dir_ + "missing.png").c_str(), 0, nullptr, nullptr, 0, nullptr,
                                            nullptr, IImageInput::IID_, reinterpret_cast<void**>(missing.put()))));
}

TEST_F(ImageInputFiles, DamagedCacheEntryIsStaleAndLeavesNothingBehind)
{
    const std::u16string path = writeImage("c.png");
    Holder<ICoordinateSystemTable> table;
    ASSERT_EQ(CreateCoordinateSystemTable(table.put()), S_OK);
    Holder<vm::IMetadataCache> cache;
    ASSERT_EQ(vm::createMetadataCache(cache.put()), S_OK);
    // An entry whose record is whole but whose strings are cut short.
    vm::ImageMetadata fake;
    // Neither this width nor the focal length could come from the 40 x 30 PNG, so either one in a
    // result shows that the cache entry was used.
    fake.width = 999;
    fake.intrinsics.focal = 3.0;
    ASSERT_EQ(vm::setString(fake.cameraName, u"Cached Camera"), S_OK);
    Holder<vm::IMetadataBlob> blob;
    ASSERT_EQ(vm::writeImageEntry(fake, 0, table.get(), nullptr, blob.put()), S_OK);
    std::uint64_t size = 0;
    const std::uint8_t* data = nullptr;
    ASSERT_EQ(blob->getData(&size, &data), S_OK);
    Holder<vm::IMetadataBlob> cut;
    // Keeps the 8 bytes before the record, the whole record and 6 bytes more. The camera name
    // alone needs 13 * 2 = 26 bytes, so the cut falls inside the strings.
    ASSERT_EQ(vm::createBlobFromBytes(cut.put(), data, 8 + vm::kImageEntryRecordBytes + 6), S_OK);
    ASSERT_EQ(cache->storeEntry(path.c_str(), cut.get()), S_OK);

    Holder<IImageInput> input = open(path, 0, table.get(), cache.get());
    ASSERT_TRUE(input);
    std::uint32_t width = 0, height = 0;
    ASSERT_EQ(input->getSize(&width, &height), S_OK);
    EXPECT_EQ(width, 40u);
    EXPECT_EQ(height, 30u);
    double values[11];
    std::uint32_t flags = 0;
    std::int32_t model = 0;
    ASSERT_EQ(input->getCalibrationPrior(values, &flags, &model), S_OK);
    // The record was intact and held focal 3.0. A 0 here shows that its values were not kept after
    // the strings turned out to be damaged.
    EXPECT_EQ(values[0], 0.0);

    // The whole entry is used as it stands; size-only opens skip the cache.
    ASSERT_EQ(cache->storeEntry(path.c_str(), blob.get()), S_OK);
    Holder<IImageInput> cached = open(path, 0, table.get(), cache.get());
    ASSERT_EQ(cached->getSize(&width, &height), S_OK);
    // A usable entry wins over the image file: the width is 999 although the PNG is 40 wide.
    EXPECT_EQ(width, 999u);
    Holder<IImageInput> sizeOnly = open(path, vm::kOpenSizeOnly, table.get(), cache.get());
    ASSERT_EQ(sizeOnly->getSize(&width, &height), S_OK);
    EXPECT_EQ(width, 40u);
}

// Header and blocks of a feature-array set for a 40 x 30 image.
std::vector<std::uint8_t> featureSet(std::uint32_t mask, std::uint32_t count,
                                     const std::vector<std::uint32_t>& blockCounts, std::uint32_t width = 40)
{
    // A set is 24 bytes of header followed by one block per entry of blockCounts, each with 20
    // bytes of header and 4 bytes per element. Mask, count and block counts are independent
    // arguments so that a case can make them contradict each other.
    std::vector<std::uint8_t> out;
    // Writes the low byte first, whatever the byte order of the host.
    auto put = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(v >> (8 * i)));
    };
    out.insert(out.end(), {'M', 'I', 'B', 'T'});
    put(1);
    put(width);
    put(30);
    put(mask);
    put(count);
    for (std::uint32_t n : blockCounts) {
        out.insert(out.end(), {'S', 'F', 'B', 'T'});
        put(1);
        put(0); // files written by the system hold kind 0
        put(4);
        put(n);
        // Each element holds its own index, so element 2 of a block read back must be 2.
        for (std::uint32_t i = 0; i < n; ++i)
            put(i);
    }
    return out;
}

TEST_F(ImageInputFiles, FeatureArraysAreCheckedAgainstTheSetHeader)
{
    // One input serves all cases in turn. A failed read must therefore also drop the arrays of the
    // case before it, or the mask and count checks would see the old values.
    Holder<IImageInput> input = open(writeImage("f.png"));
    ASSERT_TRUE(input);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        HRESULT result;
        std::uint32_t mask;
        std::uint32_t count;
    };
    // Mask 0x5 has bits 0 and 2 set and so asks for two blocks. In the missing-block case 0x3 also
    // asks for two, but only one follows; the last case declares a width of 30 for the 40-pixel
    // image.
    const Case cases[] = {
        {"two arrays", featureSet(0x5, 3, {3, 3}), S_OK, 0x5, 3},
        {"no arrays", featureSet(0, 0, {}), S_OK, 0, 0},
        {"block count differs", featureSet(0x5, 3, {3, 4}), E_INVALIDARG, 0, 0},
        {"block larger than the rest", featureSet(0x1, 3, {3000}), E_FAIL, 0, 0},
        {"mask bit above 7", featureSet(0x101, 3, {3, 3}), E_INVALIDARG, 0, 0},
        {"count without arrays", featureSet(0, 3, {}), E_INVALIDARG, 0, 0},
        {"missing block", featureSet(0x3, 3, {3}), E_FAIL, 0, 0},
        {"other image size", featureSet(0x1, 3, {3}, 30), E_INVALIDARG, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = c.bytes;
        // The block announces 3000 * 4 = 12000 bytes. The cut leaves the set header, the block
        // header and 12 bytes of data.
        if (std::string(c.what) == "block larger than the rest")
            bytes.resize(24 + 20 + 12);
        IStream* stream = nullptr;
        ASSERT_EQ(vm::createMemoryStream(&stream, std::uint32_t(bytes.size())), S_OK);
        // Takes over the reference handed out by createMemoryStream, so that the stream is
        // released when the case ends, also after a failed ASSERT.
        Holder<IStream> held = Holder<IStream>::adopt(stream);
        std::uint32_t written = 0;
        if (!bytes.empty()) {
            ASSERT_EQ(stream->Write(bytes.data(), std::uint32_t(bytes.size()), &written), S_OK);
        }
        stream->Seek(0, STREAM_SEEK_SET, nullptr);
        EXPECT_EQ(input->readFeatureArrays(stream), c.result);
        EXPECT_EQ(input->getFeatureMask(), c.mask);
        EXPECT_EQ(input->getFeatureCount(), c.count);
        Holder<vm::IFeatureArray> array;
        EXPECT_EQ(input->getFeatureArray(2, array.put()) == S_OK, c.mask == 0x5);
        if (c.mask == 0x5) {
            // The block itself says kind 0. The array gets its kind from the mask bit it was read
            // for, here bit 2.
            EXPECT_EQ(array->getKind(), 2u);
            EXPECT_EQ(static_cast<const std::uint32_t*>(array->getData())[2], 2u);
        }
    }
    // One count for every held array until all are dropped.
    Holder<vm::IFeatureArray> wider;
    ASSERT_EQ(vm::createFeatureArray(wider.put(), 500, 1, 4), S_OK);
    EXPECT_EQ(input->setFeatureArray(wider.get()), S_OK); // the failed read left none
    Holder<vm::IFeatureArray> narrower;
    ASSERT_EQ(vm::createFeatureArray(narrower.put(), 400, 3, 4), S_OK);
    // Refused for its count, 400 against the 500 already held, and not for its kind, which is
    // still free. Once everything is dropped the same array is accepted and sets the count anew.
    EXPECT_EQ(input->setFeatureArray(narrower.get()), E_UNEXPECTED);
    EXPECT_EQ(input->dropFeatureArrays(0xFFFFFFFF), S_OK);
    EXPECT_EQ(input->setFeatureArray(narrower.get()), S_OK);
    EXPECT_EQ(input->getFeatureCount(), 400u);
}

TEST_F(ImageInputFiles, CacheKeyRigAndFlags)
{
    const std::u16string path = writeImage("k.png");
    Holder<IImageInput> input = open(path);
    ASSERT_TRUE(input);
    char16_t key[260];
    ASSERT_EQ(input->getCacheKey(key, 260), S_OK);
    // The key is the path, a dash and the content tag in hexadecimal. The tag reads ffffffff until
    // it has been set, and a smaller value such as 0x1F is written as "1f", without leading zeros.
    EXPECT_EQ(std::u16string(key), path + u"-ffffffff");
    ASSERT_EQ(input->setContentTagOnly(0x1F), S_OK);
    ASSERT_EQ(input->getCacheKey(key, 260), S_OK);
    EXPECT_EQ(std::u16string(key), path + u"-1f");
    // A buffer too small for the key is an error; the key is not cut to fit.
    EXPECT_EQ(input->getCacheKey(key, 4), E_INVALIDARG);
    GUID rig{}, instance{};
    std::int32_t index = 0;
    EXPECT_EQ(input->getRig(&rig, &instance, &index), E_FAIL);
    ASSERT_EQ(input->setInputFlags(0xFFFFFFFF), S_OK);
    // This open left bit 0x2 clear, so setting all bits gives 0xFFFFFFFF without 0x2.
    EXPECT_EQ(input->getInputFlags(), 0xFFFFFFFDu); // 0x2 stays as the open decided
}

} // namespace
