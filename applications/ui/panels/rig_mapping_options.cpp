/*
 * Describes the rig mapping options as constant row tables and supplies the remembered file name
 * patterns for one of the rows. The tables are nested by address, so each is declared before the
 * one that refers to it, from the choice entries up to the group. The stored values of rigSource,
 * rigGroupingType and rigUserFormat decide which child rows apply. The listener works on the same
 * property set: a changed pattern goes into the history, and a query to fill the pattern list is
 * answered from that history.
 */
#include "applications/ui/panels/rig_mapping_options.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/rigs/rig_detection.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/ui/panels/settings_row_makers.h"

#include <string_view>

namespace vm {
namespace {

using row_makers::entry;
using row_makers::groupRow;
using row_makers::table;
using row_makers::valueRow;
using row_makers::whenExactly;
using row_makers::whileRow;

// Takes the row by value and returns the changed copy, so calls can be nested inside a constant
// initializer. Only the address of children is stored, so the table must have static storage.
constexpr SettingsRow withChildren(SettingsRow row, const SettingsRowTable* children)
{
    row.children = children;
    return row;
}

constexpr SettingsRow limited(SettingsRow row, std::int32_t minimum, std::int32_t maximum)
{
    row.minimum = RowNumber::of(minimum);
    row.maximum = RowNumber::of(maximum);
    return row;
}

// Base of the row numbers: the tables below use the offsets 1 to 11, each once. A new row needs an
// offset of its own.
constexpr std::uint32_t kRow = kRigMappingOptionsGroupRow;

// An entry's number is the value stored under rigSource. kOptionRows tests for 2 and 3 to show the
// folder and image list rows, so renumbering here has to be matched there.
constexpr SettingsRow kSourceEntries[] = {
    entry(u"All Images", 0, u"Camera rigs will be defined from all imported images"),
    entry(u"Image Selection", 1, u"Camera rigs will be defined from a selection of imported images"),
    entry(u"Folder", 2,
          u"Select a folder, camera rigs will be identified from images in the folder and its subfolders"),
    entry(u"Image List", 3, u"Select an imagelist, camera rigs will be defined from it"),
};
constexpr SettingsRowTable kSources = table(kSourceEntries);

constexpr SettingsRow kFolderRows[] = {
    valueRow(kRowFolder, u"Folder", u"rigSrcFolder", kRow + 2, 0, u"",
             u"Select a folder, camera rigs will be identified from images in the folder and its subfolders"),
};
constexpr SettingsRowTable kFolder = table(kFolderRows);

// The file filter is set on a local row after valueRow has filled in the rest; being constexpr,
// the function can still initialize the constant table. One label covers both extensions,
// *.imagelist and *.lsp.
constexpr SettingsRow imageListRow()
{
    SettingsRow row = valueRow(kRowFile, u"Image List", u"rigSrcImageList", kRow + 3, 0, u"*.imagelist",
                               u"Select an imagelist, camera rigs will be defined from it");
    row.fileFilter = u"Image lists|*.imagelist;*.lsp||";
    return row;
}
constexpr SettingsRow kImageListRows[] = {imageListRow()};
constexpr SettingsRowTable kImageList = table(kImageListRows);

constexpr SettingsRow kGroupingEntries[] = {
    entry(u"Image n-tuples", 0, u"Group images to n-tuples"),
    entry(u"Pattern matching", 1, u"Group images using a pattern applied on filename"),
};
constexpr SettingsRowTable kGroupings = table(kGroupingEntries);

// The limits admit every non-negative 32-bit number, zero included; the row's default is 2.
constexpr SettingsRow kTupleRows[] = {
    limited(
        valueRow(kRowSignedInteger, u"Number of cameras in each rig instance", u"rigRuleSize", kRow + 5, 0, u"2", {}),
        0, 2147483647),
};
constexpr SettingsRowTable kTuples = table(kTupleRows);

constexpr SettingsRow kCameraGroupingEntries[] = {
    entry(u"File Order", 0, u"Cameras will be grouped by file order"),
    entry(u"File Name", 1, u"Cameras will be grouped by file name"),
};
constexpr SettingsRowTable kCameraGroupings = table(kCameraGroupingEntries);

constexpr char16_t kFormatHelp[] =
    u"Keywords #rig, #pose, #camera represents rig name, rig pose name and camera name in file path string.";

// Both format rows store under this key, so switching "Edit format" keeps the pattern. The
// listener picks out its changes and queries by the same key.
constexpr char16_t kFormatKey[] = u"rigRuleFormat";
// The doubled backslashes are escapes; the text is #rig\#pose\#camera.* with single ones. Going by
// the help text, R1\P2\left.jpg names rig R1, pose P2 and camera left.
constexpr char16_t kDefaultFormat[] = u"#rig\\#pose\\#camera.*";

// "Edit format" off: the remembered patterns as a list; on: any text.
constexpr SettingsRow kListedFormatRows[] = {
    valueRow(kRowTextChoice, u"Format", kFormatKey, kRow + 8, 0, kDefaultFormat, kFormatHelp),
};
constexpr SettingsRowTable kListedFormat = table(kListedFormatRows);
constexpr SettingsRow kTypedFormatRows[] = {
    valueRow(kRowText, u"Format", kFormatKey, kRow + 9, 0, kDefaultFormat, kFormatHelp),
};
constexpr SettingsRowTable kTypedFormat = table(kTypedFormatRows);

// The two conditional rows match rigUserFormat against 0 for the list and -1 for free text. The
// state "on" is therefore compared as -1, not as 1.
constexpr SettingsRow kPatternRows[] = {
    withChildren(valueRow(kRowIntegerChoice, u"Method for assigning images to a physical camera in the rig",
                          u"rigCamGroupingType", kRow + 6, 0, u"0", {}),
                 &kCameraGroupings),
    row_makers::yesNoRow(u"Edit format", u"rigUserFormat", kRow + 7, false, {}),
    whileRow(u"rigUserFormat", kRow + 10, 0, u"0", &kListedFormat),
    whileRow(u"rigUserFormat", kRow + 11, -1, u"0", &kTypedFormat),
};
constexpr SettingsRowTable kPattern = table(kPatternRows);

// Source and method are independent of each other: rigSource 2 with rigGroupingType 0 shows the
// folder row and the number of cameras. For rigSource 0 or 1 no further source row appears.
constexpr SettingsRow kOptionRows[] = {
    withChildren(valueRow(kRowIntegerChoice, u"Define rig from", u"rigSource", kRow + 1, 0, u"0", {}), &kSources),
    whenExactly(u"rigSource", 2, &kFolder),
    whenExactly(u"rigSource", 3, &kImageList),
    withChildren(valueRow(kRowIntegerChoice, u"Mapping method", u"rigGroupingType", kRow + 4, 0, u"0", {}),
                 &kGroupings),
    whenExactly(u"rigGroupingType", 0, &kTuples),
    whenExactly(u"rigGroupingType", 1, &kPattern),
};
constexpr SettingsRowTable kOptions = table(kOptionRows);

constexpr SettingsRow kGroupRows[] = {
    groupRow(u"Rig mapping options", kRigMappingOptionsGroupRow, {}, &kOptions),
};
// The outermost table, the one given an ID here and returned by rigMappingOptionsRowTable.
constexpr SettingsRowTable kTable = table(kGroupRows, kRigMappingOptionsTableId);

class RigFormatRows final : public ComObject<RigFormatRows, IPanelListener> {
public:
    HRESULT init(IPropertySet* store)
    {
        store_ = Holder<IPropertySet>(store);
        // Loading the history can allocate, and the wrapper turns running out of memory into a
        // result code instead of an exception leaving init.
        return answerOutOfMemory([&] {
            history_.load();
            return S_OK;
        });
    }

    HRESULT onRowChanged(const char16_t* key, std::uint32_t) override
    {
        // The history's result is dropped on purpose: a pattern that could not be remembered does
        // not make the edit fail.
        if (key && std::u16string_view(key) == kFormatKey && store_)
            (void)history_.onSettingChanged(store_.get(), key);
        return S_OK;
    }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t code, void* data, bool* redraw) override
    {
        if (redraw)
            *redraw = false;
        if (code != kAppEventRowQuery || !data)
            return S_OK;
        auto& query = *static_cast<RowQuery*>(data);
        // Other events were answered S_OK above; a row query for another key or of another kind
        // gets S_FALSE. The kind is checked before query.result is cast, because only a fill query
        // is taken to carry a combo filler.
        if (!query.key || std::u16string_view(query.key) != kFormatKey || query.kind != kRowQueryFillChoices)
            return S_FALSE;
        auto* filler = static_cast<IComboFiller*>(query.result);
        if (!filler)
            return E_POINTER;
        // Cleared first so that a repeated query does not list the patterns twice.
        VM_RETURN_IF_FAILED(filler->clearItems());
        const std::vector<std::u16string>& texts = history_.texts();
        // Each item's number is its position in the history, so three patterns get 0, 1 and 2.
        for (std::size_t i = 0; i < texts.size(); ++i)
            VM_RETURN_IF_FAILED(filler->addItem(texts[i].c_str(), static_cast<std::int32_t>(i)));
        return S_OK;
    }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }

    const RigFormatHistory& history() const { return history_; }

private:
    // The destructor is private, so outside code cannot delete the object; the base needs this
    // access to destroy it.
    friend class ComObject<RigFormatRows, IPanelListener>;
    ~RigFormatRows() override = default;

    Holder<IPropertySet> store_;
    RigFormatHistory history_;
};

} // namespace

const SettingsRowTable* rigMappingOptionsRowTable() { return &kTable; }

// out is cleared before the store is checked, so a missing store leaves the caller with a null
// pointer rather than an old one. The store is passed on to RigFormatRows::init, which keeps it in
// a holder.
HRESULT createRigMappingOptionsListener(IPanelListener** out, IPropertySet* store)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!store)
        return E_INVALIDARG;
    return createObject<IPanelListener, RigFormatRows>(out, store);
}

} // namespace vm
