// Where the program keeps its data: the machine-wide application-data
// folder (localisation catalogue, sensor database), the help folder next to
// the program, the translation table of the chosen interface language, and
// the disk cache at the location the settings choose.
#pragma once

#include "applications/app/context/language_in_use.h"
#include "applications/app/context/message_box_flags.h"
#include "applications/core/localisation/language_list.h"
#include "applications/core/localisation/string_table.h"
#include "applications/core/properties/property_set.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/sensors/sensor_database.h"

#include <cstdint>
#include <string>

namespace vm {

class UiServices;
class ContextLog;

// Paths are built in buffers of this many characters.
inline constexpr std::uint32_t kAppPathChars = 1024;

// The machine-wide application-data folder + "Orvanta/Veldmark" (created
// when missing; no trailing separator). E_FAIL when it does not fit.
HRESULT getAppDataFolder(char16_t* buffer, std::uint32_t capacity);
// The application-data folder + "/sensorsdb.xml".
HRESULT getSensorsDatabasePath(char16_t* buffer, std::uint32_t capacity);
// The program file's folder + "./help/". E_FAIL when the program path has
// no separator or the result does not fit.
HRESULT getHelpFolder(char16_t* buffer, std::uint32_t capacity);
// The same rule for a given program path (the text after its last '/' or
// '\', whichever comes later, becomes "./help/").
HRESULT helpFolderOf(const char16_t* programPath, char16_t* buffer, std::uint32_t capacity);

// Loads the sensor database file of the application-data folder.
HRESULT openSensorDatabase(ISensorDatabase** out);
// The localisation catalogue ("languages.xml") of the application-data
// folder.
HRESULT openLocalisationCatalogue(ILanguageList** out);

// The interface language with the catalogue it was chosen from. UI thread
// only.
class Translator : public LanguageInUse {
public:
    // Keeps the catalogue and forgets any language chosen before.
    HRESULT openCatalogue();
    ILanguageList* catalogue() const { return catalogue_.get(); }

private:
    Holder<ILanguageList> catalogue_;
};

// ---------------------------------------------------------------------------
// Cache location.

inline constexpr const char16_t* kAppCacheLocationKey = u"appCacheLocation";
inline constexpr const char16_t* kAppCacheCustomLocationKey = u"appCacheCustomLocation";
inline constexpr std::int32_t kCacheLocationProgramFolder = 0;
inline constexpr std::int32_t kCacheLocationSystemTemp = 1;
inline constexpr std::int32_t kCacheLocationProject = 2;
inline constexpr std::int32_t kCacheLocationCustom = 3;
inline constexpr std::int32_t kCacheLocationAutomatic = 4;

struct CacheLocationRequest {
    IPropertySet* settings = nullptr; // the per-user store (appConfig)
    const char16_t* projectPath = nullptr; // folder of the open project; null or empty without one
    UiServices* ui = nullptr; // null: nothing is shown, questions are answered No
    ContextLog* log = nullptr; // may be null
    // The registry value "filteringButtonState"; absent (-1) or negative
    // means the first run.
    std::int32_t filteringButtonState = -1;
    // The fast drive to propose (its folder, or empty); null: the
    // platform's chooseFastDrive.
    std::u16string (*chooseFastDrive)() = nullptr;
    // Whether two folders are on the same drive; null: the same file system.
    bool (*sameDrive)(const char16_t* a, const char16_t* b) = nullptr;
};

// Opens the disk cache where "appCacheLocation" says: 0 the program's temp
// folder, 1 the system temporary folder, 2 the project folder + "temp/"
// (the system temporary folder for this run while no project is open), 3
// "appCacheCustomLocation", 4 decided now (a fast drive is proposed on the
// first run) and stored as 1 or 3; any other value is taken as 1 and
// logged. A project, custom or automatic folder that cannot be used is
// replaced by the system temporary folder (message 6080, 1 stored); when
// the program or system folder fails, message 6081 and the failure.
HRESULT openConfiguredDiskCache(const CacheLocationRequest& request, IDiskCache** out);
HRESULT openConfiguredDiskCache(IPropertySet* settings, const char16_t* projectPath, UiServices* ui,
                                std::int32_t filteringButtonState, IDiskCache** out);

// Writes the cache's index and returns once it is on disk; with
// `clearAfterwards` every entry file is deleted and the empty index written
// as well. Call without holding any lock of the cache.
HRESULT closeDiskCache(IDiskCache* cache, bool clearAfterwards);

} // namespace vm
