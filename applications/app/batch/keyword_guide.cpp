#include "applications/app/batch/keyword_guide.h"

namespace vm {

namespace {

using G = KeywordGroup;
using A = ArgumentKind;

constexpr ArgumentGuide kProjectFile{"PROJECT", A::Path};
constexpr ArgumentGuide kFile{"FILE", A::Path};
constexpr ArgumentGuide kFolder{"FOLDER", A::Path};
constexpr ArgumentGuide kSettingsFile{"SETTINGS", A::Path};

// In the batch's table order; the help regroups them.
const KeywordGuide kGuides[] = {
    {u"load", G::Project, {kProjectFile}, "opens a project (a PROJECT given first does the same)"},
    {u"addFolder", G::Inputs, {kFolder}, "adds every image of FOLDER (not its subfolders)"},
    {u"add", G::Inputs, {{"IMAGE", A::Path}}, "adds one image or image list"},
    {u"silent", G::Program, {kFolder}, "writes crash reports to FOLDER without asking"},
    {u"importCache", G::Program, {kFolder}, "uses the cache of derived data in FOLDER"},
    {u"disableOnlineCommunication", G::Program, {}, "no update check and no crash-report upload"},
    {u"exportXmp", G::Export, {}, "writes XMP camera files beside the images"},
    {u"minComponentSize", G::Alignment, {{"N", A::Count}}, "the fewest cameras of a component that is exported (5)"},
    {u"exportRegistrationUndistoredImages", G::Export, {kSettingsFile, kFolder},
     "writes the registration with undistorted images into FOLDER"},
    {u"exportRegistration", G::Export, {kSettingsFile, kFile}, "writes the registration to FILE"},
    {u"exportAlign", G::Export, {kFolder}, "the same as -exportComponent"},
    {u"exportComponent", G::Export, {kFolder}, "writes every component of at least N cameras into FOLDER"},
    {u"importAlign", G::Inputs, {kFile}, "the same as -importComponent"},
    {u"importComponent", G::Inputs, {kFile}, "adds the component of a component file"},
    {u"newScene", G::Project, {}, "starts a new, empty project"},
    {u"align", G::Alignment, {}, "aligns the images into components"},
    {u"update", G::Alignment, {}, "updates the components to the ground control (draft)"},
    {u"draft", G::Alignment, {}, "aligns the images with the faster draft settings"},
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
    {u"setReconstructionRegionAuto", G::Model, {}, "places the reconstruction region automatically"},
    {u"selectMaximalComponent", G::Alignment, {}, "makes the component with the most cameras current"},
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
    {u"modelRemoveSelectedTriangles", G::Model, {}, "makes a new model without the selected triangles"},
    {u"modelSelectLargeTrianglesAbs", G::Model, {{"LENGTH", A::Length}},
     "selects triangles with an edge longer than LENGTH"},
    {u"modelSelectLargeTrianglesRel", G::Model, {{"RATIO", A::Length}},
     "the same, LENGTH relative to the model's average"},
    {u"calculateOrthoProjection", G::Texture, {{"REGION", A::Path}},
     "calculates an orthographic projection with the file's settings"},
    {u"exportOrthoProjection", G::Export, {kSettingsFile}, "writes the orthographic projection"},
    {u"exportOrthoProjectionEx", G::Export,
     {{"NAME", A::Name}, kFolder, {"FILENAME", A::Path}, kSettingsFile},
     "the same, into FOLDER/FILENAME with the projection NAME"},
    {u"exportReconstructionRegion", G::Export, {kFile}, "writes the reconstruction region"},
    {u"exportModel", G::Export, {{"MODEL", A::Name}, kFile, kSettingsFile}, "writes the model MODEL to FILE"},
    {u"importModel", G::Model, {{"FILE.obj", A::Path}}, "imports a model from an OBJ file"},
    {u"renameModel", G::Model, {{"NAME", A::Name}}, "renames the selected model"},
    {u"save", G::Project, {kProjectFile}, "saves the project (its data folder goes beside it)"},
    {u"set", G::Settings, {{"NAME=VALUE", A::Setting}}, "changes one setting for this run and later ones"},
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

const char* const kAlignExample[] = {"-addFolder", "photos", "-align", "-save", "photos.vmproj", nullptr};
const char* const kModelExample[] = {"photos.vmproj", "-mvs", "-exportModel", "Model 1", "model.obj",
                                     "export.xml", nullptr};
const char* const kFileExample[] = {"-load", "photos.vmproj", "-set", "sfmImagesOverlap=High", "-draft",
                                    "-save", "photos.vmproj", nullptr};

const CommandLineExample kExamples[] = {
    {"Align a folder of photographs and save the project (photos.vmproj and the data folder beside it):",
     kAlignExample, nullptr, nullptr},
    {"Open a project, calculate the model and export it with the settings of export.xml:", kModelExample, nullptr,
     "(the model calculation and the exports are not in this build yet)"},
    {"Run the keywords written in a file, one or more to a line:", kFileExample, "job.txt", nullptr},
};

} // namespace

std::span<const KeywordGuide> keywordGuides() { return kGuides; }

const KeywordGuide* findKeywordGuide(std::u16string_view name)
{
    for (const KeywordGuide& guide : kGuides)
        if (name == guide.name)
            return &guide;
    return nullptr;
}

const char* keywordGroupTitle(KeywordGroup group)
{
    switch (group) {
    case KeywordGroup::Project:
        return "Project";
    case KeywordGroup::Inputs:
        return "Inputs";
    case KeywordGroup::Alignment:
        return "Alignment";
    case KeywordGroup::Model:
        return "Model";
    case KeywordGroup::Texture:
        return "Texture and orthophoto";
    case KeywordGroup::Export:
        return "Export";
    case KeywordGroup::Settings:
        return "Settings";
    case KeywordGroup::Program:
        return "Program";
    }
    return "";
}

std::span<const CommandLineExample> commandLineExamples() { return kExamples; }

} // namespace vm
