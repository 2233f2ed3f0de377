// The ortho projection task's set-up: the model it finds and the parameters
// it writes back.
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/ortho_projection_task.h"
#include "applications/app/project/component_entry.h"
#include "applications/document/component/component.h"
#include "applications/document/model/model_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

namespace vm {
namespace {

// Creating an ortho projection task takes a context, a parameter record and a region, and must
// settle on one model before any projecting starts. SetUp puts a single model named "relief" into
// the current component and prepares a small valid region and raster. The tests then vary the
// record's model name and check the result code and what the call wrote back. The record lives
// through a whole test, so what one call writes is input to the next.
class OrthoProjectionTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        Holder<IComponent> component;
        ASSERT_EQ(S_OK, createEmptyComponent(component.put()));
        GUID componentId{};
        ASSERT_EQ(S_OK, component->getId(&componentId));
        ASSERT_EQ(S_OK, createComponentEntry(entry_.put()));
        ASSERT_EQ(S_OK, entry_->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        // The task factory is given no component, only the context, so the project state set here
        // is what it has to find a model in.
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entry_.get()));
        testing::TestContainer stand = testing::testContent(componentId, 0, 0);
        Holder<IReconstruction> reconstruction;
        ASSERT_EQ(S_OK, testing::createTestReconstruction(stand, nullptr, reconstruction.put()));
        ASSERT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), model_.put(), reconstruction.get()));
        ASSERT_EQ(S_OK, model_->setName(u"relief"));
        ASSERT_EQ(S_OK, entry_->insertModel(model_.get(), -1));

        RegionBlock block{};
        block.widthHeightDepth[0] = block.widthHeightDepth[1] = block.widthHeightDepth[2] = 4;
        const double centre[3] = {0, 0, 0};
        ASSERT_EQ(S_OK, createRegionRecord(region_.put(), block, centre, SimilarityTransform::identity()));
        ASSERT_EQ(S_OK, createDefaultOrthoParameters(parameters_.put()));
        // getRecord gives access to the stored record itself: the size set here, and the names set
        // in the tests, are seen by the task factory through parameters_.
        parameters_->getRecord()->width = 64;
        parameters_->getRecord()->height = 48;
    }
    void TearDown() override
    {
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }
    // Guards against a null text pointer, from which a string_view must not be built; null becomes
    // an empty view. The view borrows the characters, so s must outlive it and stay unchanged.
    static std::u16string_view text(const StringHolder& s)
    {
        return stringText(s) ? std::u16string_view(stringText(s)) : std::u16string_view();
    }

    // Members are destroyed in reverse order, so the context declared first is released last,
    // after the entry, model, region and parameters.
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ComponentEntry> entry_;
    Holder<IModelDocument> model_;
    Holder<IReconstructionRegion> region_;
    Holder<IOrthoParameters> parameters_;
};

TEST_F(OrthoProjectionTaskTest, MissingInputsAndModelsAreRefused)
{
    Holder<ITask> task;
    EXPECT_EQ(E_UNEXPECTED, createOrthoProjectionTask(task.put(), context_, nullptr, region_.get()));
    EXPECT_EQ(E_UNEXPECTED, createOrthoProjectionTask(task.put(), context_, parameters_.get(), nullptr));
    ASSERT_EQ(S_OK, setString(parameters_->getRecord()->modelName, u"missing"));
    // The name is looked up and not found, which gives E_FAIL, unlike the E_UNEXPECTED of a null
    // argument.
    EXPECT_EQ(E_FAIL, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));
    // "selected" without an active item.
    ASSERT_EQ(S_OK, setString(parameters_->getRecord()->modelName, u"selected"));
    EXPECT_EQ(E_FAIL, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));
    // After four refused calls the out pointer must still be empty.
    EXPECT_FALSE(task);
}

TEST_F(OrthoProjectionTaskTest, TheModelIsFoundByNameOrAsTheActiveItem)
{
    Holder<ITask> task;
    ASSERT_EQ(S_OK, setString(parameters_->getRecord()->modelName, u"relief"));
    EXPECT_EQ(S_OK, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));

    Holder<IComponentItem> item;
    ASSERT_EQ(S_OK, entry_->getModel(0, item.put()));
    ASSERT_EQ(S_OK, context_->setActiveItem(item.get()));
    ASSERT_EQ(S_OK, setString(parameters_->getRecord()->modelName, u"selected"));
    task.reset();
    EXPECT_EQ(S_OK, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));
    // The word "selected" has been replaced in the record by the model's real name, and the id
    // beside it is that of the same model.
    EXPECT_EQ(text(parameters_->getRecord()->modelName), u"relief");
    GUID id{};
    ASSERT_TRUE(model_->getId(&id));
    EXPECT_EQ(0, std::memcmp(&id, &parameters_->getRecord()->modelGuid, sizeof id));

    // The id found first, whatever the name says.
    ASSERT_EQ(S_OK, setString(parameters_->getRecord()->modelName, u"another"));
    task.reset();
    // This depends on the id left in the record by the calls above. The name "another" matches no
    // model here, so without that id the lookup would have nothing to find, as with "missing" in
    // the test before.
    EXPECT_EQ(S_OK, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));
    // A raster of no pixels cannot make a frame.
    parameters_->getRecord()->width = 0;
    task.reset();
    // The model is still found by its id, so the code is E_INVALIDARG for the zero width and not
    // the E_FAIL of a failed lookup.
    EXPECT_EQ(E_INVALIDARG, createOrthoProjectionTask(task.put(), context_, parameters_.get(), region_.get()));
}

} // namespace
} // namespace vm
