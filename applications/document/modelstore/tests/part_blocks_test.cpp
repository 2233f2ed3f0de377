/*
 * Checks the blocks for vertex colours, texture maps and texture page tables, together with the
 * objects read from them. Blocks built by the testing helpers are read back, or compared byte for
 * byte with what the writers produce, and altered ones have to be refused with a given code. The
 * page table cases also go through the disk cache: a page written with ITexturePageWriter becomes
 * an entry under the table's key, at a sub-index made from layer and page, and loadPage fetches it
 * from there. A layer has to be added before pages are stored in it.
 */
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vm {
namespace {

using testing::Bytes;
using testing::streamBytes;
using testing::streamOver;

TEST(VertexColoursBlock, BothVersionsReadTheSameColoursAndOrigin)
{
    const std::vector<Float4> colours = {{1, 2, 3, 1}, {250, 0, 7, 1}, {9, 9, 9, 255}};
    const double origin[3] = {5.5, -1, 1e6};
    for (std::uint32_t version : {3u, 4u}) {
        SCOPED_TRACE(version);
        Holder<IPartVertexColours> read;
        Holder<IStream> stream = streamOver(testing::coloursBlock(colours, origin, version));
        ASSERT_EQ(S_OK, readVertexColours(read.put(), stream.get()));
        Float4* data = nullptr;
        std::uint32_t count = 0;
        ASSERT_EQ(S_OK, read->getColours(&data, &count));
        ASSERT_EQ(3u, count);
        // 3 colours of 16 bytes. The byte size checked below is 48 too, so it leaves the origin
        // out.
        EXPECT_EQ(0, std::memcmp(data, colours.data(), 48));
        EXPECT_EQ(1e6, static_cast<PartVertexColours*>(read.get())->origin()[2]);
        EXPECT_EQ(48u, queryByteSize(read.get()));
    }
    // The writer's block is the version-4 one.
    Holder<IPartVertexColours> made;
    ASSERT_EQ(S_OK, createVertexColoursFrom(made.put(), 3, colours.data()));
    // The colours are created without an origin, so it is set on the concrete class before
    // writing; the block compared below contains it.
    static_cast<PartVertexColours*>(made.get())->setOrigin(origin);
    Holder<IStream> out;
    ASSERT_EQ(S_OK, createPagedMemoryStream(out.put()));
    ASSERT_EQ(S_OK, made->writeVertexColours(out.get()));
    EXPECT_EQ(testing::coloursBlock(colours, origin, 4), streamBytes(out.get()));
    Bytes v5 = streamBytes(out.get());
    // Byte 4 is the low byte of the version. An unknown version gives E_INVALIDARG here, while the
    // texture blocks below answer kTextureBlockUnknown.
    v5[4] = 5;
    Holder<IStream> bad = streamOver(v5);
    EXPECT_EQ(E_INVALIDARG, readVertexColours(made.put(), bad.get()));
}

TEST(VertexColours, ShadingAddsSquaredLightTermsAndClamps)
{
    Holder<IPartVertexColours> colours;
    ASSERT_EQ(S_OK, createVertexColours(colours.put(), 2));
    Holder<IVertexColours> shade;
    ASSERT_EQ(S_OK, colours.queryTo(shade));
    const Float4 ambient{10, 10, 10, 0};
    const Float4 dirs[4] = {{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}};
    const Float4 lights[4] = {{100, 50, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    const Float4 normals[2] = {{0, 0, 1, 0}, {0, 0, -1, 0}};
    // Normal 0 meets light 0 with a dot product of 1 and takes its full colour: x is 10 + 100 and
    // y is 10 + 50. Normal 1 has a dot product of -1 with it and gets only the ambient 10, so the
    // sign has to be dealt with before squaring, which would make it +1. Its own facing light, the
    // fourth, is black. The fourth component is 255 whatever the ambient one says.
    ASSERT_EQ(S_OK, shade->shadeFromNormals(ambient, dirs, lights, 2, normals));
    const Float4* c = shade->getColourData();
    EXPECT_EQ(110.0f, c[0].x);
    EXPECT_EQ(60.0f, c[0].y);
    EXPECT_EQ(10.0f, c[0].z);
    EXPECT_EQ(255.0f, c[0].w);
    EXPECT_EQ(10.0f, c[1].x);
    EXPECT_EQ(255.0f, c[1].w);
    Holder<IPartVertexColours> empty;
    ASSERT_EQ(S_OK, createVertexColours(empty.put(), 0));
    EXPECT_EQ(0u, queryByteSize(empty.get()));
}

const std::vector<TextureUv> kUvs = {{0, 0}, {1, 0}, {0, 1}};
const std::vector<TextureTriangle> kRecords = {{0, {0, 1, 2}}};

TEST(TextureMapBlock, RoundTripsItsExactBytesAndReadsHeadersAlone)
{
    Holder<IPartTextureMap> map;
    // The last three arguments are page size 1024, first page 5 and page count 2.
    ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), 3, kUvs.data(), 1, kRecords.data(), 1024, 5, 2));
    Holder<IStream> out;
    ASSERT_EQ(S_OK, createPagedMemoryStream(out.put()));
    ASSERT_EQ(S_OK, map->writeTextureMap(out.get()));
    const Bytes bytes = streamBytes(out.get());
    // 80 bytes: 8 of head, 16 of layout, then 8 bytes ahead of 3 coordinates of 8 each, and 8 more
    // ahead of the single 16-byte record.
    EXPECT_EQ(8u + 16 + 8 + 24 + 8 + 16, bytes.size());
    Holder<IPartTextureMap> read;
    Holder<IStream> in = streamOver(bytes);
    ASSERT_EQ(S_OK, readTextureMap(read.put(), in.get()));
    EXPECT_EQ(5u, read->getFirstPage());
    EXPECT_EQ(2u, read->getTexturePageCount());
    std::uint32_t count = 0;
    TextureTriangle* records = nullptr;
    ASSERT_EQ(S_OK, read->getTriangleRecords(&count, &records));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(2u, records[0].uv[2]);
    in = streamOver(bytes);
    // The header reader fills in the layout but leaves the arrays out, so the coordinate count
    // that getUvs gives is 0 although the block holds 3.
    ASSERT_EQ(S_OK, readTextureMapHeader(read.put(), in.get()));
    EXPECT_EQ(1024u, read->getTexturePageSize());
    TextureUv* uvs = nullptr;
    ASSERT_EQ(S_OK, read->getUvs(&count, &uvs));
    EXPECT_EQ(0u, count);
    Bytes v5 = bytes;
    v5[4] = 5;
    in = streamOver(v5);
    EXPECT_EQ(kTextureBlockUnknown, readTextureMap(read.put(), in.get()));
}

TEST(TextureMapBlock, VersionSixCarriesItsPagesInline)
{
    Holder<IRasterImage> a = testing::patternImage(8, 1);
    Holder<IRasterImage> b = testing::patternImage(8, 2);
    // This version has no first page of its own, so it reads as 0, and the page count is the
    // number of images in the block.
    const Bytes block = testing::textureMapBlockV6(8, kUvs, kRecords, {testing::pngOf(a.get()), testing::pngOf(b.get())});
    Holder<IPartTextureMap> map;
    Holder<IStream> in = streamOver(block);
    ASSERT_EQ(S_OK, readTextureMap(map.put(), in.get()));
    EXPECT_EQ(2u, map->getTexturePageCount());
    EXPECT_EQ(0u, map->getFirstPage());
    EXPECT_EQ(3u, map->getLayout().uvCount);
    Holder<ITextureMapAccess> access;
    ASSERT_EQ(S_OK, map.queryTo(access));
    ASSERT_EQ(2u, access->pageImages()->size());
    EXPECT_TRUE(testing::samePixels(a.get(), access->pageImages()->get(0)));
    EXPECT_TRUE(testing::samePixels(b.get(), access->pageImages()->get(1)));
    // 24 bytes of coordinates, 16 of records and two decoded pages of 8 x 8 pixels at 4 bytes, 552
    // in all. The pages count at their decoded size, not at that of the PNG data.
    EXPECT_EQ(3u * 8 + 16 + 2 * 8 * 8 * 4, queryByteSize(map.get()));
}

TEST(TextureMapBlock, RefusesCountsSizesAndIndicesTheDataCannotHold)
{
    Holder<IRasterImage> a = testing::patternImage(4, 1);
    const Bytes png = testing::pngOf(a.get());
    // An image count far past the bytes left (each needs 12 bytes of
    // sizes before any image).
    Bytes manyImages = testing::textureMapBlockV6(4, kUvs, kRecords, {png});
    // Three bytes of 0xFF make the count 16,777,215. At 12 bytes each that is about 200 MB of
    // sizes alone, so the reader has to compare the count with the bytes left before it allocates
    // anything.
    manyImages[16] = 0xFF;
    manyImages[17] = 0xFF;
    manyImages[18] = 0xFF;
    // A size past the bytes left.
    Bytes bigSize = testing::textureMapBlockV6(4, kUvs, kRecords, {png});
    // The offset of the first image size: 20 bytes of head, 8 + 24 for the coordinates, 8 + 16 for
    // the record, and 8 more. Setting the fourth byte from there makes the size about 2.1 billion.
    const std::size_t sizeAt = 20 + 8 + 24 + 8 + 16 + 8;
    bigSize[sizeAt + 3] = 0x7F;
    // A coordinate index at the coordinate count, in both versions.
    const std::vector<TextureTriangle> past = {{0, {0, 1, 3}}};
    const Bytes badUv6 = testing::textureMapBlockV6(4, kUvs, past, {});
    const Bytes badUv7 = testing::textureMapBlockV7(TextureMapLayout{3, 4, 1, 0}, kUvs, past);
    for (const Bytes* block : std::initializer_list<const Bytes*>{&manyImages, &bigSize, &badUv6, &badUv7}) {
        Holder<IPartTextureMap> map;
        Holder<IStream> in = streamOver(*block);
        EXPECT_EQ(E_INVALIDARG, readTextureMap(map.put(), in.get()));
    }
}

class PageTableTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        // The base set-up creates cache_, which the table needs. No layer is added here, so a test
        // that stores pages adds its own first.
        ModelStoreTest::SetUp();
        ASSERT_EQ(S_OK, createGuidObject(key_.put(), GUID{0x1234, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}));
        ASSERT_EQ(S_OK, createTexturePageTable(table_.put(), cache_.get(), key_.get()));
        ASSERT_EQ(S_OK, table_.queryTo(writer_));
    }
    Holder<IGuidValue> key_;
    Holder<ITexturePageTable> table_;
    Holder<ITexturePageWriter> writer_;
};

TEST_F(PageTableTest, TheBorrowedWriterIsTheSetsOwnAndTakesNoReference)
{
    EXPECT_EQ(nullptr, borrowTexturePageWriter(nullptr));
    EXPECT_EQ(nullptr, borrowTexturePageWriter(key_.get()));
    // AddRef followed by Release leaves the count as it was, and Release returns it. Equal values
    // before and after show that borrowing added nothing, so a caller must not release the
    // borrowed pointer.
    const std::uint32_t before = (table_->AddRef(), table_->Release());
    EXPECT_EQ(writer_.get(), borrowTexturePageWriter(table_.get()));
    EXPECT_EQ(before, (table_->AddRef(), table_->Release()));
}

TEST_F(PageTableTest, StoresLoadsAndCopiesPages)
{
    ASSERT_EQ(S_OK, writer_->addLayer(0));
    Holder<IRasterImage> page = testing::patternImage(16, 9);
    // The first page stored sets the page size to 16, which is why the 8-pixel image below is
    // refused. The page count is the highest index plus one, 4 here, though pages 0 to 2 are
    // absent.
    ASSERT_EQ(S_OK, writer_->storePage(0, 3, page.get()));
    EXPECT_EQ(16u, table_->getPageSize());
    EXPECT_EQ(4u, table_->getPageCount());
    Holder<IRasterImage> loaded;
    ASSERT_EQ(S_OK, table_->loadPage(0, 3, loaded.put()));
    EXPECT_TRUE(testing::samePixels(page.get(), loaded.get()));
    EXPECT_TRUE(FAILED(table_->loadPage(0, 1, loaded.put())));
    Holder<IRasterImage> other = testing::patternImage(8, 1);
    EXPECT_EQ(E_INVALIDARG, writer_->storePage(0, 1, other.get()));

    Holder<IGuidValue> key2;
    ASSERT_EQ(S_OK, createGuidObject(key2.put(), GUID{0x99, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}));
    Holder<ITexturePageTable> copy;
    ASSERT_EQ(S_OK, createTexturePageTable(copy.put(), cache_.get(), key2.get()));
    Holder<ITexturePageWriter> copyWriter;
    ASSERT_EQ(S_OK, copy.queryTo(copyWriter));
    ASSERT_EQ(S_OK, writer_->addLayer(0x100000000ull));
    ASSERT_EQ(S_OK, writer_->storePage(1, 0, page.get()));
    // Page 3 of layer 1 and pages 0..2 of layer 0 were never stored.
    EXPECT_TRUE(FAILED(copyWriter->copyAllFrom(table_.get())));
    // Brings over the layers without needing their pages. The next call relies on it, since it
    // writes into layer 1 of the copy.
    ASSERT_EQ(S_OK, copyWriter->copyLayersFrom(table_.get()));
    // The destination comes first: layer 0, page 3 of the source becomes layer 1, page 5 of the
    // copy. That makes the copy's page count 6.
    ASSERT_EQ(S_OK, copyWriter->copyPageFrom(1, 5, 0, 3, table_.get()));
    ASSERT_EQ(S_OK, copy->loadPage(1, 5, loaded.put()));
    EXPECT_TRUE(testing::samePixels(page.get(), loaded.get()));
    EXPECT_EQ(6u, copy->getPageCount());

    // The block round-trips.
    Holder<IStream> out;
    ASSERT_EQ(S_OK, createPagedMemoryStream(out.put()));
    ASSERT_EQ(S_OK, table_->writeTexturePageTable(out.get()));
    EXPECT_EQ(testing::pageTableBlock(16, 4, {0, 0x100000000ull}), streamBytes(out.get()));
}

TEST_F(PageTableTest, RefusesPagesAndLayersThatWouldShareAnEntry)
{
    for (std::uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(S_OK, writer_->addLayer(0));
    EXPECT_EQ(E_INVALIDARG, writer_->addLayer(0));
    Holder<IRasterImage> page = testing::patternImage(4, 1);
    // Page indices stay below 2^24 and layers below 256. Together that is 2^32 pairs, as many as
    // 32 bits can number, so one layer or page more would fall on another pair's entry.
    const std::uint32_t pageTooFar = 1u << 24;
    EXPECT_EQ(E_INVALIDARG, writer_->storePage(0, pageTooFar, page.get()));
    // The null output shows that the range is checked first: the answer is E_INVALIDARG although
    // there is nowhere to put an image.
    EXPECT_EQ(E_INVALIDARG, table_->loadPage(0, pageTooFar, nullptr));
    EXPECT_EQ(E_INVALIDARG, table_->loadPage(256, 0, nullptr));
    EXPECT_EQ(E_INVALIDARG, writer_->deletePage(256, 0));
    EXPECT_EQ(E_INVALIDARG, writer_->deletePage(0, pageTooFar));
    EXPECT_EQ(E_INVALIDARG, writer_->copyPageFrom(0, pageTooFar, 0, 0, table_.get()));
    EXPECT_EQ(E_INVALIDARG, writer_->copyPageFrom(0, 0, 0, pageTooFar, table_.get()));
    EXPECT_EQ(S_OK, writer_->storePage(0, pageTooFar - 1, page.get()));
    // A layer past the count is refused before the entry is touched.
    Holder<ITexturePageTable> fresh;
    ASSERT_EQ(S_OK, createTexturePageTable(fresh.put(), cache_.get(), key_.get()));
    // The entry does exist, stored just above under the same key, but this table has no layers.
    // The refusal has to come from the table's own count and not from a failed lookup.
    EXPECT_EQ(E_INVALIDARG, fresh->loadPage(0, pageTooFar - 1, nullptr));

    // A count of 2^24 would still be valid, with 2^24 - 1 as its last page. The values tried are
    // the first one past it and the largest that 32 bits hold.
    for (const std::uint32_t count : {(1u << 24) + 1, 0xFFFFFFFFu}) {
        Holder<IStream> in = streamOver(testing::pageTableBlock(4, count, {0}));
        EXPECT_EQ(E_INVALIDARG, readTexturePageTable(fresh.put(), cache_.get(), key_.get(), in.get()));
    }
    Bytes v2 = testing::pageTableBlock(4, 1, {0});
    v2[4] = 2;
    Holder<IStream> in = streamOver(v2);
    EXPECT_EQ(kTextureBlockUnknown, readTexturePageTable(fresh.put(), cache_.get(), key_.get(), in.get()));
}

TEST_F(PageTableTest, StoringOverALinkedPageLeavesTheLinkedFile)
{
    ASSERT_EQ(S_OK, writer_->addLayer(0));
    Holder<IRasterImage> old = testing::patternImage(8, 3);
    const Bytes oldPng = testing::pngOf(old.get());
    const std::filesystem::path outside = dir_ / "project-page.png";
    {
        std::ofstream f(outside, std::ios::binary);
        f.write(reinterpret_cast<const char*>(oldPng.data()), std::streamsize(oldPng.size()));
    }
    // The entry of layer 0, page 0 now leads to the PNG written above. The store that follows has
    // to replace the link and not write through it.
    ASSERT_EQ(S_OK, cache_->setLink(1, kTexturePageEntryCode, key_.get(), texturePageSubIndex(0, 0),
                                    utf8ToUtf16(outside.string()).c_str()));
    Holder<IRasterImage> page = testing::patternImage(8, 4);
    ASSERT_EQ(S_OK, writer_->storePage(0, 0, page.get()));
    std::ifstream f(outside, std::ios::binary);
    EXPECT_EQ(oldPng, Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
    Holder<IRasterImage> loaded;
    ASSERT_EQ(S_OK, table_->loadPage(0, 0, loaded.put()));
    EXPECT_TRUE(testing::samePixels(page.get(), loaded.get()));

    // A page that cannot be encoded leaves the stored one.
    ASSERT_EQ(S_OK, writer_->addLayer(2));
    Holder<IRasterImage> floats;
    ASSERT_EQ(S_OK, createRasterImage(floats.put()));
    // The image has the table's page size of 8, so it is the pixel format and not the size that
    // gets it refused.
    ASSERT_EQ(S_OK, allocRgbaFloatPixels(floats.get(), 8, 8));
    EXPECT_EQ(E_UNEXPECTED, writer_->storePage(1, 0, floats.get()));
    EXPECT_EQ(1u, table_->getPageCount());
}

} // namespace
} // namespace vm
