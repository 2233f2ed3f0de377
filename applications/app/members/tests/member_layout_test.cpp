// The object convention every member class of the context and every input
// handler of its tool stacks follows, checked once over one table: the
// factory refuses a missing out pointer, the object starts with one
// reference, answers exactly the interfaces of its stored layout in order
// with the first as its identity, and a query without an out pointer adds
// no reference.
#include "applications/app/members/command_handler.h"
#include "applications/app/members/drag_out_handler.h"
#include "applications/app/members/lens_distortion_overlay.h"
#include "applications/app/members/map_provider_list.h"
#include "applications/app/members/model_tool_standard_handler.h"
#include "applications/app/members/named_image_registry.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/members/panel_handler.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/members/settings_bound_handler.h"
#include "applications/app/members/settings_value_holder.h"
#include "applications/app/members/tests/member_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace vm {
namespace {

using testing::countOf;
using testing::expectInterfaceLayout;
using testing::ITrackedObject;
using testing::ReleaseLog;
using testing::TrackedObject;

// Every interface the members answer between them; each class must answer
// exactly its own row and refuse the rest.
const IID kAllInterfaces[] = {
    iidOf<IInputHandler>(),         iidOf<IDragOutHandler>(),         iidOf<ILensDistortionOverlay>(),
    iidOf<IImageViewOverlay>(),     iidOf<ICursorProvider>(),         iidOf<IPanelInputHandler>(),
    iidOf<ISettingsBoundHandler>(), iidOf<ISelectionFilter>(),        iidOf<IViewContext>(),
    iidOf<IViewObject>(),           iidOf<ISelectionListener>(),      iidOf<IString>(),
    iidOf<IProcessingStatus>(),     iidOf<IProgressReportCallback>(), iidOf<INotificationCenter>(),
    iidOf<INotificationList>(),     iidOf<IAppEventListener>(),       iidOf<INamedImageRegistry>(),
    iidOf<IMapProviderList>(),
};

struct MemberCase {
    const char* name;
    // Called with a null out pointer too.
    std::function<HRESULT(IUnknown**)> create;
    std::vector<IID> layout; // the first is the identity
};

// The factory with its arguments after the out pointer bound.
template <class I, class... Params, class... Args>
std::function<HRESULT(IUnknown**)> made(HRESULT (*factory)(I**, Params...), Args... args)
{
    return [factory, args...](IUnknown** out) { return factory(reinterpret_cast<I**>(out), args...); };
}

std::vector<MemberCase> memberCases()
{
    const IID handler = iidOf<IInputHandler>();
    const IID panel = iidOf<IPanelInputHandler>();
    const IID cursor = iidOf<ICursorProvider>();
    const IID listener = iidOf<IAppEventListener>();
    return {
        {"drag-out handler", made(&createDragOutHandler), {iidOf<IDragOutHandler>(), handler}},
        {"lens-distortion overlay",
         made(&createLensDistortionOverlay, 5, 6),
         {iidOf<ILensDistortionOverlay>(), iidOf<IImageViewOverlay>(), handler}},
        {"panel handler A", made(&createPanelHandlerA, 1), {panel, handler}},
        {"panel handler B", made(&createPanelHandlerB, 16), {panel, handler}},
        {"model-tool handler B", made(&createModelToolHandlerB, 1), {panel, handler}},
        {"standard style's model-tool handler", made(&createModelToolStandardHandler), {handler}},
        {"command handler A", made(&createCommandHandlerA), {handler, cursor}},
        {"command handler B", made(&createCommandHandlerB), {handler, cursor}},
        {"settings-bound handler",
         [](IUnknown** out) {
             IPropertySet* store = nullptr;
             return createSettingsBoundHandler(reinterpret_cast<IInputHandler**>(out), &store);
         },
         {iidOf<ISettingsBoundHandler>(), iidOf<IImageViewOverlay>(), handler, cursor, iidOf<ISelectionFilter>()}},
        {"value holder",
         [](IUnknown** out) {
             // The part outlives the call: its log must too.
             static ReleaseLog log;
             Holder<ITrackedObject> part = Holder<ITrackedObject>::adopt(TrackedObject::make(log, "part"));
             return createSettingsValueHolder(reinterpret_cast<IViewContext**>(out), part.get());
         },
         {iidOf<IViewContext>(), iidOf<IViewObject>()}},
        {"progress tracker",
         made(&createProgressTracker),
         {iidOf<IProcessingStatus>(), iidOf<IProgressReportCallback>()}},
        {"notification centre",
         made(&createNotificationCenter),
         {iidOf<INotificationCenter>(), iidOf<INotificationList>(), listener}},
        {"project document listener",
         made(&createProjectDocumentListener, nullptr),
         {iidOf<INamedImageRegistry>(), listener}},
        {"map provider list", made(&createMapProviderList, 0, MapProviderListSetup{}), {iidOf<IMapProviderList>()}},
    };
}

TEST(MemberObjects, EachFollowsTheObjectConventionWithItsStoredLayout)
{
    for (const MemberCase& c : memberCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.create(nullptr), E_POINTER);
        IUnknown* raw = nullptr;
        ASSERT_EQ(c.create(&raw), S_OK);
        Holder<IUnknown> object = Holder<IUnknown>::adopt(raw);
        ASSERT_EQ(countOf(object.get()), 1u);

        std::vector<IID> refused;
        for (const IID& iid : kAllInterfaces)
            if (std::find(c.layout.begin(), c.layout.end(), iid) == c.layout.end())
                refused.push_back(iid);
        expectInterfaceLayout(object.get(), c.layout, refused);
        EXPECT_EQ(countOf(object.get()), 1u);
    }
}

} // namespace
} // namespace vm
