// Component items found by id over every component and asked for what
// they stand for.
#include "applications/app/project/model_document_lookup.h"
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/task.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Sets up a project with two components of one model each. The tests look up the second one's id,
// so a search that stopped at the first component would fail.
class ItemLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // A borrowed pointer: holder_ owns the context and must outlive its uses.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        // The model looked for sits in the second component, after another.
        addComponentWithModel(makeGuid("A11CE000-0000-4000-8000-000000000001"), nullptr);
        addComponentWithModel(kWanted, &wanted_);
    }
    void TearDown() override
    {
        // Lets go of the document before the context that hosts it shuts down. gtest runs TearDown
        // even when SetUp failed, hence the check for a context that was never made.
        wanted_.reset();
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }
    // Adds the entry to the context first and inserts the model into it afterwards. The given id
    // goes to the reconstruction, not to the component, and is what the model's item later reports
    // as its own. A failed ASSERT leaves only this helper, with *out untouched.
    void addComponentWithModel(const GUID& id, Holder<IModelDocument>* out)
    {
        Holder<ComponentEntry> entry;
        ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
        Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 3));
        ASSERT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        testing::TestContainer stand;
        stand.id = id;
        stand.models.push_back(testing::TestPart{});
        Holder<IReconstruction> reconstruction;
        ASSERT_EQ(S_OK, testing::createTestReconstruction(stand, nullptr, reconstruction.put()));
        Holder<IModelDocument> document;
        ASSERT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), document.put(), reconstruction.get()));
        ASSERT_EQ(S_OK, entry->insertModel(document.get(), -1));
        if (out)
            *out = document;
    }

    static constexpr GUID kWanted = makeGuid("A11CE000-0000-4000-8000-000000000002");
    // Declared before holder_ and so destroyed after it: the context was given a pointer to it.
    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<IModelDocument> wanted_;
};

TEST_F(ItemLookupTest, TheItemAnswersForItselfAndForItsDocument)
{
    Holder<IModelDocument> document;
    // The requested interface decides who answers: the document is the very object inserted, while
    // IComponentItem below comes from the item that stands for it.
    ASSERT_EQ(S_OK, findItemAndQuery(context_, kWanted, document.put()));
    EXPECT_EQ(wanted_.get(), document.get());
    Holder<IComponentItem> item;
    ASSERT_EQ(S_OK, findItemAndQuery(context_, kWanted, item.put()));
    GUID id{};
    ASSERT_EQ(S_OK, item->getItemId(&id));
    EXPECT_EQ(kWanted, id);
}

TEST_F(ItemLookupTest, FailuresLeaveTheOutEmpty)
{
    // The cases fail at different stages: the item is found but neither it nor its document has
    // the interface; no item has the id; there is no context to search.
    const struct {
        const char* name;
        GUID id;
        bool withComponents;
        HRESULT expected;
    } cases[] = {
        {"an interface neither answers", kWanted, true, E_NOINTERFACE},
        {"an id no component holds", makeGuid("A11CE000-0000-4000-8000-000000000009"), true, E_FAIL},
        {"no components", kWanted, false, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null start value shows that each failure clears the result. The pointer is only
        // compared, never called through.
        ITask* task = reinterpret_cast<ITask*>(&ui_); // poison: must be cleared
        EXPECT_EQ(c.expected, findItemAndQuery(c.withComponents ? context_ : nullptr, c.id, &task));
        EXPECT_EQ(nullptr, task);
    }
    // The cast gives the null pointer an interface type; the id is one that exists, so only the
    // missing out pointer can cause the error.
    EXPECT_EQ(E_POINTER, findItemAndQuery(context_, kWanted, static_cast<ITask**>(nullptr)));
}

} // namespace
} // namespace vm
