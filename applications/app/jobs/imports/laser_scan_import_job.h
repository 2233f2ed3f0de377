// The laser-scan import job: the settings of an import read from a store,
// the noise model of the chosen profile, and the job that runs on the
// processing queue. The job reads each file of its list (".ptx" and ".e57";
// other names are passed over), converts every scan on a worker pool whose
// budget is the physical memory, and adds each face file written to the
// project's inputs through the alignment front end, never over a file that
// is already an input.
#pragma once

#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/task.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "libraries/laserscan/include/laserscan.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vm::laserscan {

// The stages of a run: the whole import, one file, and the closing stage
// that hands over the number of files added.
inline constexpr std::uint32_t kLaserScanImportStage = 20592;
inline constexpr std::uint32_t kLaserScanFileStage = 20593;
inline constexpr std::uint32_t kLaserScanAddedStage = 65536;

// Bit 0 of the option flags: the scans are georeferenced in the chosen
// coordinate system.
inline constexpr std::int32_t kScanImportGeoreferenced = 1;

// Where an import was started: the settings dialog (after OK) or the
// command line.
enum class ScanImportEntry { Dialog, Batch };

// An import's settings as read from a store.
struct LaserScanImportSettings {
    std::int32_t flags = 0;
    std::int32_t featureInputChannel = 0;
    std::int32_t noiseProfile = 0;
    std::u16string coordinateSystemType;
    std::u16string coordinateSystemDefinition;
    // Empty: the faces go beside their source files (or into the source
    // folder of a dialog).
    std::u16string outputFolder;

    // The options record; its texts point into this object.
    ScanImportOptions options() const;
};

// Reads "lasRegistration", "lasGeoreferenced", "lasFeatureInputChannel",
// "lasNoiseProfile", "lasOutputPathType", "lasCustomPath" and, for
// georeferenced scans, "CoordinateSystemGcpType" and "CoordinateSystemGcp",
// each with the default 0 (false, empty). A custom folder is taken when the
// path type is 1 (the dialog: any non-zero type), with a separator appended
// only when the path has none at its end, so both entries name the same
// folder alike. Otherwise the dialog's `sourceFolder` (may be null). E_FAIL
// without a store.
HRESULT readLaserScanImportSettings(IPropertySet* settings, ScanImportEntry entry, const char16_t* sourceFolder,
                                    LaserScanImportSettings* out);

// The noise model of profile `index` of `profiles`; when the index names no
// profile (or there is no list), the built-in profile's. The failure of a
// profile that does not make a model (an axis that does not increase).
HRESULT getNoiseProfile(const NoiseProfileList* profiles, std::int32_t index, std::unique_ptr<NoiseModel>* out);

// Where a job reports and adds its files. The front end is required; the
// progress sink may be null (the job then uses the one it is invoked with).
struct ScanImportTarget {
    ISfmPipeline* frontEnd = nullptr;
    IProgressReportCallback* progress = nullptr;
};

// The job over `names` (`length` characters: names each ended by a 0, the
// list ended by an empty name), each relative to `sourceFolder` when that is
// given (it ends with its separator). `outputFolder` (may be null or empty)
// receives the face files. The job takes over `noise` (emptied in every
// case). E_POINTER for a null out, E_INVALIDARG without names, a noise model
// or a front end.
HRESULT createLaserScanImportJob(ITask** out, const char16_t* sourceFolder, const char16_t* names, std::uint64_t length,
                                 const char16_t* outputFolder, const ScanImportOptions& options,
                                 std::unique_ptr<NoiseModel>& noise, const ScanImportTarget& target);

// The number of face files a job added in its last run; 0 for any other task.
std::uint32_t laserScanImportAddedCount(ITask* job);

// The command-line import: the settings of `settings` (E_FAIL when null),
// the noise profile from `profiles` (a failure logs "Noise profile is not
// valid." and ends it), the coordinate system of georeferenced scans made
// (its failure ends it); the job over `paths` (full paths) without asking
// anything.
HRESULT createBatchLaserScanImportJob(ITask** out, const char16_t* paths, std::uint64_t length, IPropertySet* settings,
                                      const NoiseProfileList* profiles, const ScanImportTarget& target);

// The answers of the question asked when georeferenced scans name a
// geographic coordinate system.
enum class GeodeticAnswer { SelectDifferent, ImportAnyway, Cancel };

// What the settings dialog does after OK: the settings read as the dialog
// reads them, the noise profile (a failure logs "Noise profile is not
// valid." and ends it), and for georeferenced scans in a geographic system
// the question `ask` (null: import anyway). `*job` is the job to post, null
// when nothing is to be imported; `*showAgain` is set when the dialog is to
// be shown again. A definition that makes no coordinate system is passed on
// without a question.
HRESULT finishLaserScanImportDialog(ITask** job, bool* showAgain, const char16_t* sourceFolder, const char16_t* names,
                                    std::uint64_t length, IPropertySet* settings, const NoiseProfileList* profiles,
                                    const ScanImportTarget& target, const std::function<GeodeticAnswer()>& ask);

} // namespace vm::laserscan
