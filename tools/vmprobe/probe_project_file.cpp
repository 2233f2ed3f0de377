// vmprobe project-file: the project file seen from outside. `dispatch`
// shows which open a path chooses; `create` makes a project of images and
// synthetic components (or alignment component files) and saves it; `resave` opens projects in turn with
// both runs of the open command and saves the current one again. The
// context runs headless: every question is answered No and nothing is
// located.
#include "applications/app/project/component_entry.h"
#include "applications/app/project/project_open_path.h"
#include "applications/core/streams/file_stream.h"
#include "applications/document/component/alignment_component.h"
#include "applications/document/component/testing/component_file_writer.h"
#include "platform/file_system.h"
#include "platform/threading.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_project_session.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Bounds each of the three --component numbers, the seed included. The point count is doubled
// later, so it reaches 200000 at most and stays far inside 32 bits.
constexpr std::uint32_t kMaxSyntheticItems = 100000;

using Probe = ProjectSession;

std::string hex(HRESULT hr) { return hexCode(hr); }

// Splits CAMERAS:POINTS:SEED at its colons: "3:200:7" gives {3, 200, 7}, while "3:200" fails at
// the second number because a colon must follow it. At least one camera is required, but zero
// points or a zero seed pass. On failure the array may be partly written, so callers use it only
// after true.
bool parseComponent(const char* text, std::uint32_t (&values)[3])
{
    const char* p = text;
    for (int k = 0; k < 3; ++k) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 10);
        // Four cases are refused: no digits, a value over the limit, a missing colon after the
        // first two numbers, and text left over after the third. A negative number wraps to a huge
        // unsigned value in strtoul, so "-1" falls to the limit test.
        if (end == p || v > kMaxSyntheticItems || (k < 2 && *end != ':') || (k == 2 && *end))
            return false;
        values[k] = static_cast<std::uint32_t>(v);
        p = end + 1;
    }
    return values[0] > 0;
}

// A synthetic component read from a version-15 file written beside the
// project; the save copies it into the data folder.
HRESULT syntheticEntry(Probe& probe, const std::string& scratch, const std::uint32_t (&spec)[3], std::uint32_t index,
                       vm::Holder<vm::ComponentEntry>& out)
{
    const vm::testing::ComponentFileContent content =
        vm::testing::makeComponentContent(spec[0], spec[1], spec[1] * 2, 0, spec[2]);
    const std::vector<std::uint8_t> bytes = vm::testing::writeComponentFile(content, 15);
    {
        // The inner scope closes the stream, which flushes the bytes to disk before the same path
        // is opened for reading below.
        std::ofstream file(scratch, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file)
            return E_FAIL;
    }
    const std::u16string path = vm::utf8ToUtf16(scratch);
    vm::Holder<vm::IComponent> component;
    VM_RETURN_IF_FAILED(vm::createEmptyComponent(component.put()));
    vm::Holder<vm::IDataFileObject> dataFile;
    VM_RETURN_IF_FAILED(component.queryTo(dataFile));
    vm::Holder<IStream> stream;
    VM_RETURN_IF_FAILED(vm::createFileStream(stream.put(), path.c_str(), 0));
    VM_RETURN_IF_FAILED(dataFile->Load(stream.get()));
    // The component now names the scratch file as its data file, so that file has to exist until
    // the project is saved; runCreate removes it only after that.
    VM_RETURN_IF_FAILED(dataFile->SetFileName(path.c_str()));
    VM_RETURN_IF_FAILED(vm::createComponentEntry(out.put()));
    vm::ApplicationContext* context = probe.context;
    // The callback lets the context settle the name, so that two components of one project do not
    // share it. It captures the context pointer by value and so does not depend on this function's
    // locals.
    return out->initComponentEntry(component.get(), index,
                                   [context](const char16_t* name, vm::IString** unique) {
                                       return context->makeUniqueComponentName(name, unique);
                                   });
}

// An alignment component loaded from a component file, which stays its data
// file until the save copies it into the data folder.
HRESULT alignmentEntry(Probe& probe, const std::string& file, std::uint32_t index, vm::Holder<vm::ComponentEntry>& out)
{
    vm::Holder<vm::IComponent> component;
    VM_RETURN_IF_FAILED(vm::loadComponentFile(vm::utf8ToUtf16(file).c_str(), component.put()));
    VM_RETURN_IF_FAILED(vm::createComponentEntry(out.put()));
    vm::ApplicationContext* context = probe.context;
    return out->initComponentEntry(component.get(), index,
                                   [context](const char16_t* name, vm::IString** unique) {
                                       return context->makeUniqueComponentName(name, unique);
                                   });
}

// Returns 0 when saved, 1 when a step failed and 2 for bad arguments, which makes runProjectFile
// print the usage. All arguments are read before the session starts, so a bad --component leaves
// no files behind. After the start, hr carries the first failure: each later step runs only while
// it is a success, and the clean-up at the end runs either way.
int runCreate(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string project = argv[2];
    const char* workSystem = nullptr;
    std::vector<std::array<std::uint32_t, 3>> components;
    std::vector<std::string> alignmentFiles;
    std::vector<std::string> images;
    // An argument that matches no option with a value after it is taken as an image path, so
    // images and options may be mixed in any order.
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--work-cs") == 0 && i + 1 < argc) {
            workSystem = argv[++i];
        } else if (std::strcmp(argv[i], "--component") == 0 && i + 1 < argc) {
            std::uint32_t values[3];
            if (!parseComponent(argv[++i], values)) {
                std::printf("project-file: bad --component '%s'\n", argv[i]);
                return 2;
            }
            components.push_back({values[0], values[1], values[2]});
        } else if (std::strcmp(argv[i], "--align-component") == 0 && i + 1 < argc) {
            alignmentFiles.push_back(argv[++i]);
        } else {
            images.push_back(argv[i]);
        }
    }

    Probe probe;
    HRESULT hr = probe.start();
    std::uint32_t inputs = 0;
    if (SUCCEEDED(hr)) {
        // The lambda works on this function's locals by reference, and its result comes back as
        // hr, so the first image that cannot be added stops the rest and skips the components and
        // the save.
        hr = probe.onProcessing(
            [&]() -> HRESULT {
                for (const std::string& image : images) {
                    vm::Holder<vm::ISfmInput> input;
                    const std::u16string path = vm::utf8ToUtf16(image);
                    VM_RETURN_IF_FAILED(probe.context->sfmPipeline()->addInput(path.c_str(), nullptr, 0, input.put()));
                }
                // The count is asked of the pipeline and not taken from the argument list, so the
                // final line reports what the project holds.
                inputs = probe.context->sfmPipeline()->getInputCount();
                return S_OK;
            });
    }
    std::vector<std::string> scratch;
    for (std::size_t c = 0; SUCCEEDED(hr) && c < components.size(); ++c) {
        // The name is recorded before the file is written, so a half-written file is removed too.
        // For the project "out.vmproj" the first one is "out.vmproj.component0.tmp".
        scratch.push_back(project + ".component" + std::to_string(c) + ".tmp");
        const std::uint32_t spec[3] = {components[c][0], components[c][1], components[c][2]};
        vm::Holder<vm::ComponentEntry> entry;
        hr = syntheticEntry(probe, scratch.back(), spec, static_cast<std::uint32_t>(c + 1), entry);
        if (SUCCEEDED(hr))
            hr = probe.context->addComponent(entry.get(), -1);
    }
    for (std::size_t c = 0; SUCCEEDED(hr) && c < alignmentFiles.size(); ++c) {
        vm::Holder<vm::ComponentEntry> entry;
        // Numbering starts at 1 and carries on after the synthetic components: with two of those,
        // the first alignment file gets 2 + 0 + 1 = 3.
        hr = alignmentEntry(probe, alignmentFiles[c], static_cast<std::uint32_t>(components.size() + c + 1), entry);
        if (SUCCEEDED(hr))
            hr = probe.context->addComponent(entry.get(), -1);
    }
    // The coordinate system has to be applied before the save, or the written project would lack
    // it.
    if (SUCCEEDED(hr) && workSystem) {
        const std::u16string definition = vm::utf8ToUtf16(workSystem);
        hr = probe.context->applyWorkCoordinateSystem(definition.c_str(), definition.c_str());
    }
    if (SUCCEEDED(hr))
        hr = probe.saveTo(vm::utf8ToUtf16(project));
    probe.pump();
    // The count has to be read before stop() ends the session. The context is tested because this
    // line is also reached when start() failed.
    const std::int32_t componentCount = probe.context ? probe.context->getComponentCount() : 0;
    probe.stop();
    // The scratch files are the data files of the synthetic components until the save has copied
    // them, so they go last, after the session has stopped, and on failure as well.
    for (const std::string& file : scratch)
        std::remove(file.c_str());
    if (FAILED(hr)) {
        std::printf("create %s failed %s\n", project.c_str(), hex(hr).c_str());
        return 1;
    }
    std::printf("saved %s inputs %u components %d\n", project.c_str(), inputs, componentCount);
    return 0;
}

// Opens every path in the same session, so the project saved at the end is whichever one is
// current after the last open. An open that fails is printed and passed over; the exit code then
// depends on the final save and not on that open.
int runResave(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    Probe probe;
    HRESULT hr = probe.start();
    if (FAILED(hr)) {
        std::printf("start failed %s\n", hex(hr).c_str());
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        hr = probe.open(argv[i]);
        if (FAILED(hr)) {
            std::printf("open %s failed %s\n", argv[i], hex(hr).c_str());
            continue;
        }
        std::printf("open %s ok inputs %u components %d\n", argv[i], probe.context->sfmPipeline()->getInputCount(),
                    probe.context->getComponentCount());
    }
    vm::StringHolder current;
    hr = probe.context->getProjectPath(current.put());
    // The context's path is used as a stem: "dir/a" becomes "dir/a.vmproj". Without a current
    // project the text "(none)" serves only the failure line, since E_FAIL below keeps the save
    // from running.
    std::string target = current ? vm::utf16ToUtf8(vm::stringText(current)) + ".vmproj" : std::string("(none)");
    if (SUCCEEDED(hr) && !current)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = probe.saveTo(vm::utf8ToUtf16(target));
    probe.stop();
    if (FAILED(hr)) {
        std::printf("save %s failed %s\n", target.c_str(), hex(hr).c_str());
        return 1;
    }
    std::printf("save %s ok\n", target.c_str());
    return 0;
}

} // namespace

// Only `dispatch` is handled here in full, without starting a session, as it just classifies the
// path text. The other two commands have their own functions, and a result of 2 from them falls
// through to the usage line at the end.
int runProjectFile(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "dispatch") == 0) {
        const std::u16string path = vm::utf8ToUtf16(argv[2]);
        switch (vm::chooseOpenFileKind(path.c_str())) {
        case vm::OpenFileKind::BundlerCameras: std::printf("bundler %s\n", argv[2]); return 0;
        case vm::OpenFileKind::TritopProtocol: std::printf("tritop %s\n", argv[2]); return 0;
        // The only kind that leaves the switch; its path still has to be split before the file
        // part can be printed.
        case vm::OpenFileKind::Project: break;
        }
        vm::ProjectOpenPath split;
        if (FAILED(vm::splitProjectOpenPath(path.c_str(), split))) {
            std::printf("project-file: bad path\n");
            return 1;
        }
        std::printf("project %s\n", vm::utf16ToUtf8(split.file).c_str());
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "create") == 0) {
        const int rc = runCreate(argc, argv);
        if (rc != 2)
            return rc;
    }
    if (argc >= 2 && std::strcmp(argv[1], "resave") == 0) {
        const int rc = runResave(argc, argv);
        if (rc != 2)
            return rc;
    }
    std::printf("usage: vmprobe project-file dispatch PATH | create PROJECT [--work-cs DEFINITION] "
                "[--component CAMERAS:POINTS:SEED]... [--align-component FILE]... IMAGE... | resave PATH...\n");
    return 2;
}

} // namespace vmprobe
