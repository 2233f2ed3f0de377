// The application's properties as the program's HTML pages (the start page
// and the help pages) see them through their external object: the version,
// the last job's error, the counts of inputs, control points, components,
// models and orthographic projections, value slots a page keeps between
// pages, the help view's page history, and requests to the main window.
//
// A page calls three methods by name (SetValue, GetValue, Invoke); the
// names, their dispatch ids and argument counts are in one method table,
// and GetValue's value ids in one table of their own. The main window's
// answers go through the context's IMainWindowQueries hook; without one
// they are empty or E_NOTIMPL.
//
// One instance is a member of the application context. User-interface
// thread only.
#pragma once

#include "platform/hresult.h"
#include "platform/variant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

class ApplicationContext;

// The start page, answered when the page history has nothing to go back to.
inline constexpr const char16_t* kHelpStartPage = u"./help/start.htm";

// GetValue's ids (SetValue and Invoke share 82 and 83 for the history).
enum PropertyValueId : std::int32_t {
    kPropertyVersion = 0,
    kPropertyFirstSlot = 2,
    kPropertyLastSlot = 79,
    kPropertyEmptyText = 81,
    kPropertyHistoryBack = 82,
    kPropertyHistoryTop = 83,
    kPropertyErrorCode = 96,
    kPropertyErrorText = 97,
    kPropertyErrorDetail = 98,
    kPropertyHelpViewShown = 128,
    kPropertyModeFlag = 129,
    kPropertyInputCount = 256,
    kPropertyLaserScanCount = 257,
    kPropertyAnyFlaggedInput = 259,
    kPropertyControlPointCount = 272,
    kPropertyDistanceCount = 288,
    kPropertyComponentCount = 512,
    kPropertyComponentCameras = 513,
    kPropertyCurrentComponent = 514,
    kPropertyComponentModels = 528,
    kPropertyModelStatistic = 529,
    kPropertyModelFigure = 530,
    kPropertyComponentFigure = 531,
    kPropertyComponentOrthos = 544,
    kPropertyRegionBox = 560,
};

// Invoke's ids.
enum PropertyActionId : std::int32_t {
    kActionApplyLayout = 1,
    kActionSetViewType = 2,
    kActionPostCommand = 3,
    kActionClearHistory = 82,
    kActionScriptTask = 83,
};

class ApplicationProperties {
public:
    // Dispatch ids of the method table.
    static constexpr std::int32_t kDispatchSetValue = 1;
    static constexpr std::int32_t kDispatchGetValue = 2;
    static constexpr std::int32_t kDispatchInvoke = 3;

    explicit ApplicationProperties(ApplicationContext& context) : context_(context) {}
    ~ApplicationProperties();
    ApplicationProperties(const ApplicationProperties&) = delete;
    ApplicationProperties& operator=(const ApplicationProperties&) = delete;

    // Ids 2 to 79 keep a copy of the value (S_OK). Id 82 with a text records
    // a visited page: every entry equal to it goes, then it is pushed on top
    // (E_OUTOFMEMORY when it cannot be). Anything else: E_FAIL.
    HRESULT SetValue(std::int32_t id, const VARIANT& value);
    // `out` is cleared first; ids without an answer, and a main window or a
    // component that is not there, leave it empty. E_POINTER for a null
    // out, E_OUTOFMEMORY when a text cannot be made, else S_OK.
    HRESULT GetValue(std::int32_t id, std::int32_t a, std::int32_t b, VARIANT* out);
    // The page's requests; the result is what the page gets back.
    HRESULT Invoke(std::int32_t id, const VARIANT& a, const VARIANT& b);

    // Calling by name: the dispatch id of a method (ASCII case ignored, as
    // pages spell it freely); E_INVALIDARG for a null name, E_FAIL for an
    // unknown one.
    static HRESULT dispatchIdOf(const char16_t* name, std::int32_t* out);
    // Runs method `dispatchId` with `count` arguments in the page's order.
    // SetValue and Invoke answer their result as a 32-bit integer in
    // `result`; GetValue its value. E_INVALIDARG for an unknown id, a wrong
    // argument count or an id argument that is not a number, E_POINTER for
    // a null result.
    HRESULT invokeMethod(std::int32_t dispatchId, const VARIANT* arguments, std::uint32_t count, VARIANT* result);

    // The page history, bottom first (for tests and the help view).
    const std::vector<std::u16string>& pageHistory() const { return history_; }

    // One row of GetValue's id table.
    struct ValueRow {
        std::int32_t first;
        std::int32_t last;
        HRESULT (ApplicationProperties::*answer)(std::int32_t id, std::int32_t a, std::int32_t b, VARIANT* out);
    };

private:
    HRESULT answerVersion(std::int32_t id, std::int32_t a, std::int32_t b, VARIANT* out);
    HRESULT answerSlot(std::int32_t id, std::int32_t a, std::int32_t b, VARIANT* out);
    HRESULT answerEmptyText(std::int32_t id, std::int32_t a, std::int32_t b, VARIANT* out);
    HRESULT answerHistory(std::int32_t id, std::int32_t a, std::int32_t b, VARIANT* out);
    HRESULT answerError(std::int32_t id, std::int32_t a, std::int32_t b, VARIANT* out);
    HRESULT answerWindow(std::int32_t id, std::int32_t a, std::int32_t b, VARIANT* out);
    HRESULT answerInputs(std::int32_t id, std::int32_t a, std::int32_t b, VARIANT* out);
    HRESULT answerControlPoints(std::int32_t id, std::int32_t a, std::int32_t b, VARIANT* out);
    HRESULT answerComponents(std::int32_t id, std::int32_t a, std::int32_t b, VARIANT* out);
    static const ValueRow kValueRows[];

    ApplicationContext& context_;
    // Slot i holds id i + 1 (id 1 is never stored).
    VARIANT slots_[kPropertyLastSlot] = {};
    std::vector<std::u16string> history_;
};

} // namespace vm
