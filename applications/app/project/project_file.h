// The project file: a ".vmproj" XML text (UTF-8, CRLF lines, four spaces
// per level) listing the inputs of the alignment front end with their
// user-set priors and the coordinate systems they refer to, beside the data
// folder of the project's binary files.
//
// Writing: writeProjectXml prints the document into a stream; the project
// file is saved by saveProjectFile, which writes it under a temporary name
// created exclusively (a link planted under that name is removed, never
// followed) and moves it over the target before anything else changes.
//
// Reading: readProjectXml parses a document into a ProjectContent without
// touching the application; applyProjectInputs then adds the inputs to a
// front end. Bad input is answered with an error code: counts, text lengths
// and nesting are bounded by the pull reader and the limits below.
//
// Threads: all of it runs on the caller's thread (the processing thread in
// the application).
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/streams/indented_text_writer.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/xml/xml_pull_reader.h"
#include "applications/imaging/import/missing_image_resolver.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "platform/stream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

struct ICoordinateSystemTable;
struct ICoordinateSystem;

namespace vm {

// Flag words of the priors as the inputs give and take them.
// The project file writes the angles of a pose prior in degrees.
inline constexpr double kProjectDegreesPerRadian = 57.29577951308232;
inline constexpr std::uint32_t kPriorKindSet = 0x80000000u;
inline constexpr std::uint32_t kPriorHasOrientation = 0x40000000u;
inline constexpr std::uint32_t kPriorHasPosition = 0x20000000u;
inline constexpr std::uint32_t kPriorHasSystem = 0x10000000u;
inline constexpr std::uint32_t kAbsolutePriorKindMask = 0xFFFu;
inline constexpr std::uint32_t kRelativePriorKindMask = 0x600u;
inline constexpr std::int32_t kNoCoordinateIndex = 0x7FFFFFFF;

// Intrinsics groups: group flag, exact bit, initial bit.
struct IntrinsicsPriorGroup {
    std::uint32_t present;
    std::uint32_t exact;
    std::uint32_t initial;
};
inline constexpr IntrinsicsPriorGroup kFocalPriorGroup{0x1000000u, 0x1u, 0x2u};
inline constexpr IntrinsicsPriorGroup kPrincipalPriorGroup{0x2000000u, 0x40u, 0x80u};
inline constexpr IntrinsicsPriorGroup kDistortionPriorGroup{0x4000000u, 0x10u, 0x20u};
inline constexpr IntrinsicsPriorGroup kSkewPriorGroup{0x8000000u, 0x800u, 0x1000u};
inline constexpr IntrinsicsPriorGroup kAspectPriorGroup{0x10000000u, 0x2000u, 0x4000u};

// Limits of a project read: inputs and coordinate systems per file.
inline constexpr std::uint32_t kMaxProjectInputs = 1u << 20;
inline constexpr std::uint32_t kMaxProjectCoordinateSystems = 4096;

// One `input` element as read, until it is applied.
struct ProjectInputRecord {
    std::u16string fileName;
    std::uint32_t flags = 0;
    std::int32_t calibrationGroup = -1;
    std::int32_t distortionGroup = -1;
    GUID rigId{};
    GUID rigInstance{};
    std::int32_t rigCameraIndex = -1;
    std::uint32_t rigMask = 0; // 1 id, 2 instance, 4 camera index
    double position[3] = {0, 0, 0};
    std::uint32_t positionMask = 0; // 1 X, 2 Y, 4 Z
    double anglesDegrees[3] = {0, 0, 0};
    std::uint32_t anglesMask = 0;
    bool absolutePriorPresent = false;
    std::uint32_t absolutePrior = 0;
    std::int32_t absoluteSystemIndex = kNoCoordinateIndex;
    bool relativePriorPresent = false;
    std::uint32_t relativePrior = 0;
    std::int32_t relativeSystemIndex = kNoCoordinateIndex;
    bool hasRelativeGroup = false;
    std::u16string relativeGroup;
    // Focal length in 35-mm terms, principal point u and v, aspect ratio,
    // skew, k1..k4, p1, p2.
    double focal35 = 0, principalU = 0, principalV = 0, aspect = 0, skew = 0;
    double distortion[6] = {0, 0, 0, 0, 0, 0};
    std::uint32_t intrinsicsFlags = 0;
    // Absent reads as 0 (no distortion), so that the prior can be written again.
    std::int32_t distortionModel = 0;
    float colorsWeight = 1.0f;
    float depthsWeight = 1.0f;
    std::int32_t depthMapDownscale = 1;
};

struct ProjectCoordinateSystemRecord {
    std::u16string name;
    std::u16string definition;
    std::int32_t index = 0;
};

// What a project file holds, as read.
struct ProjectContent {
    std::vector<ProjectCoordinateSystemRecord> coordinateSystems;
    std::int32_t projectSystemIndex = -1; // -1: none
    std::vector<ProjectInputRecord> inputs;
    // Root children this reader does not know (kept by name only).
    std::uint32_t skippedElements = 0;
};

// Coordinate systems by index while writing and reading: 0 and -1 are the
// table's two built-in systems; the project's own systems count from 1.
class CoordinateIndexMap {
public:
    void add(std::int32_t index, ICoordinateSystem* system);
    // kNoCoordinateIndex when the system has no index.
    std::int32_t indexOf(ICoordinateSystem* system) const;
    // Null when the index is unknown.
    ICoordinateSystem* systemAt(std::int32_t index) const;
    // Maps 0 and -1 to the table's built-in systems (a null table maps none).
    HRESULT reset(ICoordinateSystemTable* table);
    void clear();
    // Hands every (index, system) to an index map of the saving side.
    HRESULT shareWith(IObjectIndexMap* saving) const;
    ~CoordinateIndexMap() { clear(); }

private:
    std::vector<std::pair<std::int32_t, ICoordinateSystem*>> entries_;
};

// What the writer takes: the front end's inputs, the table, the project
// coordinate system (may be null) and the program's version.
struct ProjectWriteSource {
    ISfmPipeline* frontEnd = nullptr;
    ICoordinateSystemTable* table = nullptr;
    ICoordinateSystem* projectSystem = nullptr;
    // The project's own coordinate systems (the built-in two are left out).
    // They are written with indexes from 1 in the table's creation order,
    // together with the project system and the systems of the inputs'
    // priors; systems the table holds for no reason of this project are
    // not written.
    std::vector<ICoordinateSystem*> systems;
    std::uint32_t version[4] = {1, 0, 0, 0};
    // Prints the elements that follow `source` (the components and the
    // named documents) at the writer's level; may be empty.
    std::function<HRESULT(IIndentedTextWriter* writer)> writeAfterSource;
    // Gets the indexes of the coordinate systems as they are written, for
    // the elements that follow (may be null).
    IObjectIndexMap* coordinateIndexes = nullptr;
};

// Prints one `input` element line (without indentation and line end).
// E_UNEXPECTED for a distortion code without a name; a text that cannot be
// encoded fails, it is never cut short.
HRESULT formatInputElement(IImageInput* input, const CoordinateIndexMap& map, std::int32_t projectSystemIndex,
                           std::string& line);

// Writes the whole document into `stream`.
HRESULT writeProjectXml(IStream* stream, const ProjectWriteSource& source);

// Parses a document. Everything the reader fills is in `content`; the
// caller's state is untouched on failure. E_INVALIDARG for a
// coordinate-system element without its three attributes; E_FAIL for a
// document without a root; the pull reader's code for malformed XML.
HRESULT readProjectXml(IStream* stream, ProjectContent& content);
// As above; `readOther` gets each child of the root other than
// `coordinates` and `source`, with the reader on its start and what was
// read before it: S_FALSE leaves it to be skipped, a failure ends the read.
// A failing `coordinates` or `source` element is reported through
// `progress` (may be null) with its code and the message below.
using ProjectElementReader =
    std::function<HRESULT(IXmlPullReader* reader, const char* name, const ProjectContent& readSoFar)>;
HRESULT readProjectXml(IStream* stream, ProjectContent& content, const ProjectElementReader& readOther,
                       IProgressReportCallback* progress = nullptr);

// The messages of a project whose coordinate systems or image list cannot
// be read.
inline constexpr char16_t kCoordinateTableErrorMessage[] = u"Error loading coordinate systems table.";
inline constexpr char16_t kImageListErrorMessage[] = u"Error loading image list.";

// Adds the inputs to the front end in document order and applies their
// priors. The coordinate systems of the content are looked up in `table`
// (may be null). A failure to add an input ends with its code; a failure to
// apply one input's priors, groups or rig is reported through `progress`
// (may be null) with the file name, and the next input follows.
HRESULT applyProjectInputs(const ProjectContent& content, ISfmPipeline* frontEnd, ICoordinateSystemTable* table,
                           IProgressReportCallback* progress);

// Status bits of an open.
inline constexpr std::uint32_t kOpenInputRelocated = 0x1;
inline constexpr std::uint32_t kOpenViewerMode = 0x4;

// As above, with missing image files first resolved by `resolver` (may be
// null): a file found elsewhere replaces the input's path and sets
// kOpenInputRelocated in `status`; a project viewed with placeholder
// images sets kOpenViewerMode; a file the user gave up on ends the open
// with its code.
HRESULT applyProjectInputs(const ProjectContent& content, ISfmPipeline* frontEnd, ICoordinateSystemTable* table,
                           IProgressReportCallback* progress, MissingImageResolver* resolver, std::uint32_t* status);

// Registers the rig of an input whose membership the project set: a
// placement the front end does not know is created (identity pose, prior A
// 0 without a system, prior B 0 in the project system); a rig the front
// end does not know is read from its rig file beside the image and added,
// and a rig file that cannot be read (missing, damaged or without poses)
// goes to `missingRigFiles` once.
HRESULT resolveInputRig(ISfmPipeline* frontEnd, const std::u16string& image, const GUID& rig, const GUID& instance,
                        ICoordinateSystem* projectSystem, std::vector<std::u16string>& missingRigFiles);
// Reports each missing rig file through `progress` (may be null).
void renderRigMissingFileMessages(const std::vector<std::u16string>& missingRigFiles,
                                  IProgressReportCallback* progress);

// Writes `size` bytes as a new file `path`: a stale entry of that name (a
// file or a link, never its target) is removed first, then the file is
// created exclusively, so a link planted under the name is never followed.
HRESULT writeNewFileExclusively(const char16_t* path, const void* bytes, std::uint64_t size);

// Saves the project file `basePath` + ".vmproj": creates the data folder
// `basePath`, lets `write` print the document into a temporary file created
// exclusively beside the target, and moves it over the target. A failure
// removes the temporary file and leaves the target as it was. `afterMove`
// (may be empty) runs only once the new file is in place: the caller then
// replaces its data-file set and deletes files no longer referred to.
template <class Write, class AfterMove>
HRESULT saveProjectFile(const char16_t* basePath, Write&& write, AfterMove&& afterMove);

HRESULT saveProjectFileWith(const char16_t* basePath, HRESULT (*write)(IStream*, void*), void* writeState,
                            HRESULT (*afterMove)(void*), void* afterState);

template <class Write, class AfterMove>
HRESULT saveProjectFile(const char16_t* basePath, Write&& write, AfterMove&& afterMove)
{
    return saveProjectFileWith(
        basePath, [](IStream* s, void* w) -> HRESULT { return (*static_cast<std::remove_reference_t<Write>*>(w))(s); },
        &write, [](void* a) -> HRESULT { return (*static_cast<std::remove_reference_t<AfterMove>*>(a))(); },
        &afterMove);
}

} // namespace vm
