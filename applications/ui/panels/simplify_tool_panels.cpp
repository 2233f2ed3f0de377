#include "applications/ui/panels/simplify_tool_panels.h"

#include "applications/app/context/application_context.h"
#include "applications/app/tools/simplify_tool.h"
#include "applications/app/tools/smoothing_tool.h"
#include "applications/ui/panels/settings_row_makers.h"

namespace vm {

namespace {

using row_makers::entry;
using row_makers::table;
using row_makers::valueRow;
using row_makers::whenExactly;
using row_makers::yesNoRow;

constexpr char16_t kTypeKey[] = u"mvsFltSimplificationType";

constexpr SettingsRow numberRow(std::uint16_t type, const char16_t* label, const char16_t* key, std::uint32_t id,
                                RowNumber minimum, RowNumber maximum, const char16_t* defaultValue,
                                const char16_t* description)
{
    SettingsRow row = valueRow(type, label, key, id, 0, defaultValue, description);
    row.minimum = minimum;
    row.maximum = maximum;
    return row;
}

constexpr SettingsRow choiceRow(const char16_t* label, const char16_t* key, std::uint32_t id,
                                const char16_t* description, const SettingsRowTable* entries)
{
    SettingsRow row = valueRow(kRowIntegerChoice, label, key, id, 0, u"0", description);
    row.children = entries;
    return row;
}

constexpr SettingsRow buttonRow(const char16_t* label, const char16_t* key, const char16_t* caption,
                                const char16_t* description)
{
    return valueRow(kRowCommandButton, label, key, kModelToolButtonRow, 0, caption, description);
}

// The simplify panel.
constexpr SettingsRow kTypeEntries[] = {
    entry(u"Absolute", 0, u"Simplify to the target number of triangles"),
    entry(u"Relative", 1, u"Simplify to the target percentage of triangles"),
    entry(u"Maximum of absolute and relative", 2,
          u"Simplify to that number of triangles which is greater from the absolute target number and target number "
          u"defined by the percentage"),
};
constexpr SettingsRowTable kTypeEntryTable = table(kTypeEntries);

constexpr SettingsRow absoluteRow()
{
    return numberRow(kRowUnsignedInteger, u"Target triangle count", u"mvsFltTargetTrisCountAbs", 4100, RowNumber::of(0),
                     RowNumber::of(1000000000), u"1000000", u"Decimate mesh to fit the target triangle count");
}
constexpr SettingsRow relativeRow()
{
    return numberRow(kRowUnsignedInteger, u"Target triangle percentage", u"mvsFltTargetTrisCountRel", 4101,
                     RowNumber::of(0), RowNumber::of(100), u"10",
                     u"Decimate mesh to fit the target percentage. The count is preferred.");
}
constexpr SettingsRow kAbsoluteRows[] = {absoluteRow()};
constexpr SettingsRow kRelativeRows[] = {relativeRow()};
constexpr SettingsRow kBothRows[] = {absoluteRow(), relativeRow()};
constexpr SettingsRowTable kAbsoluteTable = table(kAbsoluteRows);
constexpr SettingsRowTable kRelativeTable = table(kRelativeRows);
constexpr SettingsRowTable kBothTable = table(kBothRows);

constexpr SettingsRow kSimplifyRows[] = {
    choiceRow(u"Type", kTypeKey, 4105, u"Simplification type", &kTypeEntryTable),
    whenExactly(kTypeKey, 0, &kAbsoluteTable),
    whenExactly(kTypeKey, 1, &kRelativeTable),
    whenExactly(kTypeKey, 2, &kBothTable),
    numberRow(kRowFloat, u"Minimal edge length", u"mvsFltMinEdgeLength", 4102, RowNumber::ofReal(0),
              RowNumber::ofReal(1e6), u"0.0f",
              u"Change your model triangles so that the affected edges are not shorter than this threshold"),
    valueRow(kRowText, u"Coordinate system", u"modelToolCsName", 4112, kRowReadOnly, u"",
             u"Coordinate system used for current tool"),
    valueRow(kRowText, u"Unit type", u"modelToolCsUnitsLongName", 4113, kRowReadOnly, u"",
             u"Units in current coordinate system"),
    yesNoRow(u"Preserve parts", u"mvsFltPreserveParts", 4104, false,
             u"Use True for models smaller than few million triangles"),
    buttonRow(u"Simplify", u"mvsFltSimplify", u"simplify",
              u"Simplify the selected model to meet all the selected parameters"),
};
constexpr SettingsRowTable kSimplifyTable = table(kSimplifyRows, kSimplifyToolRows);

// The smoothing panel.
constexpr SettingsRow kSmoothingTypeEntries[] = {
    entry(u"Noise-removal", 0,
          u"This will remove noise from surface and make the triangulation more regular on smooth surfaces, while "
          u"more dense on edges."),
    entry(u"Strong", 1, u"This will make the model more smooth, it can also smooth-out details."),
};
constexpr SettingsRowTable kSmoothingTypeTable = table(kSmoothingTypeEntries);
constexpr SettingsRow kSmoothingStyleEntries[] = {
    entry(u"All", 0, u"This will smooth just surface (of the selected) vertices of a model."),
    entry(u"Just surface vertices", 1, u"This will smooth just surface (selected) vertices of the model."),
    entry(u"Just border vertices", 2, u"This will smooth just border (selected) vertices of the model."),
};
constexpr SettingsRowTable kSmoothingStyleTable = table(kSmoothingStyleEntries);

constexpr SettingsRow kSmoothingRows[] = {
    choiceRow(u"Smoothing type", u"mvsFltSmoothingType", 4105, u"smoothing type", &kSmoothingTypeTable),
    choiceRow(u"Smoothing style", u"mvsFltSmoothingStyle", 4106, u"smoothing style", &kSmoothingStyleTable),
    numberRow(kRowFloat, u"Smoothing weight", u"mvsFltSmoothingWeight", 4102, RowNumber::ofReal(0.001),
              RowNumber::ofReal(1.0), u"0.5f", u"Smooth to new model"),
    numberRow(kRowUnsignedInteger, u"Smoothing iterations", u"mvsFltSmootingIters", 4104, RowNumber::of(0),
              RowNumber::of(1000), u"5", u"Number of iterations"),
    buttonRow(u"Smooth", u"mvsFltSmoth", u"smooth", u"Smooth the selected model"),
};
constexpr SettingsRowTable kSmoothingTable = table(kSmoothingRows, kSmoothingToolRows);

// The panel's owner over one tool: the button row runs the tool's action,
// the close request closes the panel of `panelType`, and the application
// events reach the tool's settings.
template <class Tool, HRESULT (Tool::*Action)(const char16_t*, std::uint32_t), std::int32_t PanelType>
class ToolPanelOwner final : public ComObject<ToolPanelOwner<Tool, Action, PanelType>, IPanelListener> {
public:
    HRESULT init(const AppServices& services, IPropertySet* settings, std::function<HRESULT(std::int32_t)> closePanel)
    {
        closePanel_ = std::move(closePanel);
        return tool_.init(services, settings);
    }
    HRESULT settings(IPropertySet** out) { return tool_.settings().getSettings(out); }

    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override
    {
        if (!key && rowId == 0)
            return closePanel_ ? closePanel_(PanelType) : E_NOTIMPL;
        return (tool_.*Action)(key, rowId);
    }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t code, void* data, bool* redraw) override
    {
        if (redraw)
            *redraw = false;
        bool handled = false;
        return tool_.settings().onAppEvent(code, data, &handled);
    }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT* result) override
    {
        if (result)
            *result = S_OK;
        return false;
    }

private:
    Tool tool_;
    std::function<HRESULT(std::int32_t)> closePanel_;
};

using SimplifyPanelOwner = ToolPanelOwner<SimplifyTool, &SimplifyTool::readSimplifySettings, kSimplifyToolPanelType>;
using SmoothingPanelOwner = ToolPanelOwner<SmoothingTool, &SmoothingTool::runSmoothAction, kSmoothingToolPanelType>;

} // namespace

const SettingsRowTable& simplifyToolRows() { return kSimplifyTable; }

const SettingsRowTable& smoothingToolRows() { return kSmoothingTable; }

SimplifyToolsFactory::SimplifyToolsFactory(ApplicationContext& context, ModelTool tool,
                                           std::function<HRESULT(std::int32_t)> closePanel)
    : context_(context), tool_(tool), closePanel_(std::move(closePanel))
{
}

bool SimplifyToolsFactory::panelOpen()
{
    return (tool_ == ModelTool::Simplify ? SimplifyTool::liveCount() : SmoothingTool::liveCount()) > 0;
}

HRESULT SimplifyToolsFactory::createTool(IPanelListener** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const AppServices services(context_);
    IPropertySet* settings = services.settings ? services.settings->userSettings() : nullptr;
    if (tool_ == ModelTool::Simplify)
        return createObject<IPanelListener, SimplifyPanelOwner>(out, services, settings, closePanel_);
    return createObject<IPanelListener, SmoothingPanelOwner>(out, services, settings, closePanel_);
}

HRESULT SimplifyToolsFactory::getToolSettings(IPanelListener* tool, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (auto* simplify = dynamic_cast<SimplifyPanelOwner*>(tool))
        return simplify->settings(out);
    if (auto* smoothing = dynamic_cast<SmoothingPanelOwner*>(tool))
        return smoothing->settings(out);
    return E_INVALIDARG;
}

const SettingsRowTable* SimplifyToolsFactory::toolRows()
{
    return tool_ == ModelTool::Simplify ? &kSimplifyTable : &kSmoothingTable;
}

} // namespace vm
