/*
 * Covers reading, applying and writing project XML, and replacing a project file on disk. The XML
 * tests mostly go through ProjectFixture::resave, which parses a text, applies it to a fresh
 * pipeline and writes that pipeline out again. The pipeline opens its inputs through KeepingSeam,
 * so a test can compare the written text or look directly at the fields a KeepingInput stored.
 * Tests of the parser alone call readProjectXml on a memory stream. SaveFixture is separate: it
 * runs saveProjectFile in a temporary folder with callbacks whose result and call count the test
 * controls.
 */
#include "applications/app/project/project_file.h"

#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/testing/error_recording_sink.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/image_input.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vm {
namespace {

// An input that keeps everything set on it, as the image input does (the
// flag bit 0x2 stays as the open decided).
class KeepingInput final : public ComObject<KeepingInput, IImageInput, IImageInputEdit> {
public:
    HRESULT init(const char16_t* p, std::int32_t index)
    {
        path = p;
        inputIndex = index;
        return S_OK;
    }
    HRESULT getCacheKey(char16_t*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT getSize(std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    float getScale() override { return 1; }
    // The comma expression clears the out pointer first and then yields E_FAIL, so a caller never
    // sees a stale pointer beside the failure.
    HRESULT getFeatureArray(std::uint32_t, IFeatureArray** out) override { return *out = nullptr, E_FAIL; }
    HRESULT setFeatureArray(IFeatureArray*) override { return E_NOTIMPL; }
    HRESULT setContentTag(std::uint32_t) override { return S_OK; }
    std::uint32_t getFeatureMask() override { return 0; }
    std::uint32_t getFeatureCount() override { return 0; }
    HRESULT setContentTagOnly(std::uint32_t) override { return S_OK; }
    std::uint32_t getInputFlags() override { return flags; }
    std::int32_t getInputIndex() override { return inputIndex; }
    float getTexturingWeight() override { return colors; }
    HRESULT setTexturingWeight(float w) override { return colors = w, S_OK; }
    float getMeshingWeight() override { return depths; }
    HRESULT setMeshingWeight(float w) override { return depths = w, S_OK; }
    std::int32_t getDepthMapDownscale() override { return downscale; }
    HRESULT setDepthMapDownscale(std::int32_t d) override { return downscale = d, S_OK; }
    // Bit 0x2 comes from the stored value and all other bits from the argument: with 0 stored,
    // setting 7 leaves 5; with 2 stored, setting 5 leaves 7.
    HRESULT setInputFlags(std::uint32_t f) override { return flags = (f & ~2u) | (flags & 2u), S_OK; }
    HRESULT dropFeatureArrays(std::uint32_t) override { return S_OK; }
    HRESULT writeFeatureArrays(IStream*) override { return E_NOTIMPL; }
    HRESULT readFeatureArrays(IStream*) override { return E_NOTIMPL; }
    const char16_t* getPath() override { return path.c_str(); }
    HRESULT getClassId(GUID* id) override { return *id = IImageInputEdit::IID_, S_OK; }
    HRESULT getRig(GUID* r, GUID* i, std::int32_t* c) override
    {
        // An index of -1 means that no rig was set. The call then fails and leaves all three
        // outputs untouched.
        if (rigIndex == -1)
            return E_FAIL;
        *r = rig, *i = instance, *c = rigIndex;
        return S_OK;
    }
    HRESULT setRig(const GUID& r, const GUID& i, std::int32_t c) override
    {
        rig = r, instance = i, rigIndex = c;
        return S_OK;
    }
    HRESULT getCalibrationPrior(double* v, std::uint32_t* f, std::int32_t* m) override
    {
        // The size is taken from the member array, not from the pointer, so 11 doubles are copied
        // and the caller's buffer must have room for them. setCalibrationPrior reads the same
        // number.
        std::memcpy(v, intrinsics, sizeof intrinsics);
        *f = calibrationFlags;
        *m = model;
        return S_OK;
    }
    HRESULT setPosePrior(const double* pose, std::uint32_t f, ICoordinateSystem* s) override
    {
        // The refusal comes before any field changes, so a refused input keeps its zero pose, zero
        // flags and empty system.
        if (failPosePrior)
            return E_ACCESSDENIED;
        std::memcpy(prior, pose, sizeof prior);
        priorFlags = f;
        system = Holder<ICoordinateSystem>(s);
        return S_OK;
    }
    HRESULT getPosePrior(double* pose, std::uint32_t* f, ICoordinateSystem** s) override
    {
        std::memcpy(pose, prior, sizeof prior);
        *f = priorFlags;
        *s = system.get();
        // The caller receives a reference of its own and must release it. Having no system is a
        // valid state and is returned as null with S_OK.
        if (*s)
            (*s)->AddRef();
        return S_OK;
    }
    HRESULT setSidecarPoseFlags(std::uint32_t f, std::uint32_t reserved) override
    {
        // Only a zero second argument is accepted; the flags stay as they were when it is refused.
        if (reserved)
            return E_NOTIMPL;
        relativeFlags = f;
        return S_OK;
    }
    HRESULT getSidecarPose(double* pose, std::uint32_t* f, GUID* c, std::uint64_t* r) override
    {
        // Only the flags are stored by this class, so the pose is returned as twelve zeros, with a
        // zero GUID and a zero last value.
        std::memset(pose, 0, 12 * sizeof(double));
        *f = relativeFlags;
        *c = GUID{};
        *r = 0;
        return S_OK;
    }
    HRESULT setLabel(const char16_t* l) override
    {
        // Null and the empty string are stored alike, and getLabel returns null for both.
        label = l ? l : u"";
        return S_OK;
    }
    const char16_t* getLabel() override { return label.empty() ? nullptr : label.c_str(); }
    HRESULT setCalibrationGroups(const std::uint64_t* g) override { return groups = *g, S_OK; }
    HRESULT getCalibrationGroups(std::uint64_t* g) override { return *g = groups, S_OK; }
    HRESULT setCalibrationPrior(const double* v, std::uint32_t f, std::int32_t m) override
    {
        std::memcpy(intrinsics, v, sizeof intrinsics);
        calibrationFlags = f;
        model = m;
        return S_OK;
    }

    std::u16string path, label;
    std::int32_t inputIndex = 0;
    std::uint32_t flags = 0;
    float colors = 1, depths = 1;
    std::int32_t downscale = 1;
    GUID rig{}, instance{};
    // The value -1 doubles as the mark for "no rig", which IncompleteGroupsAreNotApplied relies on
    // to see that setRig had no effect.
    std::int32_t rigIndex = -1;
    double intrinsics[11] = {};
    std::uint32_t calibrationFlags = 0;
    // The start value differs from 0, so DistortionWithoutModelStillSaves can tell a model that
    // was set to 0 from one that was never set.
    std::int32_t model = 0x7FFFFFFF;
    double prior[12] = {};
    std::uint32_t priorFlags = 0;
    Holder<ICoordinateSystem> system;
    std::uint32_t relativeFlags = 0;
    // Two signed 32-bit groups share one word: the calibration group is the low half and the
    // distortion group the high half. Both start at -1, that is, with all bits set.
    std::uint64_t groups = std::uint64_t(0xFFFFFFFFu) << 32 | 0xFFFFFFFFu;
    bool failPosePrior = false;
};

// Takes the place of the real image opening, so the file names in the test documents need not
// exist on disk. Each opened input is a KeepingInput, which is what makes the downcast in
// ProjectFixture::input valid.
class KeepingSeam final : public FrontEndSeam {
public:
    HRESULT openImageInput(const char16_t* path, std::int32_t index, ISensorDatabase*, IWICMetadataQueryReader*,
                           std::uint32_t, ICoordinateSystemTable*, IMetadataCache*, ISfmInput** out) override
    {
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's argument in two.
        VM_RETURN_IF_FAILED((createObject<ISfmInput, KeepingInput>(out, path, index)));
        // A path containing "refuse" gives an input whose setPosePrior fails. The choice is made
        // at opening because resave opens the inputs and applies their priors in one go, leaving
        // the test no moment to set the field itself.
        if (std::u16string(path).find(u"refuse") != std::u16string::npos)
            static_cast<KeepingInput*>(*out)->failPosePrior = true;
        return S_OK;
    }
};

// Returns a stream positioned at its start. Without the final seek the position would stay behind
// the written text and a reader would find nothing.
HRESULT streamOf(const std::string& text, Holder<IStream>& out)
{
    VM_RETURN_IF_FAILED(createPagedMemoryStream(out.put()));
    std::uint32_t written = 0;
    VM_RETURN_IF_FAILED(out->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written));
    return out->Seek(0, 0, nullptr);
}

// Seeking to the end (origin 2) yields the size, and seeking back makes the read begin at the
// first byte. The position the stream had before is lost; an empty stream gives an empty string.
std::string textOfStream(IStream* stream)
{
    std::uint64_t size = 0;
    stream->Seek(0, 2, &size);
    stream->Seek(0, 0, nullptr);
    std::string text(size, '\0');
    std::uint32_t read = 0;
    stream->Read(text.data(), static_cast<std::uint32_t>(size), &read);
    return text;
}

struct ProjectFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(S_OK, CreateCoordinateSystemTable(table.put()));
        ASSERT_EQ(S_OK, newFrontEnd(frontEnd));
    }
    HRESULT newFrontEnd(Holder<ISfmPipeline>& out)
    {
        Holder<IPropertySet> settings;
        VM_RETURN_IF_FAILED(createPropertySet(settings.put()));
        // The pipeline receives the address of the fixture's seam, so the seam has to outlive
        // every pipeline made here.
        return createSfmPipeline(out.put(), settings.get(), table.get(), nullptr, nullptr, nullptr, nullptr, &seam);
    }
    // Reads, applies into a new front end and writes again.
    HRESULT resave(const std::string& document, std::string& out, testing::ErrorRecordingSink* sink = nullptr)
    {
        // Runs the whole round trip and stops at the first failing step. A failure while reading
        // leaves the previous pipeline in the fixture; after that step a new one replaces it, so
        // input() shows the inputs of the latest document and pointers taken earlier must not be
        // used any more.
        Holder<IStream> in;
        VM_RETURN_IF_FAILED(streamOf(document, in));
        ProjectContent content;
        VM_RETURN_IF_FAILED(readProjectXml(in.get(), content));
        VM_RETURN_IF_FAILED(newFrontEnd(frontEnd));
        VM_RETURN_IF_FAILED(applyProjectInputs(content, frontEnd.get(), table.get(), sink));
        ProjectWriteSource source;
        source.frontEnd = frontEnd.get();
        source.table = table.get();
        // Holds a reference to each system until the document is written, because the source is
        // filled from the bare pointers that get() returns.
        std::vector<Holder<ICoordinateSystem>> held;
        for (const auto& record : content.coordinateSystems) {
            Holder<ICoordinateSystem> system;
            VM_RETURN_IF_FAILED(
                table->GetCoordinateSystem(record.name.c_str(), record.definition.c_str(), system.put()));
            source.systems.push_back(system.get());
            // The project's system is found by comparing indices. In kCoordinates the system has
            // index 1 and projectCoordinates names 1, so that system is chosen; with no match the
            // source keeps its initial value.
            if (record.index == content.projectSystemIndex)
                source.projectSystem = system.get();
            // The move empties the local holder, so it has to come after both uses of
            // system.get().
            held.push_back(std::move(system));
        }
        Holder<IStream> written;
        VM_RETURN_IF_FAILED(createPagedMemoryStream(written.put()));
        VM_RETURN_IF_FAILED(writeProjectXml(written.get(), source));
        out = textOfStream(written.get());
        return S_OK;
    }
    // Returns a borrowed pointer: the local holder gives up its reference on return, and the
    // object lives on through the pipeline's own. The check is an EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value.
    KeepingInput* input(std::uint32_t i)
    {
        Holder<ISfmInput> in;
        EXPECT_EQ(S_OK, frontEnd->getInput(i, in.put()));
        return static_cast<KeepingInput*>(in.get());
    }

    // Members are destroyed in reverse order, so the pipeline is released before the table and the
    // seam it was created with.
    KeepingSeam seam;
    Holder<ICoordinateSystemTable> table;
    Holder<ISfmPipeline> frontEnd;
};

// Indentation, CRLF line ends and the empty coordinates element have to match the writer exactly,
// since some tests compare whole documents. Each input is given as a finished element and is not
// escaped here.
std::string document(std::initializer_list<const char*> inputs, const char* coordinates = nullptr)
{
    std::string text = "<Veldmark version=\"1.0.0.0\">\r\n    <coordinates>\r\n";
    if (coordinates)
        text += coordinates;
    text += "    </coordinates>\r\n    <source>\r\n";
    for (const char* line : inputs)
        ((text += "        ") += line) += "\r\n";
    return text + "    </source>\r\n</Veldmark>\r\n";
}

// The name holds an escaped ampersand and escaped quotes, so escaping inside a coordinate system's
// name is part of the round trip too.
const char* const kCoordinates =
    "        <coordinateSystem name=\"utm &amp; &quot;32&quot;\" index=\"1\" "
    "params=\"+proj=utm +zone=32 +datum=WGS84\"/>\r\n"
    "        <projectCoordinates index=\"1\"/>\r\n";

// Every kind of attribute survives a read and a write byte for byte.
TEST_F(ProjectFixture, EveryAttributeKindIsWrittenBackUnchanged)
{
    // Numbers are given in the form the writer produces, such as six decimals for weights and
    // fifteen for positions. KeepingInput stores values and not text, so "0.5" would come back as
    // "0.500000" and break the comparison. The file names include UTF-8 sequences of two, three
    // and four bytes; the last kind needs a surrogate pair in UTF-16.
    const std::string original = document(
        {
            "<input fileName=\"C:\\p\\R&amp;D \xC3\xA9 \xE6\x97\xA5.jpg\"/>",
            "<input fileName=\"x&quot;y\xF0\x9F\x98\x80&lt;&#9;.jpg\" imageColorsWeight=\"0.500000\" "
            "imageDepthsWeight=\"2.000000\" imageDepthMapDownscale=\"4\" flags=\"5\"/>",
            "<input fileName=\"a.jpg\" absX=\"1.500000000000000\" absY=\"-2.000000000000000\" "
            "absZ=\"3.250000000000000\" absPrior=\"fixed\" absCs=\"-1\" relGroup=\"g &amp; &lt;1&gt;\" "
            "relPrior=\"initial\"/>",
            "<input fileName=\"r.jpg\" absRX=\"10.000000000000000\" absRY=\"20.000000000000000\" "
            "absRZ=\"90.000000000000000\" absPrior=\"pose\"/>",
            "<input fileName=\"z.jpg\" absX=\"0.000000000000000\" absY=\"0.000000000000000\" "
            "absZ=\"0.000000000000000\" absRX=\"0.000000000000000\" absRY=\"-0.000000000000000\" "
            "absRZ=\"0.000000000000000\" absPrior=\"pose\"/>",
            "<input fileName=\"b.jpg\" absPrior=\"registered\" absCs=\"0\" relPrior=\"fixed\" "
            "calibrationGroup=\"3\" distortionGroup=\"7\"/>",
            "<input fileName=\"c.jpg\" absPrior=\"disabled\" absCs=\"1\" "
            "rigId=\"{0E2B6D66-B78B-4A32-A157-E02007C62EE9}\" "
            "rigInstance=\"{B1408F50-5710-4F39-A5ED-F5BB7EE11123}\" rigCameraIndex=\"2\"/>",
            "<input fileName=\"d.jpg\" FocalLength35mm=\"35.000000\" FocalPrior=\"exact\" "
            "PrincipalPointU=\"0.010000\" PrincipalPointV=\"-0.020000\" PrincipalPrior=\"initial\" "
            "Skew=\"0.001000\" SkewPrior=\"unknown\" AspectRatio=\"1.100000\" AspectRatioPrior=\"exact\" "
            "DistortionModel=\"brown3\" DistortionCoeficients=\"0.100000 -0.200000 0.300000 0.000000 "
            "0.000000 0.000000\" DistortionPrior=\"initial\"/>",
            "<input fileName=\"e.jpg\" DistortionModel=\"division\" DistortionCoeficients=\"-0.500000 "
            "0.000000 0.000000 0.000000 0.000000 0.000000\" DistortionPrior=\"exact\"/>",
        },
        kCoordinates);
    std::string once, twice;
    ASSERT_EQ(S_OK, resave(original, once));
    EXPECT_EQ(original, once);
    // The second pass uses a new pipeline but the same table, so it also covers looking up a
    // coordinate system whose name and definition the table has met before.
    ASSERT_EQ(S_OK, resave(once, twice));
    EXPECT_EQ(once, twice);
}

// Words are read to their flag bits; "oriented" is written as "pose" and
// an unknown word reads as kind 0 with the kind present.
TEST_F(ProjectFixture, PriorWordsReadToTheirBits)
{
    std::string out;
    ASSERT_EQ(S_OK, resave(document({"<input fileName=\"a.jpg\" absPrior=\"oriented\"/>",
                                     "<input fileName=\"b.jpg\" absPrior=\"bogus\" relPrior=\"bogus\"/>",
                                     "<input fileName=\"c.jpg\" FocalPrior=\"bogus\"/>"}),
                           out));
    // The top bit says that a prior is present and the low bits give its kind. "oriented" gives
    // kind 3, the same as "pose", hence 0x80000003; "bogus" gives kind 0 and leaves just
    // 0x80000000, which is written back as "disabled".
    EXPECT_EQ(0x80000003u, input(0)->priorFlags);
    EXPECT_EQ(0x80000000u, input(1)->priorFlags);
    EXPECT_EQ(0x80000000u, input(1)->relativeFlags);
    EXPECT_EQ(kFocalPriorGroup.present, input(2)->calibrationFlags);
    EXPECT_NE(std::string::npos, out.find("<input fileName=\"a.jpg\" absPrior=\"pose\"/>"));
    EXPECT_NE(std::string::npos, out.find("<input fileName=\"b.jpg\" absPrior=\"disabled\" relPrior=\"disabled\"/>"));
}

// The pose and focal length an image's sidecar gives are the input's priors,
// and a saved project keeps them.
TEST_F(ProjectFixture, SidecarPriorsOfAnOpenedImageAreSaved)
{
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vm-project-sidecar-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::filesystem::path dir(pattern);
    const std::u16string image = utf8ToUtf16((dir / "a.png").string());
    {
        // The block ends the helper's life before the image is opened for reading. The row size
        // passed below is 8 pixels of 4 bytes, that is 32.
        ImagingHelper helper;
        const std::uint8_t pixels[8 * 8 * 4] = {};
        ASSERT_EQ(S_OK, helper.writeImageFile(image.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, 8,
                                              8, 32, pixels));
    }
    // The sidecar lies beside the image and shares its stem "a". The temporary stream is closed at
    // the end of this statement, so the text is complete on disk before createImageInput looks for
    // it.
    std::ofstream(dir / "a.xmp")
        << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description xmlns:xov=\"http://www.veldmark.example/xov/1.0/\" xov:Version=\"2\" "
           "xov:PosePrior=\"initial\" xov:Coordinates=\"absolute\" xov:Rotation=\"1 0 0 0 1 0 0 0 1\" "
           "xov:Position=\"1.25 -2.5 3.125\" xov:CalibrationPrior=\"initial\" xov:FocalLength35mm=\"42\"/>"
           "</rdf:RDF></x:xmpmeta>";
    Holder<IImageInput> input;
    // This opens a real image input, not a KeepingInput, because the sidecar is read as part of
    // opening the image.
    ASSERT_EQ(S_OK, createImageInput(image.c_str(), 0, nullptr, nullptr, 0, table.get(), nullptr, IImageInput::IID_,
                                     reinterpret_cast<void**>(input.put())));
    CoordinateIndexMap map;
    ASSERT_EQ(S_OK, map.reset(table.get()));
    std::string line;
    ASSERT_EQ(S_OK, formatInputElement(input.get(), map, kNoCoordinateIndex, line));
    // The element has already been formatted into a string, so the checks below no longer need the
    // files.
    std::filesystem::remove_all(dir);
    EXPECT_NE(std::string::npos, line.find("absX=\"1.250000000000000\" absY=\"-2.500000000000000\" "
                                           "absZ=\"3.125000000000000\""))
        << line;
    // Only the presence of the angles is checked: the sidecar's rotation is the identity, and it
    // must still be written as a rotation, not dropped as if none had been given.
    EXPECT_NE(std::string::npos, line.find("absRX=")) << line;
    EXPECT_NE(std::string::npos, line.find("absCs=\"-1\"")) << line;
    EXPECT_NE(std::string::npos, line.find("FocalLength35mm=\"42.000000\" FocalPrior=\"initial\"")) << line;
}

// Signed values keep their sign: absCs="-1" names the second built-in system,
// a negative group stays negative.
TEST_F(ProjectFixture, SignedIntegersKeepTheirSign)
{
    std::string out;
    ASSERT_EQ(S_OK, resave(document({"<input fileName=\"a.jpg\" absCs=\"-1\" calibrationGroup=\"-1\" "
                                     "distortionGroup=\"12\" rigCameraIndex=\"-3\"/>"}),
                           out));
    Holder<ICoordinateSystem> second;
    ASSERT_EQ(S_OK, table->getSecondBuiltInSystem(second.put()));
    // Comparing pointers is enough because the table is expected to hand out one and the same
    // object for its second built-in system.
    EXPECT_EQ(second.get(), input(0)->system.get());
    // Group -1 fills the low half with ones and group 12 goes into the high half. If -1 were
    // widened with its sign before the halves were joined, its upper ones would overwrite the 12.
    EXPECT_EQ(std::uint64_t(12) << 32 | 0xFFFFFFFFu, input(0)->groups);
}

// Distortion values without a model name read as model 0, so the project
// can still be saved.
TEST_F(ProjectFixture, DistortionWithoutModelStillSaves)
{
    std::string out;
    // The first input has a distortion prior but no values, the second has values but no prior.
    // Neither names a model, and both must still be writable.
    ASSERT_EQ(S_OK, resave(document({"<input fileName=\"a.jpg\" DistortionPrior=\"exact\"/>",
                                     "<input fileName=\"b.jpg\" DistortionCoeficients=\"0.1 0 0 0 0 0\"/>"}),
                           out));
    EXPECT_EQ(0, input(0)->model);
    // The check stops at the opening quote, so it demands that a model name is written without
    // fixing which word stands for model 0.
    EXPECT_NE(std::string::npos, out.find("<input fileName=\"b.jpg\" DistortionModel=\""));
}

// Two of three position or angle attributes set nothing but the prior is
// still stored for absPrior; a relative prior with a system is refused.
TEST_F(ProjectFixture, IncompleteGroupsAreNotApplied)
{
    std::string out;
    // The first input lacks absZ, absRY and absRZ, so neither its position nor its rotation is
    // complete. The second gives a rig and a camera index but no rigInstance, and combines
    // relPrior with relCs.
    ASSERT_EQ(S_OK, resave(document({"<input fileName=\"a.jpg\" absX=\"1\" absY=\"2\" absRX=\"5\" absPrior=\"pose\"/>",
                                     "<input fileName=\"b.jpg\" rigId=\"{0E2B6D66-B78B-4A32-A157-E02007C62EE9}\" "
                                     "rigCameraIndex=\"1\" relPrior=\"fixed\" relCs=\"0\"/>"}),
                           out));
    EXPECT_EQ(0x80000003u, input(0)->priorFlags);
    // Element 9 is where absX="1" would show up if the incomplete position had been applied.
    EXPECT_EQ(0.0, input(0)->prior[9]);
    EXPECT_EQ(-1, input(1)->rigIndex);
    EXPECT_EQ(0u, input(1)->relativeFlags);
}

// One input whose prior cannot be stored is reported by name; the others
// are still added and the open succeeds.
TEST_F(ProjectFixture, FailingInputIsReportedAndTheOpenGoesOn)
{
    Holder<IProgressReportCallback> held;
    ASSERT_EQ(S_OK, (createObject<IProgressReportCallback, testing::ErrorRecordingSink>(held.put())));
    // The object was created as an ErrorRecordingSink, so the cast back is valid. The reference
    // stays with the holder, and the bare pointer must not be used beyond its life.
    auto* sink = static_cast<testing::ErrorRecordingSink*>(held.get());
    std::string out;
    ASSERT_EQ(S_OK, resave(document({"<input fileName=\"refuse.jpg\" absPrior=\"fixed\"/>",
                                     "<input fileName=\"b.jpg\" flags=\"1\"/>"}),
                           out, sink));
    ASSERT_EQ(1u, sink->errors.size());
    EXPECT_EQ(E_ACCESSDENIED, sink->errors[0].code);
    EXPECT_EQ(u"refuse.jpg", sink->errors[0].detail);
    // The refused input counts as well: failing to store its prior does not remove it, so the
    // second input keeps index 1.
    EXPECT_EQ(2u, frontEnd->getInputCount());
    EXPECT_EQ(1u, input(1)->flags);
}

// Inputs placed by one rig instance share one placement, created at
// identity with both priors off; the rig the front end does not know is
// reported once as a missing rig file beside the first image.
TEST_F(ProjectFixture, RigPlacementsAreCreatedOnceAndMissingRigFilesReported)
{
    Holder<IProgressReportCallback> held;
    ASSERT_EQ(S_OK, (createObject<IProgressReportCallback, testing::ErrorRecordingSink>(held.put())));
    auto* sink = static_cast<testing::ErrorRecordingSink*>(held.get());
    const char* rig = "rigId=\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\" "
                      "rigInstance=\"{11111111-2222-4333-8444-555555555555}\"";
    const std::string a = std::string("<input fileName=\"/img/a.jpg\" ") + rig + " rigCameraIndex=\"0\"/>";
    const std::string b = std::string("<input fileName=\"/img/b.jpg\" ") + rig + " rigCameraIndex=\"1\"/>";
    std::string out;
    ASSERT_EQ(S_OK, resave(document({a.c_str(), b.c_str()}), out, sink));
    Holder<IRigInstance> second;
    EXPECT_EQ(S_OK, frontEnd->getRigInstance(0, second.put()));
    // Index 0 exists and index 1 does not, which together prove that the two inputs share a single
    // placement.
    EXPECT_TRUE(FAILED(frontEnd->getRigInstance(1, second.put())));
    Holder<IRigInstance> placement;
    const GUID id = makeGuid("11111111-2222-4333-8444-555555555555");
    ASSERT_EQ(S_OK, frontEnd->findRigInstance(&id, placement.put()));
    // Starts at a value other than the expected 0, so the check below shows that the call really
    // wrote it.
    std::uint32_t word = 1;
    Holder<ICoordinateSystem> system;
    ASSERT_EQ(S_OK, placement->getPriorA(&word, system.put()));
    EXPECT_EQ(0u, word);
    ASSERT_EQ(1u, sink->errors.size());
    // The path is made of the first image's folder "/img/", the word "rig", the upper-case GUID
    // without braces and the extension. One entry for two images shows that the report is made per
    // rig, not per input.
    EXPECT_EQ(u"/img/rig0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.vmrx", sink->errors[0].detail);
}

// A path far longer than one formatted line is written whole.
TEST_F(ProjectFixture, LongPathsAreWrittenWhole)
{
    const std::string name(4000, 'n');
    std::string out;
    // The temporary string behind c_str() lives until the end of this statement, and document()
    // has copied the text by then.
    const std::string original = document({("<input fileName=\"/" + name + ".jpg\"/>").c_str()});
    ASSERT_EQ(S_OK, resave(original, out));
    EXPECT_EQ(original, out);
}

// A coordinate-system table or an image list that cannot be read is
// reported with its failure code; a readable document reports nothing.
TEST_F(ProjectFixture, UnreadableTableAndImageListAreReportedWithTheirCode)
{
    // A null message marks a document that must be read without any report.
    const struct {
        const char* name;
        std::string text;
        HRESULT expected;
        const char16_t* message;
    } cases[] = {
        {"system without params", document({}, "        <coordinateSystem name=\"a\" index=\"1\"/>\r\n"),
         E_INVALIDARG, kCoordinateTableErrorMessage},
        {"empty guid", document({"<input fileName=\"a\" rigInstance=\"\"/>"}), E_FAIL, kImageListErrorMessage},
        {"readable", document({"<input fileName=\"a\"/>"}, kCoordinates), S_OK, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<IStream> in;
        ASSERT_EQ(S_OK, streamOf(c.text, in));
        // A new sink for each case lets the count of one error be checked without leftovers from
        // the case before.
        Holder<testing::ErrorRecordingSink> sink;
        ASSERT_EQ(S_OK, (createObject<testing::ErrorRecordingSink, testing::ErrorRecordingSink>(sink.put())));
        ProjectContent content;
        EXPECT_EQ(c.expected, readProjectXml(in.get(), content, ProjectElementReader(), sink.get()));
        if (!c.message) {
            EXPECT_TRUE(sink->errors.empty());
            continue;
        }
        ASSERT_EQ(1u, sink->errors.size());
        EXPECT_EQ(c.expected, sink->errors[0].code);
        // Wrapping the message in a string compares the characters; two plain char16_t pointers
        // would be compared by address.
        EXPECT_EQ(std::u16string(c.message), sink->errors[0].text);
    }
}

// A failed read must leave the caller's content as it was, so each case starts with one known
// input and expects to find just that input afterwards.
TEST_F(ProjectFixture, BadDocumentsAreRefusedWithoutChangingTheContent)
{
    // In the truncated case the first 70 characters end one space after the line that closes the
    // coordinates, so the source element never opens and the root is never closed.
    const struct {
        const char* name;
        std::string text;
        HRESULT expected; // S_OK: any failure
    } cases[] = {
        {"system without params", document({}, "        <coordinateSystem name=\"a\" index=\"1\"/>\r\n"),
         E_INVALIDARG},
        {"no root", "<Other/>", S_OK},
        {"empty", "", S_OK},
        {"truncated", document({"<input fileName=\"a.jpg\"/>"}).substr(0, 70), S_OK},
        {"bad guid", document({"<input fileName=\"a\" rigId=\"{nonsense}\"/>"}), S_OK},
        {"empty guid", document({"<input fileName=\"a\" rigInstance=\"\"/>"}), E_FAIL},
        {"not xml", "\x01\x02\xff<<<>>>", S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<IStream> in;
        ASSERT_EQ(S_OK, streamOf(c.text, in));
        ProjectContent content;
        content.inputs.resize(1);
        content.inputs[0].fileName = u"kept";
        const HRESULT hr = readProjectXml(in.get(), content);
        if (c.expected == S_OK)
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        else
            EXPECT_EQ(c.expected, hr);
        // Fatal on purpose: if the list had been emptied, the next line would index past its end.
        ASSERT_EQ(1u, content.inputs.size());
        EXPECT_EQ(u"kept", content.inputs[0].fileName);
    }
}

// ---------------------------------------------------------------------------
// Saving

struct SaveFixture : ::testing::Test {
    void SetUp() override
    {
        char pattern[] = "/tmp/vmproject-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        // The base path has no extension. From it the tests expect the project file "site.vmproj",
        // the temporary "site.vmproj.new" and the data folder "site".
        base = utf8ToUtf16(folder + "/site");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // A file that cannot be opened reads as an empty string, so a missing file differs from the
    // expected text instead of raising an error.
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    HRESULT save(const std::string& text, HRESULT writeResult, int* afterCalls)
    {
        auto writeDocument = [&](IStream* stream) -> HRESULT {
            std::uint32_t written = 0;
            VM_RETURN_IF_FAILED(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written));
            // The result is returned after all the text is written. With E_FAIL this plays a save
            // that fails late, when the temporary file already has its full content.
            return writeResult;
        };
        auto after = [&]() -> HRESULT {
            // Counting the calls lets a test see whether the step for the data files ran at all.
            // Returning E_UNEXPECTED when the project file does not yet hold the new text turns a
            // wrong order into a failed save.
            ++*afterCalls;
            // The new file is in place before the data files change.
            return read(folder + "/site.vmproj") == text ? S_OK : E_UNEXPECTED;
        };
        return saveProjectFile(base.c_str(), writeDocument, after);
    }

    std::string folder;
    std::u16string base;
};

TEST_F(SaveFixture, SaveMovesTheNewFileIntoPlaceBeforeTheDataFilesChange)
{
    int after = 0;
    ASSERT_EQ(S_OK, save("first", S_OK, &after));
    EXPECT_EQ(1, after);
    EXPECT_EQ("first", read(folder + "/site.vmproj"));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/site"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/site.vmproj.new"));
}

TEST_F(SaveFixture, FailedWriteKeepsTheOldFileAndTheDataFiles)
{
    int after = 0;
    ASSERT_EQ(S_OK, save("old", S_OK, &after));
    EXPECT_EQ(E_FAIL, save("new", E_FAIL, &after));
    // The count is still 1 from the first save, so the failed one never reached the data files.
    // Its own code, E_FAIL, comes back to the caller unchanged.
    EXPECT_EQ(1, after);
    EXPECT_EQ("old", read(folder + "/site.vmproj"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/site.vmproj.new"));
}

// A link planted under the temporary name is removed, never written
// through.
TEST_F(SaveFixture, PlantedLinkUnderTheTemporaryNameIsNotFollowed)
{
    const std::string victim = folder + "/victim.txt";
    write(victim, "victim");
    ASSERT_EQ(0, ::symlink(victim.c_str(), (folder + "/site.vmproj.new").c_str()));
    int after = 0;
    ASSERT_EQ(S_OK, save("project", S_OK, &after));
    EXPECT_EQ("victim", read(victim));
    // symlink_status looks at the entry itself. A plain status call would follow a link that had
    // been moved into place and report the regular file behind it.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder + "/site.vmproj")));
    EXPECT_EQ("project", read(folder + "/site.vmproj"));
}

} // namespace
} // namespace vm
