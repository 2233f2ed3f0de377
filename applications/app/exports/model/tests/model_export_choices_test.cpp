// The model export record from the choices a user keeps per format.
#include "applications/app/exports/model/model_export_choices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace vm {
namespace {

// Fills property stores with export settings, turns them into a parameter record and checks its
// fields. The record depends on two inputs: the keys in the store and a ModelExportChoice telling
// what the format and the model allow. A key can therefore be present and still have no effect.
// The last test adds the step before this, where a user store holds the keys of several formats
// under a prefix and one format's settings are taken out, read, and written back key by key.
Holder<IPropertySet> emptyStore()
{
    Holder<IPropertySet> store;
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    return store;
}

// The starting point of the cases: a textured model and a format with texturing, normals and a
// number format. Members not set here keep their defaults, and the cases below rely on file type
// choice and camera writing being off among them.
ModelExportChoice objChoice()
{
    ModelExportChoice choice;
    choice.capabilities.texturing = true;
    choice.capabilities.normals = true;
    choice.capabilities.numberFormat = true;
    choice.modelTextured = true;
    return choice;
}

TEST(ModelExportChoices, SettingsWithoutKeysGiveTheCentralDefaults)
{
    Holder<IPropertySet> settings = emptyStore();
    XmlModelExportParams params;
    // Each byte starts as 0x5A, so a field the reader forgets to write cannot pass for one of the
    // expected zeros or ones.
    std::memset(&params, 0x5A, sizeof params);
    ASSERT_EQ(S_OK, readModelExportParams(settings.get(), objChoice(), &params));
    EXPECT_EQ(1, params.binaryFormat);
    EXPECT_EQ(1, params.writeInfoFile);
    EXPECT_EQ(1, params.reservedFlag);
    EXPECT_EQ(0, params.colorMode);
    EXPECT_EQ(0, params.exportNormals);
    EXPECT_EQ(1, params.exportTriangles);
    EXPECT_EQ(1, params.exportTexturing);
    EXPECT_EQ(0xFFFFFFFFu, params.constantColor);
    EXPECT_EQ(0, params.textureTileType);
    EXPECT_EQ(0, params.textureAlpha);
    EXPECT_EQ(0, params.textureOneFile);
    // The one-file size and the power-of-two flag are filled although textureOneFile is 0; it
    // takes an untextured model to clear them.
    EXPECT_EQ(8192, params.oneFileMaxResolution);
    EXPECT_EQ(1, params.oneFilePowerOfTwo);
    EXPECT_EQ(0, params.coordinateKind);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(0.0, params.move[k]);
        EXPECT_EQ(1.0, params.scale[k]);
    }
    EXPECT_EQ(std::u16string(u"png"), std::u16string(params.textureFormat));
    // The version text comes from the provider, so the test asks only that it is not empty.
    EXPECT_NE(0, params.versionId[0]); // the provider's default version
    EXPECT_EQ(0, params.exportByParts);
    EXPECT_EQ(0, params.randomPartColor);
    EXPECT_EQ(0, params.exportCameras);
    EXPECT_EQ(0, params.camerasAsModelPart);
    // One digit before the point and 16 after it make 17 significant digits, enough to read a
    // double back unchanged.
    EXPECT_STREQ("%.16e", params.numberFormat);
    EXPECT_EQ(E_POINTER, readModelExportParams(settings.get(), objChoice(), nullptr));
}

TEST(ModelExportChoices, FieldsFollowTheKeysWhereTheFormatAndModelAllowThem)
{
    using Setup = std::function<void(IPropertySet*, ModelExportChoice&)>;
    using Check = std::function<void(const XmlModelExportParams&)>;
    // Setup changes a fresh store and choice before the record is read, and check looks at the
    // result. A case checks just the fields it is about; the rest is covered by the defaults test.
    struct Case {
        const char* name;
        Setup setup;
        Check check;
    } cases[] = {
        {"text output where the format has a choice",
         [](IPropertySet* s, ModelExportChoice& c) {
             // The value 1 means text, but it counts only together with this capability; the next
             // case stores the same key without it and stays binary.
             c.capabilities.fileTypeChoice = true;
             s->SetUInt32(u"MvsExportFileType", 1);
         },
         [](const XmlModelExportParams& p) { EXPECT_EQ(0, p.binaryFormat); }},
        {"no file type choice keeps binary",
         [](IPropertySet* s, ModelExportChoice&) { s->SetUInt32(u"MvsExportFileType", 1); },
         [](const XmlModelExportParams& p) { EXPECT_EQ(1, p.binaryFormat); }},
        {"colours off, normals on",
         [](IPropertySet* s, ModelExportChoice&) {
             // Colours default to on, mode 0, and normals to off, so both keys turn a default
             // round. Colours off is mode 2, not 1.
             s->SetBool(u"MvsMeshExportColors", 0);
             s->SetBool(u"MvsMeshExportNormals", 1);
         },
         [](const XmlModelExportParams& p) {
             EXPECT_EQ(2, p.colorMode);
             EXPECT_EQ(1, p.exportNormals);
         }},
        {"normals the format cannot store",
         [](IPropertySet* s, ModelExportChoice& c) {
             // Takes back what objChoice() allowed. The format's limit beats the stored wish for
             // normals.
             c.capabilities.normals = false;
             s->SetBool(u"MvsMeshExportNormals", 1);
         },
         [](const XmlModelExportParams& p) { EXPECT_EQ(0, p.exportNormals); }},
        {"texture options of a textured model",
         [](IPropertySet* s, ModelExportChoice& c) {
             // Each value differs from its default (0, 0, 0, 8192, 1 and "png"), so a key that is
             // not read shows up. The extension comes from the choice and not from the store.
             s->SetUInt32(u"MvsMeshExportTileType", 2);
             s->SetBool(u"MvsMeshExportTexAlpha", 1);
             s->SetBool(u"MvsMeshExportTexOneFile", 1);
             s->SetUInt32(u"MvsMeshExportTexOneFileMaxResolution", 4096);
             s->SetBool(u"MvsMeshExportOneFileUsePow2TexSize", 0);
             c.textureExtension = u"jpg";
         },
         [](const XmlModelExportParams& p) {
             EXPECT_EQ(1, p.exportTexturing);
             EXPECT_EQ(2, p.textureTileType);
             EXPECT_EQ(1, p.textureAlpha);
             EXPECT_EQ(1, p.textureOneFile);
             EXPECT_EQ(4096, p.oneFileMaxResolution);
             EXPECT_EQ(0, p.oneFilePowerOfTwo);
             EXPECT_EQ(std::u16string(u"jpg"), std::u16string(p.textureFormat));
         }},
        {"an untextured model clears every texture field",
         [](IPropertySet* s, ModelExportChoice& c) {
             // The stored texture keys stay in place and are overruled by the model. Even the
             // fields without a key here, size 8192 and power of two 1, go to 0.
             c.modelTextured = false;
             s->SetUInt32(u"MvsMeshExportTileType", 2);
             s->SetBool(u"MvsMeshExportTexAlpha", 1);
             s->SetBool(u"MvsMeshExportTexOneFile", 1);
         },
         [](const XmlModelExportParams& p) {
             EXPECT_EQ(0, p.exportTexturing);
             EXPECT_EQ(0, p.textureTileType);
             EXPECT_EQ(0, p.textureAlpha);
             EXPECT_EQ(0, p.textureOneFile);
             EXPECT_EQ(0, p.oneFileMaxResolution);
             EXPECT_EQ(0, p.oneFilePowerOfTwo);
         }},
        {"cameras only where the format writes them",
         [](IPropertySet* s, ModelExportChoice&) {
             // The choice does not say that the format writes cameras, so exportCameras stays 0.
             // Cameras as a model part are plain geometry and need no such capability, so that key
             // passes.
             s->SetBool(u"MvsMeshExportCameras", 1);
             s->SetBool(u"MvsMeshExportCamerasAsModelPart", 1);
         },
         [](const XmlModelExportParams& p) {
             EXPECT_EQ(0, p.exportCameras);
             EXPECT_EQ(1, p.camerasAsModelPart);
         }},
        {"by parts with random colours and no info file",
         [](IPropertySet* s, ModelExportChoice&) {
             s->SetBool(u"MvsMeshExportByParts", 1);
             s->SetBool(u"MvsExportRandomPartColor", 1);
             // The info file is on by default, so a stored false must be told apart from a missing
             // key.
             s->SetBool(u"MvsMeshExportInfoFile", 0);
         },
         [](const XmlModelExportParams& p) {
             EXPECT_EQ(1, p.exportByParts);
             EXPECT_EQ(1, p.randomPartColor);
             EXPECT_EQ(0, p.writeInfoFile);
         }},
        {"number format by index",
         [](IPropertySet* s, ModelExportChoice&) { s->SetUInt32(u"MvsMeshExportNumberFormat", 3); },
         [](const XmlModelExportParams& p) { EXPECT_STREQ("%.10f", p.numberFormat); }},
        {"number format index beyond the list",
         [](IPropertySet* s, ModelExportChoice&) { s->SetUInt32(u"MvsMeshExportNumberFormat", 5); },
         [](const XmlModelExportParams& p) { EXPECT_STREQ("%.16e", p.numberFormat); }},
        {"a component that is not georeferenced exports in its own frame",
         [](IPropertySet* s, ModelExportChoice&) { s->SetUInt32(u"MvsExportcoordinatesystemtype", 2); },
         [](const XmlModelExportParams& p) { EXPECT_EQ(0, p.coordinateKind); }},
        {"a georeferenced component takes the chosen kind",
         [](IPropertySet* s, ModelExportChoice& c) {
             // The case before stores the same kind 2 without this flag and ends at 0.
             c.georeferenced = true;
             s->SetUInt32(u"MvsExportcoordinatesystemtype", 2);
         },
         [](const XmlModelExportParams& p) { EXPECT_EQ(2, p.coordinateKind); }},
        {"the written georeferenced key counts like the flag",
         [](IPropertySet* s, ModelExportChoice&) {
             // Here the choice's own flag stays unset; the key in the store alone is enough for
             // kind 2 to be accepted.
             s->SetUInt32(u"MvsExportIsGeoreferenced", 1);
             s->SetUInt32(u"MvsExportcoordinatesystemtype", 2);
         },
         [](const XmlModelExportParams& p) { EXPECT_EQ(2, p.coordinateKind); }},
        {"a model's own coordinate system is kind 1",
         [](IPropertySet* s, ModelExportChoice& c) {
             c.georeferenced = true;
             // This takes precedence over the stored kind: the key says 2, the record gets 1.
             c.modelCoordinateSystem = true;
             s->SetUInt32(u"MvsExportcoordinatesystemtype", 2);
         },
         [](const XmlModelExportParams& p) { EXPECT_EQ(1, p.coordinateKind); }},
        {"move and scale in single precision",
         [](IPropertySet* s, ModelExportChoice&) {
             // The value passes through a float on its way: 0.1 becomes about 0.1000000015, which
             // the exact comparison with double(0.1f) tells from 0.1. The scale 2.5 is exact in
             // both types.
             s->SetDouble(u"MvsExportMoveX", 0.1);
             s->SetFloat(u"MvsExportScaleZ", 2.5f);
         },
         [](const XmlModelExportParams& p) {
             EXPECT_EQ(double(0.1f), p.move[0]);
             EXPECT_EQ(2.5, p.scale[2]);
             // A scale key for z leaves x at its default.
             EXPECT_EQ(1.0, p.scale[0]);
         }},
        {"triangles by what the geometry reports",
         [](IPropertySet*, ModelExportChoice& c) { c.geometryHasTriangles = false; },
         [](const XmlModelExportParams& p) { EXPECT_EQ(0, p.exportTriangles); }},
        {"the chosen version needs a queried geometry",
         [](IPropertySet*, ModelExportChoice& c) {
             // Without a queried geometry both the version and the triangle report are ignored:
             // the record gets another version, and exportTriangles stays 1 although the report
             // says false.
             c.versionId = u"obj 999 chosen";
             c.geometryQueried = false;
             c.geometryHasTriangles = false;
         },
         [](const XmlModelExportParams& p) {
             EXPECT_NE(std::u16string(u"obj 999 chosen"), std::u16string(p.versionId));
             EXPECT_EQ(1, p.exportTriangles);
         }},
        {"the chosen version", [](IPropertySet*, ModelExportChoice& c) { c.versionId = u"obj 999 chosen"; },
         [](const XmlModelExportParams& p) {
             EXPECT_EQ(std::u16string(u"obj 999 chosen"), std::u16string(p.versionId));
         }},
    };
    for (const Case& c : cases) {
        // The checks print no case name of their own, so the trace adds it to their failure
        // messages.
        SCOPED_TRACE(c.name);
        // A new store and choice for each case keep keys set by one from reaching the next.
        Holder<IPropertySet> settings = emptyStore();
        ModelExportChoice choice = objChoice();
        c.setup(settings.get(), choice);
        XmlModelExportParams params{};
        ASSERT_EQ(S_OK, readModelExportParams(settings.get(), choice, &params));
        c.check(params);
    }
}

TEST(ModelExportChoices, EveryFormatKeepsItsOwnChoices)
{
    Holder<IPropertySet> user = emptyStore();
    // In the user store a key is the format name directly followed by the setting's key. The two
    // formats hold opposite values, so a mix-up between them is seen.
    ASSERT_EQ(S_OK, user->SetBool(u"objMvsMeshExportTexturing", 0));
    ASSERT_EQ(S_OK, user->SetBool(u"plyMvsMeshExportTexturing", 1));
    ASSERT_EQ(S_OK, user->SetBool(u"MvsMeshExportNormals", 1)); // of no format
    Holder<IPropertySet> obj;
    ASSERT_EQ(S_OK, modelExportFormatSettings(user.get(), u"obj", obj.put()));
    // In a format's own settings the prefix is gone, which is why the same reader serves every
    // format. The user key without a prefix belongs to none and is not taken over.
    EXPECT_TRUE(obj->Contains(u"MvsMeshExportTexturing"));
    EXPECT_FALSE(obj->Contains(u"MvsMeshExportNormals"));
    XmlModelExportParams params{};
    ASSERT_EQ(S_OK, readModelExportParams(obj.get(), objChoice(), &params));
    EXPECT_EQ(0, params.exportTexturing);
    EXPECT_EQ(0, params.exportNormals);

    // A change in the obj settings is remembered for obj alone.
    ASSERT_EQ(S_OK, obj->SetUInt32(u"MvsMeshExportNumberFormat", 2));
    // Copies the one named key back under the "obj" prefix; other changes would need their own
    // call.
    ASSERT_EQ(S_OK, rememberModelExportSetting(obj.get(), user.get(), u"obj", u"MvsMeshExportNumberFormat"));
    EXPECT_EQ(2u, user->GetUInt32(u"objMvsMeshExportNumberFormat", 0));
    EXPECT_FALSE(user->Contains(u"plyMvsMeshExportNumberFormat"));
    EXPECT_FALSE(user->Contains(u"MvsMeshExportNumberFormat"));
    // The obj settings hold no such key, so there is nothing to copy: the call succeeds with
    // S_FALSE and leaves no empty entry behind.
    EXPECT_EQ(S_FALSE, rememberModelExportSetting(obj.get(), user.get(), u"obj", u"MvsMeshExportCameras"));
    EXPECT_FALSE(user->Contains(u"objMvsMeshExportCameras"));

    Holder<IPropertySet> ply;
    ASSERT_EQ(S_OK, modelExportFormatSettings(user.get(), u"ply", ply.put()));
    ModelExportChoice plyChoice = objChoice();
    ASSERT_EQ(S_OK, readModelExportParams(ply.get(), plyChoice, &params));
    EXPECT_EQ(1, params.exportTexturing);
    EXPECT_STREQ("%.16e", params.numberFormat);
    // Taken from the user store again, so the value read next is the remembered one and not the
    // one still held in the old obj settings.
    ASSERT_EQ(S_OK, modelExportFormatSettings(user.get(), u"obj", obj.put()));
    ASSERT_EQ(S_OK, readModelExportParams(obj.get(), objChoice(), &params));
    // Index 2 of the format list; index 3 gave "%.10f" above, and 5 lay past the end and fell back
    // to "%.16e".
    EXPECT_STREQ("%.6f", params.numberFormat);
    // With an empty prefix a format's keys could not be told from the unprefixed ones.
    EXPECT_EQ(E_INVALIDARG, modelExportFormatSettings(user.get(), u"", obj.put()));
}

} // namespace
} // namespace vm
