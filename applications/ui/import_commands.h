// The commands that bring data into the project: adding images or a
// folder of them (with the background feature detection after), the text
// imports (flight log, ground control, control-point measurements), laser
// scans, aligned components, an image selection, 360-degree images, a rig
// from a folder and a model. Each opens its help page, asks for its files
// through the window's file dialogs (which remember their folders) and
// hands the choice to the import code with the stored importer settings;
// a cancelled dialog ends it with no effect.
//
// What the commands need of the window goes through ImportCommandHost;
// what they start goes through ImportEntries, so that tests see what would
// have been imported.
//
// Main thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/image_decoder_filters.h"
#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm {

class ApplicationContext;
class HelpPageHost;
class IFileDialogPresenter;

inline constexpr std::uint32_t kCommandAddImages = 32901; // ID_ADD_IMAGES
inline constexpr std::uint32_t kCommandAddFolder = 32902; // ID_ADD_FOLDER
inline constexpr std::uint32_t kCommandLoadFlightLog = 32903; // ID_LOAD_GPS_LOG
inline constexpr std::uint32_t kCommandLoadGroundControl = 32904; // ID_LOAD_LOG
inline constexpr std::uint32_t kCommandLoadControlPoints = 33182; // ID_LOAD_CPS
inline constexpr std::uint32_t kCommandLoadLaserScan = 32991; // ID_LOAD_LASER_SCAN
inline constexpr std::uint32_t kCommandLoadComponent = 33121; // ID_LOAD_COMPONENT
inline constexpr std::uint32_t kCommandLoadImageSelectionList = 33124; // ID_LOAD_IMAGE_SELECTION
inline constexpr std::uint32_t kCommandImport360Images = 33185; // ID_IMPORT_360_IMAGES
inline constexpr std::uint32_t kCommandRigFromFolder = 33189; // no ribbon element
inline constexpr std::uint32_t kCommandImportModel = 33093; // ID_IMPORT_MODEL

// The setting that makes Add Folder include subfolders (default true).
inline constexpr char16_t kIncludeSubfoldersSetting[] = u"AppIncSubdirs";

// What the commands need of the window.
class ImportCommandHost {
public:
    virtual ~ImportCommandHost() = default;
    virtual ApplicationContext& context() = 0;
    // The window's file and folder dialogs; they remember the folder of a
    // request's `folderValue`.
    virtual IFileDialogPresenter& fileDialogs() = 0;
    // Where help pages open; null while there is none.
    virtual std::shared_ptr<HelpPageHost> helpPages() = 0;
    // The decoders the image filters are made of.
    virtual HRESULT listImageDecoders(std::vector<ImageDecoderInfo>& out) { return enumerateImageDecoders(out); }
    // The 360-degree import's layout question for the panoramas whose
    // first is `previewPath`: S_OK with the chosen projection, S_FALSE when
    // the user cancelled. Without a window of its own the stored choice is
    // taken as it stands.
    virtual HRESULT choosePanoramaProjection(const std::u16string& previewPath, std::int32_t& projection);
};

// The chosen files of a dialog: the folder (ending with its separator)
// and the names inside it.
struct ChosenFiles {
    std::u16string folder;
    std::vector<std::u16string> names;
    // The names, each ended by a 0, the list ended by an empty name.
    std::u16string nameList() const;
    // The full path of the first name.
    std::u16string firstPath() const { return names.empty() ? std::u16string() : folder + names.front(); }
};

// What the commands start; the defaults are the landed import entries in
// their non-interactive form, with the settings the application stores.
struct ImportEntries {
    // The add task, then the background feature detection, both on the
    // processing queue.
    std::function<HRESULT(const AppServices&, const ChosenFiles&)> addImages;
    std::function<HRESULT(const AppServices&, const std::u16string& folder, const std::u16string& patterns,
                          bool includeSubfolders)>
        addFolder;
    // A file import run on the processing queue.
    std::function<HRESULT(const AppServices&, const std::u16string& path)> flightLog;
    std::function<HRESULT(const AppServices&, const std::u16string& path)> groundControl;
    std::function<HRESULT(const AppServices&, const std::u16string& path)> measurements;
    std::function<HRESULT(const AppServices&, const ChosenFiles&)> laserScans;
    // The component-import task on the main queue.
    std::function<HRESULT(const AppServices&, const ChosenFiles&)> components;
    // Shows its own dialog and checks the list's extension.
    std::function<HRESULT(const AppServices&)> imageSelection;
    // The panoramas with the projection the user chose (0 to 8).
    std::function<HRESULT(const AppServices&, const ChosenFiles&, std::int32_t projection)> panoramas;
    std::function<HRESULT(const AppServices&, const std::u16string& folder)> rigFromFolder;
    std::function<HRESULT(const AppServices&, const std::u16string& path)> model;
};
ImportEntries defaultImportEntries();

// Registers the commands above with their update rules. The registry's
// first refusal is returned; the host must outlive the registry's use.
HRESULT registerImportCommands(CommandRegistry& registry, ImportCommandHost& host,
                               ImportEntries entries = defaultImportEntries());
// The same with a host the commands keep as long as the registry keeps
// them.
HRESULT registerImportCommands(CommandRegistry& registry, std::shared_ptr<ImportCommandHost> host,
                               ImportEntries entries = defaultImportEntries());

// The filter list of Add Images: one pair per decoder, the point clouds,
// the image lists, "All Pictures" (every pattern) and "All Files", then
// the closing empty pair, each text ended by a 0. The index of "All
// Pictures" (1-based) is the decoder count + 3. `decoders` is what
// listImageDecoders answered.
HRESULT buildAddImagesFilter(const std::vector<ImageDecoderInfo>& decoders, std::u16string& filter);

// A filter list of 0-ended texts (pairs, closed by an empty text) as a
// presenter's filter: "Name (pattern)" joined by ";;". A pattern's
// closing ";" is dropped.
std::u16string presenterFilterOf(std::u16string_view filterList);

} // namespace vm
