/*
 * Builds reconstruction containers by import calls or from byte blocks, and checks their counts,
 * part trees, texture pages and written form. Parts live in a container by position but also carry
 * a part index, and the tests keep the two apart because tree leaves use one or the other. Loading
 * recomputes the header's counts from the parts, checks the tree's links, and for older blocks
 * collects inline texture pages into one shared table. The fixture's cache backs every container,
 * so entries a load depends on must be stored there first.
 */
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::Bytes;
using testing::StoredPart;
using testing::streamBytes;
using testing::streamOver;

// Describes a part whose box spans one unit of x starting at its index. Neighbouring boxes touch
// but do not overlap, so a tree can be built over them. Fields not set here stay zero, which
// leaves the part without a texture map.
ModelPartInfo partInfo(std::int32_t index, std::uint32_t triangles, std::uint32_t vertices, bool coloured)
{
    ModelPartInfo info{};
    info.hasColours = coloured ? 1 : 0;
    info.triangleCount = triangles;
    info.vertexCount = vertices;
    info.partBoxMin = Float4{float(index), 0, 0, 1};
    info.partBoxMax = Float4{float(index + 1), 1, 1, 1};
    info.partIndex = index;
    return info;
}

// The header used as input by the load tests. Its totals and coloured count stay zero, so correct
// values after loading must come from the parts. A treeRoot of -1 stands for no tree.
ReconstructionHeader headerFor(std::uint32_t models)
{
    ReconstructionHeader h{};
    h.componentId = GUID{7, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};
    h.qualityLevel = 2;
    h.depthMapQuality = 3;
    h.downscaleFactor = 4;
    h.id = GUID{9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
    h.modelCount = models;
    h.normalDetail = 1;
    h.region.axes[0] = h.region.axes[4] = h.region.axes[8] = 1;
    h.region.halfExtents[0] = 2;
    // Every element differs, and none is 0 or 1, so a transform that was really read cannot be
    // mistaken for a default one.
    for (int i = 0; i < 13; ++i)
        h.transform[i] = i + 0.5;
    h.treeRoot = -1;
    return h;
}

// Sums the tests rely on: 10 + 11 + 12 = 33 triangles, 20 + 21 + 22 = 63 vertices, and two
// coloured parts, the first and the last.
std::vector<StoredPart> threeParts()
{
    return {{GUID{1, 0, 0, {}}, partInfo(0, 10, 20, true)},
            {GUID{2, 0, 0, {}}, partInfo(1, 11, 21, false)},
            {GUID{3, 0, 0, {}}, partInfo(2, 12, 22, true)}};
}

class ReconstructionTest : public testing::ModelStoreTest {
protected:
    // Reads a container from bytes against the fixture's cache. It returns the result code instead
    // of asserting, so that tests of refused blocks can use it too.
    HRESULT load(const Bytes& bytes, Holder<IReconstruction>& out)
    {
        Holder<IStream> in = streamOver(bytes);
        return loadReconstruction(in.get(), cache_.get(), out.put());
    }
};

// Follows an imported container from empty to three parts with a tree, then checks how it exports
// the tree and what a container made from it takes over.
TEST_F(ReconstructionTest, NewContainersAreEmptyAndCountWhatIsAdded)
{
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model.put()));
    EXPECT_EQ(0u, model->getModelCount());
    // An empty container does not count as fully coloured, even though no part lacks colours.
    EXPECT_FALSE(model->allModelsColoured());
    EXPECT_EQ(2u, model->getHeader()->depthMapQuality);
    const PartTreeNode* nodes = nullptr;
    // Count and root are preset to values an empty tree does not have, so the call must write
    // both.
    std::uint32_t count = 9;
    std::int32_t root = 0;
    ASSERT_EQ(S_OK, model->getPartTree(&nodes, &count, &root));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(-1, root);

    Holder<IModelData> data;
    ASSERT_EQ(S_OK, model.queryTo(data));
    for (int i = 0; i < 3; ++i) {
        Holder<IModelObject> part;
        // Part indices are 5, 6 and 7 while positions are 0, 1 and 2. The difference shows below
        // which of the two a leaf holds.
        ASSERT_EQ(S_OK, createModelObject(i + 5, PartBox{{float(i), 0, 0, 1}, {float(i) + 1, 1, 1, 1}}, nullptr,
                                          cache_.get(), part.put()));
        // Only the first two parts get colours, and they get them before being added, so addModel
        // has to count them for the header.
        if (i < 2) {
            Holder<IPartVertexColours> colours;
            ASSERT_EQ(S_OK, createVertexColours(colours.put(), 3));
            Holder<IModelPart> writer;
            ASSERT_EQ(S_OK, part.queryTo(writer));
            ASSERT_EQ(S_OK, writer->storeColours(colours.get()));
        }
        ASSERT_EQ(S_OK, data->addModel(part.get()));
    }
    EXPECT_EQ(2u, model->getHeader()->colouredModelCount);
    EXPECT_FALSE(model->allModelsColoured());
    // Spoils the count on purpose to show that recountModels derives it from the parts again.
    data->getHeaderForWrite()->colouredModelCount = 0;
    ASSERT_EQ(S_OK, data->recountModels());
    EXPECT_EQ(2u, model->getHeader()->colouredModelCount);
    EXPECT_EQ(3u, model->getModelCount());

    ASSERT_EQ(S_OK, data->buildPartTree());
    ASSERT_EQ(S_OK, model->getPartTree(&nodes, &count, &root));
    // Splitting three parts down to single leaves takes two nodes.
    ASSERT_EQ(2u, count);
    EXPECT_EQ(~5, nodes[0].below); // leaves name part indices
    PartTreeNode exported[2];
    ASSERT_EQ(S_OK, model->exportPartTree(exported, 2, &root));
    EXPECT_EQ(~0, exported[0].below); // and positions when exported
    EXPECT_EQ(~2, exported[1].above);
    // Room for one node is refused, since the tree has two.
    EXPECT_EQ(E_INVALIDARG, model->exportPartTree(exported, 1, &root));
    // A leaf naming a part index no part has.
    PartTreeNode bad[2] = {nodes[0], nodes[1]};
    bad[1].above = ~77;
    // Setting the tree does not look up leaf names. The unknown part 77 only shows on export,
    // where each index has to be turned into a position.
    ASSERT_EQ(S_OK, data->setPartTree(2, bad, 0));
    EXPECT_EQ(E_FAIL, model->exportPartTree(exported, 2, &root));

    Holder<IFileDiskCache> store;
    ASSERT_EQ(S_OK, queryMeshInterfaceAndCall(model.get(), store.put()));
    // A container hands out the very cache it was created with.
    EXPECT_EQ(cache_.get(), store.get());
    EXPECT_EQ(E_INVALIDARG, queryMeshInterfaceAndCall(nullptr, store.put()));
    // The container is recognised as model data but not as a model part.
    EXPECT_NE(nullptr, queryModelData(model.get()));
    EXPECT_EQ(nullptr, queryModelPart(model.get()));

    Holder<IReconstruction> copy;
    // A container made from another takes none of its parts and gets an id of its own.
    ASSERT_EQ(S_OK, createReconstructionFromModel(model.get(), copy.put()));
    EXPECT_EQ(0u, copy->getModelCount());
    EXPECT_NE(copy->getReconstructionId(), model->getReconstructionId());
}

// A single part needs no split, so the root itself is the leaf: ~6 inside the container.
TEST_F(ReconstructionTest, OnePartIsALeafRootWithoutNodes)
{
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model.put()));
    Holder<IModelData> data;
    ASSERT_EQ(S_OK, model.queryTo(data));
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, createModelObject(6, PartBox{}, nullptr, cache_.get(), part.put()));
    ASSERT_EQ(S_OK, data->addModel(part.get()));
    ASSERT_EQ(S_OK, data->buildPartTree());
    const PartTreeNode* nodes = nullptr;
    std::uint32_t count = 9;
    std::int32_t root = 0;
    ASSERT_EQ(S_OK, model->getPartTree(&nodes, &count, &root));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(~6, root);
    // With no nodes to copy, a null array of size 0 is accepted. The exported leaf names position
    // 0, and ~0 is -1, the same number that an empty tree has as its root.
    ASSERT_EQ(S_OK, model->exportPartTree(nullptr, 0, &root));
    EXPECT_EQ(-1, root);
}

// A part without an index cannot be a leaf (leaves are ~index): the build
// fails and the tree stays as it was, so what is written reads back.
TEST_F(ReconstructionTest, APartWithoutAnIndexBuildsNoTree)
{
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model.put()));
    Holder<IModelData> data;
    ASSERT_EQ(S_OK, model.queryTo(data));
    Holder<IModelObject> part;
    // For an index of -1 the leaf value would be ~(-1) = 0, which reads as a link to node 0.
    ASSERT_EQ(S_OK, createModelObject(-1, PartBox{}, nullptr, cache_.get(), part.put()));
    ASSERT_EQ(S_OK, data->addModel(part.get()));
    const std::int32_t before = model->getHeader()->treeRoot;
    EXPECT_EQ(E_UNEXPECTED, data->buildPartTree());
    EXPECT_EQ(before, model->getHeader()->treeRoot);
    Holder<IStream> out;
    ASSERT_EQ(S_OK, createPagedMemoryStream(out.put()));
    ASSERT_EQ(S_OK, model->writeReconstruction(out.get()));
    Holder<IReconstruction> again;
    EXPECT_EQ(S_OK, load(streamBytes(out.get()), again));
}

// The boxes span 0 to 1 and 0.5 to 1.5 on all three axes, so no axis-aligned plane has one box
// wholly on each side.
TEST_F(ReconstructionTest, OverlappingPartBoxesFailTheTreeBuild)
{
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model.put()));
    Holder<IModelData> data;
    ASSERT_EQ(S_OK, model.queryTo(data));
    for (int i = 0; i < 2; ++i) {
        Holder<IModelObject> part;
        const float lo = 0.5f * float(i);
        ASSERT_EQ(S_OK, createModelObject(i, PartBox{{lo, lo, lo, 1}, {lo + 1, lo + 1, lo + 1, 1}}, nullptr,
                                          cache_.get(), part.put()));
        ASSERT_EQ(S_OK, data->addModel(part.get()));
    }
    EXPECT_EQ(E_UNEXPECTED, data->buildPartTree());
}

// Loads a version 14 block, writes it, and reads the result. Comparing the first load with the
// second, rather than with the input header, leaves room for the totals that loading fills in.
TEST_F(ReconstructionTest, WrittenModelsReadBackWhole)
{
    Holder<IReconstruction> model;
    Holder<IStream> in = streamOver(testing::reconstructionBlock(
        14, headerFor(3), CalculationRecord{{1, 2, 3}, {}}, {{0, 0.5f, ~0, 1}, {1, 1.5f, ~1, ~2}},
        testing::pageTableBlock(64, 2, {0}), threeParts(), 5));
    ASSERT_EQ(S_OK, loadReconstruction(in.get(), cache_.get(), model.put()));
    Holder<IStream> out;
    ASSERT_EQ(S_OK, createPagedMemoryStream(out.put()));
    ASSERT_EQ(S_OK, model->writeReconstruction(out.get()));
    const Bytes written = streamBytes(out.get());
    Holder<IReconstruction> again;
    ASSERT_EQ(S_OK, load(written, again));
    EXPECT_EQ(0, std::memcmp(model->getHeader(), again->getHeader(), sizeof(ReconstructionHeader)));
    EXPECT_EQ(2.0, again->getCalculationRecord()->durations[1]);
    EXPECT_EQ(3u, again->getModelCount());
    // The input header carried 0 here; 33 is the sum over the three parts.
    EXPECT_EQ(33u, again->getHeader()->totalTriangles);
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, again->getModel(2, part.put()));
    EXPECT_EQ((GUID{3, 0, 0, {}}), part->getModelId());
    // Valid positions end at 2, so the count itself is already out of range.
    EXPECT_EQ(E_INVALIDARG, again->getModel(3, part.put()));
    Holder<ITexturePageTable> pages;
    ASSERT_EQ(S_OK, again->getTexturePageTable(pages.put()));
    EXPECT_EQ(64u, pages->getPageSize());
    EXPECT_EQ(2u, pages->getPageCount());
    // Written again, the bytes are the same.
    Holder<IStream> out2;
    ASSERT_EQ(S_OK, createPagedMemoryStream(out2.put()));
    ASSERT_EQ(S_OK, again->writeReconstruction(out2.get()));
    // Equal bytes on the second pass mean that writing depends only on the content, and that
    // loading loses nothing of what was written.
    EXPECT_EQ(written, streamBytes(out2.get()));
    EXPECT_EQ(0, written[8]); // the reserved byte
}

// Reads one set of data as each version from 9 to 14. The header's counts are wrong in all of
// them, and the values must come out the same because they are taken from the parts.
TEST_F(ReconstructionTest, EveryVersionReadsAndStaleCountsAreRecounted)
{
    ReconstructionHeader h = headerFor(3);
    // Counts and totals no part agrees with.
    h.texturedModelCount = 3;
    h.colouredModelCount = 0;
    h.totalTriangles = 999;
    h.totalVertices = 5;
    const std::vector<PartTreeNode> nodes = {{0, 0.5f, ~0, 1}, {1, 1.5f, ~1, ~2}};
    h.treeRoot = 0;
    for (std::uint32_t version = 9; version <= 14; ++version) {
        SCOPED_TRACE(version);
        Holder<IReconstruction> model;
        ASSERT_EQ(S_OK, load(testing::reconstructionBlock(version, h, CalculationRecord{}, nodes,
                                                          testing::pageTableBlock(0, 0, {}), threeParts(),
                                                          version == 9 ? 3 : 4),
                             model));
        const ReconstructionHeader* read = model->getHeader();
        EXPECT_EQ(3u, read->modelCount);
        EXPECT_EQ(0u, read->texturedModelCount);
        EXPECT_EQ(2u, read->colouredModelCount);
        EXPECT_EQ(33u, read->totalTriangles);
        EXPECT_EQ(63u, read->totalVertices);
        EXPECT_EQ(h.id, model->getReconstructionId());
        EXPECT_EQ(2.0f, read->region.halfExtents[0]);
        double transform[13];
        model->getSimilarityTransform(transform);
        // Version 9 gives 1.0 instead of the header's 0.5, so its transform does not come from the
        // value set in headerFor.
        EXPECT_EQ(version == 9 ? 1.0 : 0.5, transform[0]);
        const PartTreeNode* tree = nullptr;
        std::uint32_t count = 0;
        std::int32_t root = 0;
        ASSERT_EQ(S_OK, model->getPartTree(&tree, &count, &root));
        // Two nodes in either case: read from the block from version 10 on, built over three
        // separate boxes for version 9.
        EXPECT_EQ(2u, count);
        if (version == 9) {
            // Built from the boxes; parts numbered by position.
            Holder<IModelObject> part;
            ASSERT_EQ(S_OK, model->getModel(2, part.put()));
            EXPECT_EQ(2, part->getPartIndex());
        }
    }
}

// Changes one thing per case against a block that loads, so each refusal has a single cause. A
// link is valid if it is a leaf (negative) or names a node after its own and within the array,
// which also rules out cycles.
TEST_F(ReconstructionTest, RefusesBlocksThatCannotBeRead)
{
    const ReconstructionHeader h = headerFor(3);
    const Bytes pages = testing::pageTableBlock(0, 0, {});
    // Builds a block around the shared header, replacing only the tree root. The header is copied
    // first, so the cases cannot affect one another.
    auto block = [&](std::uint32_t version, std::vector<PartTreeNode> nodes, std::int32_t root,
                     const Bytes& pageTable, std::uint8_t reserved = 0) {
        ReconstructionHeader rooted = h;
        rooted.treeRoot = root;
        return testing::reconstructionBlock(version, rooted, CalculationRecord{}, nodes, pageTable, threeParts(), 5,
                                            reserved);
    };
    const std::vector<PartTreeNode> good = {{0, 0.5f, ~0, 1}, {1, 1.5f, ~1, ~2}};
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT expected;
    };
    // The first case proves that the base block loads. In the tree cases the faulty link is, in
    // turn, node 0 pointing to 0, node 1 pointing back to 0, and node 0 pointing to 2 when only 0
    // and 1 exist.
    const Case cases[] = {
        {"good", block(14, good, 0, pages), S_OK},
        {"version 15", block(14, good, 0, pages), kReconstructionBlockUnknown},
        {"version 8", block(14, good, 0, pages), kReconstructionBlockUnknown},
        {"reserved byte set", block(14, good, 0, pages, 1), E_UNEXPECTED},
        {"node its own child", block(14, {{0, 0.5f, ~0, 0}, {1, 1.5f, ~1, ~2}}, 0, pages), E_INVALIDARG},
        {"child below its node", block(13, {{0, 0.5f, ~0, 1}, {1, 1.5f, 0, ~2}}, 0, pages), E_INVALIDARG},
        {"child past the nodes", block(12, {{0, 0.5f, ~0, 2}, {1, 1.5f, ~1, ~2}}, 0, pages), E_INVALIDARG},
        {"root past the nodes", block(10, good, 2, pages), E_INVALIDARG},
        {"page count above 2^24", block(14, good, 0, testing::pageTableBlock(4, (1u << 24) + 1, {0})), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        // The two version cases start as good version 14 blocks and get only their version byte
        // changed here, to the values just outside the range 9 to 14.
        if (std::string(c.name) == "version 15")
            bytes[4] = 15;
        if (std::string(c.name) == "version 8")
            bytes[4] = 8;
        Holder<IReconstruction> model;
        EXPECT_EQ(c.expected, load(bytes, model));
        // A refused load must leave the holder empty, not half filled.
        EXPECT_EQ(SUCCEEDED(c.expected), model.get() != nullptr);
    }
    Bytes cut = block(14, good, 0, pages);
    // Ten bytes missing from the end is a read failure, not one of the invalid-argument cases
    // above.
    cut.erase(cut.end() - 10, cut.end());
    Holder<IReconstruction> model;
    EXPECT_EQ(E_FAIL, load(cut, model));
}

// Pages stored inside each part's map move into one table for the whole model, numbered part after
// part: the first part gets pages 0 and 1, the second page 2.
TEST_F(ReconstructionTest, OldModelsCollectTheirPagesIntoEachPartsRange)
{
    // Two parts whose version-6 maps carry two and one inline pages.
    Holder<IRasterImage> images[3] = {testing::patternImage(8, 1), testing::patternImage(8, 2),
                                      testing::patternImage(8, 3)};
    const std::vector<TextureUv> uvs = {{0, 0}, {1, 0}, {0, 1}};
    std::vector<StoredPart> parts = {{GUID{11, 0, 0, {}}, partInfo(0, 1, 3, false)},
                                     {GUID{12, 0, 0, {}}, partInfo(1, 1, 3, false)}};
    const Bytes maps[2] = {
        testing::textureMapBlockV6(8, uvs, {{1, {0, 1, 2}}},
                                   {testing::pngOf(images[0].get()), testing::pngOf(images[1].get())}),
        testing::textureMapBlockV6(8, uvs, {{0, {0, 1, 2}}}, {testing::pngOf(images[2].get())})};
    // The maps have to be in the cache under the part ids, and the parts flagged as textured,
    // before the container is loaded, because the load finds them there.
    for (int i = 0; i < 2; ++i) {
        parts[i].info.hasTextureMap = 1;
        Holder<IGuidValue> key;
        ASSERT_EQ(S_OK, createGuidObject(key.put(), parts[i].id));
        Holder<IStream> entry;
        ASSERT_EQ(S_OK, cache_->createEntryStream(kPartTextureMapEntryCode, key.get(), 0, entry.put()));
        std::uint32_t done = 0;
        ASSERT_EQ(S_OK, entry->Write(maps[i].data(), std::uint32_t(maps[i].size()), &done));
    }
    ReconstructionHeader h = headerFor(2);
    h.treeRoot = -1;
    Holder<IReconstruction> model;
    // Version 11 with no page table passed in: the table checked below is made from the parts'
    // maps.
    ASSERT_EQ(S_OK, load(testing::reconstructionBlock(11, h, CalculationRecord{}, {}, {}, parts, 5), model));
    Holder<ITexturePageTable> pages;
    ASSERT_EQ(S_OK, model->getTexturePageTable(pages.put()));
    EXPECT_EQ(3u, pages->getPageCount());
    EXPECT_EQ(8u, pages->getPageSize());
    std::uint64_t layer = 0;
    ASSERT_EQ(S_OK, pages->getLayer(0, &layer));
    EXPECT_EQ(0x100000000ull, layer);
    for (std::uint32_t p = 0; p < 3; ++p) {
        Holder<IRasterImage> page;
        ASSERT_EQ(S_OK, pages->loadPage(0, p, page.put()));
        EXPECT_TRUE(testing::samePixels(images[p].get(), page.get()));
    }
    // Each part's map now names its own pages.
    Holder<IModelObject> second;
    ASSERT_EQ(S_OK, model->getModel(1, second.put()));
    TextureMapLayout layout{};
    ASSERT_EQ(S_OK, second->getTextureMapHeader(&layout));
    // The second part starts after the first part's two pages.
    EXPECT_EQ(2u, layout.firstPage);
    EXPECT_EQ(1u, layout.pageCount);
    Holder<IPartTextureMap> map;
    ASSERT_EQ(S_OK, second->loadTextureMap(map.put()));
    std::uint32_t count = 0;
    TextureTriangle* records = nullptr;
    ASSERT_EQ(S_OK, map->getTriangleRecords(&count, &records));
    ASSERT_EQ(1u, count);
    // The record said page 0 within its own map; adding the part's first page gives 0 + 2 = 2.
    EXPECT_EQ(2u, records[0].page);
    Holder<IModelObject> first;
    ASSERT_EQ(S_OK, model->getModel(0, first.put()));
    ASSERT_EQ(S_OK, first->loadTextureMap(map.put()));
    ASSERT_EQ(S_OK, map->getTriangleRecords(&count, &records));
    // In the first part the same sum is 1 + 0, so its record keeps page 1.
    EXPECT_EQ(1u, records[0].page);
    EXPECT_EQ(0u, map->getFirstPage());
}

// These parts carry no texture map, so there is nothing to gather. The container still returns a
// page table, but one without layers.
TEST_F(ReconstructionTest, NothingIsCollectedWhileAPartHasNoTextureMap)
{
    ReconstructionHeader h = headerFor(3);
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, load(testing::reconstructionBlock(10, h, CalculationRecord{}, {}, {}, threeParts(), 5), model));
    Holder<ITexturePageTable> pages;
    ASSERT_EQ(S_OK, model->getTexturePageTable(pages.put()));
    EXPECT_EQ(0u, pages->getLayerCount());
}

} // namespace
} // namespace vm
