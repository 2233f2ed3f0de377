// The rig naming rule of rig imports and the rig list.
#include "tools/vmprobe/probe_command_tables.h"

#include "applications/app/context/rig_name_rule.h"
#include "platform/wide_text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Implements the rig-rule command, which runs a naming rule over paths and, on request, tries a
// rig list with a set of names. The arguments are first split into paths and list names; then the
// rule is parsed and its result printed, the paths are matched only if the parse succeeded, and
// the list part runs whatever the parse gave. Text is UTF-8 on the command line and in the output
// but UTF-16 in the vm calls, so it is converted on the way in and again on the way out. The table
// at the end makes the handler reachable by name.
std::string utf8(const vm::StringHolder& h)
{
    // This pointer can be null, and the test on the next line turns that into an empty string. A
    // match that leaves one of its holders without text therefore prints as "" and no null reaches
    // the conversion or std::string.
    const char16_t* text = vm::stringText(h);
    // The result is a string of its own, so it stays valid after the holder releases its text.
    return text ? vm::utf16ToUtf8(text) : std::string();
}

// Exit codes: 2 when the rule is absent, 1 when the rig list cannot be created, otherwise 0. A
// rule that does not parse, a path that does not match and a name that is not found all show up
// only as codes in the printed lines, so a script has to read the output and not the exit status.
int runRigRule(int argc, char** argv)
{
    // The rule is read from argv[1] and the further arguments from argv[2] on, so argc 2 is the
    // smallest usable call: a rule with no paths and no list. argv[0] is not looked at.
    if (argc < 2) {
        // This is a short second copy of the synopsis in the command table below; a change of
        // syntax has to be made in both. It goes to stderr so that standard output carries result
        // lines only.
        std::fputs("usage: vmprobe rig-rule RULE [PATH...] [--list NAME...]\n", stderr);
        return 2;
    }
    std::vector<std::string> paths;
    std::vector<std::string> names;
    // Records that --list was seen, separately from whether names followed it. With --list as the
    // last argument names stays empty, yet the list is still created and a failure to create it
    // still gives exit code 1.
    bool listing = false;
    // A single pass in which the position decides the meaning: what comes before --list is a path,
    // what comes after it is a name. For RULE a b --list c d, paths becomes {a, b} and names {c,
    // d}, both in the order given.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Only the first --list is a switch. Once listing is set the test fails and a second
        // --list is stored as an ordinary name, so RULE --list x --list gives the names x and
        // --list. Without the !listing part that name could not be tested.
        if (a == "--list" && !listing)
            listing = true;
        else
            (listing ? names : paths).push_back(a);
    }
    vm::RigNameRule rule;
    // The UTF-16 copy of the rule is a temporary that lives to the end of this statement, so its
    // pointer is good for the duration of the call only.
    const HRESULT parsed = vm::parseRigNameRule(rule, vm::utf8ToUtf16(argv[1]).c_str());
    // Printed before the result is tested, so a rejected rule still leaves a line with its code
    // and the segment count the rule object holds at that point. The cast is there because HRESULT
    // is signed while %X expects an unsigned value; a failure code such as 0x80004005 then prints
    // as its eight hex digits.
    std::printf("parse 0x%08X segments %u\n", static_cast<unsigned>(parsed), rule.segmentCount);
    // A failed parse skips the matching but does not end the command, because the list check below
    // does not use the rule.
    if (SUCCEEDED(parsed)) {
        for (const std::string& path : paths) {
            // Declared inside the loop so that each path starts with empty holders. Moved outside,
            // a path whose match stops early could print the rig, pose or camera text left by the
            // path before it.
            vm::StringHolder rig, pose, camera;
            // The result is not tested: a failed match prints its line too, with whatever texts
            // were filled in before it gave up. This keeps one output line per path, in argument
            // order, so lines can be paired with the arguments.
            const HRESULT r = vm::matchRigNameRule(rule, vm::utf8ToUtf16(path).c_str(), &rig, &pose, &camera);
            // The strings made by utf8 are temporaries that last until the whole printf call has
            // ended, which is what keeps the three c_str pointers valid while they are printed.
            std::printf("match 0x%08X rig \"%s\" pose \"%s\" camera \"%s\"\n", static_cast<unsigned>(r),
                        utf8(rig).c_str(), utf8(pose).c_str(), utf8(camera).c_str());
        }
    }
    // Without --list the command ends here with 0, also when the rule failed to parse.
    if (!listing)
        return 0;
    // The holder owns the list and releases it on each way out of the function, the early return
    // below included.
    vm::Holder<vm::IRigList> list;
    // The one failure of the library calls that changes the exit code. Nothing is printed for it,
    // so the output simply stops after the parse and match lines.
    if (FAILED(vm::createRigListObject(list.put())))
        return 1;
    // Value-initialised, so its bytes are zero. The same value is passed for both ids of each
    // name, which leaves the name and the integer as the only things that differ between the
    // entries.
    const GUID none{};
    // Each name gets its position as its integer: for --list A B C they are 0, 1 and 2. The result
    // of add is dropped on purpose, as the cast to void shows, so a refused name becomes visible
    // only through the find line printed for it later.
    for (std::size_t i = 0; i < names.size(); ++i)
        (void)list->add(vm::utf8ToUtf16(names[i]).c_str(), none, none, static_cast<std::int32_t>(i));
    // Runs after all the names were added, so each lookup sees the full list. Merging the two
    // loops would change what a repeated name tests: for A B A the first lookup of A would run
    // before the second A was offered. A repeated name is looked up and printed once per
    // occurrence.
    for (const std::string& name : names) {
        // Set to a number that the loop above does not hand out, since positions start at 0. If
        // find reported success without writing a value, the line would show -1 and not an
        // undefined number or the value of the previous name.
        std::int32_t value = -1;
        // Null is passed for the two arguments between the name and the value, so the integer is
        // the only result taken from the lookup.
        const HRESULT r = list->find(vm::utf8ToUtf16(name).c_str(), nullptr, nullptr, &value);
        // The two forms can be told apart by the reader: a found name is followed by a decimal
        // integer, a failed lookup by 0x and eight hex digits of the failure code.
        if (SUCCEEDED(r))
            std::printf("find %s %d\n", name.c_str(), value);
        else
            std::printf("find %s 0x%08X\n", name.c_str(), static_cast<unsigned>(r));
    }
    // Reached with 0 even when some lookups failed; their codes are in the printed lines.
    return 0;
}

} // namespace

// Stands below the unnamed namespace because the handler has to be declared before its address is
// taken; that handler is local to this file, so the table is the way to it from elsewhere. The
// help contains 0x%08X as literal text, so it has to be written out as data: used as a printf
// format it would read arguments that were not passed.
const ProbeCommand kRigCommands[] = {
    {"rig-rule",
     "usage: vmprobe rig-rule RULE [PATH...] [--list NAME...]\n"
     "Parses RULE as a rig naming rule and prints \"parse 0x%08X segments K\"; when it parses, matches\n"
     "each PATH and prints \"match 0x%08X rig \\\"R\\\" pose \\\"P\\\" camera \\\"C\\\"\" (texts a match did not\n"
     "reach stay empty). --list adds each NAME to a rig list with the integers 0, 1, 2, ... and then\n"
     "prints \"find NAME VALUE\" for each NAME.\n",
     runRigRule},
};
// Element count from the array's own size, 1 at present. It is computed beside the initializer
// because sizeof cannot measure an array whose bound is not known.
const std::size_t kRigCommandsCount = sizeof kRigCommands / sizeof kRigCommands[0];

} // namespace vmprobe
