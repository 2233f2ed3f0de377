// `vmprobe rig-assign`: the rig assignment task in a context without a
// window over the program's own services, with a rig store and a rule
// matcher built from the arguments; prints the inputs' rigs, the event,
// the modified mark and the task's result.
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/rigs/rig_assignment_task.h"
#include "applications/app/services/standard_context_services.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/text/guid_text.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_context_run.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Runs the rig assignment task on a fresh project and prints what it changed. The arguments are
// parsed first, into a store of rigs and an ordered list of path rules, so a malformed one ends
// with exit code 2 before a context exists. Then the images are added to the new project's
// pipeline, the context runs until idle and the modified mark is cleared. Only after that is the
// task made from matcher and store, posted and waited for, and the inputs' rigs are read back.
// Once the context has started, the early returns shut it down first.
bool readGuid(const std::string& text, GUID* out)
{
    return !text.empty() &&
           SUCCEEDED(text[0] == '{' ? vm::parseGuidBraced(text.c_str(), out) : vm::parseGuid(text.c_str(), out));
}

// An identifier that cannot be formatted prints as {?}, so the output line keeps its number of
// fields.
std::string guidText(const GUID& id)
{
    char text[vm::kGuidTextBytes];
    return SUCCEEDED(vm::formatGuid(id, text, sizeof text)) ? std::string(text) : std::string("{?}");
}

// One --rule argument: the text to look for in an image path, and the three values handed out when
// it is found.
struct Rule {
    std::u16string text;
    GUID rig;
    GUID instance;
    std::int32_t index;
};

class RuleMatcher final : public vm::ComObject<RuleMatcher, vm::IRigMatcher> {
public:
    // The rules are tried in argument order and the first hit wins, so a narrow rule has to be
    // given before a wider one. The test is a case-sensitive substring search over the whole path,
    // folders included; an empty text matches any path. Without a hit the outputs stay as they
    // were and the result is S_FALSE, which still passes SUCCEEDED, so a caller has to compare
    // with S_OK.
    HRESULT matchRig(const char16_t* path, GUID* rig, GUID* instance, std::int32_t* value) override
    {
        const std::u16string_view text(path ? path : u"");
        for (const Rule& rule : rules)
            if (text.find(rule.text) != std::u16string_view::npos) {
                *rig = rule.rig;
                *instance = rule.instance;
                *value = rule.index;
                return S_OK;
            }
        return S_FALSE;
    }
    std::vector<Rule> rules;
};

class RigList final : public vm::ComObject<RigList, vm::IRigStore> {
public:
    // Linear search by the id that the rig itself reports. A rig whose id cannot be read is passed
    // over, and of two rigs with the same id the first one given is found. The detached Holder
    // hands its reference to the caller, while the list keeps its own.
    HRESULT findRig(const GUID& id, vm::IRigDefinition** out) override
    {
        for (const auto& rig : rigs) {
            GUID own{};
            if (SUCCEEDED(rig->getRigId(&own)) && own == id) {
                *out = Holder<vm::IRigDefinition>(rig.get()).detach();
                return S_OK;
            }
        }
        return E_FAIL;
    }
    std::uint32_t getRigCount() override { return static_cast<std::uint32_t>(rigs.size()); }
    HRESULT getRig(std::uint32_t index, vm::IRigDefinition** out) override
    {
        if (index >= rigs.size())
            return E_INVALIDARG;
        *out = Holder<vm::IRigDefinition>(rigs[index].get()).detach();
        return S_OK;
    }
    // The store holds definitions without instances, so the count is zero and getRigInstance
    // refuses any index, in agreement with it.
    std::uint32_t getRigInstanceCount() override { return 0; }
    HRESULT getRigInstance(std::uint32_t, vm::IRigInstance**) override { return E_INVALIDARG; }
    std::vector<Holder<vm::IRigDefinition>> rigs;
};

class EventWatch final : public vm::ComObject<EventWatch, vm::IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void*) override
    {
        // The flag latches: it tells that the event came at least once, not how often. It is
        // atomic, so the listener may be called on another thread than the one that reads it.
        if (code == vm::kAppEventRigsAssigned)
            seen.store(true);
        return S_OK;
    }
    std::atomic<bool> seen{false};
};

// Camera k of a rig: turned by 10·k degrees about z, at (k, 0.5·k, 0),
// exact, draft and unknown in turn.
HRESULT makeRig(const GUID& id, std::uint32_t cameras, vm::IRigDefinition** out)
{
    // Kept in a Holder until the end, so a failure on the way releases the half-filled rig and
    // leaves the caller's pointer untouched.
    Holder<vm::IRigDefinition> rig;
    VM_RETURN_IF_FAILED(vm::createRigDefinition(rig.put(), id, cameras));
    constexpr double kPi = 3.14159265358979323846;
    for (std::uint32_t k = 0; k < cameras; ++k) {
        vm::RigCamera camera{};
        // The camera is read back before it is changed, so the fields not set below keep the
        // values the new definition gave them.
        VM_RETURN_IF_FAILED(rig->getRigCamera(k, &camera));
        // For k = 4 the angle is 40 degrees, about 0.698 radians, the position is (4, 2, 0), and 4
        // % 3 = 1 selects the flags 0x600. The distinct poses make a mixed-up camera index visible
        // in the output.
        const double a = 10.0 * k * kPi / 180.0;
        const double rotation[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i)
            camera.rotation[i] = rotation[i];
        camera.translation[0] = k;
        camera.translation[1] = 0.5 * k;
        camera.translation[2] = 0;
        camera.priorFlags = k % 3 == 0 ? 0x100u : k % 3 == 1 ? 0x600u : 0u;
        VM_RETURN_IF_FAILED(rig->setRigCamera(k, &camera));
    }
    *out = rig.detach();
    return S_OK;
}

int usage()
{
    std::fprintf(stderr, "usage: vmprobe rig-assign [--rig GUID:N]... [--rule TEXT=RIG:INSTANCE:INDEX]... IMAGE...\n");
    return 2;
}

} // namespace

int runRigAssign(int argc, char** argv)
{
    Holder<RigList> store(new RigList);
    Holder<RuleMatcher> matcher(new RuleMatcher);
    std::vector<std::string> images;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rig" && i + 1 < argc) {
            const std::string value = argv[++i];
            const std::size_t colon = value.rfind(':');
            GUID id{};
            char* end = nullptr;
            // Without a colon the count stays 0 and end stays null, and the check below rejects
            // both.
            const unsigned long cameras = colon == std::string::npos
                                              ? 0
                                              : std::strtoul(value.c_str() + colon + 1, &end, 10);
            Holder<vm::IRigDefinition> rig;
            // The end test refuses trailing characters, as in 4x. A count of 0 covers an empty
            // number too, and a negative one wraps to a huge value that the upper limit catches.
            // The rig is made last, once count and id are known to be good.
            if (colon == std::string::npos || !end || *end || cameras == 0 || cameras > 1000 ||
                !readGuid(value.substr(0, colon), &id) ||
                FAILED(makeRig(id, static_cast<std::uint32_t>(cameras), rig.put())))
                return usage();
            store->rigs.push_back(rig);
        } else if (arg == "--rule" && i + 1 < argc) {
            const std::string value = argv[++i];
            // Split at the last equals sign, so the text may contain that character itself.
            const std::size_t equals = value.rfind('=');
            if (equals == std::string::npos)
                return usage();
            const std::string rest = value.substr(equals + 1);
            const std::size_t first = rest.find(':');
            // If the first colon is not found, second becomes npos as well, so one test below
            // covers both. In A:B:3 first is 1 and second is 3, which gives the instance a length
            // of 3 - 1 - 1 = 1.
            const std::size_t second = first == std::string::npos ? first : rest.find(':', first + 1);
            Rule rule{vm::utf8ToUtf16(value.substr(0, equals)), {}, {}, 0};
            char* end = nullptr;
            if (second == std::string::npos || !readGuid(rest.substr(0, first), &rule.rig) ||
                !readGuid(rest.substr(first + 1, second - first - 1), &rule.instance))
                return usage();
            rule.index = static_cast<std::int32_t>(std::strtol(rest.c_str() + second + 1, &end, 10));
            // strtol reads an empty index as 0 and leaves end at the terminator, so the empty case
            // needs the size test.
            if (!end || *end || second + 1 == rest.size())
                return usage();
            matcher->rules.push_back(rule);
        } else if (arg.rfind("--", 0) == 0) {
            // Also reached by --rig or --rule as the last word, since these need a value after
            // them.
            return usage();
        } else {
            images.push_back(arg);
        }
    }

    HeadlessContext probe;
    if (!probe.start("rig-assign"))
        return 1;
    vm::ApplicationContext* context = probe.context;
    HRESULT hr = context->startNewProject();
    vm::ISfmPipeline* frontEnd = context->sfmPipeline();
    if (FAILED(hr) || !frontEnd) {
        std::fprintf(stderr, "vmprobe rig-assign: no front end (0x%08X)\n", static_cast<unsigned>(hr));
        (void)context->shutdownApplicationContext();
        return 1;
    }
    for (const std::string& image : images) {
        Holder<vm::ISfmInput> input;
        hr = frontEnd->addInput(vm::utf8ToUtf16(image).c_str(), nullptr, 0, input.put());
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe rig-assign: %s not added (0x%08X)\n", image.c_str(),
                         static_cast<unsigned>(hr));
            (void)context->shutdownApplicationContext();
            return 1;
        }
    }
    Holder<EventWatch> watch(new EventWatch);
    (void)context->addAppEventListener(watch.get());
    // Adding the images may leave work queued. It has to be finished before the modified mark is
    // cleared, or it could set the mark again and the modified line would no longer tell about the
    // task.
    while (!contextIdle(context))
        (void)context->pumpApplication();
    (void)context->pumpApplication();
    (void)context->markProjectModified(false);
    (void)context->pumpApplication();

    Holder<vm::ITask> task;
    hr = vm::createRigAssignmentTask(task.put(), context, matcher.get(), store.get());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe rig-assign: the task cannot be made (0x%08X)\n", static_cast<unsigned>(hr));
        (void)context->shutdownApplicationContext();
        return 1;
    }
    // Both live in this stack frame, so the wait below has to end before the function returns.
    std::atomic<bool> done{false};
    std::atomic<HRESULT> result{S_OK};
    if (!postObservedTask(context, task, done, result)) {
        std::fprintf(stderr, "vmprobe rig-assign: the task cannot be posted\n");
        (void)context->shutdownApplicationContext();
        return 1;
    }
    // Until the task ran and the main queue took what it posted.
    runUntilIdle(context, &done);

    const std::uint32_t count = frontEnd->getInputCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<vm::ISfmInput> input;
        GUID rig{};
        GUID instance{};
        std::int32_t index = 0;
        // An all-zero rig id means that the input has no rig; such inputs print no line, and the
        // printed number stays the index in the pipeline.
        if (FAILED(frontEnd->getInput(i, input.put())) || FAILED(input->getRig(&rig, &instance, &index)) ||
            rig == GUID{})
            continue;
        std::printf("input %u rig %s instance %s index %d\n", i, guidText(rig).c_str(), guidText(instance).c_str(),
                    index);
    }
    if (watch->seen.load())
        std::printf("event 0x%04X\n", vm::kAppEventRigsAssigned);
    std::printf("modified %d\n", context->isProjectModified() ? 1 : 0);
    // A failed task shows here alone: the exit code stays 0 once the task has been posted and
    // waited for.
    std::printf("result 0x%08X\n", static_cast<unsigned>(result.load()));
    std::fflush(stdout);
    (void)context->removeAppEventListener(watch.get());
    (void)context->shutdownApplicationContext();
    return 0;
}

} // namespace vmprobe
