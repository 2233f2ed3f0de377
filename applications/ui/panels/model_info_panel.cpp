/*
 * Fills a property page with a model's statistics and lets the user rename the model there.
 * Constant row tables describe the page and name the keys; the fill methods write formatted values
 * under those keys into one property set, values_, which is also what the panel hands out as its
 * settings. That store has to exist before the first fill, so init creates it and then fills.
 * Later, application events arrive in onPanelEvent, which refills the store and announces it,
 * changes the title or closes the panel. Everything refers to the held model_, which a fill
 * replaces, so titles and event checks follow the model filled last.
 */
#include "applications/ui/panels/model_info_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/jobs/reports/report_model_provider.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/templates/message_template.h"
#include "applications/ui/panels/settings_row_makers.h"
#include "applications/ui/panels/settings_stack_panels.h"
#include "applications/ui/time_texts.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace vm {

namespace {

constexpr std::uint16_t kReadOnly = rowFlagBits(kRowReadOnly);
// Read from the per-user settings; while it is true, fillGeneral also stores the clean mark's
// text.
constexpr char16_t kInternalSetting[] = u"appInt";

// Base of the value rows: read-only text with an empty default unless the caller says otherwise.
// nameRow lifts the read-only flag afterwards.
constexpr SettingsRow infoRow(std::uint32_t label, const char16_t* key, std::uint32_t rowId, RowText description = {},
                              std::uint16_t type = kRowText, RowText defaultValue = u"")
{
    SettingsRow row;
    row.label = RowText::id(label);
    row.key = key;
    row.rowId = rowId;
    row.type = type;
    row.flags = kReadOnly;
    row.defaultValue = defaultValue;
    row.description = description;
    return row;
}

// The default is the same localised text that the fill methods store for a value they do not know.
constexpr SettingsRow unknownRow(std::uint32_t label, const char16_t* key, std::uint32_t rowId,
                                 std::uint32_t description)
{
    return infoRow(label, key, rowId, RowText::id(description), kRowText, RowText::id(kModelUnknownText));
}

// The values of these rows are stored with SetUInt32, so the row type must stay an unsigned
// integer even though the default is given as text.
constexpr SettingsRow countRow(std::uint32_t label, const char16_t* key, std::uint32_t rowId, RowText description)
{
    return infoRow(label, key, rowId, description, kRowUnsignedInteger, u"0");
}

// A group sets no key, so no stored value belongs to it. It keeps just a pointer to its children,
// which must therefore be a table with static lifetime.
constexpr SettingsRow groupRow(std::uint32_t label, std::uint32_t rowId, RowText description,
                               const SettingsRowTable* children)
{
    SettingsRow row;
    row.label = RowText::id(label);
    row.rowId = rowId;
    row.type = kRowGroup;
    row.description = description;
    row.defaultValue = u"1";
    row.children = children;
    return row;
}

// The rows shown while "modelUnwrappingStyleInt" holds `value`.
constexpr SettingsRow styleCondition(std::int32_t value, const SettingsRowTable* children)
{
    return row_makers::whenExactly(kModelUnwrappingStyleIntKey, value, children);
}

// The tables are defined from the inside outwards, because a group or condition row needs the
// address of a child table that is already declared.
constexpr SettingsRow kAdaptiveRows[] = {
    infoRow(3613, kModelTexelMinAdaptiveKey, 53, RowText::id(3615)),
    infoRow(3616, kModelTexelMaxAdaptiveKey, 54, RowText::id(3618)),
};
constexpr SettingsRowTable kAdaptiveTable{GUID{}, std::size(kAdaptiveRows), kAdaptiveRows};

constexpr SettingsRow kFixedRows[] = {
    infoRow(3607, kModelTexelDetailKey, 45, RowText::id(3609)),
    infoRow(3610, kModelTexelUsedKey, 48, RowText::id(3612)),
};
constexpr SettingsRowTable kFixedTable{GUID{}, std::size(kFixedRows), kFixedRows};

// The last three rows select a block by unwrapping style: 2 shows the adaptive minimum and
// maximum, 1 and 0 both show texel detail and used size. With another style none of these
// conditions matches.
constexpr SettingsRow kTexturingRows[] = {
    unknownRow(3619, kModelTexturingStyleKey, 51, 3621),
    unknownRow(3622, kModelUnwrappingStyleKey, 52, 3624),
    countRow(3625, kModelTexturesCountKey, 42, RowText::id(3626)),
    infoRow(3627, kModelTextureSideKey, 43, RowText::id(3629)),
    infoRow(3630, kModelGutterKey, 47, RowText::id(3632)),
    infoRow(3633, kModelUtilizationKey, 44, RowText::id(3635)),
    infoRow(3636, kModelTexelOptimalKey, 49, RowText::id(3638)),
    styleCondition(2, &kAdaptiveTable),
    styleCondition(1, &kFixedTable),
    styleCondition(0, &kFixedTable),
};
constexpr SettingsRowTable kTexturingTable{GUID{}, std::size(kTexturingRows), kTexturingRows};

// Row ids do not follow the display order: unwrapping has 46 between 11 and 12. Moving a row must
// not renumber it.
constexpr SettingsRow kReportRows[] = {
    infoRow(3587, kModelDepthMapsTimeKey, 8),   infoRow(3589, kModelMeshingTimeKey, 9),
    infoRow(3591, kModelVisibilityTimeKey, 10), infoRow(3593, kModelColoringTimeKey, 11),
    infoRow(3595, kModelUnwrappingTimeKey, 46), infoRow(3597, kModelTexturingTimeKey, 12),
    infoRow(3599, kModelOverallTimeKey, 13),
};
constexpr SettingsRowTable kReportTable{GUID{}, std::size(kReportRows), kReportRows};

// A function rather than a plain countRow call, since the maximum has to be set on the finished
// row while the result stays a constant expression for the table below.
constexpr SettingsRow downscaleRow()
{
    SettingsRow row = countRow(3605, kModelDownscaleKey, 16, RowText::id(3606));
    row.maximum = RowNumber::of(100);
    return row;
}

constexpr SettingsRow kSettingsRows[] = {
    infoRow(3601, kModelQualityKey, 14),
    downscaleRow(),
};
constexpr SettingsRowTable kSettingsTable{GUID{}, std::size(kSettingsRows), kSettingsRows};

// Clearing the flags makes the name editable. Its row id 1 is the one onRowChanged accepts, so the
// two must change together.
constexpr SettingsRow nameRow()
{
    SettingsRow row = infoRow(3639, kModelNameKey, 1);
    row.flags = 0;
    return row;
}

constexpr SettingsRow kPanelRows[] = {
    nameRow(),
    infoRow(3641, kModelTrianglesKey, 5, RowText::id(3643)),
    infoRow(3644, kModelVerticesKey, 6, RowText::id(3646)),
    countRow(3647, kModelPartsKey, 7, RowText::id(3648)),
    groupRow(3649, 50, RowText::id(3650), &kTexturingTable),
    groupRow(3651, 0x9040, RowText::id(3652), &kReportTable),
    groupRow(3653, 0x9041, RowText::id(3654), &kSettingsTable),
};
constexpr SettingsRowTable kPanelTable{GUID{}, std::size(kPanelRows), kPanelRows};

// Widens byte by byte, which suits the ASCII text that snprintf makes here. The step through
// unsigned char prevents sign extension: with a signed char, byte 0xE9 would otherwise become
// 0xFFE9.
std::u16string widen(const char* text)
{
    std::u16string out;
    for (const char* p = text; *p; ++p)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return out;
}

// One decimal of the scaled count with its unit, or the count itself up
// to 1000.
std::u16string abbreviated(std::uint64_t count)
{
    // The limits are exclusive, so a round number stays in the smaller unit: 1000 gives "1000",
    // 1001 gives "1.0K", 1000000 gives "1000.0K" and 1234567 gives "1.2M".
    char buffer[64];
    if (count > 1000000000ull)
        std::snprintf(buffer, sizeof buffer, "%0.1fB", static_cast<double>(count) / 1e9);
    else if (count > 1000000ull)
        std::snprintf(buffer, sizeof buffer, "%0.1fM", static_cast<double>(count) / 1e6);
    else if (count <= 1000ull)
        std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(count));
    else
        std::snprintf(buffer, sizeof buffer, "%0.1fK", static_cast<double>(count) / 1e3);
    return widen(buffer);
}

// A message resource expanded with its arguments, the built-in text when
// the resource cannot be loaded.
HRESULT expandMessage(std::uint32_t id, const char16_t* fallback, std::initializer_list<MessageArgument> arguments,
                      std::u16string& out)
{
    StringHolder text;
    const auto count = static_cast<std::uint32_t>(arguments.size());
    const char16_t* made = formatMessageTemplate(id, count, arguments.begin(), text);
    // The built-in text is expanded with the same arguments, so its placeholders must use the same
    // names and types as the resource's.
    if (!made) {
        VM_RETURN_IF_FAILED(formatMessageText(text, fallback, count, arguments.begin()));
        made = stringText(text);
    }
    // Formatting may report success and still leave no text; the caller then gets E_FAIL and an
    // unchanged out.
    if (!made)
        return E_FAIL;
    // Copied into out before the local holder that owns the text goes away.
    out = made;
    return S_OK;
}

// "%i%%" of a fraction, cut toward zero; a fraction that no integer holds
// shows 0.
std::u16string percentText(double fraction)
{
    const double percent = fraction * 100.0;
    // The range is tested before the cast because converting a NaN or an oversized double to int
    // is undefined. Cutting can show one less than expected: 0.29 * 100 is slightly below 29 in
    // binary and gives "28%".
    const int whole = std::isfinite(percent) && std::fabs(percent) < 2147483647.0 ? static_cast<int>(percent) : 0;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%i%%", whole);
    return widen(buffer);
}

bool sameText(const char16_t* a, const char16_t* b)
{
    // Compares the contents, with null counting as empty text.
    return std::u16string_view(a ? a : u"") == std::u16string_view(b ? b : u"");
}

// The model document behind an event's item, or null.
Holder<IModelDocument> modelOf(IUnknown* item)
{
    // A successful query adds a reference that the holder releases. The result code is dropped
    // because an empty holder already tells the caller that the item is no model.
    Holder<IModelDocument> model;
    if (item)
        (void)item->QueryInterface(IModelDocument::IID_, reinterpret_cast<void**>(model.put()));
    return model;
}

} // namespace

std::u16string formatCountShort(std::uint64_t count) { return abbreviated(count); }

std::u16string formatCount(std::uint64_t count)
{
    // Up to 1000 the short form is already exact, so the count is not repeated. Above that it
    // follows in brackets: 1234567 becomes "1.2M (1234567)".
    if (count <= 1000ull)
        return abbreviated(count);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " (%llu)", static_cast<unsigned long long>(count));
    return abbreviated(count) + widen(buffer);
}

// Marks 0 to 3 map to four consecutive text ids, so mark 2 gives 4554; a larger mark gives the
// unknown text.
std::uint32_t modelCleanMarkText(std::uint32_t mark) { return mark <= 3 ? 4552 + mark : kModelUnknownText; }

std::uint32_t modelQualityText(std::uint32_t quality) { return reconstructionQualityText(quality); }

// The table is a shared constant with static storage; callers neither own nor free it.
const SettingsRowTable* modelInfoRowTable() { return &kPanelTable; }

HRESULT ModelInfoPanel::init(const AppServices& services, IModelDocument* model)
{
    if (!model)
        return E_INVALIDARG;
    // The services are stored before the fill because fillGeneral reads the user settings through
    // them.
    services_ = services;
    VM_RETURN_IF_FAILED(createPropertySet(values_.put()));
    return fillModelStatistics(model);
}

HRESULT ModelInfoPanel::setLocalized(const char16_t* key, std::uint32_t id, const char16_t* fallback)
{
    char16_t buffer[1024];
    return values_->SetString(key, loadLocalizedStringBuffer(id, buffer, std::size(buffer), fallback));
}

// Rewrites the store for `model` and makes it the panel's model. A failing part ends the fill with
// its code; by then model_ is already the new model, and the keys written so far keep their new
// values.
HRESULT ModelInfoPanel::fillModelStatistics(IModelDocument* model)
{
    if (!model)
        return E_INVALIDARG;
    if (!values_)
        return E_UNEXPECTED;
    // The new model is held before the old one is let go (they may be the
    // same object).
    Holder<IModelDocument> held(model);
    model_ = std::move(held);
    VM_RETURN_IF_FAILED(fillGeneral(model));
    VM_RETURN_IF_FAILED(fillTextures(model));
    return fillTimes(model);
}

HRESULT ModelInfoPanel::fillGeneral(IModelDocument* model)
{
    IPropertySet* values = values_.get();
    const char16_t* name = model->getName();
    VM_RETURN_IF_FAILED(values->SetString(kModelNameKey, name ? name : u""));
    // Without a stored header this value-initialised copy is used, so the rows are still rewritten
    // and do not keep the numbers of a model shown before.
    ReconstructionHeader header{};
    if (const ReconstructionHeader* stored = model->getReconstructionHeader())
        std::memcpy(&header, stored, sizeof header);
    VM_RETURN_IF_FAILED(values->SetString(kModelTrianglesKey, formatCount(header.totalTriangles).c_str()));
    VM_RETURN_IF_FAILED(values->SetString(kModelVerticesKey, formatCount(header.totalVertices).c_str()));
    VM_RETURN_IF_FAILED(values->SetUInt32(kModelPartsKey, header.modelCount));
    VM_RETURN_IF_FAILED(values->SetUInt32(kModelDownscaleKey, header.downscaleFactor));
    VM_RETURN_IF_FAILED(setLocalized(kModelQualityKey, modelQualityText(header.qualityLevel), u"Unknown"));
    // Missing settings or a missing user store count as switched off; the clean mark's key is then
    // left as it is.
    IPropertySet* user = services_.settings ? services_.settings->userSettings() : nullptr;
    if (user && user->GetBool(kInternalSetting, false))
        VM_RETURN_IF_FAILED(setLocalized(kModelCleanMarkKey, modelCleanMarkText(model->getCleanMark()), u"Unknown"));
    return S_OK;
}

HRESULT ModelInfoPanel::fillTextures(IModelDocument* model)
{
    IPropertySet* values = values_.get();
    // Both stay 0 when the model has no texture set, which shows no textures and a side of "0 x
    // 0". Pages have one size, printed twice, such as "4096 x 4096".
    std::uint32_t count = 0;
    std::uint32_t side = 0;
    Holder<ITexturePageTable> pages;
    if (SUCCEEDED(model->getTextureSet(pages.put())) && pages) {
        count = pages->getPageCount();
        side = pages->getPageSize();
    }
    VM_RETURN_IF_FAILED(values->SetUInt32(kModelTexturesCountKey, count));
    char sideText[64];
    std::snprintf(sideText, sizeof sideText, "%i x %i", static_cast<int>(side), static_cast<int>(side));
    VM_RETURN_IF_FAILED(values->SetStringA(kModelTextureSideKey, sideText));
    const std::uint32_t texturing = model->getTexturingStyle();
    const std::uint32_t unwrapping = model->getUnwrappingStyle();
    VM_RETURN_IF_FAILED(setLocalized(kModelTexturingStyleKey, texturingStyleText(texturing), u"Unknown"));
    // Style 0 differs just in the built-in fallback; the resource id comes from unwrapStyleText
    // for any style.
    const char16_t* unwrapFallback = unwrapping == 0 ? u"Maximal textures count" : u"Unknown";
    VM_RETURN_IF_FAILED(setLocalized(kModelUnwrappingStyleKey, unwrapStyleText(unwrapping), unwrapFallback));
    // The number is stored beside the text because styleCondition compares this key. Without it
    // the rows for the style would not follow the model.
    VM_RETURN_IF_FAILED(values->SetUInt32(kModelUnwrappingStyleIntKey, unwrapping));
    // Both branches write the same seven keys, so switching between an imported and an unwrapped
    // model leaves no figure of the previous one behind.
    if (texturing != kImportedTexturingStyle)
        return fillTexelFigures(model);
    // Imported textures come without the figures of an unwrap.
    for (const char16_t* key : {kModelUtilizationKey, kModelTexelDetailKey, kModelGutterKey, kModelTexelUsedKey,
                                kModelTexelOptimalKey, kModelTexelMinAdaptiveKey, kModelTexelMaxAdaptiveKey})
        VM_RETURN_IF_FAILED(setLocalized(key, kModelUnknownText, u"Unknown"));
    return S_OK;
}

HRESULT ModelInfoPanel::texelLengthText(IModelDocument* model, double length, double factor, const char16_t* unit,
                                        std::u16string& out)
{
    // The length in model units, in the component's frame, in the units
    // of the model's coordinate system.
    double scaled = length;
    // On failure the plain length is put back, in case the call had already changed the output.
    if (FAILED(model->scaleLength(length, &scaled)))
        scaled = length;
    // The caller guarantees a positive, finite factor. A scaled length of 0.004 with factor 0.001
    // and unit "mm" reads "4.000000 mm per texel" in the built-in text.
    const double value = scaled / factor;
    // The arguments carry addresses, not values: `value` and `unit` must live until the call
    // returns, and each type tag must match what its pointer refers to.
    return expandMessage(kModelTexelSizeText, u"$(value:.6f) $(unit) per texel",
                         {{"value", static_cast<std::uint32_t>(TemplateValueType::Double), &value},
                          {"unit", static_cast<std::uint32_t>(TemplateValueType::WideText), unit}},
                         out);
}

HRESULT ModelInfoPanel::fillTexelFigures(IModelDocument* model)
{
    IPropertySet* values = values_.get();
    StringHolder unitName;
    double factor = 1;
    // Written as !(factor > 0) so that NaN is refused along with zero and negative factors; the
    // finite test then catches infinity.
    if (FAILED(model->getUnitScale(unitName.put(), &factor)) || !stringText(unitName) || !(factor > 0) ||
        !std::isfinite(factor)) {
        // Factor and name are replaced together, because a number divided by one unit's factor
        // must not be shown with another unit's name.
        factor = 1;
        (void)loadLocalizedString(kUnitsText, unitName, u"units");
    }
    // Loading the substitute name can fail too, hence the literal. The pointer refers to text held
    // by unitName, which has to outlive the calls below.
    const char16_t* unit = stringText(unitName) ? stringText(unitName) : u"units";
    std::u16string minimal, used, minAdaptive, maxAdaptive;
    // The four lengths are formatted before anything is stored, so a failure in one of them leaves
    // all the texel figures in the store unchanged.
    VM_RETURN_IF_FAILED(texelLengthText(model, model->getMinimalTexelSize(), factor, unit, minimal));
    VM_RETURN_IF_FAILED(texelLengthText(model, model->getTexelSize(), factor, unit, used));
    VM_RETURN_IF_FAILED(texelLengthText(model, model->getMinimalAdaptiveTexelSize(), factor, unit, minAdaptive));
    VM_RETURN_IF_FAILED(texelLengthText(model, model->getMaximalAdaptiveTexelSize(), factor, unit, maxAdaptive));
    VM_RETURN_IF_FAILED(values->SetString(kModelUtilizationKey, percentText(model->getTexturesUtilization()).c_str()));
    const double usedSize = model->getTexelSize();
    // The share of the finest texel size that was really used: minimal 0.001 over used 0.002 gives
    // 0.5, shown as "50%". A used size of 0 gives 0 instead of a division by zero.
    const double detail = usedSize != 0 ? model->getMinimalTexelSize() / usedSize : 0;
    VM_RETURN_IF_FAILED(values->SetString(kModelTexelDetailKey, percentText(detail).c_str()));
    const std::uint32_t gutter = model->getChartsGutterSize();
    std::u16string gutterText;
    VM_RETURN_IF_FAILED(expandMessage(kModelGutterText, u"$(count) texels",
                                      {{"count", static_cast<std::uint32_t>(TemplateValueType::UInt32), &gutter}},
                                      gutterText));
    VM_RETURN_IF_FAILED(values->SetString(kModelGutterKey, gutterText.c_str()));
    VM_RETURN_IF_FAILED(values->SetString(kModelTexelUsedKey, used.c_str()));
    // The optimal size shown is the model's minimal texel size, the same value that the detail
    // percentage is measured against.
    VM_RETURN_IF_FAILED(values->SetString(kModelTexelOptimalKey, minimal.c_str()));
    VM_RETURN_IF_FAILED(values->SetString(kModelTexelMinAdaptiveKey, minAdaptive.c_str()));
    return values->SetString(kModelTexelMaxAdaptiveKey, maxAdaptive.c_str());
}

HRESULT ModelInfoPanel::fillTimes(IModelDocument* model)
{
    // Stays value-initialised when the model has no reconstruction or no calculation record, so
    // the time rows are still written.
    CalculationRecord record{};
    Holder<IReconstruction> reconstruction;
    if (SUCCEEDED(model->getReconstruction(reconstruction.put())) && reconstruction)
        if (const CalculationRecord* stored = reconstruction->getCalculationRecord())
            record = *stored;
    const double* d = record.durations;
    // Six rows from seven slots: depth sampling has no row of its own and is added to meshing, so
    // slots of 30 and 90 show as 120. The order must match `keys` below.
    const double times[] = {
        d[kModelDepthMapSlot],   d[kModelDepthSampleSlot] + d[kModelMeshingSlot],
        d[kModelVisibilitySlot], d[kModelColouringSlot],
        d[kModelUnwrappingSlot], d[kModelTexturingSlot],
    };
    // Summed from the raw slots, including depth sampling, so the total agrees with the rows
    // above. A slot added to a row must be added here as well.
    const double overall = d[kModelDepthMapSlot] + d[kModelDepthSampleSlot] + d[kModelMeshingSlot] +
                           d[kModelVisibilitySlot] + d[kModelColouringSlot] + d[kModelUnwrappingSlot] +
                           d[kModelTexturingSlot];
    const char16_t* keys[] = {kModelDepthMapsTimeKey, kModelMeshingTimeKey,    kModelVisibilityTimeKey,
                              kModelColoringTimeKey,  kModelUnwrappingTimeKey, kModelTexturingTimeKey};
    char16_t text[32];
    // Keys and times are paired by index and the loop runs over the keys, so both arrays need the
    // same length. Each text is stored before the shared buffer is used again.
    for (std::size_t k = 0; k < std::size(keys); ++k)
        VM_RETURN_IF_FAILED(values_->SetString(keys[k], formatDuration(text, static_cast<float>(times[k]))));
    return values_->SetString(kModelOverallTimeKey, formatDuration(text, static_cast<float>(overall)));
}

// Looks the component up afresh on each call, since the model may have left it meanwhile. Null
// when there is no component service, no model or no component containing it.
Holder<IComponentEntry> ModelInfoPanel::holdingEntry()
{
    Holder<IComponentEntry> entry;
    if (!services_.components || !model_ ||
        FAILED(services_.components->findComponentContaining(model_.get(), entry.put())))
        entry.reset();
    return entry;
}

std::u16string ModelInfoPanel::titleText()
{
    const char16_t* name = model_ ? model_->getName() : nullptr;
    std::u16string title = u"???";
    if (Holder<IComponentEntry> entry = holdingEntry()) {
        StringHolder component;
        if (SUCCEEDED(entry->getName(component.put())) && stringText(component))
            title = stringText(component);
    }
    return title + u"\\" + (name ? name : u"");
}

HRESULT ModelInfoPanel::setModelInfoTitle(IStackPanel* panel)
{
    if (!panel)
        return E_INVALIDARG;
    return panel->setNameText(titleText().c_str());
}

HRESULT ModelInfoPanel::getPanelSettings(IPropertySet** out) { return copyPanelSettings(values_.get(), out); }

HRESULT ModelInfoPanel::getPanelSink(IPanelListener** out) { return copyPanelSink(this, out); }

HRESULT ModelInfoPanel::onRowChanged(const char16_t* key, std::uint32_t rowId)
{
    // Other rows are ignored: the name is the one value the user can change here.
    if (!key || rowId != 1 || !model_)
        return S_OK;
    const char16_t* wanted = values_->GetString(key, nullptr);
    // An unchanged name stops here, so confirming the old text neither marks the project as
    // modified nor sends an event.
    if (!wanted || sameText(wanted, model_->getName()))
        return S_OK;
    StringHolder name;
    // A failure here or in setName returns before the project is marked and the event is sent, so
    // others hear of a rename only after the model has taken it.
    VM_RETURN_IF_FAILED(setString(name, wanted));
    VM_RETURN_IF_FAILED(model_->setName(stringText(name)));
    if (services_.project)
        (void)services_.project->markProjectModified(true);
    if (Holder<IComponentEntry> entry = holdingEntry(); entry && services_.events) {
        // The order is fixed: component first, model second, because receivers such as holdsModel
        // read the model from the second place. `entry` keeps the component alive during the
        // broadcast; without a component no event is sent.
        void* pair[2] = {entry.get(), model_.get()};
        services_.events->broadcastAppEvent(kModelInfoModelChanged, pair);
    }
    if (services_.project)
        (void)services_.project->postRefreshWindowTitle();
    return S_OK;
}

bool ModelInfoPanel::holdsModel(void* data) const
{
    if (!data || !model_)
        return false;
    // The data is an untyped pair whose second pointer is taken as IUnknown and then queried for
    // the model interface. The models are compared by identity, so an equal name is not enough.
    void* const* pair = static_cast<void* const*>(data);
    Holder<IModelDocument> model = modelOf(static_cast<IUnknown*>(pair[1]));
    return model && model.get() == model_.get();
}

HRESULT ModelInfoPanel::closePanel(IStackPanel* panel)
{
    // The flag is handed to the posting call below; once it is set, further removal events do not
    // post a second close.
    if (!panel || closePosted_)
        return S_OK;
    return postSettingsPanelClose(services_, panel, closePosted_);
}

HRESULT ModelInfoPanel::onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw)
{
    // Cleared first, so that just the cases which set it again ask for a redraw.
    if (redraw)
        *redraw = false;
    switch (code) {
    case kModelInfoComponentChanged:
        // The event's data is not examined: any component change refills the figures. The store is
        // announced only when the whole fill succeeded.
        if (model_ && SUCCEEDED(fillModelStatistics(model_.get())))
            (void)postSettingsStoreChanged(services_, values_.get());
        return S_OK;
    case kModelInfoComponentRemoved: {
        Holder<IComponentEntry> entry = holdingEntry();
        // Closes when no component contains the model any more, or when the one that does has left
        // the component list. The second test can use services_.components unchecked because an
        // entry is found only through it.
        if (!entry || services_.components->indexOfComponent(entry.get()) < 0)
            return closePanel(panel);
        return S_OK;
    }
    case kModelInfoModelRemoved:
        return holdsModel(data) ? closePanel(panel) : S_OK;
    case kModelInfoModelChanged: {
        if (!holdsModel(data))
            return S_OK;
        // The title follows the model's name unless the keep-title flag is set. If the title
        // cannot be set, the event ends here without a refill or redraw.
        if (panel && !(panel->getFlags() & kModelInfoKeepTitleFlag) && FAILED(setModelInfoTitle(panel)))
            return S_OK;
        if (SUCCEEDED(fillModelStatistics(model_.get())))
            (void)postSettingsStoreChanged(services_, values_.get());
        if (redraw)
            *redraw = true;
        return S_OK;
    }
    case kModelInfoActiveModelChanged: {
        if (!data)
            return S_OK;
        void* const* pair = static_cast<void* const*>(data);
        Holder<IModelDocument> model = modelOf(static_cast<IUnknown*>(pair[1]));
        // From here on the panel shows the newly active model, since the fill replaces model_. The
        // title must come after it, as titleText reads model_.
        if (!model || FAILED(fillModelStatistics(model.get())))
            return S_OK;
        if (panel)
            (void)setModelInfoTitle(panel);
        if (services_.events) {
            // Sent at once with the whole store and a null second field, whereas the other refills
            // go through postSettingsStoreChanged.
            SettingChange change{values_.get(), nullptr};
            services_.events->broadcastAppEvent(kModelInfoSettingChanged, &change);
        }
        if (redraw)
            *redraw = true;
        return S_OK;
    }
    default:
        return S_OK;
    }
}

bool ModelInfoPanel::onPanelButton(IStackPanel* /*panel*/, std::int32_t /*button*/, HRESULT* result)
{
    // No button is handled here; the result is still set so that the caller never reads an unset
    // code.
    if (result)
        *result = S_OK;
    return false;
}

bool ModelInfoPanel::onPanelNotify(IStackPanel* panel, std::int32_t kind, bool* handled)
{
    // An explicit title request overrides the keep-title flag and then clears it, so later model
    // changes update the title again.
    if (kind == kModelInfoNotifyTitle && panel) {
        (void)setModelInfoTitle(panel);
        if (panel->getFlags() & kModelInfoKeepTitleFlag)
            panel->setFlags(panel->getFlags() & ~kModelInfoKeepTitleFlag);
    }
    if (handled)
        *handled = false;
    return false;
}

HRESULT createModelInfoPanel(ModelInfoPanel** out, const AppServices& services, IModelDocument* model)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model)
        return E_INVALIDARG;
    Holder<ModelInfoPanel> panel(new (std::nothrow) ModelInfoPanel);
    if (!panel)
        return E_OUTOFMEMORY;
    // If the fill fails, the holder releases the half-made panel and `out` stays null. On success
    // detach passes the reference to the caller.
    VM_RETURN_IF_FAILED(panel->init(services, model));
    *out = panel.detach();
    return S_OK;
}

HRESULT createOpenModelInfoPanelTask(ITask** out, ModelInfoPanel* panel)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!panel)
        return E_INVALIDARG;
    // The title is taken now, when the task is made. The temporary string lives until the call
    // returns, so its pointer is valid throughout the call.
    return createOpenPanelTaskWithTitle(out, panel->titleText().c_str(), kModelInfoPanelId, kModelInfoPanelFlags, panel,
                                        kOpenPanelOpen);
}

} // namespace vm
