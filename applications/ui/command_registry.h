// The window's commands: each a number, its resource name ("ID_APP_ABOUT"),
// what it does and when it may be chosen. Menus, the ribbon, shortcuts and
// vmwin's `press` all go through one registry, so a command is enabled or
// refused by the same rule wherever it is chosen from.
#pragma once

#include "applications/core/base/out_of_memory.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kCommandAppAbout = 57664; // ID_APP_ABOUT
inline constexpr std::uint32_t kCommandAppExit = 57665; // ID_APP_EXIT

// What the update rule says of a command now.
struct CommandState {
    bool enabled = true;
    // -1: the command shows no check mark; 0 or 1 otherwise.
    std::int32_t checked = -1;
};

struct Command {
    std::uint32_t id = 0;
    std::string name; // the resource name, "ID_..."
    std::function<HRESULT()> handler;
    // Empty: always enabled, no check mark.
    std::function<CommandState()> update;
    // A command whose work comes later: shown, never enabled, not run.
    bool pending = false;
};

class CommandRegistry {
public:
    // E_INVALIDARG for id 0, a name that does not start with "ID_", a
    // missing handler, or an id or name already taken.
    HRESULT add(Command command);
    // A pending command under `id` and `name` (the same rules as `add`).
    HRESULT addPending(std::uint32_t id, std::string name);
    // The work of a pending command has come: `command` (same id and name,
    // with its handler) takes its place. E_INVALIDARG when no pending
    // command has that id and name, or the handler is missing.
    HRESULT fulfilPending(Command command);
    // `command` registered once: a pending command of its id and name takes
    // its work, one an earlier frame registered over the same registry is
    // left alone, and otherwise it is added.
    HRESULT addOrFulfil(Command command);
    const Command* find(std::uint32_t id) const;
    const Command* findByName(const std::string& name) const;
    CommandState state(std::uint32_t id) const;

    // Chooses the command: its update rule first (a pending command is
    // disabled). E_INVALIDARG when no
    // such command exists, E_ACCESSDENIED when it is disabled, else the
    // handler's result.
    HRESULT invoke(std::uint32_t id) const;

    // A command named by its decimal number, 0x number or ID_ name; false
    // when the text names none.
    bool resolve(const std::string& text, std::uint32_t& id) const;

    const std::vector<Command>& commands() const { return commands_; }

private:
    std::vector<Command> commands_;
};

// A command of a panel's table over its shared host: `entry` names the id,
// the name, the action (Host&) and the update rule (Host&, null for always
// enabled). Registered as `addOrFulfil` does.
template <class Host, class Entry>
HRESULT addHostCommand(CommandRegistry& registry, const std::shared_ptr<Host>& host, const Entry& entry)
{
    Command command;
    command.id = entry.id;
    command.name = entry.name;
    command.handler = [host, action = entry.action] { return action(*host); };
    if (entry.update)
        command.update = [host, update = entry.update] { return update(*host); };
    return registry.addOrFulfil(std::move(command));
}

// Every entry of a panel's table over its shared host, in order, by
// `addHostCommand`. E_INVALIDARG without a host, E_OUTOFMEMORY when memory
// runs out, else the first failure.
template <class Host, class Entry, std::size_t N>
HRESULT addHostCommands(CommandRegistry& registry, const std::shared_ptr<Host>& host, const Entry (&entries)[N])
{
    if (!host)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        for (const Entry& entry : entries) {
            const HRESULT hr = addHostCommand(registry, host, entry);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    });
}

} // namespace vm
