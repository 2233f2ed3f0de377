// The view reset: the 3-D views fly to poses around the component. The
// poses look at the centre c of the box "Frame all" fits (the union of the
// world bounds under "reconstruction") from the eight directions u_i, the
// normalised (1, -1, 1), (-1, -1, 1), (-1, 1, 1), (1, 1, 1) and the same
// four with z = -1, at the distance d = 2 x 1.22 x D (D the box's
// diagonal; 2 for a box of no size): pose i sits at c + d u_i with the
// axes of the default camera's look-at from u_i towards the origin, z up,
// so pose 0 has the default camera's axes.
//
// The visit hands the poses out to the context views of the main splitter
// (panes 1 to 12, in index order): a view with a client window takes the
// next index counting up from 0, a view without one (a pane not shown
// counts as such) the next counting down from the last, both wrapping.
// With a target view id only that view moves, at the index it reached, and
// the visit stops there; with the all-zero id every view moves.
//
// Threads: the posting and the scene box on the user-interface thread; the
// pose list on the background queue, which hands the visit and each move
// back to the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/document/component/component.h"
#include "platform/guid.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kViewPoseCount = 8;
// The distance over the box diagonal: twice the view camera's focal.
inline constexpr float kViewPoseDistanceFactor = 2.0f * 1.22f;
// The distance a box of no size is seen from.
inline constexpr float kViewPoseEmptyBoxDistance = 2.0f;

// The poses of one reset: view-camera local transforms (rows 0 to 2 the
// camera's axes, row 3 its centre with 1) and their distance to the centre.
struct ViewPoseList {
    std::vector<std::array<float, 16>> poses;
    float distance = 0.0f;
};

// The eight poses around the world box [min, max]. E_INVALIDARG for a null
// bound or one that is not finite; E_OUTOFMEMORY.
HRESULT viewPosesAroundBox(const float min[3], const float max[3], ViewPoseList& out);

// The list for `component`: empty when it has neither points nor cameras,
// else the poses around the box. E_INVALIDARG without a component.
HRESULT buildViewPoseList(IComponent* component, const float min[3], const float max[3], ViewPoseList& out);

// One view's move: the pose, the view's id and the list's distance.
struct ViewMove {
    std::array<float, 16> pose;
    GUID view;
    float distance;
};

// The two running indices and the target of one visit.
class ViewResetVisitor {
public:
    ViewResetVisitor(const ViewPoseList& list, const GUID& target);
    // The view `id` in the visit's order. The view's pose (when it moves)
    // goes to `move`, whose failure is answered; E_ABORT once the target
    // moved, ending the visit; else S_OK.
    HRESULT visit(const GUID& id, bool hasWindow, const std::function<HRESULT(const ViewMove&)>& move);

private:
    const ViewPoseList& list_;
    GUID target_;
    std::uint32_t up_ = 0;
    std::uint32_t down_ = 0;
};

// What the reset asks of the main frame; main queue only.
class IViewResetFrame {
public:
    virtual ~IViewResetFrame() = default;
    // False once the main frame is gone.
    virtual bool hasMainFrame() const = 0;
    // Calls `visit` for each context view of the main splitter in order
    // with its client's id (all zero without a client) and whether its
    // client window exists; E_ABORT from `visit` stops the walk and is
    // answered, any other failure too.
    virtual HRESULT visitContextViews(const std::function<HRESULT(const GUID& id, bool hasWindow)>& visit) = 0;
    // Starts the animated move of the 3-D view `id` to `pose`; S_FALSE when
    // no 3-D view has that id.
    virtual HRESULT flyViewTo(const GUID& id, const float pose[16], float distance) = 0;
};

// The visit on the main queue: S_FALSE for an empty list (nothing moves),
// E_UNEXPECTED without a main frame; each move goes to `move`. S_OK, also
// when the visit stopped at the target.
HRESULT visitViewsForReset(const ViewPoseList& list, IViewResetFrame* frame, const GUID& target,
                           const std::function<HRESULT(const ViewMove&)>& move);

// A move on the main queue: E_UNEXPECTED without a main frame, else the
// frame's answer.
HRESULT moveViewForReset(IViewResetFrame* frame, const ViewMove& move);

// The background part: the pose list of `component` (null: the current
// one of `services`) around the box, then the visit posted to the main
// queue, whose moves it posts there in turn. The list's failure ends it;
// an empty list S_FALSE; E_UNEXPECTED without a main frame.
HRESULT runResetViewTask(const AppServices& services, std::shared_ptr<IViewResetFrame> frame, IComponent* component,
                         const float min[3], const float max[3], const GUID& target);

// Measures the box of the render scene now and submits the reset to the
// background queue. E_INVALIDARG without the queues or the 3-D views;
// the box's failure; the submit's result.
HRESULT postResetViewTask(const AppServices& services, std::shared_ptr<IViewResetFrame> frame, IComponent* component,
                          const GUID& target);

} // namespace vm
