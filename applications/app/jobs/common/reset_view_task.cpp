/*
 * Computes eight camera poses around the scene's box and sends the 3-D views to them. The work
 * crosses queues: the box is measured at the time of posting, the poses are built in the
 * background, the views are visited on the main queue, and each move is a further main queue call.
 * The captured holders, shared pointers and copies keep the data alive across these hops.
 */
#include "applications/app/jobs/common/reset_view_task.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/common/framing_commands.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/render/scene/look_at_frame.h"

#include <cmath>

namespace vm {

namespace {

// The unnormalised directions, top four first.
constexpr float kDirections[kViewPoseCount][3] = {
    {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
};

bool isNullId(const GUID& id) { return id == GUID{}; }

bool finiteBounds(const float* values)
{
    return std::isfinite(values[0]) && std::isfinite(values[1]) && std::isfinite(values[2]);
}

} // namespace

HRESULT viewPosesAroundBox(const float min[3], const float max[3], ViewPoseList& out)
{
    // Only null and non-finite values are refused; swapped corners give the same centre and
    // diagonal, since the sides are squared.
    if (!min || !max || !finiteBounds(min) || !finiteBounds(max))
        return E_INVALIDARG;
    double centre[3];
    double squared = 0.0;
    for (int i = 0; i < 3; ++i) {
        // Summed in double, so two large float bounds can't overflow.
        centre[i] = (static_cast<double>(min[i]) + max[i]) / 2.0;
        const double side = static_cast<double>(max[i]) - min[i];
        squared += side * side;
    }
    const double diagonal = std::sqrt(squared);
    // A box with sides 3, 4 and 0 has the diagonal 5 and so the distance 2.44 x 5 = 12.2.
    const double distance = diagonal == 0.0 ? kViewPoseEmptyBoxDistance : kViewPoseDistanceFactor * diagonal;
    ViewPoseList list;
    list.distance = static_cast<float>(distance);
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        list.poses.resize(kViewPoseCount);
        return S_OK;
    }));
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    const float up[3] = {0.0f, 0.0f, 1.0f};
    // Each direction has components of plus or minus 1 and so the length sqrt(3); this factor
    // makes it a unit vector.
    const double unit = 1.0 / std::sqrt(3.0);
    for (std::uint32_t p = 0; p < kViewPoseCount; ++p) {
        float direction[3];
        for (int i = 0; i < 3; ++i)
            direction[i] = static_cast<float>(kDirections[p][i] * unit);
        float* pose = list.poses[p].data();
        // The look-at is taken around the origin, so the axes don't depend on where the box lies;
        // the loop below then overwrites the position with the real one. For a centre at 0 and
        // distance 2, pose 0 sits near (1.155, -1.155, 1.155).
        lookAtCameraFrame(direction, origin, up, pose);
        for (int i = 0; i < 3; ++i)
            pose[12 + i] = static_cast<float>(centre[i] + distance * kDirections[p][i] * unit);
    }
    // Assigned last, so a failure leaves the caller's list unchanged.
    out = std::move(list);
    return S_OK;
}

HRESULT buildViewPoseList(IComponent* component, const float min[3], const float max[3], ViewPoseList& out)
{
    if (!component)
        return E_INVALIDARG;
    std::int32_t points = 0;
    // A count that can't be read is taken as no points, which leaves the decision to the cameras.
    if (FAILED(component->getPointCount(&points)))
        points = 0;
    if (points <= 0 && component->getCameraCount() == 0) {
        out = ViewPoseList{};
        return S_OK;
    }
    return viewPosesAroundBox(min, max, out);
}

// The visitor refers to the list without copying it, so the list must outlive the visit. An empty
// list starts both indices at 0, avoiding an underflow of size minus 1.
ViewResetVisitor::ViewResetVisitor(const ViewPoseList& list, const GUID& target)
    : list_(list), target_(target), down_(list.poses.empty() ? 0u : static_cast<std::uint32_t>(list.poses.size() - 1))
{
}

HRESULT ViewResetVisitor::visit(const GUID& id, bool hasWindow, const std::function<HRESULT(const ViewMove&)>& move)
{
    const std::size_t count = list_.poses.size();
    std::uint32_t index;
    // The indices advance for every visited view, before the target is compared, so a single
    // target gets the same pose as in a reset of all views. With eight poses, views with, without
    // and with a window get 0, 7 and 1.
    if (hasWindow) {
        index = up_;
        up_ = up_ + 1 >= count ? 0u : up_ + 1;
    } else {
        index = down_;
        down_ = down_ == 0 ? static_cast<std::uint32_t>(count == 0 ? 0 : count - 1) : down_ - 1;
    }
    if (index >= count)
        return S_OK;
    const bool all = isNullId(target_);
    if (!all && !(id == target_))
        return S_OK;
    if (move) {
        const ViewMove record{list_.poses[index], id, list_.distance};
        VM_RETURN_IF_FAILED(move(record));
    }
    // With a target, E_ABORT stops the walk after the match; visitViewsForReset turns it into
    // S_OK.
    return all ? S_OK : E_ABORT;
}

HRESULT visitViewsForReset(const ViewPoseList& list, IViewResetFrame* frame, const GUID& target,
                           const std::function<HRESULT(const ViewMove&)>& move)
{
    // No poses: the wrapping indices would have nothing to wrap around.
    if (list.poses.empty())
        return S_FALSE;
    if (!frame || !frame->hasMainFrame())
        return E_UNEXPECTED;
    ViewResetVisitor visitor(list, target);
    const HRESULT hr = frame->visitContextViews(
        [&](const GUID& id, bool hasWindow) { return visitor.visit(id, hasWindow, move); });
    return hr == E_ABORT ? S_OK : hr;
}

HRESULT moveViewForReset(IViewResetFrame* frame, const ViewMove& move)
{
    // Checked again because the move runs as its own call after the visit, and the main frame may
    // have gone in between.
    if (!frame || !frame->hasMainFrame())
        return E_UNEXPECTED;
    return frame->flyViewTo(move.view, move.pose.data(), move.distance);
}

HRESULT runResetViewTask(const AppServices& services, std::shared_ptr<IViewResetFrame> frame, IComponent* component,
                         const float min[3], const float max[3], const GUID& target)
{
    Holder<IComponent> subject(component);
    if (!subject) {
        if (!services.components)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(services.components->getCurrentComponentObject(subject.put()));
        if (!subject)
            return E_FAIL;
    }
    auto list = std::make_shared<ViewPoseList>();
    VM_RETURN_IF_FAILED(buildViewPoseList(subject.get(), min, max, *list));
    // Tested before the frame and the queues, so an empty component gives S_FALSE even without
    // them.
    if (list->poses.empty())
        return S_FALSE;
    if (!frame)
        return E_UNEXPECTED;
    Holder<IAppQueues> queues = services.queues;
    if (!queues)
        return E_UNEXPECTED;
    return postMainCall(queues.get(), [queues, frame, list, target]() -> HRESULT {
        return visitViewsForReset(*list, frame.get(), target, [&](const ViewMove& move) -> HRESULT {
            // The move is captured by value, since the visitor's record is gone by the time this
            // call runs.
            return postMainCall(queues.get(), [frame, move]() { return moveViewForReset(frame.get(), move); });
        });
    });
}

HRESULT postResetViewTask(const AppServices& services, std::shared_ptr<IViewResetFrame> frame, IComponent* component,
                          const GUID& target)
{
    if (!services.queues || !services.views)
        return E_INVALIDARG;
    IRenderScene* scene = services.views->renderScene();
    if (!scene)
        return E_INVALIDARG;
    std::array<float, 3> min{};
    std::array<float, 3> max{};
    VM_RETURN_IF_FAILED(frameAllBounds(scene, min.data(), max.data()));
    Holder<IComponent> subject(component);
    // A copy, because the background call can run after the caller's services have gone out of
    // scope.
    const AppServices held = services;
    return postBackgroundCall(services.queues.get(), [held, frame, subject, min, max, target]() {
        return runResetViewTask(held, frame, subject.get(), min.data(), max.data(), target);
    });
}

} // namespace vm
