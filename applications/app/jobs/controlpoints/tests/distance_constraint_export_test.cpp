// The distance-constraint template functions over a store whose points carry
// triangulated positions set by hand.
#include "applications/app/jobs/controlpoints/distance_constraint_export.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/templates/message_template.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

// Fixture with four points and four constraints chosen so that each reason to skip or to measure
// zero occurs once. Tests expand a template text over them and compare the output.
class DistanceConstraintExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createControlPointStore(data.put()), S_OK);
        store = Holder<IControlPointStore>(static_cast<IControlPointStore*>(data.get()));
        // Positions are homogeneous: {2, 0, 0, 2} is the place (1, 0, 0), and a last value of 0
        // means no position. Points 0 and 1 are 5 apart, as 3 and 4 are the sides of a right
        // angle.
        const double placed[4][4] = {{0, 0, 0, 1}, {3, 4, 0, 1}, {2, 0, 0, 2}, {0, 0, 0, 0}};
        for (int i = 0; i < 4; ++i) {
            ControlPoint record{};
            ControlPoint* point = nullptr;
            // The asked index 99 is past the end, so the points line up in order of insertion.
            ASSERT_EQ(store->insertControlPoint(&record, 99, nullptr, &point), S_OK);
            std::memcpy(point->measurements->position, placed[i], sizeof placed[i]);
            // The flag has to agree with the position: points 0 to 2 are marked as triangulated
            // and point 3 is not.
            point->triangulated = placed[i][3] != 0 ? 1 : 0;
        }
        StringHolder name;
        ASSERT_EQ(setString(name, u"Base"), S_OK);
        // The point takes over the string's reference; without detach the holder would release it
        // at the end of SetUp.
        store->controlPointAt(0)->name = name.detach();
        add(0, 0, 1, 4.5); // 0: distance 5 between named and unnamed
        add(1, 0, 1, 0.0, 2); // 1: angle, skipped
        add(kConstraintKindDisabled, 0, 2, 1.0, -1, kConstraintDisabled); // 2: disabled, skipped
        add(0, 1, 3, 2.0); // 3: untriangulated end point
    }
    // The ends are indices into the four points. The third end matters for the angle only, so it
    // defaults to -1 like the unused fourth.
    void add(std::uint32_t kind, std::int32_t a, std::int32_t b, double value, std::int32_t c = -1,
             std::uint32_t flags = 0)
    {
        DistanceConstraint record{};
        record.kind = kind;
        record.endpoints[0] = a;
        record.endpoints[1] = b;
        record.endpoints[2] = c;
        record.endpoints[3] = -1;
        record.value = value;
        record.flags = flags;
        ASSERT_EQ(store->addDistanceConstraint(&record, nullptr), S_OK);
    }
    // Expands the text with all four constraints in reach. The provider and the context are built
    // anew on each call, so a test may expand several texts one after the other.
    std::u16string expand(const std::u16string& text)
    {
        std::uint32_t all[] = {0, 1, 2, 3};
        Holder<ITemplateDataProvider> provider;
        EXPECT_EQ(createDistanceConstraintDataObject(provider.put(), store.get(), all, 4, nullptr), S_OK);
        TemplateContext context(TemplateFlavour::LongLived);
        EXPECT_EQ(pushTemplateScope(&context), S_OK);
        EXPECT_EQ(registerDistanceConstraintFunctions(provider.get(), &context), S_OK);
        setTemplateSource(&context, text.c_str(), text.size());
        // Kept in a member, so that a test can check the code beside the returned text.
        result = expandTemplate(&context);
        StringHolder out;
        // The text is taken out before the context that produced it is freed.
        EXPECT_EQ(templateOutputToString(&context, out.put()), S_OK);
        freeTemplateContext(&context);
        return stringText(out) ? std::u16string(stringText(out)) : std::u16string();
    }

    Holder<IControlPointStoreData> data;
    Holder<IControlPointStore> store;
    // Starts as a failure, so a test that never expanded anything does not read as a success.
    HRESULT result = E_UNEXPECTED;
};

TEST_F(DistanceConstraintExportTest, EnabledDistancesOnlyAndUntriangulatedPairsMeasureZero)
{
    const std::u16string out = expand(
        u"$ExportDistanceConstraints([$(constraintName)|$(pointA)|$(pointB)|$(Enable)|"
        u"$(InCurrentComponent)|$(definedDistance:.2f)|$(calculatedDistance:.2f)|$(distanceError:.2f)])");
    EXPECT_EQ(result, S_OK);
    // The error is the calculated minus the defined value, 5.00 - 4.50 = 0.50. Constraint 3 has an
    // end without a position: its error is 0.00 and not -2.00, and it counts as outside the
    // current component.
    EXPECT_EQ(out, u"[distance 0|Base|point 1|true|true|4.50|5.00|0.50]"
                   u"[distance 3|point 1|point 3|true|false|2.00|0.00|0.00]");
}

// One constraint is addressed by its index. A pair that cannot be measured expands to nothing,
// while an index out of range gives a message in place of the text.
TEST_F(DistanceConstraintExportTest, ErrorTextsPerIndex)
{
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"$DistanceConstraintError(0,$(constraintError))", u"0.500000"},
        {u"$DistanceConstraintError(3,[$(constraintError)])", u"[]"},
        {u"$DistanceConstraintError(99,$(constraintError))", u"Invalid constraint index."},
    };
    // The label takes the first 40 characters, so a text must be at least that long; the shortest
    // one here has 46.
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.text), c.expected) << std::string(c.text, c.text + 40);
}

// Hands the store a work system in feet.
class FeetHost final : public ControlPointStoreHost {
public:
    // Lends its pointer; the host's own holder keeps the system alive while the store asks for it.
    ICoordinateSystem* workCoordinateSystem() override { return work.get(); }
    HRESULT createTriangulator(IComponent*, IControlPointTriangulator**) override { return E_NOTIMPL; }
    bool enableBadControlPoints() override { return false; }
    void reportLoadError(const char16_t*) override {}
    void writeLog(const char16_t*) override {}
    Holder<ICoordinateSystem> work;
};

TEST_F(DistanceConstraintExportTest, DistancesAreInTheWorkSystemsUnits)
{
    FeetHost host;
    // The unit of this system is the foot of 0.3048 m, so 5 / 0.3048 = 16.4042.
    ASSERT_EQ(CreateCoordinateSystem(u"+proj=utm +zone=32 +ellps=WGS84 +units=ft +no_defs", host.work.put()), S_OK);
    data->setHost(&host);
    // 5 m are 16.40 ft; the defined 4.5 stays as it was entered.
    const std::u16string out = expand(
        u"$ExportDistanceConstraints([$(definedDistance:.2f)|$(calculatedDistance:.2f)|$(distanceError:.2f)])");
    const std::u16string error = expand(u"$DistanceConstraintError(0,$(constraintError))");
    // The host is a local object, so the store must let go of it before the test returns.
    data->setHost(nullptr);
    // Only the calculated value is converted: 16.40 - 4.50 = 11.90. The pair without a position
    // stays at zero in these units as well.
    EXPECT_EQ(out, u"[4.50|16.40|11.90][2.00|0.00|0.00]");
    EXPECT_EQ(error, u"11.904199");
}

TEST(ConstraintNames, OwnNameOrTheTypesDefault)
{
    DistanceConstraint record{};
    char16_t buffer[128];
    record.kind = 1;
    EXPECT_EQ(std::u16string(formatConstraintName(record, buffer, 128, 4)), u"angle 4");
    // No type has this number, so the general word is used in place of failing.
    record.kind = 42;
    EXPECT_EQ(std::u16string(formatConstraintName(record, buffer, 128, 0)), u"constraint 0");
    StringHolder name;
    ASSERT_EQ(setString(name, u"Edge"), S_OK);
    // The record borrows the string here; the holder owns it and outlives the calls that read it.
    record.name = name.get();
    // An own name is given back without the number.
    EXPECT_EQ(std::u16string(formatConstraintName(record, buffer, 128, 0)), u"Edge");
}

TEST(ConstraintNames, EveryTypeHasItsTemplate)
{
    // The place in the array is the type: 4 and 5 share the rectangle's word, 7 and 8 the line's,
    // and 9 is already beyond the known types.
    const char16_t* expected[] = {u"distance 3",  u"angle 3",  u"parallels 3", u"parallelogram 3", u"rectangle 3",
                                  u"rectangle 3", u"square 3", u"line 3",      u"line 3",          u"constraint 3"};
    char16_t buffer[128];
    for (std::uint32_t type = 0; type < 10; ++type) {
        DistanceConstraint record{};
        // The disabled bit above the type does not change the name.
        record.kind = type | kConstraintKindDisabled;
        EXPECT_EQ(std::u16string(formatConstraintName(record, buffer, 128, 3)), expected[type]) << type;
    }
}

TEST(StatusTextBuilder, PhrasesAreJoinedAndCutAtTheCapacity)
{
    StatusTextBuilder builder;
    appendStatusPhrase(builder, u"c: %.3f%s", 12.5, u"unit");
    EXPECT_EQ(std::u16string(builder.text), u"c: 12.500unit");
    // The separator is put in because there is text already; the first phrase got none.
    appendStatusString(builder, 7166, 0, nullptr);
    EXPECT_EQ(std::u16string(builder.text), u"c: 12.500unit, Invalid constraint index.");
    const std::uint32_t index = 7;
    // The argument holds the address of the number, so index has to live until the string is
    // formatted.
    const MessageArgument argument{"index", static_cast<std::uint32_t>(TemplateValueType::UInt32), &index};
    appendStatusString(builder, 7755, 1, &argument);
    EXPECT_EQ(std::u16string(builder.text), u"c: 12.500unit, Invalid constraint index., distance 7");
    // The stored length is where the next phrase is written, so it has to match the text after
    // each append.
    EXPECT_EQ(builder.length, std::u16string(builder.text).size());
    // A string that does not exist leaves the separator only.
    StatusTextBuilder missing;
    appendStatusPhrase(missing, u"a");
    appendStatusString(missing, 0xFFFFFu, 0, nullptr);
    EXPECT_EQ(std::u16string(missing.text), u"a, ");

    // Forty phrases of 6 characters with 39 separators of 2 would take 318. The text stops at the
    // capacity less one, which leaves room for the closing zero.
    StatusTextBuilder full;
    for (int i = 0; i < 40; ++i)
        appendStatusPhrase(full, u"%s", u"phrase");
    EXPECT_EQ(full.length, StatusTextBuilder::kCapacity - 1);
    EXPECT_EQ(std::u16string(full.text).size(), StatusTextBuilder::kCapacity - 1);
    // What does not fit is cut at the end; the beginning stays as it was.
    EXPECT_EQ(std::u16string(full.text).substr(0, 14), u"phrase, phrase");
}

} // namespace
} // namespace vm
