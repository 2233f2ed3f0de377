/*
 * Checks the marker box and the two undoable commands that change node transforms. The set command
 * is given its target and applies it on Execute. The drag command works the other way round: it
 * reads the start transforms when created, the caller moves the nodes, recordFinalTransforms reads
 * the end state, and Execute then only notifies. Undo and Redo put the stored transforms back,
 * which the tests compare bit for bit, while a listener logs the events the nodes send.
 */
#include "applications/core/selection/object_selection.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/tools/transform_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

// Remembers which nodes told it an event, and with which code.
class EventLog final : public ComObject<EventLog, ISceneNodeListener> {
public:
    // Change notices are accepted but not stored, so the counts in the tests cover node events
    // alone.
    HRESULT onNodeChanged(ISceneNode*, std::int32_t, std::uint32_t) override { return S_OK; }
    HRESULT onNodeEvent(ISceneNode* node, std::uint32_t a, std::uintptr_t b) override
    {
        // The three lists grow together, so one index describes one event. The node pointers are
        // borrowed and serve only for comparing identity and order.
        nodes.push_back(node);
        codes.push_back(a);
        arguments.push_back(b);
        return S_OK;
    }
    std::vector<ISceneNode*> nodes;
    std::vector<std::uint32_t> codes;
    std::vector<std::uintptr_t> arguments;

private:
    // The destructor is private, so this object cannot live on the stack and ends through its
    // reference count; the base needs friendship to destroy it.
    friend class ComObject<EventLog, ISceneNodeListener>;
    ~EventLog() override = default;
};

Holder<ISceneNode> makeNode(const float transform[16])
{
    Holder<ISceneNode> node;
    EXPECT_EQ(createSceneNodeObject(node.put()), S_OK);
    EXPECT_EQ(node->setLocalTransform(transform), S_OK);
    return node;
}

void expectTransform(ISceneNode* node, const float expected[16])
{
    // Compares raw bytes, with no tolerance: a last-bit rounding difference fails, and so would
    // 0.0f against -0.0f. The commands must therefore store and return the floats untouched.
    EXPECT_EQ(std::memcmp(node->getLocalTransform(), expected, 16 * sizeof(float)), 0);
}

std::u16string nameOf(IUndoableCommand* command)
{
    Holder<IString> name;
    EXPECT_EQ(command->GetName(name.put()), S_OK);
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    // A missing name or a failed read gives an empty text, so the caller's comparison fails
    // cleanly instead of reading through a null pointer.
    if (!name || FAILED(name->GetBuffer(&chars, &count)))
        return {};
    return std::u16string(chars, name->GetLength());
}

// A turned, scaled and moved transform and another one; the bit patterns
// are not round so that a lossy copy would show.
constexpr float kBefore[16] = {0.0f, 1.7f,  0.1f, 0, -1.7f,   0.0f,  0.3f, 0,
                               0.2f, -0.3f, 2.9f, 0, 10.125f, -4.3f, 3.7f, 1};
constexpr float kAfter[16] = {1.1f, 0.2f, 0, 0, -0.2f, 1.1f, 0, 0, 0, 0, 0.6f, 0, -7.3f, 0.01f, 1e-7f, 1};
// Differs from the other two transforms, so a test can tell which of the three a node ended up
// with. The last row holds the move, here 1, 2, 3.
constexpr float kOther[16] = {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 1, 2, 3, 1};

TEST(MarkerNodeTest, IsTheUnitCubeWithFiveGreyFacesAndAYellowOneSeenInViewsOfMaskNine)
{
    Holder<ISceneNode> node;
    ASSERT_EQ(createMarkerNode(u"box", node.put()), S_OK);
    EXPECT_EQ(std::u16string(node->getName()), u"box");
    EXPECT_EQ(node->getViewMask(), 9u);
    // A borrowed pointer that is not released here; it stays good as long as the node holder
    // lives.
    auto* batch = borrowInterface<IGeometryBatch>(node.get());
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->getOwner(), nullptr);

    std::uint32_t lineCount = 0;
    const BatchLine* lines = nullptr;
    ASSERT_EQ(batch->getLines(&lineCount, &lines), S_OK);
    // One line for each of a cube's twelve edges.
    ASSERT_EQ(lineCount, 12u);
    for (std::uint32_t i = 0; i < lineCount; ++i)
        EXPECT_EQ(lines[i].colour1, 0xFFFFFFFFu);

    std::uint32_t triangleCount = 0;
    const BatchTriangle* triangles = nullptr;
    ASSERT_EQ(batch->getTriangles(&triangleCount, &triangles), S_OK);
    ASSERT_EQ(triangleCount, 12u);
    for (std::uint32_t i = 0; i < triangleCount; ++i) {
        // Two triangles make a face, so indices 0 to 9 are the five grey faces and 10 and 11 the
        // yellow one. The colours differ only in the last byte, 7F against 00. The order of the
        // triangles matters to this check.
        const std::uint32_t expected = i < 10 ? 0x307F7F7Fu : 0x307F7F00u;
        for (const BatchVertex& corner : triangles[i].corners) {
            EXPECT_EQ(corner.colour, expected) << i;
            // Each coordinate is either -1 or 1, so the box is centred on the origin and its sides
            // are 2 long.
            EXPECT_EQ(std::abs(corner.x), 1.0f);
            EXPECT_EQ(std::abs(corner.y), 1.0f);
            EXPECT_EQ(std::abs(corner.z), 1.0f);
        }
    }
    EXPECT_EQ(createMarkerNode(u"box", nullptr), E_POINTER);
}

TEST(SetTransformCommandTest, UndoRestoresTheTransformReadAtCreationNotALaterOne)
{
    Holder<ISceneNode> node = makeNode(kBefore);
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createSetTransformCommand(command.put(), node.get(), kAfter), S_OK);
    EXPECT_EQ(nameOf(command.get()), u"Set Transform");
    // This command already knows its target, so it does not offer the interface for recording an
    // end state.
    EXPECT_EQ(borrowInterface<ITransformRecorder>(command.get()), nullptr);

    ASSERT_EQ(command->Execute(), S_OK);
    expectTransform(node.get(), kAfter);
    // A change from outside, between Execute and Undo. Undo must still go back to kBefore, read at
    // creation, not to kOther, which it finds on the node.
    ASSERT_EQ(node->setLocalTransform(kOther), S_OK);
    ASSERT_EQ(command->Undo(), S_OK);
    expectTransform(node.get(), kBefore);
    ASSERT_EQ(command->Redo(), S_OK);
    expectTransform(node.get(), kAfter);

    EXPECT_EQ(createSetTransformCommand(command.put(), nullptr, kAfter), E_INVALIDARG);
    EXPECT_EQ(createSetTransformCommand(command.put(), node.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(createSetTransformCommand(nullptr, node.get(), kAfter), E_POINTER);
}

// The drag's nodes in a list with a member that is no node and, last, a
// member that cannot be fetched.
struct DragList {
    // The body can use both nodes because members are initialised in declaration order before it
    // runs. The log is attached to both, so one list shows the order across nodes.
    DragList()
    {
        EXPECT_EQ((createObject<EventLog, EventLog>(log.put())), S_OK);
        EXPECT_EQ(createObjectSelection(notANode.put(), 0, nullptr), S_OK);
        IUnknown* members[4] = {first.get(), notANode.get(), second.get(), nullptr};
        EXPECT_EQ(createObjectSelection(list.put(), 4, members), S_OK);
        first->addListener(log.get(), 0, ~0u);
        second->addListener(log.get(), 0, ~0u);
    }
    // The start transforms differ between the two nodes, so an undo that mixed them up would show.
    Holder<ISceneNode> first = makeNode(kBefore);
    Holder<ISceneNode> second = makeNode(kOther);
    // An empty selection stands in as the member that is a valid object but not a scene node.
    Holder<IObjectSelection> notANode;
    Holder<IObjectSelection> list;
    Holder<EventLog> log;
};

TEST(TransformCommandTest, RecordsEveryNodeOfTheListEvenWhenTheLastMemberCannotBeFetched)
{
    DragList drag;
    Holder<ITransformRecorder> recorder;
    // Creation is the moment the start transforms are read, so it has to come before the nodes are
    // moved. It succeeds in spite of the null last member.
    ASSERT_EQ(createTransformCommand(recorder.put(), drag.list.get()), S_OK);
    // The caller's reference is its own.
    EXPECT_EQ(drag.list->Count(), 4u);

    // The drag moves the nodes itself, then tells the command.
    ASSERT_EQ(drag.first->setLocalTransform(kAfter), S_OK);
    // The second node goes from kOther to kBefore, which is the first node's start value, so each
    // node needs its own stored pair.
    ASSERT_EQ(drag.second->setLocalTransform(kBefore), S_OK);
    ASSERT_EQ(recorder->recordFinalTransforms(), S_OK);

    Holder<IUndoableCommand> command;
    // The same object seen through its command interface, so it still has the transforms recorded
    // above.
    ASSERT_EQ(recorder.queryTo(command), S_OK);
    EXPECT_EQ(nameOf(command.get()), u"Transform");
    ASSERT_EQ(command->Execute(), S_OK);
    // Executing changes nothing but tells each node's listeners, in order.
    expectTransform(drag.first.get(), kAfter);
    expectTransform(drag.second.get(), kBefore);
    const std::vector<ISceneNode*> order = {drag.first.get(), drag.second.get()};
    EXPECT_EQ(drag.log->nodes, order);
    // One event per node, each with code 1 and argument 0; the member that is no node and the null
    // one add nothing.
    EXPECT_EQ(drag.log->codes, (std::vector<std::uint32_t>{1, 1}));
    EXPECT_EQ(drag.log->arguments, (std::vector<std::uintptr_t>{0, 0}));

    ASSERT_EQ(command->Undo(), S_OK);
    expectTransform(drag.first.get(), kBefore);
    expectTransform(drag.second.get(), kOther);
    ASSERT_EQ(command->Redo(), S_OK);
    expectTransform(drag.first.get(), kAfter);
    expectTransform(drag.second.get(), kBefore);
    // Execute, Undo and Redo each notify both nodes: 3 times 2 makes 6.
    EXPECT_EQ(drag.log->nodes.size(), 6u);
}

TEST(TransformCommandTest, AnswersTheTaskTheCommandAndTheRecorderAsOneObject)
{
    DragList drag;
    Holder<ITransformRecorder> recorder;
    ASSERT_EQ(createTransformCommand(recorder.put(), drag.list.get()), S_OK);
    auto* task = borrowInterface<ITask>(recorder.get());
    auto* command = borrowInterface<IUndoableCommand>(recorder.get());
    ASSERT_NE(task, nullptr);
    ASSERT_NE(command, nullptr);
    // The command interface derives from the task interface, and both must lead to the same
    // address inside the object.
    EXPECT_EQ(static_cast<ITask*>(command), task);
    EXPECT_EQ(borrowInterface<ITransformRecorder>(task), recorder.get());
    // COM identity: asking for IUnknown through any interface of an object has to give the same
    // pointer.
    EXPECT_EQ(borrowInterface<IUnknown>(recorder.get()), static_cast<IUnknown*>(task));

    ASSERT_EQ(task->Invoke(0, nullptr), S_OK);
    ASSERT_EQ(recorder->markChanged(), S_OK);
    // Invoke and markChanged each tell both nodes, which makes 4 events without any undo or redo.
    EXPECT_EQ(drag.log->nodes.size(), 4u);
    EXPECT_EQ(createTransformCommand(nullptr, drag.list.get()), E_POINTER);
}

TEST(TransformCommandTest, AListOfAnotherKindOrNoneGivesACommandThatChangesNothing)
{
    Holder<ISceneNode> node = makeNode(kBefore);
    // The first round passes a lone node where a list is expected, the second passes null. Both
    // still give a working command, so callers need no special case.
    for (IUnknown* nodes : {static_cast<IUnknown*>(node.get()), static_cast<IUnknown*>(nullptr)}) {
        Holder<ITransformRecorder> recorder;
        ASSERT_EQ(createTransformCommand(recorder.put(), nodes), S_OK);
        ASSERT_EQ(node->setLocalTransform(kAfter), S_OK);
        ASSERT_EQ(recorder->recordFinalTransforms(), S_OK);
        Holder<IUndoableCommand> command;
        ASSERT_EQ(recorder.queryTo(command), S_OK);
        ASSERT_EQ(command->Execute(), S_OK);
        ASSERT_EQ(command->Undo(), S_OK);
        // The node was moved to kAfter after creation. Had the command recorded it, Undo would
        // have returned it to kBefore.
        expectTransform(node.get(), kAfter);
        // Moves the node away from kAfter so that a Redo which wrote a recorded end state would
        // show. It also restores the start state for the next round.
        ASSERT_EQ(node->setLocalTransform(kBefore), S_OK);
        ASSERT_EQ(command->Redo(), S_OK);
        expectTransform(node.get(), kBefore);
    }
}

} // namespace
} // namespace vm
