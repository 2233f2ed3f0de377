/*
 * Projects camera centres to pixel positions and decides which of them a lasso or a rectangle
 * holds. The records are gathered from the component first; the lasso then folds one triangle at a
 * time into their inside flags and linked list, from which the ids are read at the end of a pass.
 * The rectangle test reads the same records in one walk and changes nothing in them. Links are
 * indices into the record vector, so records must not be removed or reordered while the list is in
 * use.
 */
#include "applications/app/jobs/selection/camera_selection_passes.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstddef>
#include <limits>

namespace vm {

bool projectCameraCentre(const float m[16], const CameraCentreRecord& c, float& sx, float& sy)
{
    // Row vector times matrix, so m[12] to m[14] carry the translation: with an identity matrix
    // except for m[12] = 5, a centre at x = 2 gives cx = 2 + 5 = 7.
    const float cx = c.x * m[0] + c.y * m[4] + c.z * m[8] + c.w * m[12];
    const float cy = c.x * m[1] + c.y * m[5] + c.z * m[9] + c.w * m[13];
    const float cz = c.x * m[2] + c.y * m[6] + c.z * m[10] + c.w * m[14];
    const float cw = c.x * m[3] + c.y * m[7] + c.z * m[11] + c.w * m[15];
    // The negated comparison also rejects NaN, which a plain cz < 0 would let through.
    if (!(cz >= 0.0f))
        return false;
    sx = cx / cw;
    sy = cy / cw;
    return true;
}

bool makeFanTriangle(SelectionPoint anchor, SelectionPoint a, SelectionPoint b, FanTriangle& t)
{
    const float x0 = anchor.x;
    const float y0 = anchor.y;
    // For anchor (0,0), a (4,0) and b (0,4) the functions become L0 = 4y, L1 = 4x and L2 = -4x -
    // 4y + 16. The point (1,1) gives 4, 4 and 8 and is inside.
    t.p[0] = y0 - a.y;
    t.q[0] = a.x - x0;
    t.p[1] = b.y - y0;
    t.q[1] = x0 - b.x;
    t.p[2] = a.y - b.y;
    t.q[2] = b.x - a.x;
    // Twice the signed area: 16 in the example above and -16 with a and b swapped. The sign is the
    // winding, so flipping the coefficients makes the inside positive for either drawing
    // direction.
    const float o = t.p[1] * t.q[0] - t.q[1] * t.p[0];
    if (o == 0.0f)
        return false;
    if (o < 0.0f)
        for (int k = 0; k < 3; ++k) {
            t.p[k] = -t.p[k];
            t.q[k] = -t.q[k];
        }
    // Computed after the flip so that the offsets match the final signs. Each one makes its
    // function zero at a corner on its edge: the anchor for the first two, a for the third.
    t.r[0] = -(y0 * t.q[0] + x0 * t.p[0]);
    t.r[1] = -(y0 * t.q[1] + x0 * t.p[1]);
    t.r[2] = -(a.y * t.q[2] + a.x * t.p[2]);
    return true;
}

bool fanTriangleHolds(const FanTriangle& t, float x, float y)
{
    // With the triangle (0,0), (4,0), (0,4), the point (2,0) has L0 = 0 and is refused, while
    // (0,2) has L1 = 0 and is accepted.
    return t.p[0] * x + t.q[0] * y + t.r[0] > 0.0f && t.p[1] * x + t.q[1] * y + t.r[1] >= 0.0f &&
           t.p[2] * x + t.q[2] * y + t.r[2] >= 0.0f;
}

namespace {

// The record must not be on the list yet, since its old links are overwritten.
void linkInside(CameraLassoCache& cache, std::uint32_t index)
{
    CameraCentreRecord& record = cache.cameras[index];
    record.inside = 1;
    record.previous = kNoCameraRecord;
    record.next = cache.head;
    if (cache.head != kNoCameraRecord)
        cache.cameras[cache.head].previous = index;
    cache.head = index;
}

void unlinkInside(CameraLassoCache& cache, std::uint32_t index)
{
    CameraCentreRecord& record = cache.cameras[index];
    record.inside = 0;
    // A record without a predecessor is the head, so the head moves on to its successor.
    if (record.previous != kNoCameraRecord)
        cache.cameras[record.previous].next = record.next;
    else
        cache.head = record.next;
    if (record.next != kNoCameraRecord)
        cache.cameras[record.next].previous = record.previous;
    record.next = kNoCameraRecord;
    record.previous = kNoCameraRecord;
}

} // namespace

void foldFanTriangle(CameraLassoCache& cache, const float projection[16], const FanTriangle& triangle)
{
    const auto count = static_cast<std::uint32_t>(cache.cameras.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        float sx = 0.0f, sy = 0.0f;
        // The projection is tested first, because sx and sy carry a position only when it
        // succeeds.
        if (!projectCameraCentre(projection, cache.cameras[i], sx, sy) || !fanTriangleHolds(triangle, sx, sy))
            continue;
        if (cache.cameras[i].inside)
            unlinkInside(cache, i);
        else
            linkInside(cache, i);
    }
}

HRESULT collectInsideIds(CameraLassoCache& cache)
{
    cache.ids.clear();
    return answerOutOfMemory([&] {
        // The links never exceed the cache; the bound keeps a broken list
        // from looping.
        std::size_t steps = 0;
        for (std::uint32_t i = cache.head; i != kNoCameraRecord && i < cache.cameras.size();
             i = cache.cameras[i].next) {
            if (++steps > cache.cameras.size())
                return E_UNEXPECTED;
            cache.ids.push_back(cache.cameras[i].id);
        }
        return S_OK;
    });
}

void clearInsideList(CameraLassoCache& cache)
{
    std::size_t steps = 0;
    std::uint32_t i = cache.head;
    while (i != kNoCameraRecord && i < cache.cameras.size() && steps++ <= cache.cameras.size()) {
        CameraCentreRecord& record = cache.cameras[i];
        // The link is read before it is reset below; otherwise the walk would end after one
        // record.
        i = record.next;
        record.inside = 0;
        record.next = kNoCameraRecord;
        record.previous = kNoCameraRecord;
    }
    cache.head = kNoCameraRecord;
}

HRESULT selectCamerasInRect(const std::vector<CameraCentreRecord>& cameras, const float projection[16],
                            const float rect[4], std::vector<std::uint32_t>& ids)
{
    ids.clear();
    return answerOutOfMemory([&] {
        for (const CameraCentreRecord& record : cameras) {
            float sx = 0.0f, sy = 0.0f;
            if (!projectCameraCentre(projection, record, sx, sy))
                continue;
            // The bounds must be ordered as x0, y0, x1, y1 with minima first: a rectangle from x =
            // 10 to x = 5 holds nothing. NaN positions fail as well.
            if (rect[0] <= sx && sx <= rect[2] && rect[1] <= sy && sy <= rect[3])
                ids.push_back(record.id);
        }
        return S_OK;
    });
}

namespace {

// S_FALSE for a camera the cloud does not draw.
HRESULT readCameraCentre(IComponent* component, ISfmPipeline* frontEnd, std::uint32_t index, CameraCentreRecord& out)
{
    CameraRecord camera{};
    VM_RETURN_IF_FAILED(component->getCamera(index, &camera));
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(frontEnd->getInput(camera.inputIndex, input.put()));
    if (!input)
        return E_FAIL;
    if (input->getInputFlags() & kInputNotInCameraCloud)
        return S_FALSE;
    ICameraModelProjector* projector = component->getCameraModelObject();
    if (!projector)
        return E_UNEXPECTED;
    double centre[4] = {};
    projector->CameraCentre(camera, centre);
    out = CameraCentreRecord{};
    // The fourth component is not read; w keeps its default of 1.
    out.x = static_cast<float>(centre[0]);
    out.y = static_cast<float>(centre[1]);
    out.z = static_cast<float>(centre[2]);
    out.id = camera.inputIndex;
    return S_OK;
}

} // namespace

HRESULT collectCameraCentres(IComponent* component, ISfmPipeline* frontEnd, std::vector<CameraCentreRecord>& out)
{
    out.clear();
    if (!component || !frontEnd)
        return E_INVALIDARG;
    const std::uint32_t count = component->getCameraCount();
    // Keeps the byte size of the reservation from overflowing: with a 32-bit size_t and 32-byte
    // records the limit is 134217727.
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(CameraCentreRecord))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // With room for every camera reserved here, the push_back calls below do not reallocate
        // and so cannot run out of memory outside this wrapper.
        out.reserve(count);
        return S_OK;
    }));
    for (std::uint32_t i = 0; i < count; ++i) {
        CameraCentreRecord record;
        const HRESULT hr = readCameraCentre(component, frontEnd, i, record);
        if (FAILED(hr))
            return hr;
        // S_FALSE is not a failure code either, so S_OK is tested for explicitly and skipped
        // cameras leave no record.
        if (hr == S_OK)
            out.push_back(record);
    }
    return S_OK;
}

} // namespace vm
