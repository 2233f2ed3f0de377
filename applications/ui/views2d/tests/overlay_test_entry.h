// A component entry for the overlay tests: fixed pair lists that count how
// often they are read, and cameras by input key taken from a component the
// test builds.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/document/component/component.h"
#include "applications/imaging/lens/camera_record.h"

#include <cstdint>
#include <map>
#include <vector>

namespace vm::testing {

// The tests fill the public maps and the component directly, and the overridden methods answer
// from them. Methods without such data behind them report failure, false or a count of 0, and
// those with an out pointer set it to null first.
class OverlayTestEntry final : public ComObject<OverlayTestEntry, IComponentEntry> {
public:
    HRESULT getName(IString** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT attachWidgets(IRenderScene*) override { return E_NOTIMPL; }
    HRESULT rebuildResidualContent(IRenderScene*) override { return E_NOTIMPL; }
    HRESULT rebuildControlPointContent(IRenderScene*) override { return E_NOTIMPL; }
    HRESULT rebuildConstraintContent(IRenderScene*) override { return E_NOTIMPL; }
    // Without a component the caller gets E_FAIL and a null pointer. Otherwise the temporary
    // holder gives up its pointer through detach, so its destructor doesn't release what the
    // caller receives.
    HRESULT getComponent(IComponent** out) override
    {
        *out = nullptr;
        if (!component)
            return E_FAIL;
        *out = Holder<IComponent>(component.get()).detach();
        return S_OK;
    }
    HRESULT getModel(std::uint32_t, IComponentItem** out) override
    {
        *out = nullptr;
        return E_INVALIDARG;
    }
    bool containsObject(IUnknown*) override { return false; }
    std::uint32_t getModelCount() override { return 0; }
    HRESULT getOrthoProjection(std::uint32_t, IComponentItem** out) override
    {
        *out = nullptr;
        return E_INVALIDARG;
    }
    std::uint32_t getOrthoProjectionCount() override { return 0; }

    // An unknown key answers 0xFFFFFFFF, which getCameraByInput tests for, so cameraByKey must not
    // hold that value as a real index.
    std::uint32_t getCameraIndexByInput(std::uint32_t key) override
    {
        const auto found = cameraByKey.find(key);
        return found == cameraByKey.end() ? 0xFFFFFFFFu : found->second;
    }
    bool hasInput(std::uint32_t key) override { return cameraByKey.count(key) != 0; }
    HRESULT getCameraByInput(std::uint32_t key, CameraRecord* out) override
    {
        const std::uint32_t index = getCameraIndexByInput(key);
        // An unknown key and an absent component give the same error, and out is left unwritten in
        // both cases. An index the component doesn't have is left for its getCamera to answer.
        if (index == 0xFFFFFFFFu || !component)
            return E_INVALIDARG;
        return component->getCamera(index, out);
    }

    // The lists answer for the pair (a, b) in that order only; the other
    // order answers with the coordinates swapped.
    std::uint32_t getSharedPointCount(std::uint32_t a, std::uint32_t b) override
    {
        // Asking for the count goes through list() and leaves tiePointReads alone, so sizing a
        // buffer first doesn't show up as a read.
        return static_cast<std::uint32_t>(list(tiePoints, a, b).size());
    }
    HRESULT getPointPairs(std::uint32_t a, std::uint32_t b, PointPairRecord* out, std::uint32_t capacity,
                          std::uint32_t* written) override
    {
        // Counted before the copy, so a read that finds no list or is cut short by the capacity
        // counts too.
        ++tiePointReads;
        return copy(list(tiePoints, a, b), out, capacity, written);
    }
    std::uint32_t getMatchCount(std::uint32_t a, std::uint32_t b) override
    {
        return static_cast<std::uint32_t>(list(matches, a, b).size());
    }
    HRESULT getMatchPairs(std::uint32_t a, std::uint32_t b, PointPairRecord* out, std::uint32_t capacity,
                          std::uint32_t* written) override
    {
        ++matchReads;
        return copy(list(matches, a, b), out, capacity, written);
    }

    using PairLists = std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<PointPairRecord>>;
    // Keyed by the ordered pair. If a test stores both (a, b) and (b, a), each order answers with
    // its own list and nothing is swapped.
    PairLists tiePoints;
    PairLists matches;
    int tiePointReads = 0;
    int matchReads = 0;
    // Maps an input key to a camera index within component.
    std::map<std::uint32_t, std::uint32_t> cameraByKey;
    Holder<IComponent> component;

private:
    // Returns by value because the reversed answer is built on the spot. A pair stored in neither
    // order gives an empty list, so its count is 0 and reading it succeeds with nothing written.
    static std::vector<PointPairRecord> list(const PairLists& lists, std::uint32_t a, std::uint32_t b)
    {
        if (const auto found = lists.find({a, b}); found != lists.end())
            return found->second;
        const auto found = lists.find({b, a});
        if (found == lists.end())
            return {};
        // The swap works on a copy, so the stored list keeps its order for later reads. A record
        // (3, 4) to (5, 6) stored under (1, 2) reads as (5, 6) to (3, 4) for the pair (2, 1).
        std::vector<PointPairRecord> swapped = found->second;
        for (PointPairRecord& r : swapped) {
            // Only x and y change places. The other values of the record stay where they are,
            // which makes no difference for records from pairRecord, since it sets the same 1
            // after both y values.
            std::swap(r.values[kPairFirstX], r.values[kPairSecondX]);
            std::swap(r.values[kPairFirstY], r.values[kPairSecondY]);
        }
        return swapped;
    }
    static HRESULT copy(const std::vector<PointPairRecord>& from, PointPairRecord* out, std::uint32_t capacity,
                        std::uint32_t* written)
    {
        *written = 0;
        for (const PointPairRecord& r : from) {
            // Tested before the write, so out is not overrun. Three records with a capacity of 2
            // write two and return S_FALSE; with a capacity of 3 all are written and the result is
            // S_OK. An empty list returns S_OK even with capacity 0.
            if (*written == capacity)
                return S_FALSE;
            out[(*written)++] = r;
        }
        return S_OK;
    }
};

// A record with the point (x1, y1) in the first image and (x2, y2) in the
// second.
inline PointPairRecord pairRecord(float x1, float y1, float x2, float y2)
{
    // Starts from zeros, so the values not set below are 0 and not left over from the stack.
    PointPairRecord r{};
    r.values[kPairFirstX] = x1;
    r.values[kPairFirstY] = y1;
    r.values[kPairFirstY + 1] = 1.0f;
    r.values[kPairSecondX] = x2;
    r.values[kPairSecondY] = y2;
    r.values[kPairSecondY + 1] = 1.0f;
    return r;
}

// An entry over a component of one camera, for input `inputKey`: the
// identity rotation, focal 1 and square pixels at `translation`.
inline HRESULT makeOneCameraEntry(std::uint32_t inputKey, const decltype(CameraRecord::translation)& translation,
                                  Holder<OverlayTestEntry>& out)
{
    // The entry is created last, so a failure in the table, the component or the camera returns
    // before out is touched.
    Holder<IInputRecordTable> table;
    VM_RETURN_IF_FAILED(createInputRecordTable(table.put()));
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(createComponent(GUID_NULL, 0x100, 1, 0, 0, 0, table.get(), component.put()));
    CameraRecord camera{};
    camera.rotation = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    camera.translation = translation;
    camera.intrinsics.focal = 1.0;
    camera.intrinsics.aspect = 1.0;
    camera.inputIndex = inputKey;
    VM_RETURN_IF_FAILED(component->setCamera(0, camera));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    VM_RETURN_IF_FAILED((createObject<OverlayTestEntry, OverlayTestEntry>(out.put())));
    out->component = component;
    // Index 0 is the camera set above, so getCameraByInput(inputKey) reaches it and other keys
    // fail.
    out->cameraByKey[inputKey] = 0;
    return S_OK;
}

} // namespace vm::testing
