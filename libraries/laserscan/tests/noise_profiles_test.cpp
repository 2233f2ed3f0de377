/*
 * Feeds small XML texts, built in memory, through createNoiseProfileList and createNoiseModel and
 * checks what comes out. The two stages have separate duties: parsing checks attributes, value
 * counts and stray text and yields a list, while building a model from one profile checks that its
 * axes rise. The helpers carry a text through the first stage or through both, so a test states
 * only its XML and the numbers it expects. The last test takes the same path with a profile file
 * from disk.
 */
#include "libraries/laserscan/noise_profiles.h"

#include "applications/core/base/object_model.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vm::laserscan::createNoiseModel;
using vm::laserscan::createNoiseProfileList;
using vm::laserscan::NoiseModel;
using vm::laserscan::NoiseProfile;
using vm::laserscan::NoiseProfileList;

// The stream lives only for this call, so parsing has to be finished when it returns. The HRESULT
// is passed on unchecked because several tests expect a particular failure code.
HRESULT read(const std::string& text, std::unique_ptr<NoiseProfileList>& list)
{
    vm::ReadOnlyMemoryStream stream;
    vm::initReadOnlyMemoryStream(stream);
    vm::setReadOnlyMemoryStreamBuffer(stream, text.data(), text.size());
    return createNoiseProfileList(&stream, &list);
}

// Both arguments are pasted in as they are, so the caller supplies the quotes around attribute
// values and well-formed elements. Attributes and body are separate so that a case can break one
// and leave the other intact.
std::string profileXml(const std::string& attributes, const std::string& body)
{
    return "<NoiseProfiles><profile desc=\"p\" " + attributes + ">" + body + "</profile></NoiseProfiles>";
}

// Builds the model of the first profile only. The checks are EXPECT because ASSERT needs a
// function returning void; a null result therefore reaches the caller, which must test it before
// use.
std::unique_ptr<NoiseModel> modelOf(const std::string& text)
{
    std::unique_ptr<NoiseProfileList> list;
    EXPECT_EQ(read(text, list), S_OK);
    if (!list || list->count() == 0)
        return nullptr;
    NoiseProfile profile;
    EXPECT_EQ(list->getProfile(0, &profile), S_OK);
    std::unique_ptr<NoiseModel> model;
    EXPECT_EQ(createNoiseModel(profile, &model), S_OK);
    return model;
}

TEST(NoiseProfileList, ReadsProfilesInFileOrderAndDropsIncompleteOnes)
{
    // Four profiles go in and two come out. The third lacks noiseFactors and the fourth has no
    // content at all, and both are dropped without failing the read. Unknown elements, with their
    // text and children, are passed over before the root, beside the profiles and inside a
    // profile. The two kept profiles share one desc, so names need not be unique.
    const std::string text = "<?xml version=\"1.0\"?><!-- a comment --><other><x/>text</other>"
                             "<NoiseProfiles><skipped a=\"1\"><deep>1</deep></skipped>"
                             "<profile desc=\"same\" width=\"2\" height=\"1\" quality=\"2.5\">"
                             "<distances>0 10</distances><intensities>0</intensities>"
                             "<noiseFactors>0.1 0.2</noiseFactors><note>x</note></profile>"
                             "<profile desc=\"same\" width=\"1\" height=\"1\"><distances>0</distances>"
                             "<intensities>0</intensities><noiseFactors>1</noiseFactors>"
                             "<qualityFactors>0.5</qualityFactors></profile>"
                             "<profile desc=\"no noise\" width=\"1\" height=\"1\"><distances>0</distances>"
                             "<intensities>0</intensities></profile>"
                             "<profile desc=\"empty\" width=\"1\" height=\"1\"/>"
                             "</NoiseProfiles>";
    std::unique_ptr<NoiseProfileList> list;
    ASSERT_EQ(read(text, list), S_OK);
    ASSERT_EQ(list->count(), 2u);
    NoiseProfile first;
    NoiseProfile second;
    ASSERT_EQ(list->getProfile(0, &first), S_OK);
    ASSERT_EQ(list->getProfile(1, &second), S_OK);
    EXPECT_STREQ(first.desc, "same");
    EXPECT_STREQ(second.desc, "same");
    EXPECT_EQ(first.width, 2u);
    EXPECT_FLOAT_EQ(first.quality, 2.5f);
    EXPECT_FLOAT_EQ(first.noiseFactors[1], 0.2f);
    EXPECT_FLOAT_EQ(first.qualityFactors[0], 1.0f); // absent: every value 1
    EXPECT_FLOAT_EQ(first.qualityFactors[1], 1.0f);
    EXPECT_FLOAT_EQ(second.quality, 3.0f); // default
    EXPECT_FLOAT_EQ(second.qualityFactors[0], 0.5f);
    EXPECT_EQ(list->getProfile(2, &first), E_INVALIDARG);
    EXPECT_EQ(list->getProfile(0, nullptr), E_POINTER);

    // A document without a NoiseProfiles element is not an error: the read succeeds with an empty
    // list, so callers must check count as well as the result.
    ASSERT_EQ(read("<?xml version=\"1.0\"?><Other/>", list), S_OK);
    EXPECT_EQ(list->count(), 0u);
}

TEST(NoiseProfileList, RefusesBadFilesAsAWhole)
{
    // Two distances and one intensity need exactly 2 × 1 = 2 noise factors. The first three cases
    // offer three, one, and one followed by a letter, and each fails the whole file instead of
    // dropping the profile.
    const std::string axes = "<distances>0 1</distances><intensities>0</intensities>";
    // The cases with an empty body can only fail on their attributes, since a profile with valid
    // attributes and no content is merely dropped. A height of 65 is refused by itself, while 300
    // × 64 = 19200 has an accepted height and fails with another code, as does 16385 × 1. Text
    // counts as stray directly under the root, before it or inside a profile, but not within an
    // unknown element.
    struct Case {
        std::string text;
        HRESULT expected;
    } cases[] = {
        {profileXml("width=\"2\" height=\"1\"", axes + "<noiseFactors>1 2 3</noiseFactors>"), E_FAIL},
        {profileXml("width=\"2\" height=\"1\"", axes + "<noiseFactors>1</noiseFactors>"), E_FAIL},
        {profileXml("width=\"2\" height=\"1\"", axes + "<noiseFactors>1 x</noiseFactors>"), E_FAIL},
        {profileXml("width=\"2\" height=\"65\"", ""), E_INVALIDARG},
        {profileXml("width=\"2\" height=\"0\"", ""), E_INVALIDARG},
        {profileXml("width=\"0\" height=\"1\"", ""), E_INVALIDARG},
        {profileXml("width=\"-3\" height=\"1\"", ""), E_INVALIDARG},
        {profileXml("width=\"2\" height=\"1\" quality=\"0\"", ""), E_INVALIDARG},
        {profileXml("width=\"300\" height=\"64\"", ""), E_UNEXPECTED},
        {profileXml("width=\"16385\" height=\"1\"", ""), E_UNEXPECTED},
        {profileXml("width=\"2\" height=\"1\" note=\"" + std::string(1024, 'a') + "\"", ""), E_UNEXPECTED},
        {"stray text <NoiseProfiles/>", E_ABORT},
        {"<NoiseProfiles>stray</NoiseProfiles>", E_ABORT},
        {profileXml("width=\"2\" height=\"1\"", axes + "stray"), E_ABORT},
    };
    for (const Case& c : cases) {
        std::unique_ptr<NoiseProfileList> list;
        EXPECT_EQ(read(c.text, list), c.expected) << c.text.substr(0, 120);
        // A refused file must leave the caller's pointer null, with no partly filled list behind
        // it.
        EXPECT_EQ(list, nullptr);
    }
    // The longest attribute value that is accepted.
    std::unique_ptr<NoiseProfileList> list;
    // One letter fewer than the refused case above, which pins the limit from both sides. The body
    // is complete here, so nothing else can affect the result.
    EXPECT_EQ(read(profileXml("width=\"2\" height=\"1\" note=\"" + std::string(1023, 'a') + "\"",
                              axes + "<noiseFactors>1 2</noiseFactors>"),
                   list),
              S_OK);
}

TEST(NoiseModel, InterpolatesBilinearlyAndClampsAtTheAxisEnds)
{
    // Noise grows by distance along rows, by intensity down the columns.
    const auto model = modelOf(profileXml("width=\"3\" height=\"2\" quality=\"4\"",
                                          "<distances>0 10 100</distances><intensities>0 1</intensities>"
                                          "<noiseFactors>0.1 0.2 0.4 0.3 0.4 0.6</noiseFactors>"
                                          "<qualityFactors>1 0.5 0.25 0.8 0.4 0.2</qualityFactors>"));
    ASSERT_NE(model, nullptr);
    EXPECT_FLOAT_EQ(model->quality(), 4.0f);
    // The index counts axis entries, with the fraction showing the way to the next one: 55 lies
    // (55 − 10) / 90 = 0.5 past entry 1, giving 1.5. Below the first entry it stays at 0.
    EXPECT_NEAR(model->distanceAxis().fractionalIndex(55.0f), 1.5f, 0.001f);
    EXPECT_NEAR(model->distanceAxis().fractionalIndex(5.0f), 0.5f, 0.001f);
    EXPECT_FLOAT_EQ(model->distanceAxis().fractionalIndex(-3.0f), 0.0f);

    // The first cell: quality factor 1 gives 255.
    EXPECT_EQ(model->evaluate(0.0f, std::uint8_t{0}).quality, 255);
    EXPECT_EQ(model->evaluate(0.0f, std::uint8_t{0}).noise, 1638); // 0.1 × 16384 rounded down
    // Halfway along both axes of the second segment.
    const auto middle = model->evaluate(55.0f, 0.5f);
    // Distance 55 averages columns 1 and 2, giving 0.3 in the first row and 0.5 in the second.
    // Intensity 0.5 averages those to 0.4, and 0.4 × 16384 = 6553.6. The tolerance of about 16
    // leaves room for rounding in the lookup.
    const float expected = ((0.2f + 0.4f) / 2 * 0.5f + (0.4f + 0.6f) / 2 * 0.5f) * 16384.0f;
    EXPECT_NEAR(middle.noise, expected, 16384 * 0.001f);
    // Beyond the last distance: the last column.
    const auto last = model->evaluate(100.0f, std::uint8_t{255});
    const auto beyond = model->evaluate(1.0e6f, std::uint8_t{255});
    EXPECT_EQ(beyond.noise, last.noise);
    EXPECT_EQ(beyond.quality, last.quality);
    // The table's last entry stops one cell short of the axis end.
    EXPECT_NEAR(last.noise, 0.6f * 16384.0f, 16384 * 0.01f);
}

TEST(NoiseModel, SingleRowsAndColumnsReadTheirOnlyValues)
{
    // One distance: the first factors everywhere.
    const auto constant = modelOf(profileXml("width=\"1\" height=\"1\"",
                                             "<distances>5</distances><intensities>0</intensities>"
                                             "<noiseFactors>0.004</noiseFactors>"));
    ASSERT_NE(constant, nullptr);
    // 0.004 × 16384 = 65.5, rounded down to 65. Distance and intensity must not matter, since
    // there is no second entry to interpolate towards.
    EXPECT_EQ(constant->evaluate(0.0f, std::uint8_t{0}).noise, 65);
    EXPECT_EQ(constant->evaluate(500.0f, std::uint8_t{200}).noise, 65);
    EXPECT_EQ(constant->evaluate(500.0f, std::uint8_t{200}).quality, 255);
    // One intensity: the single row has weight 0 as its own neighbour.
    const auto row = modelOf(profileXml("width=\"2\" height=\"1\"",
                                        "<distances>0 10</distances><intensities>0.5</intensities>"
                                        "<noiseFactors>0.5 9.5</noiseFactors>"));
    ASSERT_NE(row, nullptr);
    // At distance 0.5 the factor is 0.5 + 0.05 × (9.5 − 0.5) = 0.95. At distance 10 it is 9.5, and
    // 9.5 × 16384 = 155648 exceeds 16 bits, so the next check expects the largest value instead of
    // a wrapped one.
    EXPECT_NEAR(row->evaluate(0.5f, std::uint8_t{255}).noise, 0.95f * 16384, 20);
    EXPECT_EQ(row->evaluate(10.0f, std::uint8_t{0}).noise, 65535); // clamped

    std::unique_ptr<NoiseModel> builtIn;
    ASSERT_EQ(createNoiseModel(vm::laserscan::builtInNoiseProfile(), &builtIn), S_OK);
    EXPECT_EQ(builtIn->evaluate(3.0f, std::uint8_t{9}).quality, 255);
    EXPECT_FLOAT_EQ(builtIn->quality(), 3.0f);
}

TEST(NoiseModel, RefusesAxesThatDoNotStrictlyIncrease)
{
    // A flat step divided by zero while the lookup table was built.
    for (const char* axes : {"<distances>0 10 10</distances><intensities>0</intensities>",
                             "<distances>0 20 10</distances><intensities>0</intensities>",
                             "<distances>0 10 20</distances><intensities>0</intensities>"}) {
        std::unique_ptr<NoiseProfileList> list;
        // Reading succeeds for all three axes: the parser does not judge their order, so a profile
        // from a list may still be refused when its model is built.
        ASSERT_EQ(read(profileXml("width=\"3\" height=\"1\"", std::string(axes) + "<noiseFactors>1 2 3</noiseFactors>"),
                       list),
                  S_OK);
        NoiseProfile profile;
        ASSERT_EQ(list->getProfile(0, &profile), S_OK);
        std::unique_ptr<NoiseModel> model;
        // Only the third text contains this sequence. It is the control case, showing that the
        // refusals come from the order of the values and not from the rest of the profile.
        const bool increasing = std::string(axes).find("0 10 20") != std::string::npos;
        EXPECT_EQ(createNoiseModel(profile, &model), increasing ? S_OK : E_FAIL) << axes;
    }
    // The intensity axis is held to the same rule: two equal entries are refused although the
    // single distance is valid.
    std::unique_ptr<NoiseProfileList> list;
    ASSERT_EQ(read(profileXml("width=\"1\" height=\"2\"", "<distances>0</distances><intensities>0.5 0.5</intensities>"
                                                          "<noiseFactors>1 2</noiseFactors>"),
                   list),
              S_OK);
    NoiseProfile profile;
    ASSERT_EQ(list->getProfile(0, &profile), S_OK);
    std::unique_ptr<NoiseModel> model;
    EXPECT_EQ(createNoiseModel(profile, &model), E_FAIL);
}

TEST(NoiseProfileList, DeliveredFileHoldsUsableProfiles)
{
    vm::Holder<IStream> stream;
    // The path is a macro that the build has to define. It is converted to UTF-16 because
    // openFileStream takes wide text.
    ASSERT_EQ(vm::openFileStream(vm::utf8ToUtf16(VELDMARK_NOISE_PROFILES_FILE).c_str(), 0, stream.put()), S_OK);
    std::unique_ptr<NoiseProfileList> list;
    ASSERT_EQ(createNoiseProfileList(stream.get(), &list), S_OK);
    ASSERT_GE(list->count(), 1u);
    for (std::uint32_t i = 0; i < list->count(); ++i) {
        NoiseProfile profile;
        ASSERT_EQ(list->getProfile(i, &profile), S_OK);
        std::unique_ptr<NoiseModel> model;
        // Building each model also checks that its axes rise, which a successful read does not
        // show. EXPECT lets the loop go on, so one run names every profile that fails.
        EXPECT_EQ(createNoiseModel(profile, &model), S_OK) << profile.desc;
    }
}

} // namespace
