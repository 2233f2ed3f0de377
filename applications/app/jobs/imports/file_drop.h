// Files dropped on the program: the classification of each file by its
// extension, the check that decides whether a drop is taken (every
// classified file of one category, sidecars allowed and skipped), and the
// dispatch of a taken drop to its importer. The window's drop target feeds
// its list of paths to these functions.
//
// Categories: 1 images (every image decoder's extension, laser-scan point
// files ".lsp" and image lists ".imagelist"), 2 laser scans (".ptx",
// ".e57"), 3 a project or Bundler file (".vmproj", ".out"), 4 component
// files (".vmalign"), 5 command files (".vmcmd"); -1 anything else.
// ".xmp" and ".txt" files are sidecars. Extensions compare without regard
// to case.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct ITask;
class UiServices;
class ProjectFileService;

inline constexpr std::int32_t kDropNotImportable = -1;
inline constexpr std::int32_t kDropSidecar = 0;
inline constexpr std::int32_t kDropImages = 1;
inline constexpr std::int32_t kDropLaserScans = 2;
inline constexpr std::int32_t kDropProject = 3;
inline constexpr std::int32_t kDropComponents = 4;
inline constexpr std::int32_t kDropCommandFiles = 5;

inline constexpr char16_t kDropSidecarPatterns[] = u"*.xmp;*.txt;";

// "*.ext;" entries of every image decoder, then "*.lsp;*.imagelist;".
HRESULT dropImagePatterns(std::u16string& out);

// Whether `extension` (with its dot) equals one entry of `patterns` from the
// entry's "." to its ";" (or the end), ignoring case.
bool matchesDropPatterns(std::u16string_view extension, std::u16string_view patterns);

// The category of an extension (with its dot), 1 to 5 or -1.
std::int32_t classifyDroppedFile(std::u16string_view extension, std::u16string_view imagePatterns);

// The text of the file name of `path` from its last ".", empty when the
// name has none.
std::u16string_view dropExtension(std::u16string_view path);

// The category of one path: kDropSidecar for a sidecar, -1 for a name
// without a "." or an unknown extension.
std::int32_t classifyDropPath(std::u16string_view path, std::u16string_view imagePatterns);

// The drop check: the category every classified file shares, or -1 when
// the drop is refused (no files, a name without ".", an unknown extension,
// two categories, nothing but sidecars).
std::int32_t checkDroppedFiles(const std::vector<std::u16string>& paths, std::u16string_view imagePatterns);

// What runs dropped command files: the batch, which reads them and
// interprets their parameters (applications/app/batch/command_file.h).
class CommandFileTasks {
public:
    virtual ~CommandFileTasks() = default;
    // The task the drop submits to the main queue for the files.
    virtual HRESULT createCommandFileTask(ITask** out, const std::vector<std::u16string>& paths, UiServices* ui) = 0;
};

// Message ids of the question asked before a dropped command file runs: the
// box title and the text naming the file ($(file)).
inline constexpr std::uint32_t kDroppedCommandFileTitle = 6481;
inline constexpr std::uint32_t kDroppedCommandFileQuestion = 6482;

// What takes dropped laser scans: the laser-scan import's dialog over the
// files (a drop has no source folder).
using LaserScanDropImport = std::function<HRESULT(const std::vector<std::u16string>& paths)>;

// Where the drop's importers live beside the services (any may be null or
// empty: its categories then fail).
struct DropTargets {
    ProjectFileService* projects = nullptr;
    CommandFileTasks* commandFiles = nullptr;
    LaserScanDropImport laserScans;
};

// Hands a taken drop to its importer: the images to an add task and the
// background detection on the processing queue, a project or Bundler file
// (the first one only) to the open dispatch, component files to a component
// import task and command files to a command-file task on the main queue,
// laser scans to the laser-scan import. A command file runs whatever its
// keywords say (exports over files, settings imports, quitting), so each
// one is run only when the user answers Yes to the question naming it; when
// every one is answered No nothing runs and the answer is S_FALSE.
// Sidecars are left out. A task that cannot be created or submitted is
// logged through the queues' progress sink and its failure returned;
// E_UNEXPECTED when no file is left, E_INVALIDARG for a refused drop or
// without the queues or the shell.
HRESULT importDroppedFiles(const AppServices& services, const DropTargets& targets,
                           const std::vector<std::u16string>& paths);

} // namespace vm
