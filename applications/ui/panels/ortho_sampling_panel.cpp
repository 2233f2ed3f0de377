/*
 * Turns an edit of one sampling number into a matching set of three, and switches the sampling
 * tool and its panel on and off. Typed text first passes checkRowText; once the number is in the
 * store, onRowChanged reads it, runs it through grid_ and writes the grid's results to the store
 * and the tool. A process-wide count of controllers tells toggleOrthoSamplingTool whether to close
 * or open the panel, and tells the destructor when to stop the tool.
 */
#include "applications/ui/panels/ortho_sampling_panel.h"

#include "applications/app/jobs/ortho/ortho_sampling_settings.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/panels/region_coordinate_panel.h"
#include "platform/wide_text.h"

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>

namespace vm {

namespace {

// The constructor and destructor change this one count through the reference. It is a plain
// integer without a lock, which relies on the single-thread rule.
std::uint32_t& liveControllers()
{
    static std::uint32_t count = 0;
    return count;
}

constexpr SettingsRow row(const char16_t* label, const char16_t* description, const char16_t* key, std::uint32_t rowId,
                          std::uint16_t type, RowNumber minimum, RowNumber maximum, const char16_t* defaultValue,
                          std::uint16_t flags = 0)
{
    SettingsRow out;
    out.label = label;
    out.description = description;
    out.key = key;
    out.rowId = rowId;
    out.type = type;
    out.flags = flags;
    out.minimum = minimum;
    out.maximum = maximum;
    out.defaultValue = defaultValue;
    return out;
}

// The kind of limit must match the row type: checkRowText reads minimum.real for a kRowDouble row
// and minimum.integer for the other numeric rows. The upper limit 2147483647 is the largest value
// a signed 32-bit setting can hold.
constexpr SettingsRow kRows[] = {
    row(u"Distance between samples", u"Distance between neighboring samples", kOrthoSamplingDistanceKey,
        kOrthoSamplingDistanceRow, kRowDouble, RowNumber::ofReal(0.0001), RowNumber::ofReal(1000000.0), u"1.0"),
    row(u"Number of points", u"Number of sampling points", kOrthoSamplingPointsCountKey, kOrthoSamplingPointsCountRow,
        kRowSignedInteger, RowNumber::of(1), RowNumber::of(2147483647), u"1"),
    row(u"Raw size", u"Estimated size of the exported sampled points in memory", kOrthoSamplingRawSizeKey,
        kOrthoSamplingRawSizeRow, kRowSignedInteger, RowNumber::of(1), RowNumber::of(2147483647), u"1"),
    row(u"Coordinate system", u"Coordinate system of the sampled ortho projection", kOrthoSamplingCoordinateSystemKey,
        kOrthoSamplingCoordinateSystemRow, kRowText, RowNumber::of(0), RowNumber::of(0), u"",
        rowFlagBits(kRowReadOnly)),
};
constexpr SettingsRowTable kRowTable{kOrthoSamplingRowsIdentity, static_cast<std::uint32_t>(std::size(kRows)), kRows};

// The number a row's text holds; false for a text that is no number (the
// row's own refusal).
bool numberOf(const char16_t* text, double* value)
{
    const std::string narrow = utf16ToUtf8(text);
    const char* begin = narrow.c_str();
    char* end = nullptr;
    *value = std::strtod(begin, &end);
    // strtod leaves end at the start when it finds no number, as with "abc". Trailing spaces are
    // then skipped, so "2.5  " gives 2.5, while "2.5m" stops at the m and is refused.
    if (end == begin)
        return false;
    while (*end == ' ')
        ++end;
    return *end == '\0';
}

// A plain cast would turn -1 into 4294967295; here it becomes 0.
std::uint32_t asCount(std::int32_t value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

} // namespace

const SettingsRowTable& samplingPanelRows() { return kRowTable; }

// Counted from construction, so a controller whose init fails also counts until it is released.
OrthoSamplingController::OrthoSamplingController() { ++liveControllers(); }

OrthoSamplingController::~OrthoSamplingController()
{
    // The count drops first, so with two controllers alive the first to go leaves 1 and the tool
    // keeps running. stopTool_ is empty when init refused a null store.
    if (--liveControllers() == 0 && stopTool_)
        stopTool_();
}

HRESULT OrthoSamplingController::init(const AppServices& services, OrthoSamplingTool* tool, IPropertySet* store,
                                      std::function<void()> stopTool)
{
    // Only the store is required. Without a tool the controller still works as the panel's
    // listener, but onRowChanged ignores each edit.
    if (!store)
        return E_INVALIDARG;
    services_ = services;
    tool_.retain(tool);
    store_.retain(store);
    stopTool_ = std::move(stopTool);
    return createSamplingGrid(grid_.put());
}

HRESULT OrthoSamplingController::onPanelEvent(IStackPanel*, std::uint32_t, void*, bool* redraw)
{
    if (redraw)
        *redraw = false;
    return S_OK;
}

HRESULT OrthoSamplingController::checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                                              std::u16string* refusal)
{
    double value = 0.0;
    // S_OK means no objection from this check, so a text that is no number passes through here.
    if (!key || !text || !numberOf(text, &value))
        return S_OK;
    for (const SettingsRow& row : kRows) {
        // Both the code and the key must match, and the text row has no numeric limit to compare.
        if (row.rowId != rowId || std::u16string_view(row.key) != key || row.type == kRowText)
            continue;
        const bool real = row.type == kRowDouble;
        const double lowest = real ? row.minimum.real : double(row.minimum.integer);
        // strtod accepts "nan", and a NaN compares false with the limit, so it needs its own test.
        // A distance of "0" is below 0.0001 and a count of "0" is below 1, so both are refused;
        // the upper limits are not tested here.
        if (std::isnan(value) || value < lowest) {
            if (refusal)
                *refusal = real ? kOrthoSamplingDistanceRefusal : kOrthoSamplingCountRefusal;
            return S_FALSE;
        }
    }
    return S_OK;
}

HRESULT OrthoSamplingController::onRowChanged(const char16_t* key, std::uint32_t rowId)
{
    if (!tool_ || !key)
        return S_FALSE;
    Holder<IOrthoSampler> sampler;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The grid is set up again for each edit because the view's sampler and size may have changed
    // since the last one. If either call fails, the typed number stays in the store and the other
    // two rows keep their values.
    if (FAILED(tool_->getCurrentSampling(sampler.put(), &width, &height)) ||
        FAILED(grid_->initSamplingGrid(sampler.get(), width, height)))
        return S_FALSE;
    // The setters' results are dropped on purpose: whether or not the grid took the number, its
    // own values are read back below.
    switch (rowId) {
    case kOrthoSamplingDistanceRow:
        (void)grid_->setSamplingDistance(store_->GetDouble(key, kDefaultOrthoSamplingDistance));
        break;
    case kOrthoSamplingPointsCountRow:
        (void)grid_->setSamplingPointsCount(asCount(store_->GetInt32(key, 0)));
        break;
    case kOrthoSamplingRawSizeRow:
        (void)grid_->setSamplingRawSize(asCount(store_->GetInt32(key, 0)));
        break;
    default:
        return S_FALSE;
    }
    // All three as the grid holds them: a number it refused (a raw size
    // under one point, say) must not stay in its row.
    const double distance = grid_->GetDistance();
    const std::uint32_t count = grid_->GetPointsCount();
    const std::uint32_t raw = grid_->GetRawSize();
    // Holds the first failure that counts. The three store writes all run whatever the earlier
    // ones returned, since each is evaluated before keep sees its result.
    HRESULT hr = S_OK;
    const auto keep = [&hr](HRESULT step) {
        // Without a main window the value is still stored and announced to
        // the others.
        if (FAILED(step) && step != E_FAIL && SUCCEEDED(hr))
            hr = step;
    };
    keep(rowId == kOrthoSamplingDistanceRow ? store_->SetDouble(kOrthoSamplingDistanceKey, distance)
                                            : setOrthoSamplingDistance(services_, store_.get(), distance));
    keep(rowId == kOrthoSamplingPointsCountRow
             ? store_->SetInt32(kOrthoSamplingPointsCountKey, std::int32_t(count))
             : setOrthoSamplingCount(services_, store_.get(), kOrthoSamplingPointsCountKey, count));
    keep(rowId == kOrthoSamplingRawSizeRow
             ? store_->SetInt32(kOrthoSamplingRawSizeKey, std::int32_t(raw))
             : setOrthoSamplingCount(services_, store_.get(), kOrthoSamplingRawSizeKey, raw));
    (void)tool_->setCurrentSampling(distance, count, raw);
    // Reports the store writes only; the tool's answer does not change the result.
    return hr;
}

HRESULT createOrthoSamplingController(OrthoSamplingController** out, const AppServices& services,
                                      OrthoSamplingTool* tool, IPropertySet* store, std::function<void()> stopTool)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<OrthoSamplingController> controller;
    // attach takes the pointer without adding a reference, so the AddRef below supplies the one
    // the holder later releases.
    controller.attach(new (std::nothrow) OrthoSamplingController());
    if (!controller)
        return E_OUTOFMEMORY;
    controller->AddRef();
    // A failing init releases the controller on return and the live count falls again. If
    // stopTool_ was already stored and this was the last controller, the tool is stopped too.
    VM_RETURN_IF_FAILED(controller->init(services, tool, store, std::move(stopTool)));
    *out = controller.detach();
    return S_OK;
}

std::uint32_t orthoSamplingControllerCount() { return liveControllers(); }

HRESULT toggleOrthoSamplingTool(const OrthoSamplingCommandHost& host)
{
    Holder<OrthoSamplingTool> tool;
    // The tool count alone decides between stopping and starting; the panel is decided separately
    // below by the controller count.
    if (orthoSamplingToolCount() > 0) {
        if (host.stopTool)
            host.stopTool();
    } else {
        // Both callbacks are checked before either runs, so no tool is made that could not be
        // started.
        if (!host.createTool || !host.startTool)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(host.createTool(tool.put()));
        VM_RETURN_IF_FAILED(host.startTool(tool.get()));
    }
    if (host.refreshStatus)
        host.refreshStatus();
    // Closing ends the command here. When the panel's last controller goes, its destructor calls
    // stopTool as well, so one toggle can call it twice.
    if (orthoSamplingControllerCount() > 0)
        return postRegionPanelClose(host.services, kOrthoSamplingPanelType);
    Holder<IPropertySet> store;
    VM_RETURN_IF_FAILED(getSettingsStoreRef(host.services.settings.get(), store.put()));
    Holder<OrthoSamplingController> controller;
    // The controller gets the same stopTool, so closing the panel by itself also ends the tool.
    VM_RETURN_IF_FAILED(
        createOrthoSamplingController(controller.put(), host.services, tool.get(), store.get(), host.stopTool));
    // No other controller lives at this point, so returning here destroys the new one as the last,
    // and its destructor stops the tool.
    if (!host.services.queues)
        return E_UNEXPECTED;
    Holder<ITask> open;
    VM_RETURN_IF_FAILED(createOpenPanelTask(open.put(), kOrthoSamplingPanelType, GUID{}, kOrthoSamplingPanelFlags,
                                            &samplingPanelRows(), store.get(), controller.get()));
    return host.services.queues->postMainTask(open.get());
}

} // namespace vm
