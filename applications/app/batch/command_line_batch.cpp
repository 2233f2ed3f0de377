/*
 * Turns a list of batch parameters into linked groups of tasks and starts them through a
 * BatchHost. parseParameters tells keywords from arguments, and parseBatchParameter drives a state
 * machine: a keyword either acts at once or sets pendingState_, and the arguments after it are
 * dispatched by that state. The queue methods fill a BatchCommandRequest and pass it to the host,
 * while queueBatchTask collects tasks into one group per run of equal stages and links the groups
 * with chain tasks. Parsing comes before submitBatchCommands, because a failed status_ keeps the
 * whole batch from starting.
 */
#include "applications/app/batch/command_line_batch.h"

#include "applications/app/exports/camera_point_functions.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/closures.h"
#include "applications/core/templates/message_template.h"
#include "applications/core/templates/template_context.h"

#include <cstdlib>
#include <cwchar>

namespace vm {

namespace {

constexpr std::uint32_t kBatchStageCode = 0x5555;
// Template that takes the "filename" argument; the plain id after it is logged instead when the
// template gives no text.
constexpr std::uint32_t kSettingsFileUnreadable = 7501;
constexpr std::uint32_t kSettingsFileUnreadablePlain = 7502;
// Used by parseBatchParameter for a step that failed without reporting anything itself.
constexpr std::uint32_t kParseFailed = 7165;

// These two values share pendingState_ with the second column of the keyword table, so a keyword's
// state must be neither 0 nor 1. In that column 0 means the keyword takes no argument. Any other
// number must have an entry in kSteps of handleArgument, or the keyword's first argument is
// refused as a bad command line.
enum : std::int32_t {
    kIdle = 0,
    kFailed = 1,
};

// Table order matters: the first exact match wins.
const BatchKeyword kKeywords[] = {
    {u"load", 2, BatchCommand::Load, 0},
    {u"addFolder", 4, BatchCommand::AddFolder, 1},
    {u"add", 5, BatchCommand::AddImages, 1},
    {u"silent", 6, BatchCommand::Quit, -1},
    {u"importCache", 15, BatchCommand::Quit, -1},
    {u"disableOnlineCommunication", 0, BatchCommand::Quit, -1},
    {u"exportXmp", 0, BatchCommand::ExportXmp, 1},
    {u"minComponentSize", 7, BatchCommand::Quit, -1},
    {u"exportRegistrationUndistoredImages", 10, BatchCommand::ExportRegistrationUndistorted, 1},
    {u"exportRegistration", 9, BatchCommand::ExportRegistration, 1},
    {u"exportAlign", 12, BatchCommand::ExportComponent, 1},
    {u"exportComponent", 12, BatchCommand::ExportComponent, 1},
    {u"importAlign", 13, BatchCommand::ImportComponent, 1},
    {u"importComponent", 13, BatchCommand::ImportComponent, 1},
    {u"newScene", 0, BatchCommand::NewScene, 0},
    {u"align", 0, BatchCommand::Align, 1},
    {u"update", 0, BatchCommand::Update, 1},
    {u"draft", 0, BatchCommand::Draft, 1},
    {u"mvsPreview", 0, BatchCommand::MvsPreview, 1},
    {u"mvs", 0, BatchCommand::MvsNormal, 1},
    {u"mvsNormal", 0, BatchCommand::MvsNormal, 1},
    {u"mvsHigh", 0, BatchCommand::MvsHigh, 1},
    {u"mvsNormalizeImages", 0, BatchCommand::NormalizeImages, 1},
    {u"normalizeImages", 0, BatchCommand::NormalizeImages, 1},
    {u"unwrap", 0, BatchCommand::Unwrap, 1},
    {u"mvsTexture", 0, BatchCommand::Texture, 1},
    {u"calculateTexture", 0, BatchCommand::Texture, 1},
    {u"mvsColorize", 0, BatchCommand::Colorize, 1},
    {u"calculateVertexColors", 0, BatchCommand::Colorize, 1},
    {u"mvsColorizePreview", 0, BatchCommand::ColorizePreview, 1},
    {u"previewVertexColors", 0, BatchCommand::ColorizePreview, 1},
    {u"simplify", 14, BatchCommand::Simplify, 1},
    {u"setReconstructionRegion", 16, BatchCommand::SetRegion, 1},
    {u"setReconstructionRegionAuto", 0, BatchCommand::SetRegionAuto, 1},
    {u"selectMaximalComponent", 0, BatchCommand::SelectMaximalComponent, 1},
    {u"smooth", 0, BatchCommand::Smooth, 1},
    {u"closeHoles", 0, BatchCommand::CloseHoles, 1},
    {u"clean", 0, BatchCommand::Clean, 1},
    {u"undercut", 0, BatchCommand::Undercut, 1},
    {u"detectMarkers", 0, BatchCommand::DetectMarkers, 1},
    {u"modelSelectTrianglesInsideReconReg", 0, BatchCommand::SelectInsideRegion, 1},
    {u"modelSelectTrianglesOutsideReconReg", 0, BatchCommand::SelectOutsideRegion, 1},
    {u"modelSelectMarginalTriangles", 0, BatchCommand::SelectMarginal, 1},
    {u"modelSelectMaximalConnectedComponent", 0, BatchCommand::SelectMaximalConnected, 1},
    {u"modelInvertSelection", 0, BatchCommand::InvertSelection, 1},
    {u"modelDeselect", 0, BatchCommand::Deselect, 1},
    {u"modelRemoveSelectedTriangles", 0, BatchCommand::RemoveSelected, 1},
    {u"modelSelectLargeTrianglesAbs", 52, BatchCommand::SelectLargeAbsolute, 1},
    {u"modelSelectLargeTrianglesRel", 53, BatchCommand::SelectLargeRelative, 1},
    {u"calculateOrthoProjection", 17, BatchCommand::CalculateOrtho, 1},
    {u"exportOrthoProjection", 21, BatchCommand::ExportOrtho, 1},
    {u"exportOrthoProjectionEx", 18, BatchCommand::ExportOrtho, 1},
    {u"exportReconstructionRegion", 29, BatchCommand::ExportRegion, 1},
    {u"exportModel", 24, BatchCommand::ExportModel, 1},
    {u"importModel", 25, BatchCommand::ImportModel, 0},
    {u"renameModel", 23, BatchCommand::RenameModel, 1},
    {u"save", 3, BatchCommand::Save, 1},
    {u"set", 28, BatchCommand::SetSetting, 0},
    {u"importLaserScan", 30, BatchCommand::ImportLaserScan, 1},
    {u"importLaserScanFolder", 32, BatchCommand::ImportLaserScanFolder, 1},
    {u"importGroundControlPoints", 35, BatchCommand::ImportGroundControl, 1},
    {u"importGroundControlPointsEx", 34, BatchCommand::ImportGroundControl, 1},
    {u"importControlPointsMeasurements", 38, BatchCommand::ImportMeasurements, 1},
    {u"importControlPointsMeasurementsEx", 37, BatchCommand::ImportMeasurements, 1},
    {u"importFlightLog", 41, BatchCommand::ImportFlightLog, 1},
    {u"importFlightLogEx", 40, BatchCommand::ImportFlightLog, 1},
    {u"exportGroundControlPoints", 44, BatchCommand::ExportGroundControl, 1},
    {u"exportGroundControlPointsEx", 43, BatchCommand::ExportGroundControl, 1},
    {u"exportControlPointsMeasurements", 47, BatchCommand::ExportMeasurements, 1},
    {u"exportControlPointsMeasurementsEx", 46, BatchCommand::ExportMeasurements, 1},
    {u"exportGlobalSettings", 49, BatchCommand::ExportGlobalSettings, 0},
    {u"importGlobalSettings", 50, BatchCommand::ImportGlobalSettings, 0},
    {u"quit", 0, BatchCommand::Quit, 0},
};

// Does no work; it exists so that queueEmptyStep can put a task on a stage and thereby force
// queueBatchTask to change groups.
HRESULT emptyStep(ITask*, std::uint32_t, IProgressReportCallback*) { return S_FALSE; }

// Decimal conversions as the C library does them: text that is no number
// gives 0; out-of-range values saturate.
std::int32_t decimalInteger(const char16_t* text)
{
    std::string narrow;
    // A non-ASCII character becomes "?", which ends the number: "12é" is read as "12?" and gives
    // 12. Only the first 64 characters are looked at.
    for (const char16_t* p = text; *p && narrow.size() < 64; ++p)
        narrow.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    // The 64-bit parse leaves room to clamp to 32 bits below: "5000000000" fits here and then
    // comes out as 2147483647. Parsing stops at the first character that is no digit, so "3.9"
    // gives 3.
    const long long value = std::strtoll(narrow.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

double decimalNumber(const char16_t* text)
{
    std::string narrow;
    for (const char16_t* p = text; *p && narrow.size() < 256; ++p)
        narrow.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    // strtod also takes exponents, so "1e3" gives 1000, and it expects the decimal separator of
    // the current C locale.
    return std::strtod(narrow.c_str(), nullptr);
}

bool hasObjExtension(const std::u16string& path)
{
    const std::size_t slash = path.find_last_of(u"\\/");
    const std::size_t dot = path.find_last_of(u'.');
    // A dot before the last separator belongs to a folder name, so "C:\a.obj\model" has no
    // extension.
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
        return false;
    const std::u16string ext = path.substr(dot);
    if (ext.size() != 4)
        return false;
    // The array also holds the terminating zero; the loop compares just the four visible
    // characters, folding ASCII capitals, so "Model.OBJ" passes and "model.obj.bak" does not.
    const char16_t want[] = u".obj";
    for (std::size_t i = 0; i < 4; ++i) {
        char16_t c = ext[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != want[i])
            return false;
    }
    return true;
}

// The link between two groups: as a task at the end of one group it submits the next group to its
// stage. It holds a reference to that group, so the first group keeps the whole chain alive. The
// host is a plain pointer and must still exist when the task runs.
class ChainTask final : public ComObject<ChainTask, ITask> {
public:
    HRESULT init(BatchHost* host, ITask* group, BatchStage stage)
    {
        if (!host || !group)
            return E_INVALIDARG;
        host_ = host;
        group_.retain(group);
        stage_ = stage;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // init takes any stage number, so the range is checked here, when the chain runs; a stage
        // outside 0 to 2 ends the chain with E_FAIL.
        if (stage_ < 0 || stage_ > 2)
            return E_FAIL;
        return host_->submitToStage(group_.get(), stage_);
    }

private:
    friend class ComObject<ChainTask, ITask>;
    ~ChainTask() override = default;
    BatchHost* host_ = nullptr;
    Holder<ITask> group_;
    BatchStage stage_ = 0;
};

// Releases the objects a request holds.
struct RequestObjects {
    std::vector<Holder<IUnknown>> held;
    // Takes over the caller's reference and returns the same pointer for use in a request. Call it
    // before testing the result of the read, so that an early return still releases the object.
    IUnknown* keep(IUnknown* object)
    {
        held.push_back(Holder<IUnknown>::adopt(object));
        return object;
    }
};

} // namespace

HRESULT createChainTask(ITask** out, BatchHost* host, ITask* group, BatchStage stage)
{
    return createObject<ITask, ChainTask>(out, host, group, stage);
}

// Makes the folder form of an argument: "C:\out" becomes "C:\out\", while "C:/out/" stays as it is
// because either kind of slash counts. An empty path becomes a single backslash.
std::u16string appendPathSeparator(const std::u16string& path)
{
    std::u16string result = path;
    if (result.empty() || (result.back() != u'\\' && result.back() != u'/'))
        result.push_back(u'\\');
    return result;
}

// A null host is accepted: parseBatchParameter then ignores what it is given and
// submitBatchCommands returns S_FALSE. The queue steps rely on that early return and use host_
// without testing it.
CommandLineBatch::CommandLineBatch(BatchHost* host) : host_(host) {}

CommandLineBatch::~CommandLineBatch() = default;

void CommandLineBatch::reportBadCommandLine()
{
    // The host shows the message once per batch, however often this is reached.
    if (!badCommandLine_) {
        badCommandLine_ = true;
        if (host_)
            host_->showBadCommandLine();
    }
    // Nothing of the batch may run after a bad command line.
    if (SUCCEEDED(status_))
        status_ = E_INVALIDARG;
    // An earlier failure code in status_ is kept. The two assignments here stop the generic report
    // and leave the state machine in its failed state.
    reported_ = true;
    pendingState_ = kFailed;
}

// Sends one error to the host's progress sink, wrapped in a stage of its own. Without a host or a
// sink the error is dropped and S_OK returned. The result is that of the sink, not `code`, so
// callers go on using their own failure code.
HRESULT CommandLineBatch::reportBatchError(HRESULT code, const char16_t* key, std::uint32_t stringId,
                                           const char* argumentName, const char16_t* argument)
{
    IProgressReportCallback* sink = host_ ? host_->progress() : nullptr;
    if (!sink)
        return S_OK;
    StringHolder text;
    const MessageArgument arg{argumentName, static_cast<std::uint32_t>(TemplateValueType::WideText),
                              argument ? argument : u""};
    const char16_t* message = formatMessageTemplate(stringId, argumentName ? 1 : 0, &arg, text);
    sink->BeginStage(kBatchStageCode, 1.0f);
    // When the template gives no text, the bare string id is sent instead. `text` is declared in
    // this scope so that it outlives the call that uses the message.
    const HRESULT r = sink->ReportError(code, message ? textArgument(message) : stringIdArgument(stringId), key);
    sink->EndStage(code, nullptr);
    return r;
}

// Returns S_OK even when the file cannot be read: `*out` is then null and the reason only goes to
// the progress log. Callers must test the object, not the result. queueRegistrationExport stops on
// null, while the laser scan and control point steps go on without settings.
HRESULT CommandLineBatch::readSettingsFileForBatch(const char16_t* path, IUnknown** out)
{
    *out = nullptr;
    Holder<IUnknown> store;
    const HRESULT r = host_->readBatchFile(BatchFileKind::Settings, path, store.put());
    if (SUCCEEDED(r) && store) {
        *out = store.detach();
        return S_OK;
    }
    // The finished message is passed as an argument to "%s" and not as the format, so a percent
    // sign in the path is not taken for a placeholder.
    if (IProgressReportCallback* sink = host_->progress()) {
        StringHolder text;
        const MessageArgument arg{"filename", static_cast<std::uint32_t>(TemplateValueType::WideText), path};
        if (const char16_t* message = formatMessageTemplate(kSettingsFileUnreadable, 1, &arg, text))
            (void)sink->Log(textArgument(u"%s"), message);
        else
            (void)sink->Log(stringIdArgument(kSettingsFileUnreadablePlain));
    }
    return S_OK;
}

// Appends a task so that the batch runs in the order queued although its tasks belong to different
// stages. Stages 0, 0, 1, 0 give three groups: the first holds two tasks and a chain task to the
// second, the second one task and a chain task to the third, and the third one task.
HRESULT CommandLineBatch::queueBatchTask(ITask* task, BatchStage stage)
{
    if (!task)
        return E_INVALIDARG;
    if (!currentGroup_) {
        Holder<ICommandGroup> group;
        HRESULT r = createCommandGroup(group.put(), u"cmdSeq");
        if (FAILED(r))
            return r;
        r = group->Add(task);
        if (FAILED(r))
            return r;
        // The first group and its stage are remembered for submitBatchCommands. They are set only
        // here, because later groups are reached through the chain.
        firstGroup_ = group;
        firstStage_ = stage;
        currentGroup_ = group;
        currentStage_ = stage;
        return S_OK;
    }
    // Same stage as the task before: the group simply grows and no chain task is needed.
    if (stage == currentStage_)
        return currentGroup_->Add(task);
    Holder<ICommandGroup> group;
    HRESULT r = createCommandGroup(group.put(), u"cmdSeq");
    if (FAILED(r))
        return r;
    r = group->Add(task);
    if (FAILED(r))
        return r;
    Holder<ITask> chain;
    r = createChainTask(chain.put(), host_, group.get(), stage);
    if (FAILED(r))
        return r;
    // The link is added last, once the new group is filled and its chain task exists. A failure up
    // to this point leaves currentGroup_ without a link to a half-built group. After it, new tasks
    // go to the new group, so the chain task stays the last one in the old group.
    r = currentGroup_->Add(chain.get());
    if (FAILED(r))
        return r;
    currentGroup_ = group;
    currentStage_ = stage;
    return S_OK;
}

HRESULT CommandLineBatch::queueEmptyStep(BatchStage stage)
{
    Holder<ITask> task;
    const HRESULT r = createFunctionTask(task.put(), emptyStep);
    return FAILED(r) ? r : queueBatchTask(task.get(), stage);
}

// Stamps the request with the keyword and argument being handled, then gives it to the host
// together with this batch. argument_ is cleared at each keyword, so it is empty for commands that
// take none.
HRESULT CommandLineBatch::queueCommand(BatchCommandRequest& request, BatchStage stage)
{
    request.stage = stage;
    request.keyword = keyword_;
    request.argument = argument_;
    return host_->queueCommand(*this, request);
}

// `text` may be null, which leaves request.texts empty; an empty string is still added as one
// text.
HRESULT CommandLineBatch::queueSimpleCommand(BatchCommand command, BatchStage stage, const char16_t* text)
{
    BatchCommandRequest request;
    request.command = command;
    if (text)
        request.texts.emplace_back(text);
    return queueAfterEmptyStep(request, stage);
}

// The empty step on stage 0 separates commands. If the previous command ran on stage 1 and the
// next one does too, the queue goes 1, 0, 1, so they land in different groups instead of sharing
// one. Should the second call fail, the empty step stays queued, but the failure reaches status_
// and nothing is submitted.
HRESULT CommandLineBatch::queueAfterEmptyStep(BatchCommandRequest& request, BatchStage stage)
{
    const HRESULT r = queueEmptyStep(0);
    return FAILED(r) ? r : queueCommand(request, stage);
}

std::span<const BatchKeyword> batchKeywords() { return kKeywords; }

// The comparison is exact and case-sensitive: "load" is a keyword, "Load" is not.
bool isBatchKeyword(std::u16string_view name)
{
    for (const BatchKeyword& e : kKeywords) {
        if (std::u16string_view(e.name) == name)
            return true;
    }
    return false;
}

void CommandLineBatch::parseParameters(const std::vector<std::u16string>& parameters)
{
    // The loop does not stop at a failure; parseBatchParameter returns at once for the remaining
    // parameters. A lone "-" is a keyword with an empty name, which the table lacks, so it ends as
    // a bad command line.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const std::u16string& p = parameters[i];
        // "-" always opens a keyword; "/" only when the rest names one, so
        // that absolute paths stay arguments.
        const bool keyword = !p.empty() &&
                             (p[0] == u'-' || (p[0] == u'/' && isBatchKeyword(std::u16string_view(p).substr(1))));
        parseBatchParameter(keyword ? p.c_str() + 1 : p.c_str(), keyword, i + 1 == parameters.size());
    }
}

void CommandLineBatch::parseBatchParameter(const char16_t* parameter, bool isKeyword, bool isLast)
{
    // The first failure is final: later parameters are neither handled nor reported.
    if (FAILED(status_) || !host_)
        return;
    if (!parameter)
        parameter = u"";
    ++parameterCount_;
    reported_ = false;
    HRESULT r = S_OK;
    if (isKeyword) {
        // The previous keyword still waits for an argument, as in "-load -align". This also means
        // that no argument can begin with "-": in "-minComponentSize -5" the "-5" counts as a
        // keyword and ends the batch.
        if (parameterCount_ > 1 && pendingState_ != kIdle) {
            reportBadCommandLine();
            return;
        }
        pendingState_ = kIdle;
        r = handleKeyword(parameter);
    } else {
        r = handleArgument(parameter);
    }
    if (badCommandLine_)
        return;
    // The parameters ran out while a keyword was waiting, for example "-exportModel" with two of
    // its three arguments. This needs `isLast` to be true for the final parameter; otherwise the
    // incomplete keyword would go unnoticed.
    if (pendingState_ != kIdle && isLast) {
        reportBadCommandLine();
        return;
    }
    // Two kinds of failure meet here. With status_ already set, latchFailure has reported the
    // error and only the state remains to be changed. Otherwise a step returned a failure without
    // a report, which is latched and reported in general terms.
    if (FAILED(status_)) {
        pendingState_ = kFailed;
    } else if (FAILED(r) && !reported_) {
        pendingState_ = kFailed;
        status_ = r;
        (void)reportBatchError(r, u"-1/0/", kParseFailed, nullptr, nullptr);
    }
}

HRESULT CommandLineBatch::handleKeyword(const char16_t* keyword)
{
    const BatchKeyword* entry = nullptr;
    for (const BatchKeyword& e : kKeywords) {
        if (std::u16string_view(e.name) == std::u16string_view(keyword)) {
            entry = &e;
            break;
        }
    }
    if (!entry) {
        reportBadCommandLine();
        return S_OK;
    }
    keyword_ = entry->name;
    argument_.clear();
    // A keyword with arguments does nothing yet. The command and stage of its table entry are not
    // read on this path; the step chosen in handleArgument names its own, so changing them in the
    // table alone does not change what gets queued.
    if (entry->state != 0) {
        pendingState_ = entry->state;
        return S_OK;
    }
    const std::u16string_view name(entry->name);
    if (name == u"disableOnlineCommunication") {
        onlineCommunication_ = false;
        return S_OK;
    }
    if (name == u"quit") {
        // One empty step on each of the stages 0, 1 and 2 comes before the Quit request, so the
        // chain passes through all three stages after the earlier commands and then returns to
        // stage 0.
        HRESULT r = queueEmptyStep(0);
        if (SUCCEEDED(r))
            r = queueEmptyStep(1);
        if (SUCCEEDED(r))
            r = queueEmptyStep(2);
        if (FAILED(r))
            return r;
        BatchCommandRequest request;
        request.command = BatchCommand::Quit;
        return queueCommand(request, 0);
    }
    if (name == u"exportXmp") {
        // The current "minComponentSize" goes with the command.
        BatchCommandRequest request;
        request.command = BatchCommand::ExportXmp;
        request.integer = minComponentSize_;
        const HRESULT r = queueEmptyStep(0);
        return FAILED(r) ? r : queueCommand(request, entry->stage);
    }
    if (name == u"closeHoles") {
        BatchCommandRequest request;
        request.command = BatchCommand::CloseHoles;
        // Read during parsing, so the request carries the value the setting has now, not one that
        // a "set" command still in the queue will give it.
        request.integer = host_->readIntegerSetting(u"chtpMaxEdgesCount", 1024);
        const HRESULT r = queueEmptyStep(0);
        return FAILED(r) ? r : queueCommand(request, entry->stage);
    }
    return queueSimpleCommand(entry->command, entry->stage);
}

HRESULT CommandLineBatch::handleArgument(const char16_t* argument)
{
    using Step = HRESULT (CommandLineBatch::*)(std::int32_t state, const char16_t* argument);
    // The step of each pending-argument state.
    struct StateStep {
        std::int32_t state;
        Step step;
    };
    static const StateStep kSteps[] = {
        {2, &CommandLineBatch::queueFileCommand},
        {3, &CommandLineBatch::queueFileCommand},
        {4, &CommandLineBatch::queueFileCommand},
        {5, &CommandLineBatch::queueFileCommand},
        {6, &CommandLineBatch::applyFolderAtOnce},
        {7, &CommandLineBatch::setMinComponentSize},
        {8, &CommandLineBatch::queueRegistrationExport},
        {9, &CommandLineBatch::saveArgument},
        {10, &CommandLineBatch::saveArgument},
        {11, &CommandLineBatch::queueRegistrationExport},
        {12, &CommandLineBatch::queueComponentExport},
        {13, &CommandLineBatch::queueFileCommand},
        {14, &CommandLineBatch::queueSimplify},
        {15, &CommandLineBatch::applyFolderAtOnce},
        {16, &CommandLineBatch::queueRegionCommand},
        {17, &CommandLineBatch::queueRegionCommand},
        {18, &CommandLineBatch::saveArgument},
        {19, &CommandLineBatch::saveArgument},
        {20, &CommandLineBatch::saveArgument},
        {21, &CommandLineBatch::queueOrthoExport},
        {22, &CommandLineBatch::queueOrthoExport},
        {23, &CommandLineBatch::queueFileCommand},
        {24, &CommandLineBatch::saveArgument},
        {25, &CommandLineBatch::queueModelImport},
        {26, &CommandLineBatch::saveArgument},
        {27, &CommandLineBatch::queueModelExport},
        {28, &CommandLineBatch::queueSetSetting},
        {29, &CommandLineBatch::queueFileCommand},
        {30, &CommandLineBatch::saveArgument},
        {31, &CommandLineBatch::queueLaserScanImport},
        {32, &CommandLineBatch::saveArgument},
        {33, &CommandLineBatch::queueLaserScanImport},
        {34, &CommandLineBatch::saveArgument},
        {35, &CommandLineBatch::queueControlPointFile},
        {36, &CommandLineBatch::queueControlPointFile},
        {37, &CommandLineBatch::saveArgument},
        {38, &CommandLineBatch::queueControlPointFile},
        {39, &CommandLineBatch::queueControlPointFile},
        {40, &CommandLineBatch::saveArgument},
        {41, &CommandLineBatch::queueControlPointFile},
        {42, &CommandLineBatch::queueControlPointFile},
        {43, &CommandLineBatch::saveArgument},
        {44, &CommandLineBatch::queueControlPointFile},
        {45, &CommandLineBatch::queueControlPointFile},
        {46, &CommandLineBatch::saveArgument},
        {47, &CommandLineBatch::queueControlPointFile},
        {48, &CommandLineBatch::queueControlPointFile},
        {49, &CommandLineBatch::queueFileCommand},
        {50, &CommandLineBatch::queueFileCommand},
        {52, &CommandLineBatch::queueLargeTriangleSelection},
        {53, &CommandLineBatch::queueLargeTriangleSelection},
    };
    // The state is taken and reset to idle before the step runs, because saveArgument sets the
    // next waiting state from within the step. Resetting it afterwards would lose the second and
    // later arguments of a keyword.
    const std::int32_t state = pendingState_;
    pendingState_ = kIdle;
    argumentSaved_ = false;
    argument_ = argument;
    const StateStep* found = nullptr;
    for (const StateStep& entry : kSteps)
        if (entry.state == state)
            found = &entry;
    if (!found) {
        // An argument that no keyword expects (the idle and failed states).
        reportBadCommandLine();
        return S_OK;
    }
    const HRESULT r = (this->*found->step)(state, argument);
    // The saved arguments survive only while a keyword is still collecting them. Once its last
    // step has run, successfully or not, they are dropped so that the next keyword starts with an
    // empty list.
    if (!argumentSaved_)
        savedArguments_.clear();
    return r;
}

// Fails the batch with a specific message. Setting status_ stops the remaining parameters and the
// submission, and reported_ keeps parseBatchParameter from adding the generic message. Returns
// `code` so that a step can end with this call.
HRESULT CommandLineBatch::latchFailure(HRESULT code, const char16_t* key, std::uint32_t stringId,
                                       const char* argumentName, const char16_t* argument)
{
    status_ = code;
    reported_ = true;
    (void)reportBatchError(code, key, stringId, argumentName, argument);
    return code;
}

HRESULT CommandLineBatch::saveArgument(std::int32_t state, const char16_t* argument)
{
    // The leading arguments of keywords with several: kept, and the keyword
    // waits in the next state for the next one.
    static const std::pair<std::int32_t, std::int32_t> kNext[] = {
        {9, 8},   {10, 11}, {18, 19}, {19, 20}, {20, 22}, {24, 26}, {26, 27},
        {30, 31}, {32, 33}, {34, 36}, {37, 39}, {40, 42}, {43, 45}, {46, 48},
    };
    // For "exportModel" the first argument moves state 24 to 26 and the second 26 to 27, where
    // queueModelExport finds both in savedArguments_. "exportOrthoProjectionEx" goes 18, 19, 20,
    // 22 and so saves three.
    for (const auto& [from, to] : kNext) {
        if (from == state) {
            savedArguments_.emplace_back(argument);
            pendingState_ = to;
            argumentSaved_ = true;
            return S_OK;
        }
    }
    return E_UNEXPECTED;
}

// Queues nothing. The value applies to the exportXmp and component exports that follow on the
// command line, until it is set again; requests already made keep the number they copied.
HRESULT CommandLineBatch::setMinComponentSize(std::int32_t, const char16_t* argument)
{
    minComponentSize_ = decimalInteger(argument);
    return S_OK;
}

HRESULT CommandLineBatch::queueFileCommand(std::int32_t state, const char16_t* argument)
{
    // The command of each state, its stage, the folder form of its argument,
    // and how a failed queuing is reported (no report: the generic one).
    struct FileCommand {
        std::int32_t state;
        BatchCommand command;
        BatchStage stage;
        bool folder;
        const char16_t* key;
        std::uint32_t stringId;
        const char* argumentName;
    };
    static const FileCommand kFileCommands[] = {
        {2, BatchCommand::Load, 0, false, u"2/0/", 7141, "filename"},
        {3, BatchCommand::Save, 1, false, u"3/0/", 7143, "filename"},
        {4, BatchCommand::AddFolder, 1, true, u"4/0/", 7139, "folder"},
        {5, BatchCommand::AddImages, 1, false, u"5/0/", 7138, "filename"},
        {13, BatchCommand::ImportComponent, 1, false, nullptr, 0, nullptr},
        {23, BatchCommand::RenameModel, 1, false, nullptr, 0, nullptr},
        {29, BatchCommand::ExportRegion, 1, false, nullptr, 0, nullptr},
        {49, BatchCommand::ExportGlobalSettings, 0, false, u"49/0/", 7163, "filename"},
        {50, BatchCommand::ImportGlobalSettings, 0, false, u"50/0/", 7164, "filename"},
    };
    for (const FileCommand& c : kFileCommands) {
        if (c.state != state)
            continue;
        // Only the request gets the folder form; an error message shows the argument as it was
        // given.
        const std::u16string text = c.folder ? appendPathSeparator(argument) : std::u16string(argument);
        const HRESULT r = queueSimpleCommand(c.command, c.stage, text.c_str());
        if (FAILED(r) && c.key)
            latchFailure(r, c.key, c.stringId, c.argumentName, argument);
        return r;
    }
    return E_UNEXPECTED;
}

// Acts during parsing instead of queuing, so the folder is already in effect if a later parameter
// fails the batch. A batch with nothing but these keywords has no group, and submitBatchCommands
// returns S_FALSE.
HRESULT CommandLineBatch::applyFolderAtOnce(std::int32_t state, const char16_t* argument)
{
    const std::u16string folder = appendPathSeparator(argument);
    if (state == 6) {
        const HRESULT r = host_->setSilentCrashFolder(folder.c_str());
        if (FAILED(r))
            latchFailure(r, u"6/0/", 7142, "path", argument);
        return r;
    }
    const HRESULT r = host_->openCacheIndex(folder.c_str());
    if (FAILED(r))
        latchFailure(r, u"15/0/", 7140, "folder", argument);
    return r;
}

HRESULT CommandLineBatch::queueRegistrationExport(std::int32_t state, const char16_t* argument)
{
    // The settings file was saved by state 9 or 10, the only ways into states 8 and 11, so the
    // list is not empty here.
    const std::u16string& settingsFile = savedArguments_.front();
    Holder<IUnknown> store;
    HRESULT r = readSettingsFileForBatch(settingsFile.c_str(), store.put());
    if (SUCCEEDED(r) && !store)
        return latchFailure(E_UNEXPECTED, u"11/0/", 7145, "filename", settingsFile.c_str());
    BatchCommandRequest request;
    request.command = state == 8 ? BatchCommand::ExportRegistration : BatchCommand::ExportRegistrationUndistorted;
    std::u16string output = argument;
    // In state 8 the argument is the output path itself. In state 11 it is a folder: it is written
    // into the settings store, and the output path is built from it and the file name in the
    // store, with "imagelist.lst" passed along as the default.
    if (state == 11) {
        const std::u16string folder = appendPathSeparator(argument);
        std::u16string fileName;
        r = host_->setStoreText(store.get(), u"calexFolder", folder.c_str());
        if (SUCCEEDED(r))
            r = host_->getStoreText(store.get(), u"calexFileName", u"imagelist.lst", fileName);
        // The folder carries its separator: one joins the name.
        if (SUCCEEDED(r))
            r = joinExportPath(folder, fileName, kExportFolderCapacity, output);
        if (FAILED(r))
            return latchFailure(r, u"11/1/", 7144, "folder", argument);
    }
    request.texts.push_back(output);
    request.objects.push_back(store.get());
    return queueAfterEmptyStep(request, 1);
}

HRESULT CommandLineBatch::queueComponentExport(std::int32_t, const char16_t* argument)
{
    BatchCommandRequest request;
    request.command = BatchCommand::ExportComponent;
    request.texts.push_back(appendPathSeparator(argument));
    request.integer = minComponentSize_;
    return queueAfterEmptyStep(request, 1);
}

HRESULT CommandLineBatch::queueSimplify(std::int32_t, const char16_t* argument)
{
    // decimalInteger limits the target to 2147483647, and text that is no number asks for 0.
    simplifyTargetTriangles_ = static_cast<std::uint32_t>(decimalInteger(argument));
    BatchCommandRequest request;
    request.command = BatchCommand::Simplify;
    request.count = simplifyTargetTriangles_;
    return queueAfterEmptyStep(request, 1);
}

HRESULT CommandLineBatch::queueRegionCommand(std::int32_t state, const char16_t* argument)
{
    RequestObjects objects;
    BatchCommandRequest request;
    request.command = state == 16 ? BatchCommand::SetRegion : BatchCommand::CalculateOrtho;
    HRESULT r = S_OK;
    if (state == 17) {
        // The same file holds the projection's parameters and its region.
        IUnknown* parameters = nullptr;
        r = host_->readBatchFile(BatchFileKind::OrthoParameters, argument, &parameters);
        // Both objects are kept before their checks, so a failure to read the region also releases
        // the parameters. For state 17 the request lists the parameters first and the region
        // second; state 16 has only the region.
        objects.keep(parameters);
        if (FAILED(r) || !parameters)
            return latchFailure(FAILED(r) ? r : E_FAIL, u"17/1/", 7148, "filename", argument);
        request.objects.push_back(parameters);
    }
    IUnknown* region = nullptr;
    r = host_->readBatchFile(BatchFileKind::Region, argument, &region);
    objects.keep(region);
    // A read that succeeds but yields no object counts as a failure too, and gets E_FAIL because
    // there is no failure code to pass on.
    if (FAILED(r) || !region)
        return latchFailure(FAILED(r) ? r : E_FAIL, state == 16 ? u"16/0/" : u"17/0/", 7147, "filename", argument);
    request.objects.push_back(region);
    return queueAfterEmptyStep(request, 1);
}

HRESULT CommandLineBatch::queueOrthoExport(std::int32_t, const char16_t* argument)
{
    Holder<IUnknown> record;
    HRESULT r = host_->readBatchFile(BatchFileKind::OrthoExport, argument, record.put());
    if (FAILED(r) || !record)
        return latchFailure(FAILED(r) ? r : E_FAIL, u"21/1/1/", 7151, "filename", argument);
    // The long form's name, folder and file name override the file's.
    if (savedArguments_.size() == 3) {
        // Only the path through states 18, 19 and 20 leaves three saved arguments; the short form
        // arrives with none. The overrides must be written before the parameters are created from
        // the record below.
        r = host_->setOrthoExportFields(record.get(), savedArguments_[0].c_str(), savedArguments_[1].c_str(),
                                        savedArguments_[2].c_str());
        if (FAILED(r))
            return latchFailure(r, u"21/0/", 7149, nullptr, nullptr);
    }
    Holder<IUnknown> parameters;
    r = host_->createOrthoExportParameters(record.get(), parameters.put());
    if (FAILED(r) || !parameters)
        return latchFailure(FAILED(r) ? r : E_FAIL, u"21/1/0/", 7150, nullptr, nullptr);
    BatchCommandRequest request;
    request.command = BatchCommand::ExportOrtho;
    request.objects.push_back(parameters.get());
    return queueAfterEmptyStep(request, 1);
}

HRESULT CommandLineBatch::queueModelImport(std::int32_t, const char16_t* argument)
{
    // Checked while parsing, so another extension fails the whole batch before any of its queued
    // commands is submitted.
    if (!hasObjExtension(argument))
        return latchFailure(E_INVALIDARG, u"25/0/", 7154, "filename", argument);
    BatchCommandRequest request;
    request.command = BatchCommand::ImportModel;
    request.texts.emplace_back(argument);
    const HRESULT r = queueAfterEmptyStep(request, 0);
    if (FAILED(r))
        latchFailure(r, u"25/0/", 7154, "filename", argument);
    return r;
}

HRESULT CommandLineBatch::queueModelExport(std::int32_t, const char16_t* argument)
{
    Holder<IUnknown> settings;
    HRESULT r = host_->readBatchFile(BatchFileKind::ModelExport, argument, settings.put());
    if (FAILED(r) || !settings)
        return latchFailure(FAILED(r) ? r : E_FAIL, u"27/1/", 7153, "filename", argument);
    Holder<IUnknown> parameters;
    // The chain 24, 26, 27 guarantees that exactly two arguments have been saved here.
    r = host_->createModelExportParameters(settings.get(), savedArguments_[0].c_str(), savedArguments_[1].c_str(),
                                           parameters.put());
    if (FAILED(r) || !parameters)
        return latchFailure(FAILED(r) ? r : E_FAIL, u"27/0/", 7152, nullptr, nullptr);
    BatchCommandRequest request;
    request.command = BatchCommand::ExportModel;
    request.objects.push_back(parameters.get());
    return queueAfterEmptyStep(request, 1);
}

HRESULT CommandLineBatch::queueSetSetting(std::int32_t, const char16_t* argument)
{
    // The setting changes only after the processing queued before it.
    BatchCommandRequest request;
    request.command = BatchCommand::SetSetting;
    request.texts.emplace_back(argument);
    // The order is the reverse of queueAfterEmptyStep: the empty step goes to stage 1 and the
    // command to stage 0. The command therefore always starts a new group chained behind stage 1,
    // even if the batch begins with "set", in which case firstStage_ is 1.
    HRESULT r = queueEmptyStep(1);
    if (SUCCEEDED(r))
        r = queueCommand(request, 0);
    if (FAILED(r))
        latchFailure(r, u"28/0/", 7155, "keyvalue", argument);
    return r;
}

HRESULT CommandLineBatch::queueLaserScanImport(std::int32_t state, const char16_t* argument)
{
    // A reference into savedArguments_ is enough, since handleArgument clears the list only after
    // this step returns.
    const std::u16string& scans = savedArguments_.front();
    Holder<IUnknown> settings;
    (void)readSettingsFileForBatch(argument, settings.put());
    BatchCommandRequest request;
    request.command = state == 31 ? BatchCommand::ImportLaserScan : BatchCommand::ImportLaserScanFolder;
    request.texts.push_back(scans);
    // With an unreadable settings file the import is still queued, and the request's object entry
    // is null.
    request.objects.push_back(settings.get());
    const HRESULT r = queueAfterEmptyStep(request, 1);
    if (FAILED(r))
        latchFailure(r, u"31|33/0/", 7156, "filename", scans.c_str());
    return r;
}

HRESULT CommandLineBatch::queueControlPointFile(std::int32_t state, const char16_t* argument)
{
    // The short forms take only the file; the long forms' last argument is
    // a settings file.
    const bool withSettings = state == 36 || state == 39 || state == 42 || state == 45 || state == 48;
    // Saving the argument here puts the data file at the front of savedArguments_ in both forms,
    // so the request below is filled the same way. argumentSaved_ stays false, and the list is
    // cleared as usual afterwards.
    if (!withSettings)
        savedArguments_.emplace_back(argument);
    Holder<IUnknown> settings;
    if (withSettings)
        (void)readSettingsFileForBatch(argument, settings.put());
    BatchCommandRequest request;
    // Each command owns a short and a long state, and the tests run upwards: state 42 fails "<=
    // 36" and "<= 39" and matches "<= 42", the flight log with settings. The order of the tests
    // matters.
    request.command = state <= 36   ? BatchCommand::ImportGroundControl
                      : state <= 39 ? BatchCommand::ImportMeasurements
                      : state <= 42 ? BatchCommand::ImportFlightLog
                      : state <= 45 ? BatchCommand::ExportGroundControl
                                    : BatchCommand::ExportMeasurements;
    request.texts.push_back(savedArguments_.front());
    request.objects.push_back(settings.get());
    return queueAfterEmptyStep(request, 1);
}

HRESULT CommandLineBatch::queueLargeTriangleSelection(std::int32_t state, const char16_t* argument)
{
    BatchCommandRequest request;
    request.command = state == 52 ? BatchCommand::SelectLargeAbsolute : BatchCommand::SelectLargeRelative;
    // Unlike the simplify target, this value keeps its fraction: "0.5" is passed on as 0.5.
    request.number = decimalNumber(argument);
    return queueAfterEmptyStep(request, 1);
}

// Submits only the first group; each further group is submitted by the chain task at the end of
// the one before. S_FALSE covers a failed batch as well as one that queued nothing, so commands
// queued before a bad parameter do not run either.
HRESULT CommandLineBatch::submitBatchCommands()
{
    if (FAILED(status_) || !firstGroup_ || !host_)
        return S_FALSE;
    // Guards the first stage only; the stages of later groups are checked by their chain tasks
    // when these run.
    if (firstStage_ < 0 || firstStage_ > 2)
        return E_UNEXPECTED;
    return host_->submitToStage(firstGroup_.get(), firstStage_);
}

} // namespace vm
