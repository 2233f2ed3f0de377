/*
 * Brings a per-user store up to date by testing its version stamp against four thresholds in
 * ascending order and undoing the settings each one retires. The tests are independent, so an old
 * or unreadable stamp passes through several steps in one run. migrateSettings changes the store
 * and hands back a flag, an extra text and a result, from which runSettingsMigration decides
 * whether to show a single notice. Cache, texts and display are reached through the hooks. The
 * stamp is only read here: while it stays old, the same steps apply again on the next run.
 */
#include "applications/app/settings/settings_migration.h"

#include "applications/app/settings/settings_defaults.h"
#include "applications/app/settings/settings_store.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/templates/message_template.h"
#include "applications/core/text/strict_number.h"

#include <climits>

namespace vm {

namespace {

// The thresholds ascend, so a stamp below one is below all that follow. Equal is not below:
// 1.0.2.1819 skips the first step and takes the other three.
constexpr SettingsVersion kRetiredTextureOptions = {1, 0, 2, 1819};
constexpr SettingsVersion kRetiredQualityLevels = {1, 0, 2, 2018};
constexpr SettingsVersion kDecimationFactorFix = {1, 0, 2, 2199};
constexpr SettingsVersion kLegacyUnwrapRetired = {1, 0, 3, 3882};

// The first fourteen names come again with the prefix "unwrapTool_"; a change to one form usually
// concerns the other too.
constexpr const char16_t* kTextureKeys[] = {
    u"unwrapMaximalTexCount",
    u"modelToolCs",
    u"modelToolCsName",
    u"modelToolCsUnitsLongName",
    u"unwrapFixedDetail",
    u"unwrapGutter",
    u"unwrapMaxTexResolution",
    u"unwrapLargeTriangleRemovalThr",
    u"unwrapStyle",
    u"unwrapCheckerBoardCellSize",
    u"unwrapFillTexWithCheckerboard",
    u"unwrapFillTexByCharts",
    u"unwrapCalc",
    u"unwrapFillTextures",
    u"unwrapTool_unwrapMaximalTexCount",
    u"unwrapTool_modelToolCs",
    u"unwrapTool_modelToolCsName",
    u"unwrapTool_modelToolCsUnitsLongName",
    u"unwrapTool_unwrapFixedDetail",
    u"unwrapTool_unwrapGutter",
    u"unwrapTool_unwrapMaxTexResolution",
    u"unwrapTool_unwrapLargeTriangleRemovalThr",
    u"unwrapTool_unwrapStyle",
    u"unwrapTool_unwrapCheckerBoardCellSize",
    u"unwrapTool_unwrapFillTexWithCheckerboard",
    u"unwrapTool_unwrapFillTexByCharts",
    u"unwrapTool_unwrapCalc",
    u"unwrapTool_unwrapFillTextures",
    u"MvsDoColorNormalization",
    u"MvsColorReference",
    u"importDefaultTexResolution",
    u"MvsColoringTexturingType",
    u"MvsColoringTexturingStyle",
    u"MvsExportAtlasDownscale",
    u"MvsGeometryColoringImagesDownScale",
    u"MvsGeometryColoringDoFillIn",
    u"MvsGeometryTexturingDoFillIn",
    u"MvsGeometryTexturingDoRecolor",
    u"MvsMeshExportTexOneFileMaxResolution",
    u"MvsMeshExportTexImgFormat",
    u"mvsFltPreserveParts",
};

// Reset to their defaults derived from the scale settings.
constexpr const char16_t* kDerivedQualityKeys[] = {
    u"MvsPreviewMaxVetrexCountInModel", u"MvsNormalMaxVetrexCountInModel", u"MvsNormalMaxVetrexCountInPart",
    u"MvsNormalDecimationFactor",       u"MvsHighMaxVetrexCountInPart",    u"MvsHighDecimationFactor",
};

// Deleted outright, without looking up a default. Keep the odd spellings: a corrected name would
// no longer match the stored key, and the old entry would stay.
constexpr const char16_t* kRetiredQualityKeys[] = {
    u"MvsPreviewQualityLevel",         u"MvsNormalQualityLevel",      u"MvsHighQualityLevel",
    u"MvsPreviewDoUseDecimatinFactor", u"MvsPreviewDecimationFactor", u"MvsDepthMapQuality",
    u"MvsGeometryDetailMode",          u"MvsGeometryDetailAdaptationScale",
    u"MvsGeomterySmoothingDiscontinuity",
};

constexpr const char16_t* kLegacyUnwrapKeys[] = {u"unwrapUseLegacyUnwrapAlgorithm", u"unwrapUseLegacyAlgorithm"};

constexpr const char16_t* kDecimationNoticeDefault =
    u"Since version 1.0.2.2018 the default of the normal-quality detail decimation factor was wrongly 2.0; "
    u"it is 1.0 again. Models of normal quality become more detailed and take about 25% longer to compute. "
    u"To keep the previous behaviour, set the factor to 2.0 by hand.";

// The placeholder must match the argument name in runSettingsMigration letter for letter,
// including its spelling.
constexpr const char16_t* kMigrationNoticeDefault =
    u"Some of the application settings and the application cache need to be updated.\n Therefore some of the "
    u"settings will be reset to their default values and the application cache will be cleared. Thank you for "
    u"your understanding. \n\n $(customMesage)";

bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// One "%i" field: false when no digit was read. Values beyond 32 bits
// saturate.
bool scanInteger(const char16_t*& p, std::int32_t* value)
{
    // Blanks are skipped before a field but not after it: "1. 0.2.5" reads, "1 .0.2.5" fails at
    // the missing dot.
    while (isSpace(*p))
        ++p;
    bool negative = false;
    // Either sign is consumed, but only a minus sets the flag.
    if (*p == u'+' || *p == u'-')
        negative = *p++ == u'-';
    bool anyDigit = false;
    // Saturating at 2^31 keeps both ends: INT32_MIN exactly, INT32_MAX past it.
    const std::uint64_t magnitude = scanAutoBaseDigits(p, std::uint64_t(1) << 31, &anyDigit);
    // Tells a missing number from a real 0, as both give magnitude 0.
    if (!anyDigit)
        return false;
    // The magnitude is at most 2^31, so negating it in 64 bits cannot overflow. "-2147483648"
    // stays exact, while "2147483648" is clamped to 2147483647.
    std::int64_t v = static_cast<std::int64_t>(magnitude);
    if (negative)
        v = -v;
    *value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
    return true;
}

// Force is on, so stored values are overwritten, and a key without a central default is removed.
// Results are ignored so that one failing key does not stop the rest.
void resetKeys(IPropertySet* store, const char16_t* const* keys, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        (void)resetSettingToDefault(keys[i], true, store);
}

void removeKeys(IPropertySet* store, const char16_t* const* keys, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        (void)store->Remove(keys[i]);
}

} // namespace

bool parseSettingsVersion(const char16_t* text, SettingsVersion* version)
{
    if (!text || !version)
        return false;
    const char16_t* p = text;
    // Filled locally and copied out only after the fourth field, so a failed parse leaves the
    // caller's version untouched. Text after the fourth number is not looked at: "1.0.2.2018 beta"
    // is accepted.
    SettingsVersion fields{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            if (*p != u'.')
                return false;
            ++p;
        }
        if (!scanInteger(p, &fields[i]))
            return false;
    }
    *version = fields;
    return true;
}

bool settingsVersionBelow(const SettingsVersion& version, const SettingsVersion& threshold)
{
    return version < threshold;
}

HRESULT SettingsMigrationHooks::loadNoticeText(std::uint32_t id, StringHolder& out)
{
    // The three notice ids have a built-in text to fall back on; another id has none and fails
    // with E_FAIL if the lookup finds nothing.
    const char16_t* fallback = id == kDecimationNoticeTextId ? kDecimationNoticeDefault
                               : id == kMigrationNoticeTextId ? kMigrationNoticeDefault
                               : id == kMigrationCaptionTextId ? u"Veldmark"
                                                               : nullptr;
    return loadLocalizedString(id, out, fallback) ? S_OK : E_FAIL;
}

HRESULT migrateSettings(IPropertySet* store, SettingsMigrationHooks& hooks, bool* resetFlag, StringHolder& notice)
{
    if (!store)
        return E_INVALIDARG;
    bool reset = false;
    HRESULT hr = S_OK;
    SettingsVersion version{};
    const bool parsed = parseSettingsVersion(store->GetString(kAppVersionKey, u""), &version);
    auto below = [&](const SettingsVersion& threshold) { return !parsed || settingsVersionBelow(version, threshold); };

    if (below(kRetiredTextureOptions)) {
        reset = true;
        resetKeys(store, kTextureKeys, std::size(kTextureKeys));
        // Assigned, not accumulated: a stamp that gets here is also below the next two thresholds,
        // so their results replace this one.
        hr = hooks.clearDiskCache();
    }
    if (below(kRetiredQualityLevels)) {
        reset = true;
        resetKeys(store, kDerivedQualityKeys, std::size(kDerivedQualityKeys));
        removeKeys(store, kRetiredQualityKeys, std::size(kRetiredQualityKeys));
        hr = hooks.clearDiskCache();
    }
    if (below(kDecimationFactorFix)) {
        reset = true;
        hr = hooks.loadNoticeText(kDecimationNoticeTextId, notice);
        // If the text cannot be loaded, this step leaves the cache alone and the load error
        // becomes the result; the legacy keys below are still removed.
        if (SUCCEEDED(hr))
            hr = hooks.clearDiskCache();
    }
    // Retiring the legacy unwrap switch resets nothing the user chose, so
    // it leaves the flag as the steps above set it: the notice of a real
    // reset must still be shown.
    if (below(kLegacyUnwrapRetired))
        removeKeys(store, kLegacyUnwrapKeys, std::size(kLegacyUnwrapKeys));
    // Written even when hr is a failure, since keys may already have been reset by then.
    if (resetFlag)
        *resetFlag = reset;
    return hr;
}

HRESULT runSettingsMigration(IPropertySet* store, SettingsMigrationHooks& hooks)
{
    bool reset = false;
    StringHolder notice;
    const HRESULT hr = migrateSettings(store, hooks, &reset, notice);
    // A failure suppresses the notice even if keys were reset. A store that lost only the legacy
    // unwrap keys also ends here, silently.
    if (FAILED(hr) || !reset)
        return hr;
    StringHolder templateText;
    StringHolder caption;
    StringHolder message;
    // A successful reset has always passed the decimation step, as its threshold is the highest
    // that sets the flag, so its text is normally present. The fallback keeps a null pointer out
    // of the argument.
    const char16_t* extra = stringText(notice) ? stringText(notice) : u"";
    const MessageArgument argument{"customMesage", static_cast<std::uint32_t>(TemplateValueType::WideText), extra};
    // Loading and formatting run in order and stop at the first failure. The notice is then
    // skipped, and the migration's own result is returned regardless.
    if (SUCCEEDED(hooks.loadNoticeText(kMigrationNoticeTextId, templateText)) &&
        SUCCEEDED(hooks.loadNoticeText(kMigrationCaptionTextId, caption)) &&
        SUCCEEDED(formatMessageText(message, stringText(templateText), 1, &argument)))
        hooks.showNotice(stringText(caption), stringText(message));
    return hr;
}

} // namespace vm
