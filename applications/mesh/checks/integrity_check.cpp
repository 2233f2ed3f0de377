/*
 * Tests the records of each part while the object is being initialised, keeps three flag bytes a
 * part plus totals, and later fills a second model according to those flags. init opens both
 * models and ends by running check, so counts and flags are settled before a caller can ask for
 * the repair. createRepairedModel then walks the parts in source order and lets repairPart skip,
 * copy or reshade each one. The result model is handed out once; counts and flags stay readable
 * afterwards.
 */
#include "applications/mesh/checks/integrity_check.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/mesh_normals.h"
#include "applications/imaging/diskcache/disk_cache.h"

#include <vector>

namespace vm {

namespace {

constexpr char16_t kFailedToLoadFile[] = u"Failed to load file %ls\n";

class ModelIntegrityCheck final : public ComObject<ModelIntegrityCheck, IModelIntegrityCheck> {
public:
    HRESULT init(IReconstruction* model, const RepairShading& shading, IProgressReportCallback* log)
    {
        if (!model)
            return E_INVALIDARG;
        source_.retain(model);
        shading_ = shading;
        VM_RETURN_IF_FAILED(model->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(sourceData_.put())));
        VM_RETURN_IF_FAILED(sourceData_->getStore(sourceStore_.put()));
        VM_RETURN_IF_FAILED(createReconstructionFromModel(model, result_.put()));
        VM_RETURN_IF_FAILED(result_->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(resultData_.put())));
        VM_RETURN_IF_FAILED(resultData_->getStore(resultStore_.put()));
        // The check comes last because logFailure needs the source store to find file names. A
        // check that fails makes init fail too.
        return check(log);
    }

    const IntegrityCounts* counts() override { return &counts_; }
    const std::uint8_t* partFlags() override { return flags_.data(); }

    HRESULT createRepairedModel(IProgressReportCallback* progress, IReconstruction** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // A successful call leaves result_ empty, so a second one ends here. The test for a null
        // out comes first and keeps its own code.
        if (!result_)
            return E_FAIL;
        const std::uint32_t n = source_->getModelCount();
        bool dropped = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            Holder<IModelObject> part;
            VM_RETURN_IF_FAILED(repairPart(i, part));
            // An empty holder together with a success code means that the part was left out on
            // purpose. The parts after it close up: when part 0 of three is dropped, source parts
            // 1 and 2 become 0 and 1.
            if (part)
                VM_RETURN_IF_FAILED(resultData_->addModel(part.get()));
            else
                dropped = true;
            VM_RETURN_IF_FAILED(reportProgress(progress, i + 1, n));
        }
        // The header totals must follow the parts just added, so the recount waits for the end of
        // the loop.
        VM_RETURN_IF_FAILED(resultData_->recountModels());
        // After check this count is either 0 or the number of parts, so the page table is carried
        // over only when the parts keep their texture maps. A source that gives no table is not an
        // error.
        if (counts_.textureCoordinates == 0) {
            Holder<ITexturePageTable> pages;
            if (SUCCEEDED(source_->getTexturePageTable(pages.put())) && pages)
                VM_RETURN_IF_FAILED(resultData_->setTexturePageTable(pages.get()));
        }
        // The source's tree names every source part; once a part is gone its
        // leaves would name parts that do not exist.
        if (dropped) {
            // When no part is left there is nothing to build a tree over, and the caller still
            // receives the model.
            if (result_->getModelCount() > 0)
                VM_RETURN_IF_FAILED(resultData_->buildPartTree());
        } else {
            const PartTreeNode* nodes = nullptr;
            std::uint32_t count = 0;
            std::int32_t root = kNoPartTree;
            // The nodes can be taken over unchanged because nothing was dropped and each part kept
            // its position. A source that cannot give its tree does not fail the repair.
            if (SUCCEEDED(source_->getPartTree(&nodes, &count, &root)))
                VM_RETURN_IF_FAILED(resultData_->setPartTree(count, nodes, root));
        }
        *out = result_.detach();
        // The caller now owns the reference that result_ held; this second interface on the same
        // model has to be let go as well.
        resultData_.reset();
        return S_OK;
    }

private:
    // Asks the source store for the file behind one entry of the part and logs its name. Failing
    // to get the name ends the check, while the result of Log itself is ignored.
    HRESULT logFailure(IProgressReportCallback* log, IModelObject* part, std::uint32_t entry)
    {
        char16_t name[1024] = {};
        VM_RETURN_IF_FAILED(sourceStore_->getFileName(entry, part, 0, false, 1024, name));
        (void)log->Log(textArgument(kFailedToLoadFile), name);
        return S_OK;
    }

    HRESULT check(IProgressReportCallback* log)
    {
        const std::uint32_t n = source_->getModelCount();
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // Flag k of part i sits at i * 3 + k, so the colours of part 2 are at byte 7. The one
            // extra byte keeps data() non-null for a model without parts.
            flags_.assign(std::size_t(n) * 3 + 1, 0);
            return S_OK;
        }));
        for (std::uint32_t i = 0; i < n; ++i) {
            Holder<IModelObject> part;
            VM_RETURN_IF_FAILED(source_->getModel(i, part.put()));
            // All three loads run for every part, in the order written, so an unreadable mesh does
            // not hide unreadable colours. Each holder ends with its lambda, which keeps the check
            // from holding on to loaded records.
            const HRESULT loaded[3] = {
                [&] {
                    Holder<IPartMesh> mesh;
                    return part->loadMesh(mesh.put());
                }(),
                [&] {
                    Holder<IPartVertexColours> colours;
                    return part->loadColours(colours.put());
                }(),
                [&] {
                    Holder<IPartTextureMap> map;
                    return part->loadTextureMap(map.put());
                }(),
            };
            const std::uint32_t entries[3] = {kMeshEntry, kColoursEntry, kTextureMapEntry};
            std::uint32_t* tallies[3] = {&counts_.geometry, &counts_.colours, &counts_.textureCoordinates};
            // k indexes the results, entries, tallies and flag bytes alike, so these must keep the
            // same order.
            for (int k = 0; k < 3; ++k) {
                if (SUCCEEDED(loaded[k]))
                    continue;
                ++*tallies[k];
                flags_[std::size_t(i) * 3 + k] = 1;
                if (log)
                    VM_RETURN_IF_FAILED(logFailure(log, part.get(), entries[k]));
            }
            VM_RETURN_IF_FAILED(reportProgress(log, i + 1, n));
        }
        // One bad record spoils the texture coordinates of the whole model. With three parts and
        // one failure, bytes 2, 5 and 8 are set and the count rises from 1 to 3, though only the
        // one file was logged.
        if (counts_.textureCoordinates) {
            for (std::uint32_t i = 0; i < n; ++i)
                flags_[std::size_t(i) * 3 + 2] = 1;
            counts_.textureCoordinates = n;
        }
        return S_OK;
    }

    // Computes normals from the part's positions and interior triangles, lights them with shading_
    // and stores the result as the target's colours. It reads the source mesh, so it is only of
    // use for a part whose geometry loads.
    HRESULT shadedColours(IModelObject* source, IModelPart* target)
    {
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(source->loadMesh(mesh.put()));
        if (!mesh)
            return E_FAIL;
        Float4* positions = nullptr;
        std::uint32_t vertexCount = 0;
        VM_RETURN_IF_FAILED(mesh->getPositions(&positions, &vertexCount));
        MeshTriangle* triangles = nullptr;
        std::uint32_t triangleCount = 0;
        VM_RETURN_IF_FAILED(mesh->getInteriorTriangles(&triangles, &triangleCount));
        std::vector<Float4> normals;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // The spare element gives data() a valid address even when the part has no vertices.
            normals.resize(std::size_t(vertexCount) + 1);
            return S_OK;
        }));
        computeVertexNormals(vertexCount, reinterpret_cast<const Vector4f*>(positions), triangleCount, triangles,
                             reinterpret_cast<Vector4f*>(normals.data()));
        Holder<IPartVertexColours> colours;
        VM_RETURN_IF_FAILED(createVertexColours(colours.put(), vertexCount));
        Holder<IVertexColours> shade;
        VM_RETURN_IF_FAILED(colours->QueryInterface(IVertexColours::IID_, reinterpret_cast<void**>(shade.put())));
        VM_RETURN_IF_FAILED(shade->shadeFromNormals(shading_.ambient, shading_.directions, shading_.colours,
                                                    vertexCount, normals.data()));
        return target->storeColours(colours.get());
    }

    // Builds the replacement for one source part. out is filled only at the very end, so it stays
    // empty both on failure and for a part with unreadable geometry; the returned code tells the
    // two apart.
    HRESULT repairPart(std::uint32_t index, Holder<IModelObject>& out)
    {
        const std::uint8_t* flags = &flags_[std::size_t(index) * 3];
        if (flags[0])
            return S_OK;
        Holder<IModelObject> source;
        VM_RETURN_IF_FAILED(source_->getModel(index, source.put()));
        double origin[3];
        source->getOrigin(origin);
        PartBox box{};
        source->getPartBox(&box);
        Holder<IModelObject> part;
        // The new object takes over index, box and origin from the source, but its records go to
        // the result's store.
        VM_RETURN_IF_FAILED(createModelObject(source->getPartIndex(), box, origin, resultStore_.get(), part.put()));
        IModelPart* target = queryModelPart(part.get());
        if (!target)
            return E_NOINTERFACE;
        if (source->hasMesh())
            VM_RETURN_IF_FAILED(target->copyMeshFrom(source.get()));
        // The flag is tested before hasColours so that unreadable colours are never copied.
        if (flags[1]) {
            VM_RETURN_IF_FAILED(shadedColours(source.get(), target));
        } else if (source->hasColours()) {
            VM_RETURN_IF_FAILED(target->copyColoursFrom(source.get()));
        }
        if (!flags[2] && source->hasTextureMap())
            VM_RETURN_IF_FAILED(target->copyTextureMapFrom(source.get()));
        out = std::move(part);
        return S_OK;
    }

    Holder<IReconstruction> source_;
    Holder<IReconstruction> result_;
    Holder<IModelData> sourceData_;
    Holder<IModelData> resultData_;
    Holder<IFileDiskCache> sourceStore_;
    Holder<IFileDiskCache> resultStore_;
    RepairShading shading_{};
    IntegrityCounts counts_{};
    std::vector<std::uint8_t> flags_;
};

} // namespace

HRESULT createIntegrityCheck(IModelIntegrityCheck** out, IReconstruction* model, const RepairShading& shading,
                             IProgressReportCallback* log)
{
    return createObject<IModelIntegrityCheck, ModelIntegrityCheck>(out, model, shading, log);
}

} // namespace vm
