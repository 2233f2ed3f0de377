// The "Detect Markers Tool" of the settings panel, as data and callables:
// its panel descriptor (marker type, required measurements, the detect
// button, and the generator group with its count and button), the command
// handling that starts the detection job or the sheet generation, and the
// tool's settings store, which follows a replaced user store. The panel
// itself belongs to the window layer.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace vm {

inline constexpr GUID kDetectMarkersPanelId = makeGuid("8D21413B-0848-49A9-BF6E-8EBCCA356BC7");
inline constexpr GUID kDetectMarkersGeneratorGroupId = makeGuid("8834316F-38CF-4205-A185-24AD6925B644");

inline constexpr std::uint32_t kMarkerRowType = 0x8D214100;
inline constexpr std::uint32_t kMarkerRowMinMeasurements = 0x8D214101;
inline constexpr std::uint32_t kMarkerRowDetect = 0x8D214102;
inline constexpr std::uint32_t kMarkerRowCount = 0x8D214103;
inline constexpr std::uint32_t kMarkerRowGenerate = 0x8D214105;
inline constexpr std::uint32_t kMarkerRowGenerator = 0x8D214106;

enum class ToolPanelRowKind : std::int32_t { Integer = 1, Button = 9, Group = 12, Choice = 13 };

struct ToolPanelChoice {
    std::int32_t value;
    const char16_t* label;
    const char16_t* help;
};

struct ToolPanelRow {
    std::uint32_t id;
    ToolPanelRowKind kind;
    const char16_t* label;
    const char16_t* caption; // buttons
    const char16_t* key;
    std::int64_t minimum, maximum;
    const char16_t* defaultValue;
    const char16_t* help;
    const ToolPanelChoice* choices;
    std::uint32_t choiceCount;
    const struct ToolPanelDescriptor* group; // group rows
};

struct ToolPanelDescriptor {
    GUID id;
    const ToolPanelRow* rows;
    std::uint32_t rowCount;
};

// The four rows, the last the generator group of two.
const ToolPanelDescriptor& detectMarkersPanelDescriptor();

class DetectMarkersTool {
public:
    // What the buttons do: start the detection (on the processing queue)
    // and generate sheets (type, count).
    struct Actions {
        std::function<HRESULT()> detect;
        std::function<HRESULT(std::int32_t type, std::uint32_t count)> generate;
    };

    DetectMarkersTool() = default;
    ~DetectMarkersTool();
    DetectMarkersTool(const DetectMarkersTool&) = delete;
    DetectMarkersTool& operator=(const DetectMarkersTool&) = delete;

    // Keeps the settings store and counts the tool as live; E_UNEXPECTED
    // without a store.
    HRESULT init(IPropertySet* settings, Actions actions);
    // The kept store with a reference; E_POINTER, E_FAIL when none.
    HRESULT getSettingsStore(IPropertySet** out);
    const ToolPanelDescriptor& getPanelDescriptor() const { return detectMarkersPanelDescriptor(); }
    // Nothing unless `notify`; the detect and generate rows run their action.
    HRESULT onPanelCommand(bool notify, std::uint32_t rowId, std::uint32_t argument);
    // A replaced user store whose previous store is the kept one is kept
    // instead. Never handled.
    HRESULT onPanelEvent(std::uint32_t code, void* data, bool* handled);
    bool isPanelBusy() const { return false; }

    static std::uint32_t liveCount();

private:
    Holder<IPropertySet> settings_;
    Actions actions_;
    bool counted_ = false;
};

// The tool's actions over the services: the detection job made by
// startMarkerDetection and posted to the processing queue; the sheet task
// for `path` posted to the main queue.
DetectMarkersTool::Actions detectMarkersToolActions(const AppServices& services,
                                                    std::function<bool(std::u16string&)> choosePath);

} // namespace vm
