// The model upload probes: a project's model uploaded headless to a hosting
// service on the given endpoint through the model job's body, with the
// context's account service and an uploader made for the run, and what the
// upload reported printed line by line; and the upload dialog's navigation
// rule over addresses under the settings given.
#include "tools/vmprobe/probe_command_tables.h"
#include "tools/vmprobe/probe_context_output.h"
#include "tools/vmprobe/probe_context_run.h"

#include "applications/app/context/context_log.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/online/hosting_account.h"
#include "applications/app/online/model_upload.h"
#include "applications/app/online/model_upload_document.h"
#include "applications/app/online/model_upload_job.h"
#include "applications/app/online/upload_navigation.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/project/open_scene_command.h"
#include "applications/core/files/folder_packer.h"
#include "applications/core/streams/file_stream.h"
#include "platform/wide_format.h"
#include "platform/wide_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Drives the model upload and two of its parts from the command line and turns what happens into
// plain text lines. For an upload, the parsed options lead to a headless context with the project
// open, the endpoint settings are stored and read back, and the uploader runs on the processing
// queue while the calling thread pumps the other queues. PrintingSink writes out messages as they
// arrive. The uploader has to be gone before the context shuts down. The navigation and zip checks
// need no context and call the library functions directly.
std::string lineText(const char16_t* text)
{
    std::string out;
    // Keeps one report on one output line: a line feed becomes a backslash and an n, and a
    // carriage return is dropped, so "a", CR, LF, "b" prints as a\nb. A null text counts as empty.
    for (const char c : vm::utf16ToUtf8(text ? text : u"")) {
        if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// Prints the errors and log lines of the upload.
class PrintingSink final : public vm::ComObject<PrintingSink, vm::IProgressReportCallback> {
public:
    // Stages, progress and intermediate results are accepted without output, so the printed lines
    // hold only messages and results.
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(vm::TextOrStringId format, ...) override
    {
        // The argument can carry a string id instead of a text. Such a message, like a null one,
        // is passed over, so the cast below only meets a real text pointer.
        if (!format || vm::isStringIdArgument(format))
            return S_OK;
        // The limit is 4096 UTF-16 units, and the same number is handed to the formatter; change
        // both together.
        char16_t text[4096];
        va_list args;
        va_start(args, format);
        const HRESULT hr = vm::formatTextCheckedV(text, 4096, reinterpret_cast<const char16_t*>(format), args);
        va_end(args);
        // A message that can't be formatted loses its line, but the method still returns S_OK so
        // that a logging problem does not count as an upload failure.
        if (SUCCEEDED(hr))
            std::printf("log %s\n", lineText(text).c_str());
        return S_OK;
    }
    // The probe offers no way to cancel, so an upload ends by finishing or failing.
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT code, vm::TextOrStringId message, const char16_t*) override
    {
        // An error named by a string id still prints its code, with an empty text after it. The
        // code matters more to a script than the wording.
        const char16_t* text = message && !vm::isStringIdArgument(message) ? reinterpret_cast<const char16_t*>(message)
                                                                           : u"";
        std::printf("error 0x%08X %s\n", unsigned(code), lineText(text).c_str());
        return S_OK;
    }
    // The comma expression clears the output pointer first and then returns E_NOTIMPL, so the
    // caller is not left with a stale child.
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }
};

// An empty string stands for an option not given, and a zero sizeLimit for no override. The login,
// title and privacy flags are separate because their values may be given as empty strings and
// still count as given.
struct UploadOptions {
    std::string project, model, endpoint, web, tokenFile, login, title, description, tags, password, ca;
    std::uint32_t expires = 0;
    std::uint64_t sizeLimit = 0;
    bool hasLogin = false, defaultTitle = false, hasTitle = false, isPrivate = false, publish = false, fit = false,
         openAfter = false, prepare = false;
};

int usageUploadNav()
{
    std::fputs("usage: vmprobe upload-nav [-set KEY=VALUE]... URL...\n", stderr);
    return 2;
}

// This option list is a second copy of the one in kUploadCommands. A new option has to be added in
// both and in parseOptions.
int usage()
{
    std::fputs("usage: vmprobe upload PROJECT --model NAME --endpoint HOST:PORT --web URL [--api-token-file FILE] "
               "[--login ACCESS --expires SECONDS] [--title T | --default-title] [--description D] [--tags T] "
               "[--private PASSWORD] [--publish] [--fit] [--open-after] [--prepare] [--size-limit BYTES] [--ca PEM]\n",
               stderr);
    return 2;
}

// Fills o from the arguments and returns false for anything it doesn't accept, which the caller
// answers with the usage text. A repeated value option keeps its last value.
bool parseOptions(int argc, char** argv, UploadOptions& o)
{
    // PROJECT must come first; an option in its place is refused. The count is tested before
    // argv[1] is read.
    if (argc < 2 || argv[1][0] == '-')
        return false;
    o.project = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        // Takes the next argument as the option's value and moves i past it, so the loop doesn't
        // read the value as an option. It returns false when no argument is left.
        auto text = [&](std::string& target) {
            if (!more)
                return false;
            target = argv[++i];
            return true;
        };
        // At most one branch is taken, and it reads the value as part of its test. The result is
        // true only for a known option without a value; an unknown name gives false and goes on to
        // the tests below.
        if (a == "--model"            ? !text(o.model)
            : a == "--endpoint"       ? !text(o.endpoint)
            : a == "--web"            ? !text(o.web)
            : a == "--api-token-file" ? !text(o.tokenFile)
            : a == "--description"    ? !text(o.description)
            : a == "--tags"           ? !text(o.tags)
            : a == "--ca"             ? !text(o.ca)
                                      : false)
            return false;
        // The chain above gives false both for an option it has handled and for a name it doesn't
        // know. Without this second test a handled --model would run down to the last else and be
        // refused.
        if (a == "--model" || a == "--endpoint" || a == "--web" || a == "--api-token-file" || a == "--description" ||
            a == "--tags" || a == "--ca")
            continue;
        // These options test for a following value themselves. When it is missing the condition
        // fails, the argument matches nothing further down, and the parse ends with false.
        if (a == "--login" && more) {
            o.login = argv[++i];
            o.hasLogin = true;
        } else if (a == "--expires" && more)
            o.expires = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--title" && more) {
            o.title = argv[++i];
            o.hasTitle = true;
        } else if (a == "--default-title")
            o.defaultTitle = true;
        else if (a == "--private" && more) {
            o.password = argv[++i];
            o.isPrivate = true;
        } else if (a == "--publish")
            o.publish = true;
        else if (a == "--fit")
            o.fit = true;
        else if (a == "--open-after")
            o.openAfter = true;
        else if (a == "--prepare")
            o.prepare = true;
        else if (a == "--size-limit" && more)
            o.sizeLimit = std::strtoull(argv[++i], nullptr, 10);
        else
            return false;
    }
    // Model, endpoint and web address are required. The two title options contradict each other,
    // so giving both is an error instead of one winning quietly.
    return !o.model.empty() && !o.endpoint.empty() && !o.web.empty() && !(o.hasTitle && o.defaultTitle);
}

// A file that can't be opened, or an empty one, gives an empty string, and no error is raised
// here.
std::string firstLine(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    // The binary stream keeps the carriage return of a Windows line end, and getline takes off
    // only the line feed. Without this, "abc", CR, LF would give a token with a stray fourth
    // character.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Runs `body` on the processing queue, the other queues pumped meanwhile.
HRESULT onProcessing(vm::ApplicationContext* context, std::function<HRESULT()> body)
{
    // E_FAIL is the starting value, so a task that never stored a result reads as a failure.
    std::atomic<bool> done{false};
    std::atomic<HRESULT> result{E_FAIL};
    // The task refers to body on this stack frame, as the observer does to the two atomics, so the
    // function must not return while the task can still run.
    auto run = [&body]() -> HRESULT { return body(); };
    // The nothrow form turns a failed allocation into an HRESULT, the way callers here expect
    // errors.
    auto* call = new (std::nothrow) vm::CallTask<decltype(run)>(std::move(run));
    if (!call)
        return E_OUTOFMEMORY;
    if (!postObservedTask(context, Holder<vm::ITask>(static_cast<vm::ITask*>(call)), done, result))
        return E_FAIL;
    // Passing done makes the pump wait for this task in particular; the calls with nullptr just
    // drain the queues.
    runUntilIdle(context, &done);
    return result.load();
}

// Runs after the upload and looks the component up afresh by its id, so the lines show its models
// as the job left them. A component that can't be found prints nothing.
void printModels(vm::ApplicationContext* context, const GUID& componentId)
{
    Holder<vm::IComponentEntry> entry;
    if (FAILED(context->findComponentEntryById(componentId, entry.put())) || !entry)
        return;
    // The model count and documents are asked of the concrete class. If the entry is of another
    // type, known is null and the loop doesn't start.
    auto* known = dynamic_cast<vm::ComponentEntry*>(entry.get());
    for (std::uint32_t m = 0; known && m < known->getModelCount(); ++m) {
        Holder<vm::IModelDocument> model;
        // A model that can't be fetched is skipped, and the ones after it are still listed.
        if (FAILED(known->getModelDocument(m, model.put())) || !model)
            continue;
        const vm::ReconstructionHeader* header = model->getReconstructionHeader();
        // A model without a reconstruction header is shown with 0 triangles.
        std::printf("model %s triangles %llu\n", lineText(model->getName()).c_str(),
                    static_cast<unsigned long long>(header ? header->totalTriangles : 0));
    }
}

// Works in stages that each print their own line and end the run on failure: open, settings, model
// lookup, account service, upload. Exit code 2 means bad usage, 1 a failure and 0 a successful
// upload.
int runUpload(int argc, char** argv)
{
    UploadOptions o;
    if (!parseOptions(argc, argv, o))
        return usage();
    HeadlessContext session;
    if (!session.start("upload"))
        return 1;
    vm::ApplicationContext* context = session.context;
    // Each return after this point goes through finish, which shuts the context down first. A new
    // early exit must do the same.
    auto finish = [&](int code) {
        (void)context->shutdownApplicationContext();
        return code;
    };
    if (FAILED(context->startNewProject()))
        return finish(1);
    // The path is made absolute against the current folder before it is handed to the open task.
    const std::u16string path = vm::utf8ToUtf16(std::filesystem::absolute(o.project).string().c_str());
    Holder<vm::ITask> open;
    HRESULT hr = vm::createOpenTask(context, &session.services.projectFiles(), path.c_str(), open.put());
    if (SUCCEEDED(hr))
        hr = onProcessing(context, [&] { return open->Invoke(0, nullptr); });
    // Opening may queue further work, so the queues are drained before the result is judged and
    // the models are looked up.
    runUntilIdle(context, nullptr);
    if (FAILED(hr)) {
        std::printf("open 0x%08X\n", unsigned(hr));
        return finish(1);
    }
    // The endpoint settings for this run only.
    Holder<vm::IPropertySet> settings;
    // From here hr carries the first failure through the chain: each later step is skipped and one
    // line below reports it.
    hr = context->getApplicationSettings(settings.put());
    if (SUCCEEDED(hr))
        hr = settings->SetStringA(u"appUploadApiEndpoint", o.endpoint.c_str());
    if (SUCCEEDED(hr))
        hr = settings->SetStringA(u"appUploadWebAddress", o.web.c_str());
    // Without --ca the setting is left as it is instead of being overwritten with an empty path.
    if (SUCCEEDED(hr) && !o.ca.empty())
        hr = settings->SetStringA(u"appNetworkCaFile", std::filesystem::absolute(o.ca).string().c_str());
    vm::HostingEndpoint endpoint;
    std::string web;
    // The endpoint is read back from the settings just stored, not built from the options, so the
    // run takes it through the settings reader. This has to follow the writes above.
    if (SUCCEEDED(hr))
        hr = vm::readHostingSettings(settings.get(), endpoint, web);
    if (FAILED(hr)) {
        std::printf("settings 0x%08X\n", unsigned(hr));
        return finish(1);
    }

    const std::u16string modelName = vm::utf8ToUtf16(o.model.c_str());
    Holder<vm::IComponentItem> item;
    GUID modelId{};
    Holder<vm::IModelDocument> document;
    hr = context->findModelByName(modelName.c_str(), item.put());
    // The lookup can succeed without finding an item. That case becomes E_INVALIDARG, which also
    // keeps the next step from calling through a null item.
    if (SUCCEEDED(hr) && !item)
        hr = E_INVALIDARG;
    if (SUCCEEDED(hr))
        hr = item->getItemId(&modelId);
    if (SUCCEEDED(hr))
        hr = vm::findModelDocumentById(context, modelId, document.put());
    if (FAILED(hr)) {
        std::printf("model-not-found 0x%08X\n", unsigned(hr));
        return finish(1);
    }
    // Noted before the upload because printModels needs it afterwards.
    GUID componentId{};
    document->getComponentId(&componentId);

    const vm::HostingClients clients = vm::tlsHostingClients(endpoint);
    // The context's own account service, made at its start-up for this run.
    const std::shared_ptr<vm::HostingAccountService> account =
        context->onlineServices().find<vm::HostingAccountService>(vm::kHostingServiceId);
    // Stops before the account pointer is used by the login and the uploader.
    if (!account) {
        std::printf("account-service 0x%08X\n", unsigned(E_FAIL));
        return finish(1);
    }
    // Set before the uploader is made, so the account it receives is already logged in. Without
    // --expires the lifetime passed is 0 seconds.
    if (o.hasLogin) {
        vm::HostingLogin login;
        login.accessToken = vm::utf8ToUtf16(o.login.c_str());
        login.tokenType = u"bearer";
        login.expiresIn = o.expires;
        (void)account->setLogin(login);
    }
    Holder<PrintingSink> sink(new PrintingSink);
    HRESULT result = S_OK;
    {
        // The uploader gets a plain pointer to the account, which the shared pointer outside this
        // block keeps alive. The block ends the uploader before the final lines and the shutdown.
        vm::ModelUploader uploader(clients, web, account.get());
        if (!o.tokenFile.empty())
            uploader.setApiToken(vm::utf8ToUtf16(firstLine(o.tokenFile).c_str()));
        // Since 0 means not given, --size-limit 0 leaves the account's own limit in force.
        if (o.sizeLimit)
            uploader.setSizeLimitOverride(o.sizeLimit);
        // The job below receives plain pointers to this model and to info. Both stay in this block
        // until the queues have been drained.
        std::shared_ptr<vm::UploadModel> model = vm::makeDocumentUploadModel(context, document.get());
        vm::UploadInfo info;
        // Left empty, the job gives the upload the model's name.
        if (o.defaultTitle)
            info.title = vm::defaultModelTitle(context);
        else if (o.hasTitle)
            info.title = vm::utf8ToUtf16(o.title.c_str());
        info.description = vm::utf8ToUtf16(o.description.c_str());
        info.tags = vm::utf8ToUtf16(o.tags.c_str());
        info.password = vm::utf8ToUtf16(o.password.c_str());
        // Privacy follows the presence of --private, not whether the password has any characters.
        info.isPrivate = o.isPrivate;
        info.publish = o.publish;
        info.fitToLimits = o.fit;
        info.openAfterUpload = o.openAfter;
        // Capturing by reference works because onProcessing waits for the task before these locals
        // go away.
        result = onProcessing(context, [&]() -> HRESULT {
            // An extra step ahead of the normal upload: its size is printed first, and if it fails
            // the upload isn't started and its code becomes the result.
            if (o.prepare) {
                std::uint64_t size = 0;
                const HRESULT prepared = uploader.preparePackage(*model, &size, sink.get());
                if (FAILED(prepared))
                    return prepared;
                std::printf("package %llu\n", static_cast<unsigned long long>(size));
            }
            // The model job's body, without a reduction beforehand.
            return vm::runModelJob(&uploader, model.get(), &info, false, nullptr, 0, sink.get());
        });
        // Work the job left on the queues is finished before the upload files are removed and the
        // uploader is destroyed.
        runUntilIdle(context, nullptr);
        (void)uploader.cleanupUploadFiles();
    }
    vm::HostingAccountInfo held;
    // Printed only for a run with --login whose login is still valid now, after the upload, and
    // whose account data can be read.
    if (o.hasLogin && account->isLoginValid() && SUCCEEDED(account->getAccountInfo(&held)))
        std::printf("account %d %s %s\n", int(held.accountType), lineText(held.displayName.c_str()).c_str(),
                    lineText(held.avatarUrl.c_str()).c_str());
    printModels(context, componentId);
    std::printf("result 0x%08X\n", unsigned(result));
    // Flushed before the shutdown, so the lines are already out whatever happens during it.
    std::fflush(stdout);
    return finish(SUCCEEDED(result) ? 0 : 1);
}

// Settings and addresses may be mixed in any order, because the addresses are collected and judged
// only after the last setting has been stored.
int runUploadNav(int argc, char** argv)
{
    Holder<vm::IPropertySet> settings;
    if (FAILED(vm::createPropertySet(settings.put())))
        return 1;
    std::vector<std::string> addresses;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-set" || arg == "--set") {
            if (i + 1 >= argc)
                return usageUploadNav();
            const std::string pair = argv[++i];
            // The first equals sign splits the pair, so a=b=c stores b=c under a. An empty key is
            // bad usage, while KEY= stores an empty value.
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos || equals == 0)
                return usageUploadNav();
            if (FAILED(
                    applySetting(settings.get(), {vm::utf8ToUtf16(pair.substr(0, equals)), pair.substr(equals + 1)})))
                return 1;
        } else {
            addresses.push_back(arg);
        }
    }
    if (addresses.empty())
        return usageUploadNav();
    vm::UploadNavigationList allowed;
    // The rule list is built once from the finished settings and used for all the addresses.
    if (FAILED(vm::readUploadNavigationList(settings.get(), allowed)))
        return 1;
    // A refused address is an answer, not an error, so the exit code stays 0.
    for (const std::string& address : addresses)
        std::printf("%s %s\n", vm::isAllowedNavigation(vm::utf8ToUtf16(address), allowed) ? "allowed" : "refused",
                    address.c_str());
    std::fflush(stdout);
    return 0;
}

int usageZipFolder()
{
    std::fprintf(stderr, "usage: vmprobe zip-folder DIR OUT.zip [--sizes]\n");
    return 2;
}

// Packs a folder into a new archive file as the upload packs its model
// files.
int runZipFolder(int argc, char** argv)
{
    std::vector<std::string> paths;
    bool sizes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The switch may stand anywhere among the paths; any other argument starting with a dash
        // is bad usage.
        if (arg == "--sizes")
            sizes = true;
        else if (!arg.empty() && arg[0] == '-')
            return usageZipFolder();
        else
            paths.push_back(arg);
    }
    if (paths.size() != 2)
        return usageZipFolder();
    const std::u16string folder = vm::utf8ToUtf16(paths[0]);
    const std::u16string archive = vm::utf8ToUtf16(paths[1]);
    // Stays empty without --sizes, because the packer is then given no map, and so the entry loop
    // prints nothing.
    vm::PackedSizeMap map;
    HRESULT hr = S_OK;
    {
        // The stream is released at the end of this block, before the result is reported.
        Holder<IStream> output;
        hr = vm::createFileStream(output.put(), archive.c_str(), vm::kFileStreamWrite | vm::kFileStreamCreate);
        if (SUCCEEDED(hr))
            hr = vm::packFolderToZip(folder.c_str(), output.get(), nullptr, sizes ? &map : nullptr);
    }
    for (const auto& [name, bytes] : map)
        std::printf("entry %s %llu\n", vm::utf16ToUtf8(name).c_str(), static_cast<unsigned long long>(bytes));
    // A failed packing shows in this line alone; the exit code is 0 either way.
    std::printf("result 0x%08X\n", unsigned(hr));
    std::fflush(stdout);
    return 0;
}

} // namespace

// The usage lines repeat the texts of the usage functions above, so an option change touches both
// places.
const ProbeCommand kUploadCommands[] = {
    {"upload",
     "usage: vmprobe upload PROJECT --model NAME --endpoint HOST:PORT --web URL [--api-token-file FILE]\n"
     "       [--login ACCESS --expires SECONDS] [--title T | --default-title] [--description D] [--tags T]\n"
     "       [--private PASSWORD] [--publish] [--fit] [--open-after] [--prepare] [--size-limit BYTES] [--ca PEM]\n"
     "Opens PROJECT without window, sets the upload endpoint settings (and \"appNetworkCaFile\") for the run,\n"
     "makes a fresh account service (logged in with --login) and uploader (API token from the file's first\n"
     "line), with --prepare builds the package and prints `package SIZE`, then uploads the model (title the\n"
     "default title or the model's name unless given) and prints `error 0xCODE TEXT` and `log TEXT` as\n"
     "reported, `account TYPE NAME AVATAR` when the service holds an account, `model NAME triangles N` per\n"
     "model of the component and `result 0xCODE`. --size-limit replaces the account's size limit.\n",
     runUpload},
    {"upload-nav",
     "usage: vmprobe upload-nav [-set KEY=VALUE]... URL...\n"
     "Stores each setting (appUploadWebAddress, appUploadRelayAddress, appUploadLoginAddresses with\n"
     "';'-separated bases) in an empty store and prints `allowed URL` or `refused URL` for each\n"
     "address, as the upload dialog's browser decides whether it may load it. Exits 0, 2 on bad usage.\n",
     runUploadNav},
    {"zip-folder",
     "usage: vmprobe zip-folder DIR OUT.zip [--sizes]\n"
     "Packs the plain files of DIR (sub-folders and links left out) into the new archive OUT.zip as the\n"
     "upload packs its model files, prints `entry NAME BYTES` per packed file in name order with --sizes\n"
     "(the archive bytes the file took since the file before) and `result 0xCODE`. Exits 0, 2 on bad usage.\n",
     runZipFolder},
};
// Follows the array by itself: three rows give 3.
const std::size_t kUploadCommandsCount = sizeof kUploadCommands / sizeof kUploadCommands[0];

} // namespace vmprobe
