#include "applications/app/exports/model/model_import.h"
#include "applications/app/exports/model/model_import_layout.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

const double kIdentitySimilarity[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

class ModelImportTest : public testing::ModelStoreTest {
protected:
    std::u16string write(const std::string& name, const std::string& text)
    {
        const std::filesystem::path file = dir_ / name;
        std::ofstream(file, std::ios::binary) << text;
        return utf8ToUtf16(file.string());
    }
    HRESULT import(const std::u16string& path, Holder<IReconstruction>& model)
    {
        return importModelFile(path.c_str(), cache_.get(), GUID{}, kIdentitySimilarity, model.put());
    }
    // The stored positions of the single part, origin added.
    std::vector<double> positions(IReconstruction* model)
    {
        std::vector<double> out;
        Holder<IModelObject> part;
        Holder<IPartMesh> mesh;
        if (FAILED(model->getModel(0, part.put())) || FAILED(part->loadMesh(mesh.put())))
            return out;
        Float4* p = nullptr;
        std::uint32_t n = 0;
        mesh->getPositions(&p, &n);
        const double* o = mesh->getOrigin();
        for (std::uint32_t i = 0; i < n; ++i)
            out.insert(out.end(), {p[i].x + o[0], p[i].y + o[1], p[i].z + o[2]});
        return out;
    }
};

const char kTriangle[] = "v 2 0 0\nv 4 0 0\nv 2 6 0\nf 1 2 3\n";

TEST_F(ModelImportTest, SidecarPlacesTheVerticesBack)
{
    const std::u16string path = write("m.obj", kTriangle);
    // Written at scale 2 and moved by (0, 0, 10): the matrix takes output
    // coordinates back to the model.
    write("m.obj.vmInfo", "<Model transformToModel=\"0.5 0 0 0 0 0.5 0 0 0 0 0.5 -5 0 0 0 1\">"
                          "<Header magic=\"5786959\" version=\"1\"/></Model>");
    Holder<IReconstruction> model;
    ASSERT_EQ(import(path, model), S_OK);
    ASSERT_EQ(model->getModelCount(), 1u);
    EXPECT_EQ(positions(model.get()), (std::vector<double>{1, 0, -5, 2, 0, -5, 1, 3, -5}));
}

TEST_F(ModelImportTest, BadSidecarKeepsThePointsAsRead)
{
    const std::u16string path = write("b.obj", kTriangle);
    write("b.obj.vmInfo", "<Model transformToModel=\"0.5 0 0 0\"><Header magic=\"1\" version=\"1\"/></Model>");
    Holder<IReconstruction> model;
    ASSERT_EQ(import(path, model), S_OK);
    EXPECT_EQ(positions(model.get()), (std::vector<double>{2, 0, 0, 4, 0, 0, 2, 6, 0}));
}

TEST_F(ModelImportTest, FilesThatAddressHugeOrNegativeTilesAreRefused)
{
    struct Case {
        const char* name;
        std::string text;
        HRESULT expected;
    };
    const Case cases[] = {
        {"tile 450,002",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.1 225001.1\nvt 0.2 225001.2\nvt 0.3 225001.3\nvt 1.5 0.5\n"
         "f 1/1 2/2 3/3\nf 1/4 2/4 3/4\n",
         E_INVALIDARG},
        {"u = -1.5 beside u = 2.5",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt -1.5 0.2\nvt -1.2 0.3\nvt -1.4 0.5\nvt 2.5 0.2\nvt 2.6 0.3\nvt 2.7 0.5\n"
         "f 1/1 2/2 3/3\nf 1/4 2/5 3/6\n",
         kImportCornersInDifferentTiles},
    };
    for (const Case& c : cases) {
        const std::u16string path = write("t.obj", c.text);
        Holder<IReconstruction> model;
        EXPECT_EQ(import(path, model), c.expected) << c.name;
        EXPECT_EQ(model.get(), nullptr) << c.name;
    }
}

} // namespace
} // namespace vm
