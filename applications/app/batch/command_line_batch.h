// The command-line batch: a list of parameters (keywords starting with "-"
// or "/", and their arguments) turned into a chain of command groups, one
// group per run of consecutive tasks on the same queue. The keywords run in
// the order given, each after everything the previous one queued; nothing
// runs unless the whole list parsed without error.
//
// The interpreter is written against `BatchHost`, which builds each
// keyword's command task, reads the files that keywords name, carries the
// immediate actions and submits the first group. It runs on one thread.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/task.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// The queue of a batch task: 0 main task executor, 1 processing queue,
// 2 background queue.
using BatchStage = std::int32_t;
inline constexpr BatchStage kBatchStageMain = 0;
inline constexpr BatchStage kBatchStageProcessing = 1;
inline constexpr BatchStage kBatchStageBackground = 2;

// The command a keyword binds.
enum class BatchCommand : std::int32_t {
    Load,
    Save,
    AddFolder,
    AddImages,
    ExportXmp,
    ExportRegistration,
    ExportRegistrationUndistorted,
    ExportComponent,
    ImportComponent,
    NewScene,
    Align,
    Update,
    Draft,
    MvsPreview,
    MvsNormal,
    MvsHigh,
    NormalizeImages,
    Unwrap,
    Texture,
    Colorize,
    ColorizePreview,
    Simplify,
    SetRegion,
    SetRegionAuto,
    SelectMaximalComponent,
    Smooth,
    CloseHoles,
    Clean,
    Undercut,
    DetectMarkers,
    SelectInsideRegion,
    SelectOutsideRegion,
    SelectMarginal,
    SelectMaximalConnected,
    InvertSelection,
    Deselect,
    RemoveSelected,
    SelectLargeAbsolute,
    SelectLargeRelative,
    CalculateOrtho,
    ExportOrtho,
    ExportRegion,
    ExportModel,
    ImportModel,
    RenameModel,
    SetSetting,
    ImportLaserScan,
    ImportLaserScanFolder,
    ImportGroundControl,
    ImportMeasurements,
    ImportFlightLog,
    ExportGroundControl,
    ExportMeasurements,
    ExportGlobalSettings,
    ImportGlobalSettings,
    Quit,
};

// What a command task is built from. `texts` are the keyword's arguments as
// the command uses them (a folder with its separator appended, an export's
// output file); `objects` the settings stores, regions and parameter
// objects read for it (null entries allowed: a missing settings store means
// the current settings).
struct BatchCommandRequest {
    BatchCommand command = BatchCommand::Quit;
    // The keyword as written (without its prefix) and the argument that
    // completed it, as written; both only name the command in messages.
    std::u16string keyword;
    std::u16string argument;
    BatchStage stage = 1; // the queue of the keyword's command
    std::vector<std::u16string> texts;
    std::vector<IUnknown*> objects;
    std::int32_t integer = 0;
    std::uint32_t count = 0;
    double number = 0.0;
};

class CommandLineBatch;

// A keyword of the batch: it either waits for its first argument in
// `state`, or (state 0) acts at once. `stage` is the queue of its command;
// -1 for the keywords that act while the list is parsed.
struct BatchKeyword {
    const char16_t* name;
    std::int32_t state;
    BatchCommand command;
    BatchStage stage;
};

// The keyword table in match order (the first exact match wins).
std::span<const BatchKeyword> batchKeywords();

// The files a keyword reads while the list is parsed.
enum class BatchFileKind : std::int32_t {
    Settings, // a "Configuration" settings file
    Region, // a reconstruction region
    OrthoParameters, // ortho-projection parameters
    OrthoExport, // the ortho export settings record
    ModelExport, // model export settings
};

struct BatchHost {
    // Queues the tasks of one command on the batch (`queueBatchTask`),
    // normally one task on `request.stage`. A failure cancels the batch.
    virtual HRESULT queueCommand(CommandLineBatch& batch, const BatchCommandRequest& request) = 0;
    // Hands the first group to the queue of its stage (0, 1 or 2) and wakes
    // that queue's thread.
    virtual HRESULT submitToStage(ITask* task, BatchStage stage) = 0;
    // The application's progress interface (borrowed, may be null).
    virtual IProgressReportCallback* progress() = 0;
    // Shows the bad-command-line message (string 6066); the caller of the batch ends the
    // program afterwards.
    virtual void showBadCommandLine() = 0;
    // Immediate actions.
    virtual HRESULT setSilentCrashFolder(const char16_t* folder) = 0;
    virtual HRESULT openCacheIndex(const char16_t* folder) = 0;
    virtual std::int32_t readIntegerSetting(const char16_t* name, std::int32_t fallback) = 0;
    // Reads a file named by a keyword; `out` gets one reference.
    virtual HRESULT readBatchFile(BatchFileKind kind, const char16_t* path, IUnknown** out) = 0;
    // Replaces the three named fields of an ortho export record.
    virtual HRESULT setOrthoExportFields(IUnknown* record, const char16_t* name, const char16_t* folder,
                                         const char16_t* fileWithoutExtension) = 0;
    // The export-parameter object of an ortho export record.
    virtual HRESULT createOrthoExportParameters(IUnknown* record, IUnknown** out) = 0;
    // The export-parameter object of a model export.
    virtual HRESULT createModelExportParameters(IUnknown* settings, const char16_t* modelName, const char16_t* file,
                                                IUnknown** out) = 0;
    // A text setting of a store (`fallback` when absent) and its change.
    virtual HRESULT getStoreText(IUnknown* store, const char16_t* name, const char16_t* fallback,
                                 std::u16string& out) = 0;
    virtual HRESULT setStoreText(IUnknown* store, const char16_t* name, const char16_t* value) = 0;

protected:
    ~BatchHost() = default;
};

// The chaining task: submits its group to the queue of its stage through
// the host (E_FAIL for a stage other than 0, 1 or 2).
HRESULT createChainTask(ITask** out, BatchHost* host, ITask* group, BatchStage stage);

class CommandLineBatch {
public:
    explicit CommandLineBatch(BatchHost* host);
    ~CommandLineBatch();
    CommandLineBatch(const CommandLineBatch&) = delete;
    CommandLineBatch& operator=(const CommandLineBatch&) = delete;

    // One parameter: a keyword with its prefix removed, or an argument.
    void parseBatchParameter(const char16_t* parameter, bool isKeyword, bool isLast);
    // Splits each parameter into keyword or argument and parses the list.
    void parseParameters(const std::vector<std::u16string>& parameters);
    // S_FALSE when the batch failed or nothing was queued; else the result
    // of submitting the first group.
    HRESULT submitBatchCommands();

    HRESULT queueBatchTask(ITask* task, BatchStage stage);
    HRESULT queueEmptyStep(BatchStage stage);

    bool badCommandLine() const { return badCommandLine_; }
    bool onlineCommunication() const { return onlineCommunication_; }
    std::int32_t minComponentSize() const { return minComponentSize_; }
    HRESULT status() const { return status_; }

private:
    void reportBadCommandLine();
    HRESULT reportBatchError(HRESULT code, const char16_t* key, std::uint32_t stringId, const char* argumentName,
                             const char16_t* argument);
    HRESULT readSettingsFileForBatch(const char16_t* path, IUnknown** out);
    HRESULT handleKeyword(const char16_t* keyword);
    HRESULT handleArgument(const char16_t* argument);
    HRESULT queueCommand(BatchCommandRequest& request, BatchStage stage);
    HRESULT queueSimpleCommand(BatchCommand command, BatchStage stage, const char16_t* text = nullptr);
    // An empty step on stage 0, then the command on `stage`.
    HRESULT queueAfterEmptyStep(BatchCommandRequest& request, BatchStage stage);

    // The steps of the pending-argument states, one per kind of argument,
    // each given the state and the argument. A failure that a step reports
    // itself is latched through latchFailure; what it returns unreported
    // ends in the parser's generic report.
    HRESULT latchFailure(HRESULT code, const char16_t* key, std::uint32_t stringId, const char* argumentName,
                         const char16_t* argument);
    HRESULT saveArgument(std::int32_t state, const char16_t* argument);
    HRESULT setMinComponentSize(std::int32_t state, const char16_t* argument);
    HRESULT queueFileCommand(std::int32_t state, const char16_t* argument);
    HRESULT applyFolderAtOnce(std::int32_t state, const char16_t* argument);
    HRESULT queueRegistrationExport(std::int32_t state, const char16_t* argument);
    HRESULT queueComponentExport(std::int32_t state, const char16_t* argument);
    HRESULT queueSimplify(std::int32_t state, const char16_t* argument);
    HRESULT queueRegionCommand(std::int32_t state, const char16_t* argument);
    HRESULT queueOrthoExport(std::int32_t state, const char16_t* argument);
    HRESULT queueModelImport(std::int32_t state, const char16_t* argument);
    HRESULT queueModelExport(std::int32_t state, const char16_t* argument);
    HRESULT queueSetSetting(std::int32_t state, const char16_t* argument);
    HRESULT queueLaserScanImport(std::int32_t state, const char16_t* argument);
    HRESULT queueControlPointFile(std::int32_t state, const char16_t* argument);
    HRESULT queueLargeTriangleSelection(std::int32_t state, const char16_t* argument);

    BatchHost* host_;
    std::int32_t parameterCount_ = 0;
    std::int32_t pendingState_ = 2;
    bool onlineCommunication_ = true;
    std::int32_t minComponentSize_ = 5;
    std::uint32_t simplifyTargetTriangles_ = 1000000;
    std::vector<std::u16string> savedArguments_;
    // A step that saved its argument for the keyword's later ones.
    bool argumentSaved_ = false;
    // What the next queued command is named by in messages; a leading
    // argument is opened as "load" opens it.
    std::u16string keyword_ = u"load";
    std::u16string argument_;
    HRESULT status_ = S_OK;
    bool reported_ = false;
    bool badCommandLine_ = false;
    BatchStage currentStage_ = 0;
    Holder<ICommandGroup> currentGroup_;
    BatchStage firstStage_ = 0;
    Holder<ICommandGroup> firstGroup_;
};

// Whether `name` (without its "-" or "/") is a keyword of the batch.
bool isBatchKeyword(std::u16string_view name);

// "\" appended unless the path ends with "\" or "/".
std::u16string appendPathSeparator(const std::u16string& path);

} // namespace vm
