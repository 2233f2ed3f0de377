/*
 * Holds the help's texts and argument lists as constant tables and hands them out as spans, by
 * name lookup or by group. A caller walks the whole keyword table through keywordGuides or asks
 * findKeywordGuide for one row, then reads that row's arguments up to the first null name. The
 * worked examples are a second table whose rows point to separate null-ended parameter lists. All
 * of it has static storage and never changes, so the spans and pointers stay valid for the whole
 * run, need no lock and are not freed by the caller.
 */
#include "applications/app/batch/keyword_guide.h"

namespace vm {

namespace {

using G = KeywordGroup;
using A = ArgumentKind;

// A row fills its four argument places from the front, and the places left over are zeroed, so
// their null name ends the list for argumentCount. "quit" counts 0, "minComponentSize" 1 and
// "exportModel" 3. "exportOrthoProjectionEx" uses all four and has no null at the end; there the
// array bound stops the count. A keyword with a fifth argument does not compile until the array in
// KeywordGuide grows.
constexpr ArgumentGuide kProjectFile{"PROJECT", A::Path};
constexpr ArgumentGuide kFile{"FILE", A::Path};
// The four shared arguments have the same kind and differ just in the word the help prints.
// Changing a word here changes it for each row that uses the constant, while the kind decides how
// the argument is checked.
constexpr ArgumentGuide kFolder{"FOLDER", A::Path};
constexpr ArgumentGuide kSettingsFile{"SETTINGS", A::Path};

// In the batch's table order; the help regroups them.
const KeywordGuide kGuides[] = {
    {u"load", G::Project, {kProjectFile}, "opens a project (or give PROJECT first)"},
    {u"addFolder", G::Inputs, {kFolder}, "adds the images of FOLDER, not subfolders"},
    {u"add", G::Inputs, {{"IMAGE", A::Path}}, "adds one image or image list"},
    {u"silent", G::Program, {kFolder}, "crash reports to FOLDER, without asking"},
    {u"importCache", G::Program, {kFolder}, "uses the cache of derived data in FOLDER"},
    {u"disableOnlineCommunication", G::Program, {}, "no update check and no crash-report upload"},
    {u"exportXmp", G::Export, {}, "writes XMP camera files beside the images"},
    {u"minComponentSize", G::Alignment, {{"N", A::Count}}, "fewest cameras of an exported component (5)"},
    {u"exportRegistrationUndistoredImages",
     G::Export,
     {kSettingsFile, kFolder},
     "writes undistorted images and registration"},
    {u"exportRegistration", G::Export, {kSettingsFile, kFile}, "writes the registration to FILE"},
    {u"exportAlign", G::Export, {kFolder}, "the same as -exportComponent"},
    {u"exportComponent", G::Export, {kFolder}, "writes components of N+ cameras to FOLDER"},
    {u"importAlign", G::Inputs, {kFile}, "the same as -importComponent"},
    {u"importComponent", G::Inputs, {kFile}, "adds the component of a component file"},
    {u"newScene", G::Project, {}, "starts a new, empty project"},
    {u"align", G::Alignment, {}, "aligns the images into components"},
    {u"update", G::Alignment, {}, "fits the components to ground control"},
    {u"draft", G::Alignment, {}, "aligns the images, faster and rougher"},
    {u"mvsPreview", G::Model, {}, "calculates a preview model"},
    {u"mvs", G::Model, {}, "calculates the model in normal detail"},
    {u"mvsNormal", G::Model, {}, "the same as -mvs"},
    {u"mvsHigh", G::Model, {}, "calculates the model in high detail"},
    {u"mvsNormalizeImages", G::Inputs, {}, "evens out the colours of the images"},
    {u"normalizeImages", G::Inputs, {}, "the same as -mvsNormalizeImages"},
    {u"unwrap", G::Texture, {}, "unwraps the selected model for texturing"},
    {u"mvsTexture", G::Texture, {}, "textures the selected model"},
    {u"calculateTexture", G::Texture, {}, "the same as -mvsTexture"},
    {u"mvsColorize", G::Texture, {}, "colours the selected model's vertices"},
    {u"calculateVertexColors", G::Texture, {}, "the same as -mvsColorize"},
    {u"mvsColorizePreview", G::Texture, {}, "colours the vertices quickly, for a preview"},
    {u"previewVertexColors", G::Texture, {}, "the same as -mvsColorizePreview"},
    {u"simplify", G::Model, {{"TRIANGLES", A::Triangles}}, "simplifies the model to TRIANGLES triangles"},
    {u"setReconstructionRegion", G::Model, {{"REGION", A::Path}}, "reads the reconstruction region from a file"},
    {u"setReconstructionRegionAuto", G::Model, {}, "places the region automatically"},
    {u"selectMaximalComponent", G::Alignment, {}, "makes the largest component current"},
    {u"smooth", G::Model, {}, "smooths the model"},
    {u"closeHoles", G::Model, {}, "closes the model's holes"},
    {u"clean", G::Model, {}, "cleans the model"},
    {u"undercut", G::Model, {}, "removes the model's undercuts"},
    {u"detectMarkers", G::Alignment, {}, "detects coded markers in the images"},
    {u"modelSelectTrianglesInsideReconReg", G::Model, {}, "selects the triangles inside the region"},
    {u"modelSelectTrianglesOutsideReconReg", G::Model, {}, "selects the triangles outside the region"},
    {u"modelSelectMarginalTriangles", G::Model, {}, "selects the marginal triangles"},
    {u"modelSelectMaximalConnectedComponent", G::Model, {}, "selects the largest connected part"},
    {u"modelInvertSelection", G::Model, {}, "inverts the triangle selection"},
    {u"modelDeselect", G::Model, {}, "clears the triangle selection"},
    {u"modelRemoveSelectedTriangles", G::Model, {}, "new model without the selected triangles"},
    {u"modelSelectLargeTrianglesAbs", G::Model, {{"LENGTH", A::Length}}, "selects triangles with an edge over LENGTH"},
    {u"modelSelectLargeTrianglesRel", G::Model, {{"RATIO", A::Length}}, "the same, RATIO times the average edge"},
    {u"calculateOrthoProjection", G::Texture, {{"REGION", A::Path}}, "calculates an orthophoto as the file says"},
    {u"exportOrthoProjection", G::Export, {kSettingsFile}, "writes the orthographic projection"},
    {u"exportOrthoProjectionEx",
     G::Export,
     {{"NAME", A::Name}, kFolder, {"FILENAME", A::Path}, kSettingsFile},
     "the same as NAME in FOLDER/FILENAME"},
    {u"exportReconstructionRegion", G::Export, {kFile}, "writes the reconstruction region"},
    {u"exportModel", G::Export, {{"MODEL", A::Name}, kFile, kSettingsFile}, "writes the model MODEL to FILE"},
    {u"importModel", G::Model, {{"FILE.obj", A::Path}}, "imports a model from an OBJ file"},
    {u"renameModel", G::Model, {{"NAME", A::Name}}, "renames the selected model"},
    {u"save", G::Project, {kProjectFile}, "saves the project and its data folder"},
    {u"set", G::Settings, {{"NAME=VALUE", A::Setting}}, "changes one setting (kept for later runs)"},
    {u"importLaserScan", G::Inputs, {kFile, kSettingsFile}, "imports a laser scan (.ptx, .e57)"},
    {u"importLaserScanFolder", G::Inputs, {kFolder, kSettingsFile}, "imports every laser scan of FOLDER"},
    {u"importGroundControlPoints", G::Inputs, {kFile}, "imports ground control points"},
    {u"importGroundControlPointsEx", G::Inputs, {kFile, kSettingsFile}, "the same with a settings file"},
    {u"importControlPointsMeasurements", G::Inputs, {kFile}, "imports control-point measurements"},
    {u"importControlPointsMeasurementsEx", G::Inputs, {kFile, kSettingsFile}, "the same with a settings file"},
    {u"importFlightLog", G::Inputs, {kFile}, "imports a flight log"},
    {u"importFlightLogEx", G::Inputs, {kFile, kSettingsFile}, "the same with a settings file"},
    {u"exportGroundControlPoints", G::Export, {kFile}, "writes the ground control points"},
    {u"exportGroundControlPointsEx", G::Export, {kFile, kSettingsFile}, "the same with a settings file"},
    {u"exportControlPointsMeasurements", G::Export, {kFile}, "writes the control-point measurements"},
    {u"exportControlPointsMeasurementsEx", G::Export, {kFile, kSettingsFile}, "the same with a settings file"},
    {u"exportGlobalSettings", G::Settings, {{"FILE.vmconfig", A::Path}}, "writes all settings to a file"},
    {u"importGlobalSettings", G::Settings, {kFile}, "reads all settings from a file"},
    {u"quit", G::Program, {}, "ends the run (implied at the end)"},
};

// One element is one parameter as the program receives it, without shell quoting. The closing
// nullptr is the only mark of the end, so a list without it would be read past its last element.
const char* const kAlignExample[] = {"-addFolder", "photos", "-align", "-save", "photos.vmproj", nullptr};
// The project stands first without a keyword, which has the effect of -load. The three elements
// after -exportModel answer its row in the table in order: "Model 1" is MODEL, "model.obj" is FILE
// and "export.xml" is SETTINGS. The space in "Model 1" belongs to the one parameter.
const char* const kModelExample[] = {"photos.vmproj", "-mvs",       "-exportModel", "Model 1",
                                     "model.obj",     "export.xml", nullptr};
// The assignment after -set is a single element with its "=" inside, because the keyword's row
// takes one argument of kind Setting. It stands before -align so that the alignment runs with the
// changed overlap.
const char* const kFileExample[] = {"-load",  "photos.vmproj", "-set",          "sfmImagesOverlap=High",
                                    "-align", "-save",         "photos.vmproj", nullptr};

// The fields are purpose, parameters, command file and note. The last row alone names a command
// file, so its parameters are meant as the content of job.vmcmd, while the other two are typed
// after the program's name.
const CommandLineExample kExamples[] = {
    {"Align a folder of photographs, save the project and its data folder:", kAlignExample, nullptr, nullptr},
    {"Open a project, calculate the model, export it as export.xml says:", kModelExample, nullptr,
     "(the model calculation and the exports are not in this build yet)"},
    {"Run the keywords of a command file (one or more to a line, \"#\" remarks):", kFileExample, "job.vmcmd", nullptr},
};

} // namespace

// The span takes its length from the array, so a new row needs no count to be kept in step. Rows
// come out in table order, with the groups mixed.
std::span<const KeywordGuide> keywordGuides() { return kGuides; }

// The name is compared whole and with its case, and without the leading dash: "align" finds its
// row, while "Align" and "-align" find none.
const KeywordGuide* findKeywordGuide(std::u16string_view name)
{
    // Iterating by reference matters, since the address of the row is returned; a copy would be
    // gone after the loop. The first match wins, so a second row with the same name would never be
    // reached. The scan is linear over a table of under a hundred short names.
    for (const KeywordGuide& guide : kGuides)
        if (name == guide.name)
            return &guide;
    // An empty name ends here too, because no row has one. Callers test for null before they read
    // the row.
    return nullptr;
}

// The titles are literals, so the pointer can be kept. They are display text and are not used to
// find a group.
const char* keywordGroupTitle(KeywordGroup group)
{
    // There is no default label, so a compiler that warns of unhandled enumerators can point here
    // when a group is added.
    switch (group) {
    case KeywordGroup::Project:
        return "Project";
    case KeywordGroup::Inputs:
        return "Inputs";
    case KeywordGroup::Alignment:
        return "Alignment";
    case KeywordGroup::Model:
        return "Model";
    // This title is wider than the enumerator, because calculateOrthoProjection is filed under
    // Texture as well.
    case KeywordGroup::Texture:
        return "Texture and orthophoto";
    case KeywordGroup::Export:
        return "Export";
    case KeywordGroup::Settings:
        return "Settings";
    case KeywordGroup::Program:
        return "Program";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    // The answer is an empty text and not null, so a caller can print it without a test.
    return "";
}

// The span carries the number of examples, but each example's parameters carry no length and have
// to be walked to their null.
std::span<const CommandLineExample> commandLineExamples() { return kExamples; }

} // namespace vm
