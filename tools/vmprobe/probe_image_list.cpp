// `vmprobe image-list LIST [--inputs PATH...]`: reads an image list as every
// list reader does and prints the paths it names; with --inputs, the
// indexes of the inputs (of a front end holding those paths, in order) that
// Import Selection would select.
#include "tools/vmprobe/probe_command.h"

#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/context/application_context.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/text/text_list.h"
#include "applications/imaging/import/image_list.h"
#include "applications/imaging/import/image_selection.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "platform/wide_text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Inputs that are only their paths: no file is opened.
class PathOnlySeam final : public vm::FrontEndSeam {
public:
    // Keeps only the path and the index and ignores the other arguments, so inputs can be added
    // for paths that do not exist on this machine.
    HRESULT openImageInput(const char16_t* path, std::int32_t index, vm::ISensorDatabase*,
                           IWICMetadataQueryReader*, std::uint32_t, ICoordinateSystemTable*,
                           vm::IMetadataCache*, vm::ISfmInput** out) override
    {
        return vm::createObject<vm::ISfmInput, vm::testing::FakeImageInput>(out, path, 0u, 0u, index);
    }
};

// List errors go to standard output among the results, and the command still ends with 0. Standard
// error and a nonzero code are kept for wrong arguments and a context that does not start.
void printError(HRESULT hr) { std::printf("error 0x%08X\n", static_cast<unsigned>(hr)); }

} // namespace

int runImageList(int argc, char** argv)
{
    if (argc < 2 || std::strncmp(argv[1], "--", 2) == 0) {
        std::fprintf(stderr, "usage: vmprobe image-list LIST [--inputs PATH...]\n");
        return 2;
    }
    const std::u16string list = vm::utf8ToUtf16(argv[1]);
    bool withInputs = false;
    std::vector<std::u16string> inputs;
    for (int i = 2; i < argc; ++i) {
        // After the first --inputs each remaining word is a path, even one that begins with "--"
        // or repeats the option.
        if (!withInputs && std::strcmp(argv[i], "--inputs") == 0) {
            withInputs = true;
            continue;
        }
        if (!withInputs) {
            std::fprintf(stderr, "vmprobe image-list: unknown option '%s'\n", argv[i]);
            return 2;
        }
        inputs.push_back(vm::utf8ToUtf16(argv[i]));
    }

    vm::Holder<vm::IApplicationContext> holder;
    if (FAILED(vm::createApplicationContext(holder.put()))) {
        std::fprintf(stderr, "vmprobe image-list: the application context did not start\n");
        return 1;
    }
    auto* context = static_cast<vm::ApplicationContext*>(holder.get());

    vm::WideTextBuffer buffer;
    HRESULT hr = vm::readTextFile(buffer, list.c_str());
    if (FAILED(hr)) {
        printError(hr);
    } else {
        // The walk ends at the first empty string. The lines are read from buffer, which therefore
        // stays in scope for the whole loop.
        for (const char16_t* line = vm::firstTextListLine(buffer); *line; line = vm::nextTextListLine(line)) {
            vm::StringHolder path;
            // A line that cannot be made into a path ends the listing; the paths printed before it
            // remain. hr keeps the failure, so the selection below is skipped as well.
            if (FAILED(hr = vm::formImageListPath(list.c_str(), line, path))) {
                printError(hr);
                break;
            }
            std::printf("path %s\n", vm::utf16ToUtf8(vm::stringText(path)).c_str());
        }
    }

    if (withInputs && SUCCEEDED(hr)) {
        // The seam is declared before the front end, which receives its address. Locals are
        // destroyed in reverse order, so the front end lets go of its reference before the seam
        // disappears.
        PathOnlySeam seam;
        vm::Holder<vm::IPropertySet> settings;
        vm::Holder<vm::ISfmPipeline> frontEnd;
        hr = vm::createPropertySet(settings.put());
        if (SUCCEEDED(hr))
            hr = vm::createSfmPipeline(frontEnd.put(), settings.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                       &seam);
        // Inputs are added in the order of the command line, which fixes the indexes printed
        // below; the first failure ends the loop and becomes the error shown.
        for (std::size_t i = 0; SUCCEEDED(hr) && i < inputs.size(); ++i)
            hr = frontEnd->addInput(inputs[i].c_str(), nullptr, 0, nullptr);
        vm::Holder<vm::ICameraSet> selected;
        if (SUCCEEDED(hr))
            hr = vm::readImageSelectionList(frontEnd.get(), list.c_str(), selected.put());
        if (FAILED(hr)) {
            printError(hr);
        } else {
            const std::uint32_t count = frontEnd->getInputCount();
            // Indexes are tested in rising order, so the output does not follow the order of the
            // list. If the inputs are a, b and c and the list names c and then a, the result is
            // "selected 0" and "selected 2".
            for (std::uint32_t j = 0; j < count; ++j) {
                if (selected->containsId(j))
                    std::printf("selected %u\n", j);
            }
        }
    }
    // Reached on success and on list errors alike. The front end and its settings belong to the
    // block above and are already released here, while holder still keeps the context alive.
    context->shutdownApplicationContext();
    return 0;
}

} // namespace vmprobe
