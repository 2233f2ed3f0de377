/*
 * Checks that ortho parameters and reconstruction regions survive being written as XML to a memory
 * stream and read back, and that unacceptable headers are refused. Each round trip fills a record,
 * writes it, takes the stream's text, parses that into a second object and compares the two field
 * by field. The stream position is the shared state to watch: writing and reading both move it, so
 * a stream has to be rewound before it is parsed. The last test puts both blocks in one stream and
 * reads each of them from the start.
 */
#include "applications/core/streams/memory_stream.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/reconstruction_region.h"

#include <gtest/gtest.h>

#include <string>

using namespace vm;

namespace {

// Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void function,
// and this helper returns the stream.
Holder<IStream> streamOf(const std::string& text)
{
    Holder<IStream> stream;
    EXPECT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    std::uint32_t written = 0;
    EXPECT_EQ(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written), S_OK);
    // The write leaves the position after the last byte, so without this a parser would start at
    // the end and find nothing.
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    return stream;
}

// Gets the length by seeking to the end, then reads everything from the start whatever the
// position was before. The stream is left at its end, so a caller that wants to parse it
// afterwards must rewind it.
std::string textOf(IStream* stream)
{
    std::uint64_t end = 0;
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_END, &end), S_OK);
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    std::string text(end, '\0');
    std::uint32_t read = 0;
    // An empty stream skips the read and gives an empty string.
    if (end) {
        EXPECT_EQ(stream->Read(text.data(), static_cast<std::uint32_t>(end), &read), S_OK);
    }
    return text;
}

// The values are picked to expose mistakes: the two flags differ, and the numbers differ from axis
// to axis, so swapped fields show up. 0.1, 0.3 and 1e-17 have no exact binary form, so they
// compare equal after a round trip only if enough digits are written.
Holder<IReconstructionRegion> sampleRegion()
{
    RegionBlock block{};
    EXPECT_EQ(setString(block.globalCoordinateSystem, u"+proj=geocent +ellps=WGS84 +no_defs"), S_OK);
    EXPECT_EQ(setString(block.globalCoordinateSystemName, u"Geocentric & <more>"), S_OK);
    block.isGeoreferenced = false;
    block.isLatLon = true;
    const double angles[3] = {10, -20.5, 0.1};
    const double sizes[3] = {2, 3, 5};
    for (int k = 0; k < 3; ++k) {
        block.yawPitchRoll[k] = angles[k];
        block.widthHeightDepth[k] = sizes[k];
    }
    const double centre[3] = {1.25, -2, 1e-17};
    SimilarityTransform similarity = SimilarityTransform::identity();
    // A quarter turn about z. The matrix is not symmetric, so transposing it on only one side of
    // the round trip would change it.
    similarity.rotation = Matrix3{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    similarity.translation = {4, 5, 6};
    similarity.scale = 0.3;
    Holder<IReconstructionRegion> region;
    EXPECT_EQ(createRegionRecord(region.put(), block, centre, similarity), S_OK);
    return region;
}

} // namespace

TEST(OrthoParameters, DefaultsAndRoundTrip)
{
    Holder<IOrthoParameters> parameters;
    ASSERT_EQ(createDefaultOrthoParameters(parameters.put()), S_OK);
    // A reference into the object's own record, so the assignments below change what writeXml
    // later puts out.
    OrthoParametersRecord& r = *parameters->getRecord();
    EXPECT_TRUE(stringEquals(r.name, u"undefined"));
    EXPECT_TRUE(stringEquals(r.modelName, u"selected"));
    EXPECT_TRUE(stringEquals(r.colorType, u"texturing"));
    EXPECT_EQ(r.boxSideConerIndex, 21u);
    EXPECT_EQ(r.backFaceColorType, 1u);
    EXPECT_EQ(r.backFaceColor, 0xFF0000FFu);

    // The texts, index and back face values set from here on differ from the defaults checked
    // above, so a field lost on the way would come back as its default and fail.
    r.width = 1234.9;
    r.height = 0.05;
    // The ampersand, quotes and angle brackets need escaping in XML, and é tests the text
    // encoding.
    ASSERT_EQ(setString(r.name, u"Ortho & \"one\" <é>"), S_OK);
    ASSERT_EQ(setString(r.modelName, u"Model 1"), S_OK);
    r.modelGuid = makeGuid("12345678-9ABC-DEF0-1122-334455667788");
    ASSERT_EQ(setString(r.colorType, u"coloring"), S_OK);
    r.boxSideConerIndex = 3;
    r.bEmpty = true;
    r.backFaceColorType = 0;
    r.backFaceColor = 0x7F00FF00;
    r.projectionType = 2;
    r.bShowOrthoProjection = true;

    Holder<IStream> stream;
    ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    ASSERT_EQ(parameters->writeXml(stream.get()), S_OK);
    const std::string text = textOf(stream.get());
    EXPECT_NE(text.find("OrthoProjection"), std::string::npos);
    EXPECT_NE(text.find("5787472"), std::string::npos); // the magic in decimal

    Holder<IOrthoParameters> back;
    // textOf left the position at the end.
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(createOrthoParametersFromXml(back.put(), stream.get()), S_OK);
    const OrthoParametersRecord& b = *back->getRecord();
    EXPECT_EQ(b.width, 1234.9);
    EXPECT_EQ(b.height, 0.05);
    EXPECT_TRUE(stringEquals(b.name, u"Ortho & \"one\" <é>"));
    EXPECT_TRUE(stringEquals(b.modelName, u"Model 1"));
    EXPECT_EQ(b.modelGuid, r.modelGuid);
    EXPECT_TRUE(stringEquals(b.colorType, u"coloring"));
    EXPECT_EQ(b.boxSideConerIndex, 3u);
    EXPECT_TRUE(b.bEmpty);
    EXPECT_EQ(b.backFaceColorType, 0u);
    EXPECT_EQ(b.backFaceColor, 0x7F00FF00u);
    EXPECT_EQ(b.projectionType, 2u);
    EXPECT_TRUE(b.bShowOrthoProjection);

    // A copy shares the texts.
    Holder<IOrthoParameters> copy;
    ASSERT_EQ(createOrthoParametersCopy(copy.put(), b), S_OK);
    // Compares addresses, not characters: equal text in a separate buffer would fail here.
    EXPECT_EQ(copy->getRecord()->name.get(), b.name.get());
}

TEST(OrthoParameters, HeadersThatAreRefused)
{
    const std::string body = "<OrthoProjection width=\"5\">";
    // In turn: no header at all, the right magic with version 2, and a magic that is one too high
    // with version 1.
    const std::string cases[] = {
        body + "</OrthoProjection>",
        body + "<Header magic=\"5787472\" version=\"2\"/></OrthoProjection>",
        body + "<Header magic=\"5787473\" version=\"1\"/></OrthoProjection>",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        Holder<IOrthoParameters> parameters;
        // The temporary stream lives until the end of the full expression, so the raw pointer
        // stays valid during the call.
        EXPECT_EQ(createOrthoParametersFromXml(parameters.put(), streamOf(text).get()), E_INVALIDARG);
        EXPECT_EQ(parameters.get(), nullptr);
    }
    // The same body with an acceptable header is read, which shows that the header alone caused
    // the refusals above. The absent name attribute keeps its default.
    Holder<IOrthoParameters> parameters;
    ASSERT_EQ(createOrthoParametersFromXml(
                  parameters.put(), streamOf(body + "<Header magic=\"5787472\" version=\"1\"/></OrthoProjection>").get()),
              S_OK);
    EXPECT_EQ(parameters->getRecord()->width, 5.0);
    EXPECT_TRUE(stringEquals(parameters->getRecord()->name, u"undefined"));
}

TEST(ReconstructionRegion, RoundTripAndVersions)
{
    Holder<IReconstructionRegion> region = sampleRegion();
    Holder<IStream> stream;
    ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    ASSERT_EQ(region->save(stream.get()), S_OK);
    const std::string text = textOf(stream.get());
    EXPECT_NE(text.find("5395016"), std::string::npos);

    Holder<IReconstructionRegion> back;
    ASSERT_EQ(createReconstructionRegionObject(streamOf(text).get(), back.put()), S_OK);
    // Saving writes version 2, while the reader also takes version 1, as the header-only case
    // below shows.
    EXPECT_EQ(back->getHeader()->version, 2u);
    const RegionBlock& b = *back->getRegionBlock();
    EXPECT_TRUE(stringEquals(b.globalCoordinateSystem, u"+proj=geocent +ellps=WGS84 +no_defs"));
    EXPECT_TRUE(stringEquals(b.globalCoordinateSystemName, u"Geocentric & <more>"));
    EXPECT_FALSE(b.isGeoreferenced);
    EXPECT_TRUE(b.isLatLon);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(b.yawPitchRoll[k], region->getRegionBlock()->yawPitchRoll[k]);
        EXPECT_EQ(b.widthHeightDepth[k], region->getRegionBlock()->widthHeightDepth[k]);
        EXPECT_EQ(back->getCentre()[k], region->getCentre()[k]);
    }
    // Compares rotation, translation and scale bit for bit, which is stricter than ==: a 0.0 that
    // came back as -0.0 would fail.
    EXPECT_EQ(std::memcmp(back->getSimilarity(), region->getSimilarity(), sizeof(SimilarityTransform)), 0);
    Holder<ICoordinateSystem> none;
    // Success with a null result is a valid outcome here, so a caller must test the pointer as
    // well as the return code.
    EXPECT_EQ(back->getCoordinateSystem(none.put()), S_OK);
    EXPECT_EQ(none.get(), nullptr);

    // Only a header: the defaults.
    Holder<IReconstructionRegion> bare;
    ASSERT_EQ(createReconstructionRegionObject(
                  streamOf("<ReconstructionRegion><Header magic=\"5395016\" version=\"1\"/></ReconstructionRegion>")
                      .get(),
                  bare.put()),
              S_OK);
    // The version found in the input is kept, not raised to 2.
    EXPECT_EQ(bare->getHeader()->version, 1u);
    EXPECT_TRUE(stringEquals(bare->getRegionBlock()->globalCoordinateSystem, u"NONE"));
    // Without stored values the similarity has scale 1 and a 1 on the rotation's diagonal, where a
    // zero-filled one would give 0.
    EXPECT_EQ(bare->getSimilarity()->scale, 1.0);
    EXPECT_EQ(bare->getSimilarity()->rotation(1, 1), 1.0);

    const std::string refused[] = {
        "<ReconstructionRegion><Header magic=\"5395016\" version=\"3\"/></ReconstructionRegion>",
        "<ReconstructionRegion><Header magic=\"5395017\" version=\"2\"/></ReconstructionRegion>",
        "<ReconstructionRegion/>",
    };
    for (const std::string& t : refused) {
        Holder<IReconstructionRegion> r;
        EXPECT_EQ(createReconstructionRegionObject(streamOf(t).get(), r.put()), E_INVALIDARG) << t;
        // A refused input leaves the output holder null.
        EXPECT_EQ(r.get(), nullptr);
    }
}

TEST(OrthoRecords, BothBlocksBackToBackReadFromTheStart)
{
    Holder<IOrthoParameters> parameters;
    ASSERT_EQ(createDefaultOrthoParameters(parameters.put()), S_OK);
    // Differs from the default of 21, so the check after reading proves that the value came from
    // the stream.
    parameters->getRecord()->boxSideConerIndex = 1;
    Holder<IStream> stream;
    ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    ASSERT_EQ(parameters->writeXml(stream.get()), S_OK);
    // Saving continues at the current position, so the region lands behind the parameters and the
    // text has two root elements.
    ASSERT_EQ(sampleRegion()->save(stream.get()), S_OK);
    const std::string text = textOf(stream.get());
    EXPECT_LT(text.find("<OrthoProjection"), text.find("<ReconstructionRegion"));

    Holder<IStream> in = streamOf(text);
    Holder<IOrthoParameters> readParameters;
    ASSERT_EQ(createOrthoParametersFromXml(readParameters.put(), in.get()), S_OK);
    EXPECT_EQ(readParameters->getRecord()->boxSideConerIndex, 1u);
    // Parsing moved the position, so the region is also read from the start, and its reader has to
    // get past the OrthoProjection block by itself.
    ASSERT_EQ(in->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    Holder<IReconstructionRegion> region;
    ASSERT_EQ(createReconstructionRegionObject(in.get(), region.put()), S_OK);
    EXPECT_EQ(region->getRegionBlock()->widthHeightDepth[2], 5.0);
}
