// The window's setting task: what it writes, what it announces and what it
// answers with and without a main window.
#include "applications/app/batch/set_setting_posting.h"

#include "applications/app/context/application_context.h"
#include "applications/core/properties/property_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// A shell whose main window hears the setting changes.
class WindowUi final : public UiServices {
public:
    bool hasMainWindow() override { return true; }
    void deliverToMainWindow(std::uint32_t code, void* data) override
    {
        // The cast holds only for this code, since other events carry other data. The key is
        // copied into a string, so the record stays usable after the event's data is gone.
        if (code == kAppEventSettingChanged && data)
            heard.emplace_back(static_cast<SettingChange*>(data)->key);
    }
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override { return 2; }
    void setWaitCursor(bool) override {}
    std::vector<std::u16string> heard;
};

// Hears the change through the context's listener list, while WindowUi hears it through the shell,
// so a test can tell the two routes apart. Without a shell this is the only record.
struct KeyListener final : ComObject<KeyListener, IAppEventListener> {
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventSettingChanged && data)
            keys.emplace_back(static_cast<SettingChange*>(data)->key);
        return S_OK;
    }
    std::vector<std::u16string> keys;
};

// A context made with `ui` (null: headless) and a listener on it.
struct ContextFixture {
    // `ui` is held as a plain pointer, so it must outlive the fixture; the tests declare it first.
    // The checks are EXPECT because gtest's ASSERT returns from the function, which a constructor
    // does not allow.
    explicit ContextFixture(UiServices* ui)
    {
        ApplicationContext::Options options;
        options.ui = ui;
        EXPECT_EQ(S_OK, createApplicationContext(holder.put(), options));
        context = static_cast<ApplicationContext*>(holder.get());
        EXPECT_EQ(S_OK, context->addAppEventListener(listener.get()));
    }
    // The body runs before the members are destroyed, so the context shuts down while `listener`
    // and `holder` still keep their objects alive.
    ~ContextFixture() { (void)context->shutdownApplicationContext(); }

    // Invokes the task directly on the calling thread instead of posting it, so the store and both
    // records can be checked as soon as this returns. A failure to create the task comes back the
    // same way as a failure of the task itself.
    HRESULT run(const char16_t* key, const SettingValue& value, IPropertySet* store)
    {
        Holder<ITask> task;
        const HRESULT made = createWindowSetSettingTask(task.put(), context, key, value, store);
        return FAILED(made) ? made : task->Invoke(0, nullptr);
    }

    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
    Holder<KeyListener> listener{new KeyListener};
};

// Fills every field whatever the type, each with a different value, so a setter that read the
// wrong field would store something the checks notice. 0x80000001 does not fit a signed 32-bit
// integer, and 0.25 is exact in binary, so it can be compared for equality.
SettingValue valueOf(std::int32_t type)
{
    SettingValue value;
    value.type = type;
    value.int32 = -7;
    value.uint32 = 0x80000001u;
    value.boolean = true;
    value.number = 0.25;
    value.text = u"text";
    return value;
}

TEST(WindowSetSettingTaskTest, EachTypeIsWrittenWithItsSetterAndAnnouncedToTheWindow)
{
    WindowUi ui;
    ContextFixture f(&ui);
    Holder<IPropertySet> store(new PropertySet);
    struct Case {
        std::int32_t type;
        HRESULT result;
        bool written;
    };
    const Case cases[] = {
        {SettingValue::None, S_FALSE, false},
        {SettingValue::Int32, S_OK, true},
        {SettingValue::UInt32, S_OK, true},
        {SettingValue::Boolean, S_OK, true},
        {SettingValue::Double, S_OK, true},
        {SettingValue::Text, S_OK, true},
        {6, E_FAIL, false},
        {-1, E_FAIL, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own key, such as "type4" or "type-1", so a value written by an
        // earlier case cannot satisfy Contains for a later one.
        std::u16string key = u"type";
        for (const char ch : std::to_string(c.type))
            key += static_cast<char16_t>(ch);
        // Both records start empty for each case, so comparing whole lists also catches a change
        // announced twice.
        ui.heard.clear();
        f.listener->keys.clear();
        EXPECT_EQ(f.run(key.c_str(), valueOf(c.type), store.get()), c.result) << "type " << c.type;
        EXPECT_EQ(store->Contains(key.c_str()), c.written) << "type " << c.type;
        const std::vector<std::u16string> announced = c.written ? std::vector<std::u16string>{key}
                                                                : std::vector<std::u16string>{};
        EXPECT_EQ(f.listener->keys, announced) << "type " << c.type;
        EXPECT_EQ(ui.heard, announced) << "type " << c.type;
    }
    // The defaults passed to the getters differ from the expected values, so a missing key fails
    // here too.
    EXPECT_EQ(store->GetInt32(u"type1", 0), -7);
    EXPECT_EQ(store->GetUInt32(u"type2", 0), 0x80000001u);
    EXPECT_NE(store->GetBool(u"type3", 0), 0);
    EXPECT_EQ(store->GetDouble(u"type4", 0.0), 0.25);
    EXPECT_EQ(std::u16string(store->GetString(u"type5", u"")), u"text");
    EXPECT_FALSE(f.context->userSettings()->Contains(u"type1")) << "a given store is written instead";

    // A null store is the application's settings.
    EXPECT_EQ(f.run(u"windowKey", valueOf(SettingValue::Int32), nullptr), S_OK);
    EXPECT_EQ(f.context->userSettings()->GetInt32(u"windowKey", 0), -7);
}

TEST(WindowSetSettingTaskTest, WithoutAMainWindowTheChangeIsMadeAndHeardThenAnsweredWithEFail)
{
    ContextFixture f(nullptr);
    // E_FAIL here does not mean the setting was left alone: the text is already stored and the
    // listener told.
    EXPECT_EQ(f.run(u"headlessKey", valueOf(SettingValue::Text), nullptr), E_FAIL);
    EXPECT_EQ(std::u16string(f.context->userSettings()->GetString(u"headlessKey", u"")), u"text");
    EXPECT_EQ(f.listener->keys, std::vector<std::u16string>{u"headlessKey"});

    // Type 0 does nothing, so there is nothing for a window to miss.
    EXPECT_EQ(f.run(u"other", SettingValue{}, nullptr), S_FALSE);
    // The list is not cleared in between, so the one entry is still "headlessKey".
    EXPECT_EQ(f.listener->keys.size(), 1u);

    Holder<ITask> task;
    EXPECT_EQ(createWindowSetSettingTask(nullptr, f.context, u"k", SettingValue{}, nullptr), E_POINTER);
    EXPECT_EQ(postSetSetting(nullptr, u"k", SettingValue{}, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
