/*
 * Keeps one shared coordinate system object for each pair of name and definition, so that asking
 * twice for the same pair gives the same object. A hash table finds systems by a key joined from
 * the two texts, and a vector beside it remembers the order in which they were made; both change
 * together under one mutex. The texts are not stored separately but are cut out of the key again
 * when a system is described. Two built-in systems are made first by init() and are left out of
 * the count and of access by index.
 */
#include "applications/coordsys/coordinate_system.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/containers/hash_table.h"

#include <mutex>
#include <new>
#include <vector>

namespace vm::coordsys {
namespace {

// Joins display name and definition into one key; the separator is a
// non-character that neither text can hold.
constexpr char16_t kPairSeparator = 0xFFFF;

class CoordinateSystemTable final : public ComObject<CoordinateSystemTable, ICoordinateSystemTable> {
public:
    ~CoordinateSystemTable() override;
    HRESULT init();

    HRESULT GetCoordinateSystem(const char16_t* name, const char16_t* definition, ICoordinateSystem** out) override;
    HRESULT getFirstBuiltInSystem(ICoordinateSystem** out) override { return first_.copyTo(out); }
    HRESULT getSecondBuiltInSystem(ICoordinateSystem** out) override { return second_.copyTo(out); }
    HRESULT describeSystem(ICoordinateSystem* system, IString** name, IString** definition) override;
    HRESULT setTableWorkSystem(ICoordinateSystem* system) override;
    HRESULT getTableWorkSystem(ICoordinateSystem** out) override;
    std::uint32_t getSystemCount() override;
    HRESULT getSystem(std::uint32_t index, ICoordinateSystem** system, IString** name, IString** definition) override;

private:
    // The pair of a held system (under the lock).
    HRESULT describeLocked(ICoordinateSystem* system, IString** name, IString** definition);

    std::mutex lock_;
    // Owns one reference to every system it holds.
    StringKeyTable<ICoordinateSystem*> systems_;
    Holder<ICoordinateSystem> first_;
    Holder<ICoordinateSystem> second_;
    Holder<ICoordinateSystem> work_;
    // Every system in the order it was made (the table's references are
    // those of `systems_`).
    std::vector<ICoordinateSystem*> order_;
};

// The separator keeps pairs apart that would otherwise join to the same text, such as "ab" with
// "c" and "a" with "bc". A null name gives the same key as an empty one.
HRESULT pairKey(const char16_t* name, const char16_t* definition, StringHolder& key)
{
    const char16_t separator[2] = {kPairSeparator, 0};
    VM_RETURN_IF_FAILED(setString(key, name ? name : u""));
    VM_RETURN_IF_FAILED(appendString(key, separator));
    return appendString(key, definition);
}

// Releases the table's own references; order_ holds bare pointers to the same systems and must not
// release them again. The Holder members give up theirs afterwards.
CoordinateSystemTable::~CoordinateSystemTable()
{
    for (auto& node : systems_)
        node.value->Release();
}

// Runs without holding lock_, because GetCoordinateSystem takes it and a std::mutex cannot be
// locked twice by one thread.
HRESULT CoordinateSystemTable::init()
{
    VM_RETURN_IF_FAILED(GetCoordinateSystem(kGpsSystemName, kGpsSystemDefinition, first_.put()));
    return GetCoordinateSystem(kLocalSystemName, kLocalSystemDefinition, second_.put());
}

HRESULT CoordinateSystemTable::GetCoordinateSystem(const char16_t* name, const char16_t* definition,
                                                   ICoordinateSystem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!definition)
        return E_INVALIDARG;
    StringHolder key;
    VM_RETURN_IF_FAILED(pairKey(name, definition, key));
    // Held from the lookup to the insertion, so two threads asking for the same new pair cannot
    // each make a system.
    std::lock_guard<std::mutex> guard(lock_);
    if (auto* node = systems_.find(stringText(key))) {
        node->value->AddRef();
        *out = node->value;
        return S_OK;
    }
    Holder<ICoordinateSystem> system;
    VM_RETURN_IF_FAILED(CreateCoordinateSystem(name, definition, system.put()));
    // Room in order_ is made before the table changes, so the push_back below cannot fail and
    // leave a system that is in one container but not in the other.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        order_.reserve(order_.size() + 1);
        return S_OK;
    }));
    VM_RETURN_IF_FAILED(systems_.insert(key, system.get()));
    // The new system ends up with two references: this one for the table and the Holder's, which
    // detach() passes to the caller.
    system.get()->AddRef(); // the table's reference
    order_.push_back(system.get());
    *out = system.detach();
    return S_OK;
}

HRESULT CoordinateSystemTable::describeSystem(ICoordinateSystem* system, IString** name, IString** definition)
{
    if (!name || !definition)
        return E_POINTER;
    *name = nullptr;
    *definition = nullptr;
    if (!system)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    return describeLocked(system, name, definition);
}

// The caller must hold lock_ and pass non-null outputs. Systems are compared by address in a scan
// of the table, so one that was made elsewhere gives E_FAIL even if its texts are equal.
HRESULT CoordinateSystemTable::describeLocked(ICoordinateSystem* system, IString** name, IString** definition)
{
    for (auto& node : systems_) {
        if (node.value != system)
            continue;
        const char16_t* text = stringText(node.key);
        std::uint64_t split = 0;
        // Needs no end check because pairKey puts a separator into every key. For name "A" it
        // stops at 1 and the definition starts at 2.
        while (text[split] != kPairSeparator)
            ++split;
        StringHolder first;
        StringHolder second;
        // Both copies are made before either output is set, so a failure hands out nothing.
        VM_RETURN_IF_FAILED(setStringN(first, text, split));
        VM_RETURN_IF_FAILED(setString(second, text + split + 1));
        *name = first.detach();
        *definition = second.detach();
        return S_OK;
    }
    return E_FAIL;
}

// Any non-null system is accepted, whether or not this table made it. It replaces the previous
// one, and null cannot be used to clear it.
HRESULT CoordinateSystemTable::setTableWorkSystem(ICoordinateSystem* system)
{
    if (!system)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    work_.retain(system);
    return S_OK;
}

HRESULT CoordinateSystemTable::getTableWorkSystem(ICoordinateSystem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    // E_FAIL until a work system has been set.
    if (!work_)
        return E_FAIL;
    return work_.copyTo(out);
}

std::uint32_t CoordinateSystemTable::getSystemCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    std::uint32_t count = 0;
    for (ICoordinateSystem* system : order_)
        if (system != first_.get() && system != second_.get())
            ++count;
    return count;
}

// Each output may be null if the caller does not want it. Indexes run over the same systems that
// getSystemCount counts, and order_ is only appended to, so a system keeps its index.
HRESULT CoordinateSystemTable::getSystem(std::uint32_t index, ICoordinateSystem** system, IString** name,
                                         IString** definition)
{
    if (system)
        *system = nullptr;
    if (name)
        *name = nullptr;
    if (definition)
        *definition = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    for (ICoordinateSystem* held : order_) {
        if (held == first_.get() || held == second_.get())
            continue;
        // Counts down over the systems that are not built in. With the two built-ins, X and Y in
        // order_, index 1 passes X, becomes 0 and matches at Y.
        if (index-- != 0)
            continue;
        // describeLocked needs both outputs, so it fills local holders, and what the caller did
        // not ask for is released with them.
        StringHolder pairName, pairDefinition;
        VM_RETURN_IF_FAILED(describeLocked(held, pairName.put(), pairDefinition.put()));
        if (name)
            *name = pairName.detach();
        if (definition)
            *definition = pairDefinition.detach();
        if (system) {
            held->AddRef();
            *system = held;
        }
        return S_OK;
    }
    return E_INVALIDARG;
}

} // namespace
} // namespace vm::coordsys

HRESULT CreateCoordinateSystemTable(ICoordinateSystemTable** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return vm::createObject<ICoordinateSystemTable, vm::coordsys::CoordinateSystemTable>(out);
}
