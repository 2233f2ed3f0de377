/*
 * Copies the data of one mesh block into an object and hands it back through COM-style getters.
 * The two create functions differ only in the record arguments they pass on to createObject, in
 * the order init takes them. init fills both buffers before the plain fields, and the getters
 * afterwards read that state without changing it.
 */
#include "applications/mesh/blocks/block_description.h"

namespace vm {

// Both checks come before the assign, so a rejected call leaves the buffer as it was. A null
// source is accepted with a count of 0, which is how a block without records is made.
HRESULT setRecordArray(CountedBuffer<ImageWindowRecord>& buffer, const ImageWindowRecord* source, std::uint64_t count)
{
    if (count > kMaxImageWindowRecords)
        return E_INVALIDARG;
    if (count && !source)
        return E_POINTER;
    return buffer.assign(source, count);
}

HRESULT BlockDescription::init(std::uint32_t index, const Box* cell, std::uint32_t ownedCount, std::uint32_t faceCount,
                               const std::uint32_t* faces, std::uint32_t recordCount, const ImageWindowRecord* records)
{
    // The owned faces are the leading part of the face array, so 5 owned out of 3 faces is
    // refused, while 3 out of 3 means that the block owns them all.
    if (!cell || ownedCount > faceCount || (faceCount && !faces))
        return E_INVALIDARG;
    // The steps that can fail run first. If the records fail, the faces are already replaced, but
    // index, cell and owned count still hold their old values.
    VM_RETURN_IF_FAILED(faces_.assign(faces, faceCount));
    VM_RETURN_IF_FAILED(setRecordArray(records_, records, recordCount));
    cell_ = *cell;
    index_ = index;
    ownedCount_ = ownedCount;
    return S_OK;
}

HRESULT BlockDescription::GetIndexAndCell(std::uint32_t* index, Box* cell)
{
    if (index)
        *index = index_;
    if (cell)
        *cell = cell_;
    return S_OK;
}

HRESULT BlockDescription::GetFaces(std::uint32_t* ownedCount, std::uint32_t* faceCount, const std::uint32_t** faces)
{
    if (ownedCount)
        *ownedCount = ownedCount_;
    if (faceCount)
        *faceCount = static_cast<std::uint32_t>(faces_.size());
    // Hands out the buffer's own storage, not a copy.
    if (faces)
        *faces = faces_.data();
    return S_OK;
}

HRESULT BlockDescription::GetRecords(std::uint32_t* recordCount, const ImageWindowRecord** records)
{
    if (recordCount)
        *recordCount = static_cast<std::uint32_t>(records_.size());
    if (records)
        *records = records_.data();
    return S_OK;
}

HRESULT createBlockDescription(IBlockDescription** out, std::uint32_t index, const Box* cell, std::uint32_t ownedCount,
                               std::uint32_t faceCount, const std::uint32_t* faces)
{
    // The cast gives the null a record pointer type, as a bare nullptr would be deduced as
    // std::nullptr_t when passed through a template.
    return createObject<IBlockDescription, BlockDescription>(out, index, cell, ownedCount, faceCount, faces, 0u,
                                                             static_cast<const ImageWindowRecord*>(nullptr));
}

HRESULT createBlockDescriptionWithRecords(IBlockDescription** out, std::uint32_t index, const Box* cell,
                                          std::uint32_t ownedCount, std::uint32_t faceCount, const std::uint32_t* faces,
                                          std::uint32_t recordCount, const ImageWindowRecord* records)
{
    return createObject<IBlockDescription, BlockDescription>(out, index, cell, ownedCount, faceCount, faces,
                                                             recordCount, records);
}

} // namespace vm
