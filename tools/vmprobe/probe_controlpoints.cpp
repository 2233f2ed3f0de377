// `vmprobe template-export`: a project's distance-constraint data through an
// export template.
#include "tools/vmprobe/probe_controlpoints.h"

#include "applications/app/jobs/controlpoints/distance_constraint_export.h"
#include "applications/app/jobs/reports/report_providers.h"
#include "applications/core/templates/message_template.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_project_session.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vmprobe {

int runTemplateExport(int argc, char** argv)
{
    std::vector<const char*> positional;
    std::vector<std::string> settings;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc)
            settings.emplace_back(argv[++i]);
        else
            positional.push_back(argv[i]);
    }
    if (positional.size() != 3) {
        std::printf("usage: vmprobe template-export PROJECT TEMPLATE OUT.txt [--set KEY=true|false]...\n");
        return 2;
    }
    std::ifstream in(positional[1], std::ios::binary);
    if (!in) {
        std::printf("template-export: cannot read %s\n", positional[1]);
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::u16string templateText = vm::utf8ToUtf16(text.str());

    ProjectSession session;
    // Why an open failed (or what it let pass) is in the log.
    session.logToFile = true;
    HRESULT hr = session.start();
    if (FAILED(hr)) {
        std::printf("start %s\n", hexCode(hr).c_str());
        return 1;
    }
    for (const std::string& s : settings) {
        const std::size_t eq = s.find('=');
        vm::IPropertySet* store = session.context->userSettings();
        if (eq == std::string::npos || !store) {
            session.stop();
            return 2;
        }
        const std::u16string key = vm::utf8ToUtf16(s.substr(0, eq));
        store->SetBool(key.c_str(), s.substr(eq + 1) == "true" ? 1 : 0);
    }
    const std::string absolute = positional[0];
    hr = session.open(absolute.c_str());
    if (FAILED(hr)) {
        std::printf("open %s\n", hexCode(hr).c_str());
        session.stop();
        return 1;
    }
    vm::Holder<vm::IControlPointStore> store(session.context->controlPointStore());
    std::vector<std::uint32_t> all(store ? store->getDistanceConstraintCount() : 0);
    for (std::uint32_t i = 0; i < all.size(); ++i)
        all[i] = i;
    vm::Holder<vm::IComponent> component;
    {
        vm::Holder<vm::IComponentEntry> current;
        if (SUCCEEDED(session.context->getComponent(-1, current.put())) && current)
            (void)current->getComponent(component.put());
    }
    vm::Holder<vm::ITemplateDataProvider> provider;
    hr = vm::createDistanceConstraintDataObject(provider.put(), store.get(), all.data(),
                                                static_cast<std::uint32_t>(all.size()), component.get());
    std::u16string output;
    if (SUCCEEDED(hr)) {
        vm::TemplateContext context(vm::TemplateFlavour::LongLived);
        hr = vm::pushTemplateScope(&context);
        if (SUCCEEDED(hr))
            hr = vm::registerBuiltinTemplateFunctions(&context);
        if (SUCCEEDED(hr))
            hr = vm::registerDistanceConstraintFunctions(provider.get(), &context);
        // The input statistics and the project information.
        vm::Holder<vm::ITemplateDataProvider> inputs, project;
        if (SUCCEEDED(hr))
            hr = vm::createInputStatisticsProvider(inputs.put(), session.context->sfmPipeline());
        if (SUCCEEDED(hr))
            hr = vm::registerInputStatisticsFunctions(inputs.get(), &context);
        if (SUCCEEDED(hr))
            hr = vm::createProjectInfoProvider(project.put(), session.context);
        if (SUCCEEDED(hr))
            hr = vm::registerProjectInfoFunctions(project.get(), &context);
        if (SUCCEEDED(hr)) {
            vm::setTemplateSource(&context, templateText.c_str(), templateText.size());
            hr = vm::expandTemplate(&context);
        }
        vm::StringHolder expanded;
        if (SUCCEEDED(vm::templateOutputToString(&context, expanded.put())) && vm::stringText(expanded))
            output = vm::stringText(expanded);
        vm::freeTemplateContext(&context);
    }
    provider.reset();
    store.reset();
    component.reset();
    session.stop();
    const std::string bytes = vm::utf16ToUtf8(output.c_str());
    const std::string temporary = std::string(positional[2]) + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0 ||
        std::rename(temporary.c_str(), positional[2]) != 0) {
        std::printf("write %s failed\n", positional[2]);
        return 1;
    }
    std::printf("result %s\n", hexCode(hr).c_str());
    return 0;
}

} // namespace vmprobe
