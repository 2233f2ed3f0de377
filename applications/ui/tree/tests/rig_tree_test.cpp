/*
 * Drives the rig tree from its sources to the painted rows and back from clicks to broadcast
 * events. A test fills a mapping with rigs and their instances and a list with images, hands both
 * to the view and rebuilds; the view then puts a new root into the control, or none if the sources
 * contradict each other. The sources accept contradictory entries, so such errors surface only in
 * the rebuild. Expected rows are written as "name|value" in the order painted.
 */
#include "applications/ui/tree/rig_tree.h"

#include "applications/core/text/guid_text.h"
#include "applications/ui/tree/tests/tree_control_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

// The same n gives the same GUID each time, and different n give different ones, so tests can name
// rigs and instances by small numbers.
GUID guidOf(std::uint8_t n)
{
    GUID id{};
    id.Data1 = 0x1000u + n;
    id.Data2 = 0xBEEF; // hexadecimal letters in every GUID text
    id.Data4[7] = n;
    return id;
}

struct Broadcast {
    std::uint32_t code;
    // Filled for image events only, as a copy, since the data behind the pointer need not outlive
    // the event.
    std::u16string text;
    // The raw pointer as sent: a GUID for a rig, an IRigInstance for an instance. It is borrowed,
    // not held.
    void* data;
};

class RigTreeTest : public TreeControlTest {
protected:
    void SetUp() override
    {
        TreeControlTest::SetUp();
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use both
        // sources unchecked. They start empty.
        ASSERT_EQ(createRigListObject(list.put()), S_OK);
        ASSERT_EQ(createRigMapping(mapping.put()), S_OK);
    }

    // The painted rows as "name|value", the root's own row first.
    std::vector<std::u16string> shown()
    {
        std::vector<std::u16string> texts;
        for (const PaintLog::Row& row : paint())
            texts.push_back(row.name + u"|" + row.value);
        return texts;
    }
    // Expands every item below the root so the instances' lines show.
    void expandAll(ITreeItem* item)
    {
        item->setExpanded(true);
        for (std::int32_t i = 0; i < item->getChildCount(); ++i) {
            Holder<ITreeItem> child;
            // ASSERT leaves only the current call, so a failed look-up ends this level while the
            // callers carry on.
            ASSERT_EQ(item->getChild(static_cast<std::uint32_t>(i), child.put()), S_OK);
            expandAll(child.get());
        }
    }
    Holder<ITreeItem> childAt(ITreeItem* item, std::uint32_t index)
    {
        Holder<ITreeItem> child;
        // ASSERT cannot be used in a function that returns a value, so a failed look-up is
        // reported and an empty Holder goes back to the caller.
        EXPECT_EQ(item->getChild(index, child.put()), S_OK);
        return child;
    }

    Holder<IRigList> list;
    Holder<IRigMapping> mapping;
    // Declared before view, whose callback appends to it: members are destroyed in reverse order,
    // so the list outlives the view.
    std::vector<Broadcast> events;
    RigTreeView view{control, [this](std::uint32_t code, void* data) {
                         std::u16string text;
                         if (code == kAppEventRigImageSelected)
                             text = static_cast<const char16_t*>(data);
                         events.push_back({code, text, data});
                     }};
};

TEST_F(RigTreeTest, WithoutRigObjectsOrRigsTheRootHoldsNone)
{
    // No sources have been set at all here; further down they are set but empty. Both must show
    // the same tree.
    ASSERT_EQ(view.rebuildRigTree(), S_OK);
    EXPECT_EQ(shown(), (std::vector<std::u16string>{u"Rigs|", u"None|"}));

    view.setRigTreeSources(list.get(), mapping.get());
    ASSERT_EQ(view.rebuildRigTree(), S_OK);
    EXPECT_EQ(shown(), (std::vector<std::u16string>{u"Rigs|", u"None|"}));
}

TEST_F(RigTreeTest, DefinitionsSortByCodeUnitsAndShowTheLastPathPart)
{
    // Added out of order on purpose. By code units the capitals come first, so "B" precedes "a".
    // "trailing/" has nothing after its separator and keeps its whole name.
    ASSERT_EQ(mapping->addRigDefinition(guidOf(1), 1, u"B"), S_OK);
    ASSERT_EQ(mapping->addRigDefinition(guidOf(2), 2, u"img/sub\\a"), S_OK);
    ASSERT_EQ(mapping->addRigDefinition(guidOf(3), 3, u"A"), S_OK);
    ASSERT_EQ(mapping->addRigDefinition(guidOf(4), 1, u"trailing/"), S_OK);
    ASSERT_EQ(mapping->addRigInstance(guidOf(1), guidOf(11), u"P1"), S_OK);
    view.setRigTreeSources(list.get(), mapping.get());
    ASSERT_EQ(view.rebuildRigTree(), S_OK);
    // Only B has an instance, so only B gets a "Rig instances" row.
    EXPECT_EQ(shown(), (std::vector<std::u16string>{u"Rigs|", u"A|3 cameras, 0 rig poses", u"B|1 camera, 1 rig pose",
                                                    u"Rig instances|", u"P1|0 images", u"a|2 cameras, 0 rig poses",
                                                    u"trailing/|1 camera, 0 rig poses"}));
}

TEST_F(RigTreeTest, InstancesFillTheirCameraSlotsAndStartCollapsed)
{
    ASSERT_EQ(mapping->addRigDefinition(guidOf(1), 2, u"R1"), S_OK);
    ASSERT_EQ(mapping->addRigDefinition(guidOf(2), 3, u"R2"), S_OK);
    ASSERT_EQ(mapping->addRigInstance(guidOf(1), guidOf(12), u"R1/P2"), S_OK);
    ASSERT_EQ(mapping->addRigInstance(guidOf(1), guidOf(11), u"R1/P1"), S_OK);
    ASSERT_EQ(mapping->addRigInstance(guidOf(2), guidOf(21), u"P1"), S_OK);
    // The camera index picks the slot: P1 of R1 has just camera 1, so slot 0 reads "Not Set" and
    // the image comes second. R2 likewise shows its gap between cameras 0 and 2.
    ASSERT_EQ(list->add(u"img/R1_P1_C1.jpg", guidOf(1), guidOf(11), 1), S_OK);
    ASSERT_EQ(list->add(u"img/R1_P2_C0.jpg", guidOf(1), guidOf(12), 0), S_OK);
    ASSERT_EQ(list->add(u"img/R1_P2_C1.jpg", guidOf(1), guidOf(12), 1), S_OK);
    ASSERT_EQ(list->add(u"img\\R2_P1_C0.jpg", guidOf(2), guidOf(21), 0), S_OK);
    ASSERT_EQ(list->add(u"img\\R2_P1_C2.jpg", guidOf(2), guidOf(21), 2), S_OK);
    view.setRigTreeSources(list.get(), mapping.get());
    ASSERT_EQ(view.rebuildRigTree(), S_OK);

    ITreeItem* root = control.root();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->getFlags() & kTreeItemExpanded);
    Holder<ITreeItem> r1 = childAt(root, 0);
    EXPECT_TRUE(r1->getFlags() & kTreeItemExpanded);
    // The way down is the rig, its "Rig instances" group and then the instance. The group's
    // temporary Holder lasts until the end of the statement, long enough for the inner look-up.
    Holder<ITreeItem> p1 = childAt(childAt(r1.get(), 0).get(), 0);
    EXPECT_FALSE(p1->getFlags() & kTreeItemExpanded);

    expandAll(root);
    // The items were expanded directly and not through the control, so the root is handed over
    // again before painting.
    control.setRoot(root);
    EXPECT_EQ(shown(),
              (std::vector<std::u16string>{u"Rigs|", u"R1|2 cameras, 2 rig poses", u"Rig instances|", u"P1|1 image",
                                           u"Not Set|", u"R1_P1_C1.jpg|", u"P2|2 images", u"R1_P2_C0.jpg|",
                                           u"R1_P2_C1.jpg|", u"R2|3 cameras, 1 rig pose", u"Rig instances|",
                                           u"P1|2 images", u"R2_P1_C0.jpg|", u"Not Set|", u"R2_P1_C2.jpg|"}));
}

TEST_F(RigTreeTest, UnknownRigOrInstanceLeavesNoRootAtAll)
{
    struct Case {
        const char* what;
        bool instanceOfUnknownRig;
        bool imageOfUnknownInstance;
    };
    for (const Case& c :
         {Case{"instance of an unknown rig", true, false}, Case{"image of an unknown instance", false, true}}) {
        SCOPED_TRACE(c.what);
        Holder<IRigList> badList;
        Holder<IRigMapping> badMapping;
        ASSERT_EQ(createRigListObject(badList.put()), S_OK);
        ASSERT_EQ(createRigMapping(badMapping.put()), S_OK);
        ASSERT_EQ(badMapping->addRigDefinition(guidOf(1), 2, u"R1"), S_OK);
        ASSERT_EQ(badMapping->addRigInstance(guidOf(1), guidOf(11), u"P1"), S_OK);
        if (c.instanceOfUnknownRig) {
            // The mapping accepts an instance whose rig it does not know; only the rebuild, which
            // must find a parent for it, fails.
            ASSERT_EQ(badMapping->addRigInstance(guidOf(9), guidOf(19), u"P9"), S_OK);
        }
        if (c.imageOfUnknownInstance) {
            ASSERT_EQ(badList->add(u"x.jpg", guidOf(1), guidOf(77), 0), S_OK);
        }

        // A rebuild without sources first gives the control a root, so the null root below shows
        // that the failure removed it and did not merely fail to make one.
        view.setRigTreeSources(nullptr, nullptr);
        ASSERT_EQ(view.rebuildRigTree(), S_OK);
        ASSERT_NE(control.root(), nullptr);
        view.setRigTreeSources(badList.get(), badMapping.get());
        EXPECT_EQ(view.rebuildRigTree(), E_UNEXPECTED);
        EXPECT_EQ(control.root(), nullptr);
        EXPECT_TRUE(paint().empty());
    }
}

TEST_F(RigTreeTest, CameraIndexOutsideTheRigFailsTheRebuild)
{
    ASSERT_EQ(mapping->addRigDefinition(guidOf(1), 2, u"R1"), S_OK);
    ASSERT_EQ(mapping->addRigInstance(guidOf(1), guidOf(11), u"P1"), S_OK);
    // Two cameras allow the indices 0 and 1, so 2 is the first one outside. The list takes it, and
    // the rebuild answers E_INVALIDARG, unlike the E_UNEXPECTED for unknown rigs.
    ASSERT_EQ(list->add(u"x.jpg", guidOf(1), guidOf(11), 2), S_OK);
    view.setRigTreeSources(list.get(), mapping.get());
    EXPECT_EQ(view.rebuildRigTree(), E_INVALIDARG);
    EXPECT_EQ(control.root(), nullptr);
}

TEST_F(RigTreeTest, CreationRebuildsOnlyForNewSources)
{
    ASSERT_EQ(view.onCreate(), S_OK);
    ITreeItem* first = control.root();
    ASSERT_NE(first, nullptr);
    // root() gives a borrowed pointer. Holding the first root keeps its address from being used
    // again for the next one, which could make two different roots compare equal.
    first->AddRef();
    Holder<ITreeItem> keep = Holder<ITreeItem>::adopt(first);
    ASSERT_EQ(view.onCreate(), S_OK);
    EXPECT_EQ(control.root(), first);

    view.setRigTreeSources(list.get(), mapping.get());
    // New sources mark the tree as not built, which is what lets the next onCreate rebuild.
    EXPECT_FALSE(view.built());
    ASSERT_EQ(view.onCreate(), S_OK);
    EXPECT_NE(control.root(), first);
    EXPECT_TRUE(view.built());

    Holder<IRigMapping> broken;
    ASSERT_EQ(createRigMapping(broken.put()), S_OK);
    ASSERT_EQ(broken->addRigInstance(guidOf(9), guidOf(19), u"P9"), S_OK);
    view.setRigTreeSources(list.get(), broken.get());
    // The failure of the rebuild is passed on by onCreate.
    EXPECT_EQ(view.onCreate(), E_UNEXPECTED);
}

TEST_F(RigTreeTest, ClicksBroadcastTheRigTheInstanceOrAFilledSlot)
{
    ASSERT_EQ(mapping->addRigDefinition(guidOf(1), 3, u"R1"), S_OK);
    ASSERT_EQ(mapping->addRigInstance(guidOf(1), guidOf(11), u"P1"), S_OK);
    ASSERT_EQ(list->add(u"img/a.jpg", guidOf(1), guidOf(11), 0), S_OK);
    ASSERT_EQ(list->add(u"img/c.jpg", guidOf(1), guidOf(11), 2), S_OK);
    view.setRigTreeSources(list.get(), mapping.get());
    ASSERT_EQ(view.rebuildRigTree(), S_OK);
    Holder<ITreeItem> rig = childAt(control.root(), 0);
    Holder<ITreeItem> instance = childAt(childAt(rig.get(), 0).get(), 0);

    // Line -1 is the item's own row; lines from 0 up are the camera slots.
    rig->onLineClicked(-1, kTreeClickPlain);
    instance->onLineClicked(-1, kTreeClickPlain);
    instance->onLineClicked(1, kTreeClickPlain); // "Not Set"
    instance->onLineClicked(2, kTreeClickPlain);
    instance->onLineClicked(3, kTreeClickPlain); // past the slots
    // Five clicks give three events: the empty slot and the line past the three slots stay silent.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].code, kAppEventRigSelected);
    const GUID rigId = guidOf(1);
    EXPECT_EQ(std::memcmp(events[0].data, &rigId, sizeof(GUID)), 0);
    EXPECT_EQ(events[1].code, kAppEventRigInstanceSelected);
    GUID own{};
    // The cast from void* adjusts nothing, so the sender must pass exactly an IRigInstance
    // pointer.
    ASSERT_EQ(static_cast<IRigInstance*>(events[1].data)->getInstanceId(&own), S_OK);
    const GUID instanceId = guidOf(11);
    EXPECT_EQ(std::memcmp(&own, &instanceId, sizeof(GUID)), 0);
    EXPECT_EQ(events[2].code, kAppEventRigImageSelected);
    // The event carries the full path, not the shortened label that the row shows.
    EXPECT_EQ(events[2].text, u"img/c.jpg");
}

TEST_F(RigTreeTest, APressOnADrawnLabelReachesTheItem)
{
    ASSERT_EQ(mapping->addRigDefinition(guidOf(1), 2, u"rigs/R1"), S_OK);
    ASSERT_EQ(mapping->addRigInstance(guidOf(1), guidOf(11), u"P1"), S_OK);
    ASSERT_EQ(list->add(u"img/b.jpg", guidOf(1), guidOf(11), 1), S_OK);
    view.setRigTreeSources(list.get(), mapping.get());
    ASSERT_EQ(view.rebuildRigTree(), S_OK);
    expandAll(control.root());
    control.setRoot(control.root());
    paint();
    // Finds a label by its exact text in the last painting and answers the first match, so the
    // labels looked up must be unique in the tree. If none is found the test fails but goes on
    // with an empty rectangle.
    auto textRect = [this](const std::u16string& text) {
        for (const PaintLog::Call& call : lastPaint)
            if (call.kind == PaintLog::Kind::Text && call.text == text)
                return call.rect;
        ADD_FAILURE() << "not drawn";
        return PaintRect{};
    };
    const PaintRect rig = textRect(u"R1");
    const PaintRect slot = textRect(u"b.jpg");
    const PaintRect unset = textRect(u"Not Set");
    // The empty slot is clicked first, while the list is still empty, so an event from it could
    // not be mistaken for one of the others.
    click(unset.left + 2, unset.top + 3);
    EXPECT_TRUE(events.empty());
    click(rig.left + 2, rig.top + 3);
    click(slot.left + 2, slot.top + 3);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, kAppEventRigSelected);
    EXPECT_EQ(events[1].code, kAppEventRigImageSelected);
    EXPECT_EQ(events[1].text, u"img/b.jpg");
}

TEST_F(RigTreeTest, AnInstanceNamedByItsRigsGuidTakesItsOwn)
{
    char16_t rigText[kGuidTextBytes];
    char16_t ownText[kGuidTextBytes];
    formatGuid(guidOf(1), rigText);
    formatGuid(guidOf(11), ownText);
    ASSERT_EQ(mapping->addRigDefinition(guidOf(1), 1, u"R1"), S_OK);
    ASSERT_EQ(mapping->addRigInstance(guidOf(1), guidOf(11), rigText), S_OK);
    ASSERT_EQ(mapping->addRigInstance(guidOf(1), guidOf(12), u"P2"), S_OK);
    // The same GUID in small letters must also count as the rig's. The 0xBEEF in each test GUID
    // makes sure that the two spellings differ.
    std::u16string lower = rigText;
    for (char16_t& c : lower)
        c = c >= u'A' && c <= u'F' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    ASSERT_EQ(mapping->addRigInstance(guidOf(1), guidOf(13), lower.c_str()), S_OK);
    view.setRigTreeSources(list.get(), mapping.get());
    // The renaming happens during the rebuild and is written to the instances themselves, so the
    // names are read back from the mapping and not from the tree.
    ASSERT_EQ(view.rebuildRigTree(), S_OK);
    char16_t thirdText[kGuidTextBytes];
    formatGuid(guidOf(13), thirdText);
    Holder<IRigInstance> third;
    ASSERT_EQ(mapping->getRigInstance(guidOf(13), third.put()), S_OK);
    EXPECT_EQ(std::u16string(third->getRigName()), std::u16string(thirdText));
    Holder<IRigInstance> renamed;
    ASSERT_EQ(mapping->getRigInstance(guidOf(11), renamed.put()), S_OK);
    EXPECT_EQ(std::u16string(renamed->getRigName()), std::u16string(ownText));
    // A name that is not the rig's GUID stays as it was.
    Holder<IRigInstance> kept;
    ASSERT_EQ(mapping->getRigInstance(guidOf(12), kept.put()), S_OK);
    EXPECT_EQ(std::u16string(kept->getRigName()), u"P2");
}

TEST_F(RigTreeTest, DetectionPhasesDriveTheBusyIndicator)
{
    // Declared before the window and the view, whose callbacks append to it by reference.
    std::vector<std::string> calls;
    RigTreeWindow window{[&] { calls.push_back("start"); }, [&] { calls.push_back("stop"); },
                         [&] { calls.push_back("invalidate"); }};
    // This local view hides the fixture's shown() method and shares the fixture's control. It has
    // no broadcast callback.
    RigTreeView shown{control, {}, window};
    std::uint32_t phase = 0;
    shown.onAppEvent(kAppEventRigDetection, &phase);
    phase = 1;
    shown.onAppEvent(kAppEventRigDetection, &phase);
    phase = 2;
    shown.onAppEvent(kAppEventRigDetection, &phase);
    // A detection event may come without a phase, so the pointer has to be checked before it is
    // read.
    shown.onAppEvent(kAppEventRigDetection, nullptr);
    shown.onAppEvent(kAppEventSettingChanged, nullptr);
    shown.onAppEvent(kAppEventRigSelected, nullptr);
    ASSERT_EQ(shown.rebuildRigTree(), S_OK);
    // Six events and a rebuild give four calls, so at least three of the steps leave the window
    // alone.
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop", "invalidate", "invalidate"}));
}

TEST(RigTreeTexts, LabelsOrderAndCounts)
{
    // Both kinds of separator count, and the last one wins whichever it is. A name that ends in
    // one is kept whole.
    const std::pair<const char16_t*, const char16_t*> labels[] = {
        {u"R1", u"R1"}, {u"a/b\\c", u"c"}, {u"a\\b/c", u"c"}, {u"dir/", u"dir/"}, {u"", u""}};
    for (const auto& [name, label] : labels)
        EXPECT_EQ(std::u16string(rigItemLabel(name)), std::u16string(label));
    EXPECT_TRUE(rigNameLess(u"A", u"B"));
    // Capitals come before small letters: "B" is 0x42 and "a" is 0x61.
    EXPECT_TRUE(rigNameLess(u"B", u"a"));
    EXPECT_TRUE(rigNameLess(u"a", u"ab"));
    EXPECT_FALSE(rigNameLess(u"ab", u"a"));
    // A missing name sorts before "a" and is not read.
    EXPECT_TRUE(rigNameLess(nullptr, u"a"));
    // The second character is stored as two units, the first of them 0xD83D, and that unit is what
    // gets compared with 0xE9.
    EXPECT_TRUE(rigNameLess(u"\u00e9", u"\U0001F600") == (u'\u00e9' < u'\xD83D'));
    // Only a count of 1 takes the singular; 0 is written as a plural.
    EXPECT_EQ(rigDetailText(1, 1), u"1 camera, 1 rig pose");
    EXPECT_EQ(rigDetailText(2, 0), u"2 cameras, 0 rig poses");
    EXPECT_EQ(rigInstanceDetailText(1), u"1 image");
    EXPECT_EQ(rigInstanceDetailText(2), u"2 images");
}

TEST(RigTreeItems, FactoriesCheckTheirArguments)
{
    // With both arguments null the missing rig is reported, so it is checked before the out
    // pointer.
    EXPECT_EQ(createRigDefinitionItem(nullptr, nullptr), E_INVALIDARG);
    Holder<IRigDefinition> rig;
    ASSERT_EQ(createRigDefinition(rig.put(), guidOf(1), 2), S_OK);
    // detach gives the Holder's reference away with the call, so the test no longer releases the
    // rig itself.
    EXPECT_EQ(createRigDefinitionItem(nullptr, rig.detach()), E_POINTER);
    Holder<ITreeItem> item;
    EXPECT_EQ(createRigInstanceItem(item.put(), nullptr, 2), E_INVALIDARG);
}

} // namespace
} // namespace vm
