// The image entry of the metadata cache: everything an image input read
// from its file ("TBIM" version 8), so that a warm open skips the file.
#pragma once

#include "applications/imaging/input/image_metadata.h"
#include "applications/imaging/input/metadata_cache.h"

#include <cstdint>

namespace vm {

// Size of the fixed record after tag and version.
inline constexpr std::uint32_t kImageEntryRecordBytes = 264;

// The entry's bytes into a new blob. The open flags are kept only for
// their XMP-first bit; `sensors` gives the stamp (0 without a database).
HRESULT writeImageEntry(const ImageMetadata& image, std::uint32_t openFlags, ICoordinateSystemTable* systems,
                        ISensorDatabase* sensors, IMetadataBlob** out);

// writeImageEntry, stored in the cache under `path`.
HRESULT storeImageEntry(const ImageMetadata& image, const char16_t* path, IMetadataCache* cache,
                        std::uint32_t openFlags, ICoordinateSystemTable* systems, ISensorDatabase* sensors);

// Restores the record, strings and prior system of an entry. S_OK when
// restored; E_FAIL (and `image` untouched) when the entry is damaged, of
// another tag or version, written with another XMP-first choice or
// another sensor database, or names a system the table cannot give.
// E_OUTOFMEMORY passes through.
HRESULT restoreImageEntry(ImageMetadata& image, const std::uint8_t* data, std::uint64_t size,
                          std::uint32_t openFlags, ICoordinateSystemTable* systems, ISensorDatabase* sensors);

} // namespace vm
