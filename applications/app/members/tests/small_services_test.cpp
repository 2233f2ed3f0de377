// The service registry's lookup by id and the clipboard copy.
#include "applications/app/members/clipboard_copy.h"
#include "applications/app/members/service_registry.h"

#include "platform/ui/clipboard.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

class Service final : public ComObject<Service, IRegisteredService> {
public:
    // Ids differ in Data1 alone; the remaining fields stay zero, so two services built with the
    // same number have equal ids.
    explicit Service(std::uint32_t n) { id_.Data1 = n; }
    HRESULT getServiceId(GUID* out) override { return *out = id_, S_OK; }

private:
    GUID id_{};
};

// Two services share id 7 to show that duplicates are accepted and that the one added earlier is
// found.
TEST(ServiceRegistry, FindsTheFirstServiceOfAnIdWithAReference)
{
    Holder<IServiceRegistry> registry;
    ASSERT_EQ(createServiceRegistry(registry.put()), S_OK);
    Holder<Service> first(new Service(7));
    Holder<Service> second(new Service(7));
    Holder<Service> other(new Service(9));
    EXPECT_EQ(registry->addService(nullptr), E_INVALIDARG);
    // The service with id 9 goes in first, so a lookup that returned the first entry without
    // comparing ids would fail.
    for (Service* s : {other.get(), first.get(), second.get()})
        ASSERT_EQ(registry->addService(s), S_OK);
    GUID id{};
    id.Data1 = 7;
    Holder<IRegisteredService> found;
    ASSERT_EQ(registry->findService(id, found.put()), S_OK);
    // The cast gives both sides the interface type before their addresses are compared.
    EXPECT_EQ(found.get(), static_cast<IRegisteredService*>(first.get()));
    EXPECT_EQ(registry->findService(id, nullptr), E_POINTER);
    id.Data1 = 8;
    Holder<IRegisteredService> none;
    EXPECT_EQ(registry->findService(id, none.put()), E_FAIL);
    EXPECT_FALSE(none);
    // The registry keeps its own references.
    first.reset();
    found.reset();
    id.Data1 = 7;
    ASSERT_EQ(registry->findService(id, found.put()), S_OK);
}

// Keeps the text in memory and can be told to refuse; a refusal leaves the earlier text in place.
class FakeClipboard final : public IClipboard {
public:
    HRESULT getText(std::u16string* out) const override { return *out = text, S_OK; }
    HRESULT setText(const char16_t* value) override
    {
        if (refuse)
            return E_ACCESSDENIED;
        text = value;
        return S_OK;
    }
    std::u16string text;
    bool refuse = false;
};

TEST(ClipboardCopy, AnswersWhetherTheClipboardTookTheText)
{
    FakeClipboard clipboard;
    EXPECT_EQ(copyTextToClipboard(&clipboard, u"1.5 2.5"), S_OK);
    EXPECT_EQ(clipboard.text, u"1.5 2.5");
    clipboard.refuse = true;
    // The clipboard's own E_ACCESSDENIED is not passed on: the caller gets E_FAIL for any refusal
    // tested here, and the same for a null clipboard or null text.
    EXPECT_EQ(copyTextToClipboard(&clipboard, u"x"), E_FAIL);
    // Still the text of the first copy, so the refused one changed nothing.
    EXPECT_EQ(clipboard.text, u"1.5 2.5");
    EXPECT_EQ(copyTextToClipboard(nullptr, u"x"), E_FAIL);
    EXPECT_EQ(copyTextToClipboard(&clipboard, nullptr), E_FAIL);
}

} // namespace
} // namespace vm
