// `vmprobe resolve-missing --answers A,B,... PATH...`: one missing-image
// resolver over the paths in order, as one load would run it, with the
// questions and Locate dialogs answered from the list and printed as they
// come.
#include "tools/vmprobe/probe_command.h"

#include "applications/app/context/application_context.h"
#include "applications/imaging/import/missing_image_resolver.h"
#include "platform/wide_text.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// A headless user interface whose questions and dialogs take their answers
// from one list in order: "yes", "no", "cancel", "locate=FILE"; a missing
// answer cancels (a question so answered is No).
class ScriptedUi final : public vm::UiServices {
public:
    explicit ScriptedUi(std::deque<std::string> answers) : answers_(std::move(answers)) {}

    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    // Only prints the message and returns 1. It takes no answer from the list.
    std::int32_t showMessage(const char16_t* title, const char16_t* text, std::uint32_t) override
    {
        std::printf("message \"%s\" \"%s\"\n", vm::utf16ToUtf8(title).c_str(), vm::utf16ToUtf8(text).c_str());
        return 1;
    }
    void setWaitCursor(bool) override {}

    // Uses up one answer whatever it is. Everything but "yes" counts as No, including a "locate="
    // answer that comes at the wrong moment.
    bool askQuestion(const char16_t* title, const char16_t* text) override
    {
        std::printf("question \"%s\" \"%s\"\n", vm::utf16ToUtf8(title).c_str(), vm::utf16ToUtf8(text).c_str());
        return next() == "yes";
    }
    HRESULT chooseOpenFile(const char16_t* title, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                           vm::StringHolder& chosen) override
    {
        std::printf("dialog \"%s\"\n", vm::utf16ToUtf8(title).c_str());
        // Emptied first, so a cancelled dialog leaves no earlier choice behind.
        chosen.reset();
        const std::string answer = next();
        // "locate=" has 7 characters, so a size of 7 means that no file was named, which cancels
        // like the other answers. S_FALSE is a success code, so a FAILED test doesn't notice the
        // cancel. For "locate=b.jpg" the text from position 7, "b.jpg", is chosen.
        if (answer.rfind("locate=", 0) != 0 || answer.size() == 7)
            return S_FALSE;
        return vm::setString(chosen, vm::utf8ToUtf16(answer.substr(7)).c_str());
    }

private:
    std::string next()
    {
        // Sends out the question or dialog line before its answer takes effect, so the output is
        // complete up to this point if the run stops later.
        std::fflush(stdout);
        if (answers_.empty())
            return "cancel";
        std::string answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }

    std::deque<std::string> answers_;
};

} // namespace

int runResolveMissing(int argc, char** argv)
{
    std::deque<std::string> answers;
    std::vector<std::u16string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--answers") == 0) {
            if (++i >= argc) {
                std::fprintf(stderr, "vmprobe resolve-missing: --answers needs a list\n");
                return 2;
            }
            std::string list = argv[i];
            // Splits the list at commas and drops empty entries. In "yes,,no" the commas are at 3
            // and 4: "yes" is taken, the empty piece at 4 is skipped and "no" starts at 5. After
            // the last entry start is size + 1, which ends the loop.
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = list.find(',', start);
                const std::size_t end = comma == std::string::npos ? list.size() : comma;
                if (end > start)
                    answers.push_back(list.substr(start, end - start));
                start = end + 1;
            }
            // The list has been used up, and a further --answers adds to the same queue.
            continue;
        }
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "vmprobe resolve-missing: unknown option '%s'\n", argv[i]);
            return 2;
        }
        paths.push_back(vm::utf8ToUtf16(argv[i]));
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: vmprobe resolve-missing --answers A,B,... PATH...\n");
        return 2;
    }
    // Checked before the context is created, so a mistyped answer stops the command before the
    // first path is handled.
    for (const std::string& answer : answers) {
        if (answer != "yes" && answer != "no" && answer != "cancel" && answer.rfind("locate=", 0) != 0) {
            std::fprintf(stderr, "vmprobe resolve-missing: unknown answer '%s'\n", answer.c_str());
            return 2;
        }
    }

    // Declared before the context holder, so it is destroyed after it. The context gets only a
    // pointer to it.
    ScriptedUi ui(std::move(answers));
    vm::ApplicationContext::Options options;
    options.ui = &ui;
    vm::Holder<vm::IApplicationContext> holder;
    if (FAILED(vm::createApplicationContext(holder.put(), options))) {
        std::fprintf(stderr, "vmprobe resolve-missing: the application context did not start\n");
        return 1;
    }
    auto* context = static_cast<vm::ApplicationContext*>(holder.get());
    vm::Holder<vm::IProgressReportCallback> progress;
    // The progress sink is optional here. On failure the resolver gets a null pointer.
    if (FAILED(context->getProgressSink(progress.put())))
        progress.reset();

    {
        // One resolver serves all the paths, so what it keeps from one carries over to the next.
        // The enclosing block ends its life before the progress sink is released and the context
        // shut down.
        vm::MissingImageResolver resolver(context->uiServices(), progress.get());
        for (const std::u16string& original : paths) {
            vm::StringHolder path;
            // The holder goes in with the original path and is printed after the call, so it shows
            // what the resolver left in it.
            HRESULT hr = vm::setString(path, original.c_str());
            if (SUCCEEDED(hr))
                hr = resolver.resolveMissingImage(path);
            // The path is printed on failure too, and an empty holder prints as an empty text. A
            // failed path doesn't end the loop.
            std::printf("resolved 0x%08X %s\n", static_cast<unsigned>(hr),
                        vm::utf16ToUtf8(vm::stringText(path) ? vm::stringText(path) : u"").c_str());
            std::fflush(stdout);
        }
    }
    // Releases the sink that came from the context before the context is shut down.
    progress.reset();
    context->shutdownApplicationContext();
    return 0;
}

} // namespace vmprobe
