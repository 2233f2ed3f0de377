/*
 * Commands sit in one vector in registration order and are found by linear search on id or name.
 * New entries go in through add, which keeps ids and names unique; a pending entry carries a
 * placeholder handler until fulfilPending overwrites it in its slot. Both state and invoke consult
 * the pending flag and the update rule, so display and execution follow one test. The pointers
 * returned by the lookups point into the vector, so a later add may invalidate them.
 */
#include "applications/ui/command_registry.h"

#include <cctype>
#include <cstdlib>
#include <utility>

namespace vm {

HRESULT CommandRegistry::add(Command command)
{
    // rfind with position 0 tests the prefix only, and the size test refuses a bare "ID_".
    if (command.id == 0 || command.name.rfind("ID_", 0) != 0 || command.name.size() <= 3 || !command.handler)
        return E_INVALIDARG;
    if (find(command.id) || findByName(command.name))
        return E_INVALIDARG;
    commands_.push_back(std::move(command));
    return S_OK;
}

HRESULT CommandRegistry::addPending(std::uint32_t id, std::string name)
{
    Command command;
    command.id = id;
    command.name = std::move(name);
    command.handler = [] { return E_NOTIMPL; };
    command.pending = true;
    return add(std::move(command));
}

HRESULT CommandRegistry::addOrFulfil(Command command)
{
    const Command* existing = find(command.id);
    // A taken id under a different name falls through to add, which refuses it.
    if (existing && existing->name == command.name)
        return existing->pending ? fulfilPending(std::move(command)) : S_OK;
    return add(std::move(command));
}

HRESULT CommandRegistry::fulfilPending(Command command)
{
    if (!command.handler || command.pending)
        return E_INVALIDARG;
    for (Command& existing : commands_)
        if (existing.id == command.id) {
            if (!existing.pending || existing.name != command.name)
                return E_INVALIDARG;
            existing = std::move(command);
            return S_OK;
        }
    return E_INVALIDARG;
}

const Command* CommandRegistry::find(std::uint32_t id) const
{
    for (const Command& c : commands_)
        if (c.id == id)
            return &c;
    return nullptr;
}

const Command* CommandRegistry::findByName(const std::string& name) const
{
    for (const Command& c : commands_)
        if (c.name == name)
            return &c;
    return nullptr;
}

CommandState CommandRegistry::state(std::uint32_t id) const
{
    const Command* c = find(id);
    if (!c || c->pending)
        return CommandState{false, -1};
    return c->update ? c->update() : CommandState{};
}

HRESULT CommandRegistry::invoke(std::uint32_t id) const
{
    const Command* c = find(id);
    if (!c)
        return E_INVALIDARG;
    // The update rule runs again at this moment, so a command drawn as enabled earlier can still
    // be refused.
    if (c->pending || (c->update && !c->update().enabled))
        return E_ACCESSDENIED;
    return c->handler();
}

bool CommandRegistry::resolve(const std::string& text, std::uint32_t& id) const
{
    if (text.empty())
        return false;
    if (text.rfind("ID_", 0) == 0) {
        const Command* c = findByName(text);
        if (!c)
            return false;
        id = c->id;
        return true;
    }
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Ten characters are enough for 4294967295 and keep strtoull far from overflow; a larger value
    // such as 4294967296 passes here and is refused by the range test below.
    if (digits.empty() || digits.size() > 10)
        return false;
    for (char ch : digits) {
        const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(ch)) != 0 : (ch >= '0' && ch <= '9');
        if (!ok)
            return false;
    }
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (value == 0 || value > 0xFFFFFFFFull)
        return false;
    id = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace vm
