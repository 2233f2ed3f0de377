/*
 * Checks on-demand loading and pinning of parts, the shared resource holder and the edge-table
 * holder, using small in-memory sources. CountingSource hands out elements, can fail at one chosen
 * place and counts loads, which shows whether the set went back to it. EnsureLoaded pins a range
 * of parts and ReleaseRange gives the pins back; a part stays loaded after its pins are gone.
 */
#include "applications/core/pools/part_element_set.h"
#include "applications/core/pools/shared_resource_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vm {
namespace {

class Element final : public ComObject<Element, IUnknown> {};

class CountingSource final : public ComObject<CountingSource, IPartElementSource> {
public:
    std::uint32_t parts = 3;
    std::uint32_t elements = 2;
    std::uint32_t failPart = 0xFFFFFFFFu, failElement = 0xFFFFFFFFu;
    // One counter a part, with room for 8 parts; atomic because the concurrent test uses the
    // source from several threads.
    std::atomic<int> loads[8] = {};
    std::uint32_t GetPartCount() override { return parts; }
    std::uint32_t GetElementCount() override { return elements; }
    HRESULT LoadElement(std::uint32_t element, std::uint32_t part, IUnknown** out) override
    {
        if (part == failPart && element == failElement)
            return E_ACCESSDENIED;
        // Counting just element 0 gives one count per load of a part, however many elements it
        // has.
        if (element == 0)
            ++loads[part];
        Element* e = new Element;
        // This reference passes to the caller through `out`.
        e->AddRef();
        *out = e;
        return S_OK;
    }
};

TEST(PartElementSet, LoadsOnDemandAndKeepsPartsResident)
{
    Holder<CountingSource> source(new CountingSource);
    Holder<IPartElementSet> set;
    ASSERT_EQ(S_OK, createPartElementSet(set.put(), source.get()));
    EXPECT_EQ(S_OK, set->EnsureLoaded(2, 0));
    EXPECT_EQ(0, source->loads[2].load());
    // A part never loaded has an empty slot.
    Holder<IUnknown> element;
    EXPECT_EQ(E_FAIL, set->GetElement(0, 1, element.put()));
    EXPECT_EQ(E_UNEXPECTED, set->ReleaseRange(1, 1)); // the failed request left no pin

    ASSERT_EQ(S_OK, set->EnsureLoaded(0, 3));
    ASSERT_EQ(S_OK, set->ReleaseRange(0, 3));
    ASSERT_EQ(S_OK, set->EnsureLoaded(0, 3)); // nothing was evicted: no second load
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(1, source->loads[p].load());
    // GetElement pins its part too: part 2 now has two pins, one from EnsureLoaded and one from
    // here. The range release takes one from each part, and the last call takes the second from
    // part 2.
    ASSERT_EQ(S_OK, set->GetElement(1, 2, element.put()));
    EXPECT_TRUE(element);
    EXPECT_EQ(S_OK, set->ReleaseRange(0, 3));
    EXPECT_EQ(S_OK, set->ReleaseRange(2, 1));
}

TEST(PartElementSet, HalfLoadedPartKeepsItsFirstElementAndCountsAsLoaded)
{
    Holder<CountingSource> source(new CountingSource);
    source->failPart = 1;
    source->failElement = 1;
    Holder<IPartElementSet> set;
    ASSERT_EQ(S_OK, createPartElementSet(set.put(), source.get()));
    std::uint32_t pinned = 0;
    // Element 0 of part 1 loads, then element 1 fails. Part 1 stays pinned, so the caller has to
    // release `pinned` parts, not the 3 it asked for.
    EXPECT_EQ(E_ACCESSDENIED, set->EnsureLoaded(0, 3, &pinned));
    EXPECT_EQ(2u, pinned); // parts 0 and 1; part 2 was never reached
    EXPECT_EQ(S_OK, set->ReleaseRange(0, pinned));
    EXPECT_EQ(S_OK, set->EnsureLoaded(1, 1)); // loaded: not retried
    EXPECT_EQ(1, source->loads[1].load());
    Holder<IUnknown> element;
    EXPECT_EQ(S_OK, set->GetElement(0, 1, element.put()));
    EXPECT_EQ(E_FAIL, set->GetElement(1, 1, element.put()));
}

TEST(PartElementSet, ConcurrentBeginsLoadEachPartOnce)
{
    Holder<CountingSource> source(new CountingSource);
    source->parts = 8;
    Holder<IPartElementSet> set;
    ASSERT_EQ(S_OK, createPartElementSet(set.put(), source.get()));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads make 20 balanced rounds each, 80 requests for every part, yet the
            // source must see one load a part.
            for (int round = 0; round < 20; ++round) {
                if (FAILED(set->EnsureLoaded(0, 8)) || FAILED(set->ReleaseRange(0, 8)))
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    for (int p = 0; p < 8; ++p)
        EXPECT_EQ(1, source->loads[p].load()) << p;
}

class DescribedMesh final : public ComObject<DescribedMesh, IMeshArraySource> {
public:
    Vector4f vertices[10] = {};
    MeshTriangle triangles[12] = {};
    HRESULT GetVertexArray(const Vector4f** v, std::uint32_t counts[4]) override
    {
        *v = vertices;
        // Mode 1 takes C0 = 10 vertices and 12 triangles, the full arrays; the other modes take 6
        // + 2 = 8 vertices and 8 triangles.
        const std::uint32_t c[4] = {10, 6, 2, 0};
        for (int i = 0; i < 4; ++i)
            counts[i] = c[i];
        return S_OK;
    }
    HRESULT GetTriangleArray(const MeshTriangle** t, std::uint32_t counts[3]) override
    {
        *t = triangles;
        counts[0] = 12;
        counts[1] = 8;
        counts[2] = 4;
        return S_OK;
    }
};

TEST(SharedResourceHolder, CountsFollowTheModeAndASecondInitIsRefused)
{
    Holder<DescribedMesh> mesh(new DescribedMesh);
    Holder<DescribedMesh> other(new DescribedMesh);
    for (std::uint32_t mode : {1u, 0u, 2u}) {
        SharedResourceHolder holder;
        ASSERT_EQ(S_OK, initSharedResourceHolder(holder, mode, mesh.get()));
        EXPECT_EQ(mode == 1 ? 10u : 8u, holder.vertexCount);
        EXPECT_EQ(mode == 1 ? 12u : 8u, holder.triangleCount);
        // The second call names another mesh, so the next check shows that the refusal kept the
        // first.
        EXPECT_EQ(E_UNEXPECTED, initSharedResourceHolder(holder, mode, other.get()));
        EXPECT_EQ(mesh.get(), holder.mesh.get());
        releaseSharedResourceHolder(holder);
    }
}

TEST(EdgeTableHolder, BuildsTheTableOrPassesTheFailureOn)
{
    const MeshTriangle t[2] = {{{0, 1, 2}}, {{2, 1, 3}}};
    Holder<IEdgeTableHolder> holder;
    ASSERT_EQ(S_OK, createEdgeTableHolder(holder.put(), 4, t, 2));
    // Two triangles have 6 sides and share the edge 1-2, which leaves 5 edges. With a vertex count
    // of 3, as below, index 3 is out of range.
    EXPECT_EQ(5u, holder->GetTable()->distinctEdges);
    EXPECT_EQ(E_INVALIDARG, createEdgeTableHolder(holder.put(), 3, t, 2));
}

} // namespace
} // namespace vm
