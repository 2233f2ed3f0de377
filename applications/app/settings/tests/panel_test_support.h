// Rows of a settings panel as plain data, and an application context over
// temporary registry hives that records the settings it announces.
#pragma once

#include "applications/app/context/ui_services.h"
#include "applications/app/settings/panel_key_sets.h"
#include "applications/app/settings/settings_context_services.h"
#include "applications/app/settings/tests/temporary_registry.h"

#include <string>
#include <utility>
#include <vector>

namespace vm::testing {

// ASCII of a key, for failure messages.
inline std::string narrowForTest(const char16_t* text)
{
    std::string out;
    // A null pointer gives an empty string. Code units from 0x80 up become a question mark each,
    // so a surrogate pair shows as two.
    for (; text && *text; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

// A tree node that owns its children by value, so a test can write a whole panel as one nested
// expression.
struct TestRow {
    PanelRow row;
    std::vector<TestRow> children;
};

inline TestRow makeRow(std::uint16_t type, std::u16string key, std::u16string defaultText = u"",
                       std::uint32_t flags = 0, std::vector<TestRow> children = {})
{
    // The row id is not set here; TestPanelRows hands out the ids once the tree is complete.
    TestRow row;
    row.row.type = type;
    row.row.key = std::move(key);
    row.row.defaultText = std::move(defaultText);
    row.row.flags = flags;
    row.children = std::move(children);
    return row;
}

// A condition on `key`: the value must equal `compare` (below 0: any
// non-zero value).
inline TestRow makeCondition(std::u16string key, std::int32_t compare, std::vector<TestRow> children,
                             std::u16string defaultText = u"")
{
    TestRow row = makeRow(kRowCondition, std::move(key), std::move(defaultText), 0, std::move(children));
    // Set after makeRow because only conditions use it; the other helpers leave the field as
    // PanelRow has it.
    row.row.compareValue = compare;
    return row;
}

// A group has an empty key and no default: it only gives its children a parent.
inline TestRow makeGroup(std::vector<TestRow> children) { return makeRow(kRowGroup, u"", u"", 0, std::move(children)); }

// Row ids 1000 + position in a depth-first count.
class TestPanelRows final : public PanelRows {
public:
    // Takes over the tree and numbers it at once. Left out, the identity is a zero GUID, which
    // stands for a panel without one.
    explicit TestPanelRows(std::vector<TestRow> rows, GUID identity = {}) : rows_(std::move(rows)), identity_(identity)
    {
        std::uint32_t next = 1000;
        number(rows_, next);
    }
    GUID tableIdentity() override { return identity_; }
    // Appends to out without clearing it. A null parent asks for the top level; any other parent
    // must be a row handed out by this same object, since its node pointer leads back into the
    // tree.
    HRESULT rowsUnder(const PanelRow* parent, std::vector<PanelRow>& out) override
    {
        ++queries;
        const std::vector<TestRow>& level = parent ? static_cast<const TestRow*>(parent->node)->children : rows_;
        for (const TestRow& row : level) {
            PanelRow copy = row.row;
            // Points at the row inside rows_ and not at the copy, so it stays valid as long as
            // this object lives and the tree is not changed.
            copy.node = &row;
            out.push_back(std::move(copy));
        }
        return S_OK;
    }
    int queries = 0;

private:
    static void number(std::vector<TestRow>& rows, std::uint32_t& next)
    {
        for (TestRow& row : rows) {
            // A parent is numbered before its children, and the counter is passed by reference so
            // that it runs on through all levels. A group numbered 1006 has its first child at
            // 1007 and its next sibling after all its children.
            row.row.rowId = next++;
            number(row.children, next);
        }
    }

    std::vector<TestRow> rows_;
    GUID identity_;
};

class RecordingRowListener final : public PanelRowListener {
public:
    void onRowChanged(const char16_t* key, std::uint32_t rowId) override
    {
        // The key is turned into a string of its own, so the list does not depend on the caller's
        // buffer; a null key is recorded as empty.
        changes.emplace_back(key ? key : u"", rowId);
    }
    std::vector<std::pair<std::u16string, std::uint32_t>> changes;
};

class PanelServices final : public SettingsContextServices {
public:
    HRESULT clearDiskCache() override { return S_OK; }
    void showNotice(const char16_t*, const char16_t*) override {}
};

// Every announced settings change, as "store:key" with store "user",
// "shared" or "panel".
class PanelContextTest : public TemporaryRegistryContext {
protected:
    // Collects setting changes as they are announced and ignores other events. Each one is kept
    // with its own hold on the store and its own key string, so it can be examined after the event
    // has ended.
    class ChangeRecorder final : public ComObject<ChangeRecorder, IAppEventListener> {
    public:
        HRESULT onAppEvent(std::uint32_t code, void* data) override
        {
            // The code is tested before the cast, because only this event is known to carry a
            // SettingChange.
            if (code == kAppEventSettingChanged && data)
                changes.emplace_back(*static_cast<SettingChange*>(data));
            return S_OK;
        }
        struct Change {
            Holder<IPropertySet> store;
            std::u16string key;
            explicit Change(const SettingChange& change) : store(change.store), key(change.key ? change.key : u"") {}
        };
        std::vector<Change> changes;
    };

    void SetUp() override
    {
        // The order matters: the base sets up first, then the context starts, and the recorder and
        // appServices follow because both need a context. The null check stops the setup before
        // anything uses it.
        TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices::of(services_), &ui);
        ASSERT_NE(nullptr, context);
        ASSERT_EQ(S_OK, createPropertySet(panelStore.put()));
        recorder = Holder<ChangeRecorder>(new ChangeRecorder);
        ASSERT_EQ(S_OK, context->addAppEventListener(recorder.get()));
        appServices = AppServices(context);
    }
    void TearDown() override
    {
        // SetUp may have stopped before there was a context, so the pointer is checked first.
        if (context)
            (void)context->removeAppEventListener(recorder.get());
        // Lets go of the context before the base class tears down.
        appServices = AppServices();
        TemporaryRegistryContext::TearDown();
    }
    IPropertySet* user() { return context->userSettings(); }
    IPropertySet* shared() { return context->sharedSettings(); }
    // Runs the main queue, then answers what was announced since last asked.
    std::vector<std::u16string> announced()
    {
        (void)context->pumpApplication();
        std::vector<std::u16string> out;
        for (const auto& change : recorder->changes) {
            // Stores are told apart by their address, so two stores with the same contents are
            // still named correctly. Any store beyond the three known ones shows up as "other:"
            // and not under a wrong name.
            const char16_t* name = change.store.get() == user()             ? u"user:"
                                   : change.store.get() == shared()         ? u"shared:"
                                   : change.store.get() == panelStore.get() ? u"panel:"
                                                                            : u"other:";
            out.push_back(name + change.key);
        }
        // Emptying the list makes each call report only what came after the previous one.
        recorder->changes.clear();
        return out;
    }

    PanelServices services_;
    HeadlessUiServices ui;
    ApplicationContext* context = nullptr;
    AppServices appServices;
    Holder<IPropertySet> panelStore;
    Holder<ChangeRecorder> recorder;
};

} // namespace vm::testing
