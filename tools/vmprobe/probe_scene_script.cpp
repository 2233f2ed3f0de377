// `vmprobe scene-script FILE`: runs a line script of scene edits on the
// initial graph of a headless application context and prints what the
// scene delivers, so that the change protocol can be checked from outside.
#include "applications/app/context/application_context.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/pivot_node.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_commands.h"
#include "applications/render/scene/scene_node.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_windowless.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Reads a script of scene edits, one per line, and runs it against the scene of a windowless
// application context. A line is split into words, matched by name and word count in a verb table,
// and passed to a method of the script object, which edits nodes directly or through undoable
// commands on the main executor. An observer logs what the scene delivers, and the dispatch verb
// prints that log. Scripts that are malformed stop the run with exit code 2, while an edit that
// the scene refuses just prints its HRESULT and the run goes on.
constexpr std::size_t kMaxScriptBytes = 1 << 20;
// Measured per line without its newline, whereas the total above counts one more byte for each
// line.
constexpr std::size_t kMaxLineBytes = 4096;

// Keeps the names and flags of the delivered nodes, in order.
class DeliveryLog final : public vm::ComObject<DeliveryLog, vm::IChangeListener> {
public:
    HRESULT onChange(vm::ISceneNode* source, std::uint32_t flags) override
    {
        // The name is copied at delivery, so the entry does not depend on the node later. A null
        // source or a nameless node is still logged, with an empty name.
        const char16_t* name = source ? source->getName() : nullptr;
        entries.push_back({name ? vm::utf16ToUtf8(name) : std::string(), flags});
        return S_OK;
    }
    struct Entry {
        std::string name;
        std::uint32_t flags;
    };
    std::vector<Entry> entries;
};

// Carriage returns count as blanks, so files with CRLF line ends work. There is no quoting, hence
// a node name with a space cannot be written in a script.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        // Trailing blanks leave an empty range here, which must not become a word.
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool parseFloat(const std::string& text, float& out)
{
    if (text.empty() || text.size() > 64)
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value would reject a
    // good number.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The whole word has to be used up, so 1.5x is refused. The limit of 1e30 lies well below the
    // largest float, about 3.4e38, so the cast below cannot overflow.
    if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value) || std::fabs(value) > 1e30)
        return false;
    out = static_cast<float>(value);
    return true;
}

bool parseFlags(const std::string& text, std::uint32_t& out)
{
    // Ten characters fit both 0xFFFFFFFF and 4294967295, the longest plain spellings of a 32-bit
    // value.
    if (text.empty() || text.size() > 10)
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: 0x10 is 16, 010 is 8 and 10 is 10.
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // strtoul accepts a minus sign and wraps the value, so the sign is refused separately. The
    // range test matters where unsigned long has 64 bits.
    if (end != text.c_str() + text.size() || errno != 0 || value > 0xFFFFFFFFul || text[0] == '-')
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// Borrows the scene, executor and log from Holders in runSceneScript and must not be used after
// those are let go.
struct Script {
    vm::IRenderScene* scene;
    vm::ITaskExecutor* main;
    DeliveryLog* log;
    // Text here means that the script itself is wrong, and it stops the run; a failing HRESULT
    // alone does not.
    std::string error;

    HRESULT find(const std::string& path, Holder<vm::ISceneNode>& out)
    {
        const std::u16string wide = vm::utf8ToUtf16(path);
        return scene->findNodeByPath(wide.c_str(), out.put());
    }

    HRESULT group(const std::string& path, Holder<vm::ISceneGroup>& out)
    {
        const std::u16string wide = vm::utf8ToUtf16(path);
        // An empty path is passed as null rather than as an empty string; add depends on this for
        // a name without a backslash.
        return scene->getNodeByPath(path.empty() ? nullptr : wide.c_str(), out.put());
    }

    HRESULT submit(vm::IUndoableCommand* command)
    {
        // Queued and run at once on the calling thread, so the command has been carried out before
        // the next script line, and before an undo that may follow.
        VM_RETURN_IF_FAILED(main->Enqueue(command));
        return main->RunPending();
    }

    HRESULT add(const std::vector<std::string>& w)
    {
        const std::string& path = w[1];
        // The last backslash parts parent and name: a\b\c gives the parent a\b and the name c.
        const std::size_t cut = path.rfind('\\');
        const std::string parentPath = cut == std::string::npos ? std::string() : path.substr(0, cut);
        const std::u16string name = vm::utf8ToUtf16(cut == std::string::npos ? path : path.substr(cut + 1));
        const std::string& kind = w[2];
        // Checked before the parent is looked up, so an unknown kind is reported as a script error
        // even if the parent does not exist.
        if (kind != "group" && kind != "batch" && kind != "points" && kind != "pivot") {
            error = "unknown kind " + kind;
            return E_INVALIDARG;
        }
        Holder<vm::ISceneGroup> parent;
        VM_RETURN_IF_FAILED(group(parentPath, parent));
        Holder<vm::ISceneNode> node;
        if (kind == "group") {
            Holder<vm::ISceneGroup> made;
            VM_RETURN_IF_FAILED(vm::createGroupNode(made.put(), name.c_str()));
            node = vm::queryNode<vm::ISceneNode>(made.get());
        } else if (kind == "batch") {
            Holder<vm::IGeometryBatch> made;
            VM_RETURN_IF_FAILED(vm::createRenderNode(made.put(), name.c_str(), nullptr));
            node = vm::queryNode<vm::ISceneNode>(made.get());
        } else if (kind == "points") {
            Holder<vm::IScenePointSet> made;
            VM_RETURN_IF_FAILED(vm::createPointSetNode(made.put(), name.c_str()));
            node = vm::queryNode<vm::ISceneNode>(made.get());
        } else if (kind == "pivot") {
            Holder<vm::IPivotNode> made;
            VM_RETURN_IF_FAILED(vm::createPivotNode(made.put()));
            node = vm::queryNode<vm::ISceneNode>(made.get());
            // Pivots are created without a name, unlike the other kinds, so it is set here. An
            // empty node falls through to the common check below.
            if (node)
                VM_RETURN_IF_FAILED(node->setName(name.c_str()));
        } else {
            error = "unknown kind " + kind;
            return E_INVALIDARG;
        }
        if (!node)
            return E_NOINTERFACE;
        return parent->addChild(node.get());
    }

    HRESULT adopt(const std::vector<std::string>& w)
    {
        // Holds the node while the target group takes it over, whatever happens to its old place.
        Holder<vm::ISceneNode> node;
        VM_RETURN_IF_FAILED(find(w[1], node));
        Holder<vm::ISceneGroup> target;
        VM_RETURN_IF_FAILED(group(w[2], target));
        return target->addChild(node.get());
    }

    HRESULT move(const std::vector<std::string>& w)
    {
        float m[16];
        vm::setIdentityMatrix(m);
        // The three numbers go to elements 12 to 14 of an identity matrix, so move a 1 2 3 sets
        // m[12] = 1, m[13] = 2 and m[14] = 3. The whole local transform is replaced: a second move
        // does not add to the first, and an earlier rotation or scale is lost.
        for (int i = 0; i < 3; ++i)
            if (!parseFloat(w[2 + i], m[12 + i])) {
                error = "bad number " + w[2 + i];
                return E_INVALIDARG;
            }
        Holder<vm::ISceneNode> node;
        VM_RETURN_IF_FAILED(find(w[1], node));
        return node->setLocalTransform(m);
    }

    HRESULT flags(const std::vector<std::string>& w)
    {
        std::uint32_t value = 0;
        if (!parseFlags(w[2], value)) {
            error = "bad flags " + w[2];
            return E_INVALIDARG;
        }
        Holder<vm::ISceneNode> node;
        VM_RETURN_IF_FAILED(find(w[1], node));
        // Has to be read before the setter runs, because the command is given both the old and the
        // new value and the node no longer holds the old one afterwards.
        const std::uint32_t old = node->getDisplayFlags();
        VM_RETURN_IF_FAILED(node->setDisplayFlags(value));
        Holder<vm::IUndoableCommand> command;
        VM_RETURN_IF_FAILED(vm::createSetObjectFlagsCommand(node.get(), old, value, command.put()));
        return submit(command.get());
    }

    // Goes through the executor like the flags command, not by a direct call on the parent, so
    // undo and redo work on it.
    HRESULT remove(const std::vector<std::string>& w)
    {
        Holder<vm::ISceneGroup> target;
        VM_RETURN_IF_FAILED(group(w[1], target));
        Holder<vm::IUndoableCommand> command;
        VM_RETURN_IF_FAILED(vm::createDeleteObjectCommand(command.put(), target.get()));
        return submit(command.get());
    }

    HRESULT dispatch()
    {
        // Emptied first, so that the lines below show just what this dispatch delivers, in order
        // of delivery. They and the counter are printed even if the dispatch fails.
        log->entries.clear();
        const HRESULT hr = scene->dispatchSceneChanges();
        for (const DeliveryLog::Entry& entry : log->entries)
            std::printf("change %s 0x%08X\n", entry.name.c_str(), entry.flags);
        log->entries.clear();
        std::printf("counter %u\n", scene->getChangeCounter());
        return hr;
    }

    // Walks depth first and prints a node before its children. The prefix is empty or ends in a
    // backslash, so the printed paths have the form that the other verbs accept.
    void dumpGroup(vm::ISceneGroup* parent, const std::string& prefix)
    {
        for (std::uint32_t i = 0; i < parent->getChildCount(); ++i) {
            Holder<vm::ISceneNode> child;
            if (FAILED(parent->getChild(i, child.put())))
                continue;
            const char16_t* name = child->getName();
            const std::string path = prefix + (name ? vm::utf16ToUtf8(name) : std::string());
            (void)child->updateWorldTransform();
            // Read after the update above, so pending moves are included. Parents are updated
            // before their children, since the recursion comes last. Elements 12 to 14 are the
            // same ones that move fills.
            const float* world = child->getWorldTransform();
            std::printf("node %s %s flags 0x%X world %.6g %.6g %.6g\n", path.c_str(),
                        vm::sceneNodeKindName(child.get()), child->getDisplayFlags(), static_cast<double>(world[12]),
                        static_cast<double>(world[13]), static_cast<double>(world[14]));
            Holder<vm::ISceneGroup> sub = vm::queryNode<vm::ISceneGroup>(child.get());
            // Nodes that do not answer as a group end the descent.
            if (sub)
                dumpGroup(sub.get(), path + "\\");
        }
    }

    HRESULT dump()
    {
        // The root gets no line of its own; its children start with an empty prefix.
        Holder<vm::ISceneGroup> root;
        VM_RETURN_IF_FAILED(scene->getRoot(root.put()));
        dumpGroup(root.get(), std::string());
        return S_OK;
    }
};

struct Verb {
    const char* name;
    // Counts the words after the verb. The handlers index w without checking, so this number must
    // cover the highest index they use.
    std::size_t arguments;
    HRESULT (*run)(Script& script, const std::vector<std::string>& w);
};

const Verb kVerbs[] = {
    {"add", 2, [](Script& s, const std::vector<std::string>& w) { return s.add(w); }},
    {"adopt", 2, [](Script& s, const std::vector<std::string>& w) { return s.adopt(w); }},
    {"move", 4, [](Script& s, const std::vector<std::string>& w) { return s.move(w); }},
    {"flags", 2, [](Script& s, const std::vector<std::string>& w) { return s.flags(w); }},
    {"delete", 1, [](Script& s, const std::vector<std::string>& w) { return s.remove(w); }},
    {"undo", 0, [](Script& s, const std::vector<std::string>&) { return s.main->Undo(); }},
    {"redo", 0, [](Script& s, const std::vector<std::string>&) { return s.main->Redo(); }},
    {"dispatch", 0, [](Script& s, const std::vector<std::string>&) { return s.dispatch(); }},
    {"dump", 0, [](Script& s, const std::vector<std::string>&) { return s.dump(); }},
};

bool readScript(const char* path, std::vector<std::string>& lines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    std::size_t total = 0;
    while (std::getline(in, line)) {
        // The added one stands for the newline that getline removes.
        total += line.size() + 1;
        if (total > kMaxScriptBytes || line.size() > kMaxLineBytes)
            return false;
        lines.push_back(line);
    }
    // Reaching the end of the file sets eof and fail but not bad, so this tells a read error from
    // a normal end.
    return !in.bad();
}

} // namespace

int runSceneScript(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vmprobe scene-script FILE\n");
        return 2;
    }
    std::vector<std::string> lines;
    if (!readScript(argv[1], lines)) {
        std::fprintf(stderr, "vmprobe scene-script: cannot read '%s' (missing, or over 1 MiB)\n", argv[1]);
        return 2;
    }

    // Declared before the context's Holder and so destroyed after it, because the options pass its
    // address to the context.
    Windowless window;
    vm::ApplicationContext::Options options;
    options.ui = &window;
    Holder<vm::IApplicationContext> holder;
    HRESULT hr = vm::createApplicationContext(holder.put(), options);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe scene-script: start-up failed with 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    auto* context = static_cast<vm::ApplicationContext*>(holder.get());
    Holder<vm::IRenderScene> scene;
    Holder<vm::ITaskExecutor> main;
    Holder<DeliveryLog> log(new (std::nothrow) DeliveryLog);
    // The steps run in order and stop at the first failure, with hr keeping its code for the
    // message.
    if (!log || FAILED(hr = context->getScene(scene.put())) || FAILED(hr = context->getTaskExecutor(main.put())) ||
        FAILED(hr = scene->addObserver(log.get(), 0xFFFFFFFF))) {
        std::fprintf(stderr, "vmprobe scene-script: scene set-up failed with 0x%08X\n", static_cast<unsigned>(hr));
        (void)context->shutdownApplicationContext();
        return 1;
    }
    // The graph's first delivery (the observer's walk included) is not
    // the script's.
    (void)scene->dispatchSceneChanges();
    log->entries.clear();

    Script script{scene.get(), main.get(), log.get(), {}};
    int exitCode = 0;
    for (std::size_t n = 0; n < lines.size() && exitCode == 0; ++n) {
        const std::vector<std::string> w = words(lines[n]);
        // Blank lines and lines starting with # are skipped but still counted, so the reported
        // numbers match the file.
        if (w.empty() || w[0][0] == '#')
            continue;
        const Verb* verb = nullptr;
        for (const Verb& v : kVerbs)
            if (w[0] == v.name)
                verb = &v;
        // One more than the argument count, for the verb itself. This check is what allows the
        // handlers to index their words freely.
        if (!verb || w.size() != verb->arguments + 1) {
            std::printf("line %zu: error %s\n", n + 1, verb ? "wrong number of arguments" : "unknown command");
            exitCode = 2;
            break;
        }
        // Cleared per line, since text left over from an earlier one would stop the run.
        script.error.clear();
        hr = verb->run(script, w);
        if (!script.error.empty()) {
            std::printf("line %zu: error %s\n", n + 1, script.error.c_str());
            exitCode = 2;
            break;
        }
        std::printf("%s %s 0x%08X\n", w[0].c_str(), w.size() > 1 ? w[1].c_str() : "-", static_cast<unsigned>(hr));
    }
    (void)scene->removeObserver(log.get());
    // The observer is removed while the scene is still held, and this reference is dropped before
    // the context shuts down. The raw pointer in script must not be used from here on.
    scene = nullptr;
    (void)context->shutdownApplicationContext();
    std::fflush(stdout);
    return exitCode;
}

} // namespace vmprobe
