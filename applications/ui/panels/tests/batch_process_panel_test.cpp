// The Batch Process command over a headless context: the dialog's texts
// and the rows chosen by whether the project has a component, Cancel
// posting nothing while the values edited before it stay, and OK posting
// the batch task once.
#include "applications/ui/panels/batch_process_panel.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/jobs/model/batch_model_task.h"
#include "applications/app/jobs/testing/one_part_model.h"
#include "applications/app/settings/tests/panel_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vm {
namespace {

class ProcessingQueues final : public testing::AppQueuesStub<ProcessingQueues> {
public:
    HRESULT postProcessingTask(ITask* task) override
    {
        posted.emplace_back(task);
        return S_OK;
    }
    std::vector<Holder<ITask>> posted;
};

// What the dialog showed, as "key:type:default" per row (children
// indented by their depth), then the user's edit and the answer.
class BatchDialog final : public PanelDialogRunner {
public:
    HRESULT run(const PanelDialogRequest& request) override
    {
        ++runs;
        title = request.title ? request.title : u"";
        heading = request.heading ? request.heading : u"";
        description = request.description ? request.description : u"";
        templateId = request.templateId;
        flags = request.flags;
        list(*request.source->getPanelRowTable(), "");
        Holder<IPropertySet> values;
        EXPECT_EQ(S_OK, request.source->getPanelSettings(values.put()));
        if (edit)
            edit(values.get());
        return answer;
    }
    void list(const SettingsRowTable& table, const std::string& indent)
    {
        for (std::uint32_t i = 0; i < table.count; ++i) {
            const SettingsRow& row = table.rows[i];
            rows.push_back(indent + testing::narrowForTest(row.key) + ":" + std::to_string(row.type) + ":" +
                           testing::narrowForTest(resolveRowText(row.defaultValue).c_str()));
            if (row.type == kRowGroup && row.children)
                list(*row.children, indent + "  ");
        }
    }

    std::function<void(IPropertySet*)> edit;
    HRESULT answer = S_OK;
    int runs = 0;
    std::u16string title, heading, description;
    std::uint32_t templateId = 0, flags = 0;
    std::vector<std::string> rows;
};

class BatchProcessPanelTest : public testing::PanelContextTest {
protected:
    // A kept task holds the context's services: it goes before the context.
    void TearDown() override
    {
        queues->posted.clear();
        testing::PanelContextTest::TearDown();
    }
    AppServices recording()
    {
        AppServices services = appServices;
        services.queues = Holder<IAppQueues>(queues.get());
        return services;
    }
    Holder<ProcessingQueues> queues{new ProcessingQueues};
};

TEST_F(BatchProcessPanelTest, WithoutAComponentAlignComesFirstAndCancelPostsNothingButKeepsTheEdits)
{
    BatchDialog dialog;
    dialog.answer = S_FALSE;
    dialog.edit = [](IPropertySet* values) { ASSERT_EQ(S_OK, values->SetBool(kBatchColouriseSetting, 1)); };
    EXPECT_EQ(S_FALSE, startBatchProcess(recording(), dialog));
    EXPECT_EQ(1, dialog.runs);
    EXPECT_EQ(u"Batch Process", dialog.title);
    EXPECT_EQ(u"Batch process.", dialog.heading);
    EXPECT_EQ(u"Batch Process Settings", dialog.description);
    EXPECT_EQ(328u, dialog.templateId);
    EXPECT_EQ(0x1008000u, dialog.flags);
    const std::vector<std::string> rows = {
        "batchProcessAlign:4:true",         ":12:", "  batchProcessMvsDetail:13:1", "  batchProcessMvsColorize:4:false",
        "  batchProcessMvsTexture:4:false",
    };
    EXPECT_EQ(rows, dialog.rows);
    EXPECT_TRUE(queues->posted.empty());
    // The rows edit the settings themselves: Cancel does not take it back.
    EXPECT_TRUE(user()->GetBool(kBatchColouriseSetting, false));
}

TEST_F(BatchProcessPanelTest, WithAComponentTheThreeModelRowsAndOkPostsTheBatchOnce)
{
    Holder<IModelDocument> model;
    ASSERT_EQ(S_OK, testing::addOnePartModel(context, makeGuid("5A1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), model));
    BatchDialog dialog;
    EXPECT_EQ(S_OK, startBatchProcess(recording(), dialog));
    const std::vector<std::string> rows = {"batchProcessMvsDetail:13:1", "batchProcessMvsColorize:4:false",
                                           "batchProcessMvsTexture:4:false"};
    EXPECT_EQ(rows, dialog.rows);
    EXPECT_EQ(1u, queues->posted.size());
}

TEST_F(BatchProcessPanelTest, WithoutTheUserSettingsNoDialogOpens)
{
    AppServices services = recording();
    services.settings = nullptr;
    BatchDialog dialog;
    EXPECT_EQ(E_FAIL, startBatchProcess(services, dialog));
    EXPECT_EQ(0, dialog.runs);
    EXPECT_TRUE(queues->posted.empty());
}

} // namespace
} // namespace vm
