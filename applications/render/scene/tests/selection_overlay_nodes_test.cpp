/*
 * Checks overlay nodes that redraw the selected elements of a source mesh or point set. The
 * streamed overlay is asked through requestData and answers an IDataRequestSink, from its loader
 * thread or straight on the caller, while the point overlay computes its points when getPoints
 * reads them. Small fakes play the masks, the requester and the scene listener, and helpers build
 * a known source and copy results out of buffers. A test binds a mask to a source, requests or
 * reads, then compares coordinates, indices, thread ids and change notices.
 */
#include "applications/render/scene/selection_overlay_nodes.h"

#include "applications/core/cache/object_cache.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/part_selection_mask.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/mask_filters.h"
#include "applications/render/scene/scene_node.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Records what the overlay tells a requester, and on which thread; a test
// waits for the answer through the future, never on a clock.
class RecordingSink final : public ComObject<RecordingSink, IDataRequestSink> {
public:
    HRESULT onDataFailed(std::uint32_t index, HRESULT result) override
    {
        answer(index, result, nullptr);
        return S_OK;
    }
    HRESULT onDataReady(std::uint32_t index, IUnknown* object) override
    {
        // Cleared before the wait, so one held answer does not hold the next. The wait blocks
        // whichever thread delivers the answer, so a held request must be answered away from the
        // thread that later sets `release`.
        if (hold) {
            hold = false;
            release.get_future().wait();
        }
        answer(index, S_OK, object);
        return S_OK;
    }

    // One delivery as the sink saw it. `buffer` stays empty for a failure, and `thread` is the id
    // of the thread that made the call.
    struct Answer {
        std::uint32_t index;
        HRESULT result;
        Holder<IElementBuffer> buffer;
        std::uint64_t thread;
    };

    // Blocks until one answer has come, then makes room for another. An answer that came before
    // this call is kept in the promise, so requests served inside requestData work too. Call it
    // once for each request: a second answer before the promise is replaced would make set_value
    // throw.
    Answer next()
    {
        std::future<Answer> future;
        {
            // Held just long enough to take the future. Waiting with the lock held would deadlock,
            // because answer() needs the same lock to store the value.
            std::lock_guard guard(lock);
            future = pending.get_future();
        }
        Answer a = future.get();
        std::lock_guard guard(lock);
        // A promise takes one value and hands out one future, so the next answer needs a new one.
        pending = {};
        return a;
    }

    // Set before the request: onDataReady waits for `release`.
    bool hold = false;
    // Works for one held answer per sink, since get_future may be called once on a promise.
    std::promise<void> release;

private:
    void answer(std::uint32_t index, HRESULT result, IUnknown* object)
    {
        // The thread id is taken here, on the delivering thread; in next() it would be the waiting
        // thread's.
        Answer a{index, result, {}, currentThreadId()};
        if (object)
            (void)object->QueryInterface(IElementBuffer::IID_, reinterpret_cast<void**>(a.buffer.put()));
        std::lock_guard guard(lock);
        pending.set_value(std::move(a));
    }

    // Guards `pending` alone. `hold` has no lock, which is why it is set before the request that
    // may start another thread's work.
    std::mutex lock;
    std::promise<Answer> pending;
};

// Keeps the change bits in the order they arrive, one entry a call, so a test can check both what
// was told and how often. The vector has no lock; the tests read it on the thread that makes the
// changes.
class NodeListener final : public ComObject<NodeListener, ISceneNodeListener> {
public:
    HRESULT onNodeChanged(ISceneNode*, std::int32_t, std::uint32_t bits) override
    {
        seen.push_back(bits);
        return S_OK;
    }
    HRESULT onNodeEvent(ISceneNode*, std::uint32_t, std::uintptr_t) override { return S_OK; }
    std::vector<std::uint32_t> seen;
};

// Triangle mask backed by a plain set of triangle numbers. The set has no lock, so the tests fill
// it before the request that may read it from the loader thread.
class TriangleSet final : public ComObject<TriangleSet, ITriangleMaskSource> {
public:
    bool isTriangleSelected(std::uint32_t triangle) override { return selected.count(triangle) != 0; }
    std::set<std::uint32_t> selected;
};

// Selects the points whose identifiers it holds, in any part.
class ElementSet final : public ComObject<ElementSet, IVertexSelectionParts> {
public:
    HRESULT getRow(std::uint32_t, std::uint32_t length, std::uint8_t* out) override
    {
        // With no identifiers given, the position in the row is the identifier.
        for (std::uint32_t i = 0; i < length; ++i)
            out[i] = selected.count(i) ? 1 : 0;
        return S_OK;
    }
    HRESULT getRowFlags(std::uint32_t row, std::uint32_t n, const std::uint32_t* ids, std::uint8_t* out) override
    {
        // Remembers which row was asked for, so that a test can see the part index arrive here.
        rows.push_back(row);
        // Flags follow the order of `ids`, not their values: with {1, 3} selected, ids {3, 9, 1}
        // give {1, 0, 1}.
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = selected.count(ids[i]) ? 1 : 0;
        return S_OK;
    }
    std::uint64_t rowSelectedCount(std::uint32_t) override { return selected.size(); }
    std::uint32_t rowLength(std::uint32_t) override { return 0; }
    std::uint64_t selectedTotal() override { return selected.size(); }
    std::uint64_t itemTotal() override { return 0; }
    std::set<std::uint32_t> selected;
    std::vector<std::uint32_t> rows;
};

// A valid object that offers neither mask interface, for the case where the overlay is given a
// source it cannot read.
class NothingMask final : public ComObject<NothingMask, IPartIndex> {
public:
    HRESULT setPartIndex(std::uint32_t) override { return S_OK; }
    std::uint32_t getPartIndex() override { return 0; }
};

// EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
// function that returns one.
template <class T>
Holder<T> make()
{
    Holder<T> object;
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((createObject<T, T>(object.put())), S_OK);
    return object;
}

// Builds a filled buffer of `count` elements of `size` bytes each. `data` must hold at least count
// * size bytes, as they are copied without a further check.
Holder<IElementBuffer> buffer(std::uint32_t format, std::uint32_t count, std::uint32_t size, const void* data)
{
    Holder<IElementBuffer> b;
    EXPECT_EQ(createPixelBuffer(b.put(), format), S_OK);
    void* target = nullptr;
    EXPECT_EQ(b->lock(count, size, &target), S_OK);
    std::memcpy(target, data, std::size_t(count) * size);
    EXPECT_EQ(b->unlock(), S_OK);
    return b;
}

// A strip of four triangles over six vertices of 20 bytes (a value after
// the position that the overlay must not copy).
Holder<IMeshGeometry> stripPart()
{
    Holder<IMeshGeometry> mesh;
    EXPECT_EQ(createMeshPartNode(mesh.put(), u"p0_2"), S_OK);
    float vertices[6][5];
    // Vertex i lies at (i / 2, i % 2, i / 2.0), with whole-number division in the first term:
    // vertex 3 is (1, 1, 1.5). The z value differs for each vertex, so it tells which source
    // vertex a result came from.
    for (int i = 0; i < 6; ++i) {
        vertices[i][0] = float(i / 2);
        vertices[i][1] = float(i % 2);
        vertices[i][2] = 0.5f * float(i);
        // These fill bytes 12 to 19. The overlay's mode sits at byte 12 of its own vertex, so a
        // plain copy of the first 16 bytes would show up as a wrong mode.
        vertices[i][3] = -1.0f;
        vertices[i][4] = -2.0f;
    }
    // Triangles 0 to 3 are (0,1,2), (1,3,2), (2,3,4) and (3,5,4). The odd ones swap their last two
    // corners, which keeps the same winding along the strip.
    const std::uint32_t triangles[] = {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4};
    EXPECT_EQ(mesh->setData(MeshDataSlot::Vertices, buffer(ElementFormat::Vertices, 6, 20, vertices).get()), S_OK);
    EXPECT_EQ(
        mesh->setData(MeshDataSlot::TriangleIndices, buffer(ElementFormat::TriangleIndices, 12, 4, triangles).get()),
        S_OK);
    return mesh;
}

// The overlay vertex as the tests read it: a position, then the mode given at creation. Its 16
// bytes have no padding, so buffer contents can be copied straight in.
struct Element {
    float x, y, z;
    std::uint32_t mode;
};

std::vector<Element> elementsOf(IElementBuffer* b)
{
    std::uint32_t count = 0, size = 0;
    void* data = nullptr;
    EXPECT_EQ(b->getInfo(&count, &size, &data), S_OK);
    // The copy below steps by sizeof(Element), so another element size in the buffer would be
    // misread.
    EXPECT_EQ(size, kOverlayElementBytes);
    std::vector<Element> out(count);
    std::memcpy(out.data(), data, std::size_t(count) * sizeof(Element));
    return out;
}

std::vector<std::uint32_t> indicesOf(IElementBuffer* b)
{
    std::uint32_t count = 0, size = 0;
    void* data = nullptr;
    EXPECT_EQ(b->getInfo(&count, &size, &data), S_OK);
    // Counts from the total bytes, so it does not matter how the buffer groups them: 6 elements of
    // 4 bytes and 2 of 12 both give 6 indices.
    std::vector<std::uint32_t> out(std::size_t(count) * size / 4);
    std::memcpy(out.data(), data, out.size() * 4);
    return out;
}

TEST(StreamedOverlayTest, LoadsOnItsThreadThenAnswersAtOnce)
{
    Holder<IMeshGeometry> part = stripPart();
    Holder<TriangleSet> mask = make<TriangleSet>();
    mask->selected = {1, 3};
    Holder<IOverlayBinding> overlay;
    ASSERT_EQ(createStreamedGeometryNode(overlay.put(), u"p0_2-selection", 16, part.get(),
                                         static_cast<ITriangleMaskSource*>(mask.get())),
              S_OK);
    Holder<IMeshGeometry> mesh = queryNode<IMeshGeometry>(overlay.get());
    ASSERT_TRUE(mesh);
    Holder<IUnknown> none;
    // Reading a slot directly does not load it; before a request has been served there is nothing
    // to return.
    EXPECT_EQ(mesh->getData(MeshDataSlot::Vertices, none.put()), E_FAIL);

    Holder<RecordingSink> sink = make<RecordingSink>();
    // S_OK says that the request was taken. The outcome comes through the sink.
    ASSERT_EQ(mesh->requestData(MeshDataSlot::Vertices, sink.get()), S_OK);
    RecordingSink::Answer loaded = sink->next();
    EXPECT_EQ(loaded.result, S_OK);
    EXPECT_NE(loaded.thread, currentThreadId());
    ASSERT_TRUE(loaded.buffer);
    // Triangles 1 and 3 use vertices 1 to 5, renumbered in order.
    const std::vector<Element> vertices = elementsOf(loaded.buffer.get());
    ASSERT_EQ(vertices.size(), 5u);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        // Overlay vertex i is source vertex i + 1, because vertex 0 is not used. For i = 2 that is
        // vertex 3, with x = 3 / 2 = 1 and z = 1.5.
        EXPECT_EQ(vertices[i].x, float((i + 1) / 2));
        EXPECT_EQ(vertices[i].z, 0.5f * float(i + 1));
        EXPECT_EQ(vertices[i].mode, 16u);
    }

    ASSERT_EQ(mesh->requestData(MeshDataSlot::Vertices, sink.get()), S_OK);
    RecordingSink::Answer again = sink->next();
    // Once loaded, the answer is given inside requestData on the calling thread, with the same
    // buffer object and not a second copy.
    EXPECT_EQ(again.thread, currentThreadId());
    EXPECT_EQ(again.buffer.get(), loaded.buffer.get());

    ASSERT_EQ(mesh->requestData(MeshDataSlot::TriangleIndices, sink.get()), S_OK);
    RecordingSink::Answer triangles = sink->next();
    ASSERT_TRUE(triangles.buffer);
    EXPECT_EQ(triangles.buffer->getFormat(), ElementFormat::TriangleIndices);
    // Source triangles (1,3,2) and (3,5,4) with 1 taken from each index, since vertex 1 became
    // vertex 0. The corner order, and so the winding, is kept.
    EXPECT_EQ(indicesOf(triangles.buffer.get()), (std::vector<std::uint32_t>{0, 2, 1, 2, 4, 3}));

    // Bad arguments are refused by the return value, unlike load failures, which go to the sink.
    EXPECT_EQ(mesh->requestData(4, sink.get()), E_INVALIDARG);
    EXPECT_EQ(mesh->requestData(MeshDataSlot::Vertices, nullptr), E_INVALIDARG);
}

TEST(StreamedOverlayTest, FailuresReachTheRequesterAndLeaveNothing)
{
    // `withMask` and `withIndices` each take away one thing the load needs; `expected` is the code
    // that must reach the sink.
    struct Case {
        const char* what;
        bool withMask;
        bool withIndices;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no mask source", false, true, E_INVALIDARG},
        {"a source without triangles", true, false, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, as the second one removes the indices from its part.
        Holder<IMeshGeometry> part = stripPart();
        if (!c.withIndices) {
            ASSERT_EQ(part->clearData(MeshDataSlot::TriangleIndices), S_OK);
        }
        Holder<TriangleSet> mask = make<TriangleSet>();
        Holder<IOverlayBinding> overlay;
        // Creation succeeds even with a null mask; the lack of one is an error only when data is
        // asked for.
        ASSERT_EQ(createStreamedGeometryNode(overlay.put(), u"o", 0, part.get(),
                                             c.withMask ? static_cast<ITriangleMaskSource*>(mask.get()) : nullptr),
                  S_OK);
        Holder<IMeshGeometry> mesh = queryNode<IMeshGeometry>(overlay.get());
        Holder<RecordingSink> sink = make<RecordingSink>();
        // The request is accepted although the load will fail, so the caller has to look at the
        // answer.
        ASSERT_EQ(mesh->requestData(MeshDataSlot::TriangleIndices, sink.get()), S_OK);
        const RecordingSink::Answer answer = sink->next();
        EXPECT_EQ(answer.result, c.expected);
        EXPECT_EQ(answer.index, MeshDataSlot::TriangleIndices);
        // Both slots must be empty, including the vertices that were not asked for: a failed load
        // leaves no half result behind.
        Holder<IUnknown> none;
        EXPECT_EQ(mesh->getData(MeshDataSlot::Vertices, none.put()), E_FAIL);
        EXPECT_EQ(mesh->getData(MeshDataSlot::TriangleIndices, none.put()), E_FAIL);
    }
}

TEST(StreamedOverlayTest, WithoutALoaderThreadRequestsAreServedOnTheCaller)
{
    Holder<IMeshGeometry> part = stripPart();
    Holder<TriangleSet> mask = make<TriangleSet>();
    mask->selected = {0};
    Holder<IOverlayBinding> overlay;
    // Makes the next thread start fail, so the overlay is created without a loader thread. That
    // must not fail the creation itself.
    vm::testing::failThreadStartAfter(0);
    const HRESULT created = createStreamedGeometryNode(overlay.put(), u"o", 1, part.get(),
                                                       static_cast<ITriangleMaskSource*>(mask.get()));
    // Switched off before the result is checked. An ASSERT leaves the test at once and would
    // otherwise leave the failure on for the tests that follow.
    vm::testing::failThreadStartAfter(-1);
    ASSERT_EQ(created, S_OK);
    Holder<IMeshGeometry> mesh = queryNode<IMeshGeometry>(overlay.get());
    Holder<RecordingSink> sink = make<RecordingSink>();
    ASSERT_EQ(mesh->requestData(MeshDataSlot::TriangleIndices, sink.get()), S_OK);
    const RecordingSink::Answer answer = sink->next();
    // The answer was already stored when requestData returned. If it were not, next() would wait
    // on this same thread for good.
    EXPECT_EQ(answer.thread, currentThreadId());
    ASSERT_TRUE(answer.buffer);
    EXPECT_EQ(indicesOf(answer.buffer.get()), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(StreamedOverlayTest, ANewMaskSourceDropsTheBuffersAndTellsTheRenderer)
{
    Holder<IMeshGeometry> part = stripPart();
    Holder<TriangleSet> first = make<TriangleSet>();
    Holder<TriangleSet> second = make<TriangleSet>();
    first->selected = {0};
    second->selected = {2, 3};
    // Kept as one pointer so that the later call passes exactly the source the overlay already
    // has.
    IUnknown* firstMask = static_cast<ITriangleMaskSource*>(first.get());
    Holder<IOverlayBinding> overlay;
    ASSERT_EQ(createStreamedGeometryNode(overlay.put(), u"o", 0, part.get(), firstMask), S_OK);
    Holder<IMeshGeometry> mesh = queryNode<IMeshGeometry>(overlay.get());
    Holder<ISceneNode> node = queryNode<ISceneNode>(overlay.get());
    Holder<RecordingSink> sink = make<RecordingSink>();
    ASSERT_EQ(mesh->requestData(MeshDataSlot::TriangleIndices, sink.get()), S_OK);
    EXPECT_EQ(indicesOf(sink->next().buffer.get()).size(), 3u);
    Holder<NodeListener> listener = make<NodeListener>();
    // Added after the first load, so `seen` holds only what the mask changes cause.
    ASSERT_EQ(node->addListener(listener.get(), 0, 0xFFFFFFFF), S_OK);

    // Setting the source already in use is no change: no notice, and the loaded buffers stay.
    ASSERT_EQ(overlay->setMaskSource(firstMask), S_OK);
    EXPECT_TRUE(listener->seen.empty());
    Holder<IUnknown> kept;
    EXPECT_EQ(mesh->getData(MeshDataSlot::TriangleIndices, kept.put()), S_OK);

    ASSERT_EQ(overlay->setMaskSource(static_cast<ITriangleMaskSource*>(second.get())), S_OK);
    // One notice for the change, not one for each buffer dropped.
    EXPECT_EQ(listener->seen, (std::vector<std::uint32_t>{NodeChangeFlags::ChangeGeometry}));
    Holder<IUnknown> dropped;
    // The new mask does not start a load by itself. The slot stays empty until the next request.
    EXPECT_EQ(mesh->getData(MeshDataSlot::TriangleIndices, dropped.put()), E_FAIL);
    Holder<IUnknown> current;
    ASSERT_EQ(overlay->getMaskSource(current.put()), S_OK);
    EXPECT_EQ(current.get(), static_cast<IUnknown*>(static_cast<ITriangleMaskSource*>(second.get())));

    ASSERT_EQ(mesh->requestData(MeshDataSlot::TriangleIndices, sink.get()), S_OK);
    // Triangles (2,3,4) and (3,5,4) use vertices 2 to 5, so 2 is taken from each index. A leftover
    // of the first mask would give just three indices.
    EXPECT_EQ(indicesOf(sink->next().buffer.get()), (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));

    // Null is accepted and takes the mask away; there is then no source to return.
    ASSERT_EQ(overlay->setMaskSource(nullptr), S_OK);
    EXPECT_EQ(overlay->getMaskSource(current.put()), E_FAIL);
}

// A task on the loader thread can hold the last reference: the overlay then
// goes there, and its thread is joined on the main queue.
TEST(StreamedOverlayTest, TheLastReferenceMayGoOnTheLoaderThread)
{
    // The queue must be registered before the overlay goes, since the join of its thread is posted
    // there. Nothing runs on it until RunPending is called.
    Holder<ITaskExecutor> mainQueue;
    ASSERT_EQ(createTaskExecutor(mainQueue.put()), S_OK);
    Holder<IApplicationContext> context;
    ASSERT_EQ((createObject<IApplicationContext, vm::testing::FakeApplicationContext>(context.put())), S_OK);
    static_cast<vm::testing::FakeApplicationContext*>(context.get())->taskExecutor = mainQueue.get();
    ASSERT_EQ(registerApplicationContext(context.get()), S_OK);

    Holder<IMeshGeometry> part = stripPart();
    Holder<TriangleSet> mask = make<TriangleSet>();
    Holder<RecordingSink> sink = make<RecordingSink>();
    // Keeps the loader thread inside onDataReady while the test drops its own references, so the
    // running task is the last to hold the overlay.
    sink->hold = true;
    {
        // The inner scope ends the test's hold on the overlay. The node queried for the request is
        // a temporary and goes at the end of its statement.
        Holder<IOverlayBinding> overlay;
        ASSERT_EQ(createStreamedGeometryNode(overlay.put(), u"o", 0, part.get(),
                                             static_cast<ITriangleMaskSource*>(mask.get())),
                  S_OK);
        ASSERT_EQ(queryNode<IMeshGeometry>(overlay.get())->requestData(MeshDataSlot::Vertices, sink.get()), S_OK);
    }
    sink->release.set_value();
    // The mask selects no triangle, and that still counts as a successful load.
    EXPECT_EQ(sink->next().result, S_OK);
    // The join is queued once the task has let the overlay go.
    while (!mainQueue->HasPending())
        std::this_thread::yield();
    // Runs the queued join here, on the thread that plays the main one. A thread cannot join
    // itself, so the loader thread could not do it.
    ASSERT_EQ(mainQueue->RunPending(), S_OK);
    // Release returns the count that remains. One means that the test's own holder is the last, so
    // the overlay has let its source go.
    part->AddRef();
    EXPECT_EQ(part->Release(), 1u);
    // Withdrawn so that later tests do not find a context whose objects are gone.
    registerApplicationContext(nullptr);
}

TEST(SelectionOverlayTest, BothKindsFollowTheirSourceAndAreNeverHit)
{
    Holder<IMeshGeometry> part = stripPart();
    Holder<IScenePointSet> points;
    ASSERT_EQ(createPartPointSetNode(points.put(), u"p1_1"), S_OK);
    Holder<IOverlayBinding> streamed;
    Holder<IOverlayBinding> direct;
    ASSERT_EQ(createStreamedGeometryNode(streamed.put(), u"s", 0, part.get(), nullptr), S_OK);
    ASSERT_EQ(createPointOverlayNode(direct.put(), u"d", 0, points.get(), nullptr), S_OK);

    struct Case {
        IOverlayBinding* overlay;
        IUnknown* source;
        GUID kind;
    };
    const Case cases[] = {{streamed.get(), part.get(), kMeshPartKind}, {direct.get(), points.get(), kPointSetKind}};
    for (const Case& c : cases) {
        Holder<ISceneNode> node = queryNode<ISceneNode>(c.overlay);
        Holder<ISceneNode> source = queryNode<ISceneNode>(c.source);
        Holder<ISceneNode> bound;
        ASSERT_EQ(c.overlay->getSourceNode(bound.put()), S_OK);
        EXPECT_EQ(bound.get(), source.get());
        GUID kind{};
        // The overlay reports the kind of its source, so a mesh overlay passes for a mesh part and
        // a point overlay for a point set.
        EXPECT_EQ(*node->getKind(&kind), c.kind);

        float moved[16];
        setIdentityMatrix(moved);
        moved[12] = 4.0f;
        moved[14] = -2.0f;
        // Moves the source, not the overlay. The overlay's world transform must pick up the shift
        // of (4, 0, -2) at its next update.
        ASSERT_EQ(source->setLocalTransform(moved), S_OK);
        ASSERT_EQ(node->updateWorldTransform(), S_OK);
        EXPECT_EQ(std::memcmp(node->getWorldTransform(), moved, sizeof moved), 0);

        EXPECT_EQ(node->getDisplayFlags(), NodeDisplayFlags::RendererRead);
        ASSERT_EQ(node->setDisplayFlags(NodeDisplayFlags::Hidden), S_OK);
        // RendererRead was not in the value set, yet it remains: callers can add flags but not
        // take this one off.
        EXPECT_EQ(node->getDisplayFlags(), NodeDisplayFlags::Hidden | NodeDisplayFlags::RendererRead);

        PickRecord record{};
        record.bestDepth = kPickStartDepth;
        // The test succeeds without touching the record, so a pick passes through the overlay to
        // what lies behind it.
        ASSERT_EQ(node->hitTest(&record), S_OK);
        EXPECT_EQ(record.hitNode, nullptr);
        EXPECT_EQ(record.hitFlags, 0u);
    }

    // The streamed overlay draws in its own shading, untextured, and keeps
    // nothing a caller sets.
    Holder<IMeshGeometry> mesh = queryNode<IMeshGeometry>(streamed.get());
    ASSERT_EQ(part->setTextureId(makeGuid("01234567-89AB-CDEF-0123-456789ABCDEF")), S_OK);
    // Accepted but without effect, unlike setData and clearData below, which report failure.
    ASSERT_EQ(mesh->setShadingMode(1), S_OK);
    EXPECT_EQ(mesh->getShadingMode(), kOverlayShadingMode);
    // Starts as a nonzero id to show that getTextureId really writes the empty one, and does not
    // pass on the source's texture.
    GUID texture = makeGuid("11111111-1111-1111-1111-111111111111");
    ASSERT_EQ(mesh->getTextureId(&texture), S_OK);
    EXPECT_EQ(texture, GUID{});
    EXPECT_EQ(mesh->setData(MeshDataSlot::Vertices, nullptr), E_FAIL);
    EXPECT_EQ(mesh->clearData(MeshDataSlot::Vertices), E_FAIL);
    float matrix[16];
    setIdentityMatrix(matrix);
    ASSERT_EQ(part->setMeshTransform(matrix), S_OK);
    // Spoils the local copy, so the 1 read back can come only from the part's mesh transform.
    matrix[0] = 0.0f;
    ASSERT_EQ(mesh->getMeshTransform(matrix), S_OK);
    EXPECT_EQ(matrix[0], 1.0f);

    Holder<IOverlayBinding> refused;
    // A source and a name are both required at creation, whereas a missing mask is allowed, as
    // above.
    EXPECT_EQ(createStreamedGeometryNode(refused.put(), u"x", 0, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(createStreamedGeometryNode(refused.put(), nullptr, 0, part.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(createPointOverlayNode(refused.put(), u"x", 0, nullptr, nullptr), E_INVALIDARG);
}

// Gives each test a source of five points at x = 0 to 4, so a point's x is also its position in
// the list and a result can be read off as a list of positions.
class PointOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createPartPointSetNode(source_.put(), u"p2_1"), S_OK);
        // resizePoints hands out the array to write into, and commitPoints comes after the last
        // write.
        ScenePoint* points = nullptr;
        ASSERT_EQ(source_->resizePoints(5, &points), S_OK);
        for (std::uint32_t i = 0; i < 5; ++i)
            points[i] = {float(i), 0.0f, 0.0f, 0xFF0000FFu};
        ASSERT_EQ(source_->commitPoints(), S_OK);
        // An index other than zero, so a row number that was never passed on would be noticed.
        queryNode<IPartIndex>(source_.get())->setPartIndex(7);
    }

    // Returns the x of each point the overlay yields, and checks that its colour is the overlay's
    // mode and not the source's own colour.
    std::vector<float> produced(IOverlayBinding* overlay, std::uint32_t mode)
    {
        std::uint32_t count = 0;
        const ScenePoint* points = nullptr;
        EXPECT_EQ(queryNode<IScenePointSet>(overlay)->getPoints(&count, &points), S_OK);
        std::vector<float> xs;
        for (std::uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(points[i].colour, mode);
            xs.push_back(points[i].x);
        }
        return xs;
    }

    Holder<IScenePointSet> source_;
};

TEST_F(PointOverlayTest, ElementMasksPickPointsByValueOrPosition)
{
    Holder<ElementSet> mask = make<ElementSet>();
    mask->selected = {1, 3};
    Holder<IOverlayBinding> overlay;
    ASSERT_EQ(createPointOverlayNode(overlay.put(), u"p2_1-hot", 33, source_.get(), nullptr), S_OK);
    // Without a mask the read succeeds with no points.
    EXPECT_TRUE(produced(overlay.get(), 33).empty());
    Holder<NodeListener> listener = make<NodeListener>();
    ASSERT_EQ(queryNode<ISceneNode>(overlay.get())->addListener(listener.get(), 0, 0xFFFFFFFF), S_OK);

    ASSERT_EQ(overlay->setMaskSource(static_cast<IVertexSelectionParts*>(mask.get())), S_OK);
    EXPECT_EQ(listener->seen.size(), 1u);
    EXPECT_EQ(produced(overlay.get(), 33), (std::vector<float>{1.0f, 3.0f}));
    // Computing the points asks the mask once, with the part index as the row.
    EXPECT_EQ(mask->rows, (std::vector<std::uint32_t>{7}));

    // Values, when there is one a point, name the points to the mask.
    std::uint32_t* values = nullptr;
    ASSERT_EQ(source_->resizePointValues(5, &values), S_OK);
    // Points 0 and 3 are now named 3 and 1, the two selected identifiers. By position the answer
    // would be points 1 and 3, by value it is 0 and 3.
    const std::uint32_t ids[] = {3, 9, 9, 1, 9};
    std::memcpy(values, ids, sizeof ids);
    // The same mask source changes nothing, so the old points stay.
    ASSERT_EQ(overlay->setMaskSource(static_cast<IVertexSelectionParts*>(mask.get())), S_OK);
    EXPECT_EQ(produced(overlay.get(), 33), (std::vector<float>{1.0f, 3.0f}));
    EXPECT_EQ(listener->seen.size(), 1u);
    // Taking the mask away and setting it again makes two real changes, so the points are computed
    // anew and the values take effect.
    ASSERT_EQ(overlay->setMaskSource(nullptr), S_OK);
    ASSERT_EQ(overlay->setMaskSource(static_cast<IVertexSelectionParts*>(mask.get())), S_OK);
    EXPECT_EQ(produced(overlay.get(), 33), (std::vector<float>{0.0f, 3.0f}));
}

TEST_F(PointOverlayTest, AFailedComputationIsTriedAgainAtTheNextRead)
{
    // The box spans x from 0.5 to 2.5, which holds the points at 1 and 2; y and z are 0 for all
    // five and lie inside.
    const double lo[3] = {0.5, -1.0, -1.0};
    const double hi[3] = {2.5, 1.0, 1.0};
    Holder<ISpatialSelection> region;
    ASSERT_EQ(createAxisBoxSelection(region.put(), lo, hi), S_OK);
    Holder<IOverlayBinding> overlay;
    ASSERT_EQ(createPointOverlayNode(overlay.put(), u"o", 0, source_.get(), region.get()), S_OK);
    Holder<IScenePointSet> points = queryNode<IScenePointSet>(overlay.get());
    std::uint32_t count = 99;
    const ScenePoint* read = nullptr;
    // The octree comes from the application's cache, which is not there yet.
    EXPECT_TRUE(FAILED(points->getPoints(&count, &read)));

    Holder<IObjectCache> cache;
    ASSERT_EQ(createObjectCache(cache.put()), S_OK);
    Holder<IApplicationContext> context;
    ASSERT_EQ((createObject<IApplicationContext, vm::testing::FakeApplicationContext>(context.put())), S_OK);
    static_cast<vm::testing::FakeApplicationContext*>(context.get())->objectCache = cache.get();
    ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
    // Nothing was set on the overlay in between. The read alone tries again, so the earlier
    // failure was not kept as a result.
    EXPECT_EQ(produced(overlay.get(), 0), (std::vector<float>{1.0f, 2.0f}));
    registerApplicationContext(nullptr);
    cache->Clear();

    Holder<NothingMask> neither = make<NothingMask>();
    ASSERT_EQ(overlay->setMaskSource(neither.get()), S_OK);
    EXPECT_EQ(points->getPoints(&count, &read), E_NOTIMPL);
    // Asked twice because a failure remembered as done would turn into an empty success at the
    // second read.
    EXPECT_EQ(points->getPoints(&count, &read), E_NOTIMPL);
    EXPECT_EQ(points->getPoints(nullptr, &read), E_POINTER);
    // The points follow from source and mask, so a caller may not resize them.
    EXPECT_EQ(points->resizePoints(1, nullptr), E_FAIL);
}

} // namespace
} // namespace vm
