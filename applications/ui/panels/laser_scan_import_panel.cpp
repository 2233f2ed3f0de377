/*
 * Lays out the settings rows as constant nested tables and runs an ask-then-import loop over them.
 * Each showing gets a new panel object, while the property store carries the values from one
 * showing to the next and on to the import steps. The grid reaches the panel through its listener
 * call, which fills and labels only the noise-profile row. After OK the order matters: the folder
 * check comes first, then the unset keys are written, then they are announced, and only then do
 * the import steps run. Those steps can ask for another round.
 */
#include "applications/ui/panels/laser_scan_import_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/jobs/imports/laser_scan_import_program.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/panels/settings_row_makers.h"
#include "platform/wide_text.h"

#include <new>
#include <string_view>
#include <utility>

namespace vm {

namespace {

using row_makers::entry;
using row_makers::table;
using row_makers::valueRow;
using row_makers::whileRow;
using row_makers::yesNoRow;

// The ids run on from 36201, so kRowNoiseProfile is 36208 and kRowCustomPath 36211. A new name put
// in the middle shifts the ids of all the names after it.
enum LaserScanRowId : std::uint32_t {
    kRowRegistration = 36201,
    kRowGeoreferencedExact,
    kRowGeoreferencedDraft,
    kRowGeoreferenced,
    kRowSystemCondition,
    kRowSystem,
    kRowFeatureChannel,
    kRowNoiseProfile,
    kRowOutputPathType,
    kRowCustomCondition,
    kRowCustomPath,
};

// The registration values that keep a scan's pose.
constexpr std::int32_t kRegistrationExact = 2;
// Also the registration shown while the key is unset. The rows spell it as the text "4" and
// kShownDefaults uses this constant, so a change here has to be made in both.
constexpr std::int32_t kRegistrationDraft = 4;

// `entries` may be null for a row whose choices are known only at run time. The noise-profile row
// does this, and answerRowQuery supplies its list.
constexpr SettingsRow choiceRow(const char16_t* label, const char16_t* key, std::uint32_t id, const char16_t* fallback,
                                const char16_t* description, const SettingsRowTable* entries)
{
    SettingsRow row = valueRow(kRowIntegerChoice, label, key, id, 0, fallback, description);
    row.children = entries;
    return row;
}

// 0 matches neither registration condition in kRows, so choosing "Unregistered" takes away the
// georeferencing rows and, with them, the coordinate system.
constexpr SettingsRow kRegistrationEntries[] = {
    entry(u"Exact, use an existing registration", kRegistrationExact),
    entry(u"Draft, registration will be optimized", kRegistrationDraft),
    entry(u"Unregistered", 0),
};
constexpr SettingsRowTable kRegistrationTable = table(kRegistrationEntries);
constexpr SettingsRow kChannelEntries[] = {entry(u"Color", 0), entry(u"Intensity", 1)};
constexpr SettingsRowTable kChannelTable = table(kChannelEntries);
constexpr SettingsRow kOutputEntries[] = {entry(u"With original files", 0), entry(u"Custom", 1)};
constexpr SettingsRowTable kOutputTable = table(kOutputEntries);

// The only value row here with no default text and no entry in kShownDefaults.
constexpr SettingsRow kSystemRows[] = {
    valueRow(kRowCoordinateSystem, u"Coordinate system", kLasCoordinateSystemKey, kRowSystem, 0, {},
             u"Select a coordinate system in which scanner points are defined"),
};
constexpr SettingsRowTable kSystemTable = table(kSystemRows);

// Shown under both registrations that keep the scan's pose; only one of
// the two conditions holds at a time.
constexpr SettingsRow kGeoreferencedRows[] = {
    yesNoRow(u"Georeferenced", kLasGeoreferencedKey, kRowGeoreferenced, false, u"Check if scan is georeferenced"),
    whileRow(kLasGeoreferencedKey, kRowSystemCondition, -1, u"0", &kSystemTable),
};
constexpr SettingsRowTable kGeoreferencedTable = table(kGeoreferencedRows);

constexpr SettingsRow kCustomRows[] = {
    valueRow(kRowFolder, u"Custom path", kLasCustomPathKey, kRowCustomPath, 0, u"", u"Pick custom path"),
};
constexpr SettingsRowTable kCustomTable = table(kCustomRows);

// A condition repeats the default of the key it tests, so that an unset key is judged by what its
// row shows. With lasRegistration unset, both conditions read 4: the Exact one (2) fails and the
// Draft one (4) holds.
constexpr SettingsRow kRows[] = {
    choiceRow(u"Registration", kLasRegistrationKey, kRowRegistration, u"4", u"Scanner registration precision",
              &kRegistrationTable),
    whileRow(kLasRegistrationKey, kRowGeoreferencedExact, kRegistrationExact, u"4", &kGeoreferencedTable),
    whileRow(kLasRegistrationKey, kRowGeoreferencedDraft, kRegistrationDraft, u"4", &kGeoreferencedTable),
    choiceRow(u"Features source", kLasFeatureChannelKey, kRowFeatureChannel, u"0", u"Preferred registration mode",
              &kChannelTable),
    choiceRow(u"Noise profile", kLasNoiseProfileKey, kRowNoiseProfile, u"0", u"Noise profile", nullptr),
    choiceRow(u"Output path", kLasOutputPathTypeKey, kRowOutputPathType, u"0", u"Output path for imported scans",
              &kOutputTable),
    whileRow(kLasOutputPathTypeKey, kRowCustomCondition, 1, u"0", &kCustomTable),
};
constexpr SettingsRowTable kRowTable = table(kRows);

// The keys of the rows with the value each shows while unset.
struct ShownDefault {
    // `kind` picks the setter in writeShownDefaults. `value` is not read for Text, which is
    // written as an empty string.
    const char16_t* key;
    enum { Integer, Boolean, Text } kind;
    std::int32_t value;
};
// Each value has to equal the default text of the same key in the row tables. If they differed,
// the dialog would show one value and an accepted OK would store another.
constexpr ShownDefault kShownDefaults[] = {
    {kLasRegistrationKey, ShownDefault::Integer, kRegistrationDraft},
    {kLasGeoreferencedKey, ShownDefault::Boolean, 0},
    {kLasFeatureChannelKey, ShownDefault::Integer, 0},
    {kLasNoiseProfileKey, ShownDefault::Integer, 0},
    {kLasOutputPathTypeKey, ShownDefault::Integer, 0},
    {kLasCustomPathKey, ShownDefault::Text, 0},
};

// Returns a copy, because the found text may live in `text`, which ends with this function.
// `fallback` must not be null, since it is the last resort for building the string.
std::u16string localised(std::uint32_t id, const char16_t* fallback)
{
    StringHolder text;
    const char16_t* found = loadLocalizedString(id, text, fallback);
    return found ? found : fallback;
}

IPropertySet* userStore(const AppServices& services)
{
    return services.settings ? services.settings->userSettings() : nullptr;
}

// A failed load gives null rather than an error, so the dialog still opens; the noise row then has
// no choices and shows "undefined".
std::unique_ptr<laserscan::NoiseProfileList> installedProfiles()
{
    std::unique_ptr<laserscan::NoiseProfileList> profiles;
    if (FAILED(laserscan::loadInstalledNoiseProfiles(&profiles)))
        profiles.reset();
    return profiles;
}

// The names as the job takes them: each ended by a 0, the list ended by an
// empty name.
std::u16string nameListOf(const std::vector<std::u16string>& paths)
{
    // For "a.las" and "b.las" the list is a.las, 0, b.las, 0, 0: 13 characters, all counted by
    // size(). An empty path in the middle would look like the end of the list.
    std::u16string list;
    for (const std::u16string& path : paths) {
        list += path;
        list.push_back(u'\0');
    }
    list.push_back(u'\0');
    return list;
}

HRESULT showDialog(PanelDialogRunner& dialogs, LaserScanImportPanel& panel)
{
    // The request holds bare pointers into these three strings, so they are kept as locals that
    // outlive the run call.
    const std::u16string title = localised(kLaserScanDialogTitleId, u"Laser Scan Import");
    const std::u16string heading = localised(kLaserScanDialogHeadingId, u"Import laser scanner point clouds.");
    const std::u16string description = localised(kLaserScanDialogDescriptionId, u"Import settings");
    PanelDialogRequest request;
    request.templateId = kPanelDialogTemplateOkCancel;
    request.title = title.c_str();
    request.heading = heading.c_str();
    request.description = description.c_str();
    request.source = &panel;
    request.flags = kPanelDialogPanelFlags;
    return dialogs.run(request);
}

void tellNoCustomFolder(const AppServices& services)
{
    const std::u16string text = localised(kLaserScanNoCustomFolderId,
                                          u"Please choose the custom folder for the imported scans, or place "
                                          u"them with the original files.");
    const std::u16string caption = localised(kLaserScanDialogTitleId, u"Laser Scan Import");
    (void)showKindMessageBox(services, text.c_str(), caption.c_str(), kLaserScanNoCustomFolderHeight, false, 0,
                             kBoxClose);
}

// One showing of the dialog: S_OK after an accepted OK, S_FALSE after
// Cancel. An OK without the custom folder is refused and the dialog shown
// again with its values.
HRESULT askSettings(const AppServices& services, IPropertySet* store, PanelDialogRunner& dialogs,
                    const LaserScanDialogHooks& hooks)
{
    // Every pass builds a new panel and reads the profiles again. Nothing is copied from the old
    // panel, because the rows' values are in the store.
    for (;;) {
        Holder<LaserScanImportPanel> panel(new (std::nothrow) LaserScanImportPanel);
        if (!panel)
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(panel->setUp(store, hooks.loadProfiles ? hooks.loadProfiles() : installedProfiles()));
        const HRESULT shown = showDialog(dialogs, *panel.get());
        // Only S_OK goes on. S_FALSE for Cancel and every failure go back to the caller as they
        // are, before any default is written.
        if (shown != S_OK)
            return shown;
        // Tested before the defaults are written, so a refused OK leaves the unset keys unset. It
        // also means that the empty custom path is written below only when the output is not
        // "Custom".
        if (!panel->customFolderMissing()) {
            std::vector<const char16_t*> written;
            // The keys are collected first and announced after the last write, so whoever hears of
            // one finds the whole set in place.
            VM_RETURN_IF_FAILED(panel->writeShownDefaults(&written));
            // Announced like an edit, so the store is saved with them.
            for (const char16_t* key : written)
                (void)postSettingChanged(services, store, key);
            return S_OK;
        }
        tellNoCustomFolder(services);
    }
}

} // namespace

const SettingsRowTable& laserScanImportRowTable() { return kRowTable; }

HRESULT LaserScanImportPanel::setUp(IPropertySet* store, std::unique_ptr<laserscan::NoiseProfileList> profiles)
{
    store_ = Holder<IPropertySet>(store);
    // Kept apart from the names, because a loaded list may hold no profiles; an empty names_ alone
    // would not tell that from no list at all.
    loaded_ = profiles != nullptr;
    return answerOutOfMemory([&] {
        names_.clear();
        const std::uint32_t count = profiles ? profiles->count() : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            laserscan::NoiseProfile profile;
            VM_RETURN_IF_FAILED(profiles->getProfile(i, &profile));
            // A profile without a description still takes a place, as an empty name. Skipping it
            // would shift the later names away from their profile indexes, which are the values
            // the row stores.
            names_.push_back(utf8ToUtf16(profile.desc ? profile.desc : ""));
        }
        return S_OK;
    });
}

// With two profiles loaded, 0 and 1 give their names, while 2 and -1 give "undefined". A stored
// value can fall out of range when the installed list gets shorter.
std::u16string LaserScanImportPanel::noiseProfileText(std::int32_t value) const
{
    if (!loaded_ || value < 0 || static_cast<std::size_t>(value) >= names_.size())
        return u"undefined";
    return names_[static_cast<std::size_t>(value)];
}

bool LaserScanImportPanel::customFolderMissing() const
{
    // An unset output type counts as 0, "With original files", the same as its row shows, so no
    // folder is needed then.
    if (!store_ || store_->GetInt32(kLasOutputPathTypeKey, 0) != 1)
        return false;
    const char16_t* path = store_->GetString(kLasCustomPathKey, u"");
    return !path || !*path;
}

// Values already stored are left alone. If only lasRegistration is set, the other five keys of
// kShownDefaults are written and added to `written`. The first failing write ends the loop.
HRESULT LaserScanImportPanel::writeShownDefaults(std::vector<const char16_t*>* written)
{
    if (!store_)
        return E_UNEXPECTED;
    for (const ShownDefault& shown : kShownDefaults) {
        // The grid keeps a key it showed empty without a value; that key
        // is unset too.
        if (store_->GetType(shown.key) > static_cast<std::int32_t>(PropertyValueType::Void))
            continue;
        switch (shown.kind) {
        case ShownDefault::Integer:
            VM_RETURN_IF_FAILED(store_->SetInt32(shown.key, shown.value));
            break;
        case ShownDefault::Boolean:
            VM_RETURN_IF_FAILED(store_->SetBool(shown.key, shown.value ? 1 : 0));
            break;
        case ShownDefault::Text:
            VM_RETURN_IF_FAILED(store_->SetString(shown.key, u""));
            break;
        }
        // Added only after its write succeeded. The pointer is to a constant key string, so it
        // stays valid after the panel is gone.
        if (written)
            written->push_back(shown.key);
    }
    return S_OK;
}

HRESULT LaserScanImportPanel::answerRowQuery(RowQuery& query) const
{
    // Compares the characters, not the pointers, so a key held in another buffer matches too.
    if (!query.key || std::u16string_view(query.key) != kLasNoiseProfileKey)
        return S_FALSE;
    if (query.kind == kRowQueryFillChoices) {
        // `result` is untyped; for this kind of query it has to point to an IComboFiller.
        auto* filler = static_cast<IComboFiller*>(query.result);
        if (!filler)
            return E_POINTER;
        // Cleared first, so that filling the same list twice does not double its items. Each
        // item's value is its index in names_, which noiseProfileText turns back into the name.
        VM_RETURN_IF_FAILED(filler->clearItems());
        for (std::size_t i = 0; i < names_.size(); ++i)
            VM_RETURN_IF_FAILED(filler->addItem(names_[i].c_str(), static_cast<std::int32_t>(i)));
        return S_OK;
    }
    // The text is a temporary that lasts only until answerRowQueryText returns, so its pointer
    // must not be kept beyond that call.
    if (query.kind == kRowQueryValueText)
        return answerRowQueryText(query, noiseProfileText(query.value).c_str());
    return S_FALSE;
}

HRESULT LaserScanImportPanel::onPanelEvent(IStackPanel* /*panel*/, std::uint32_t code, void* data, bool* redraw)
{
    if (redraw)
        *redraw = false;
    // `data` is read as a RowQuery only under this code; other events are answered with S_OK and
    // left untouched.
    if (code != kAppEventRowQuery || !data)
        return S_OK;
    return answerOutOfMemory([&] { return answerRowQuery(*static_cast<RowQuery*>(data)); });
}

HRESULT runLaserScanImportDialog(const AppServices& services, const std::vector<std::u16string>& paths,
                                 const char16_t* sourceFolder, PanelDialogRunner& dialogs)
{
    // Empty hooks select installedProfiles and importLaserScansAfterDialog.
    return runLaserScanImportDialog(services, paths, sourceFolder, dialogs, LaserScanDialogHooks{});
}

HRESULT runLaserScanImportDialog(const AppServices& services, const std::vector<std::u16string>& paths,
                                 const char16_t* sourceFolder, PanelDialogRunner& dialogs,
                                 const LaserScanDialogHooks& hooks)
{
    if (paths.empty())
        return E_INVALIDARG;
    IPropertySet* store = userStore(services);
    if (!store)
        return E_UNEXPECTED;
    return answerOutOfMemory([&]() -> HRESULT {
        // Built once, outside the loop: choosing again changes the settings, not the files.
        const std::u16string names = nameListOf(paths);
        bool showAgain = true;
        while (showAgain) {
            // Cleared on each round, so the dialog comes back only if the latest import step asked
            // for it. Without this, one request would keep the loop going even after a later step
            // left the flag alone.
            showAgain = false;
            const HRESULT asked = askSettings(services, store, dialogs, hooks);
            // Cancel in a reopened dialog ends here too, so S_OK does not tell the caller that an
            // import was started.
            if (asked == S_FALSE)
                return S_OK;
            VM_RETURN_IF_FAILED(asked);
            // A failure returns at once, even if the step also set showAgain. The length passed
            // includes the closing zeros of the list.
            VM_RETURN_IF_FAILED(hooks.afterOk
                                    ? hooks.afterOk(services, sourceFolder, names.data(), names.size(), &showAgain)
                                    : laserscan::importLaserScansAfterDialog(services, sourceFolder, names.data(),
                                                                             names.size(), &showAgain));
        }
        return S_OK;
    });
}

} // namespace vm
