/*
 * Lists a folder once, then copies each listed file into its own ZIP entry and measures how far
 * the output grew. The list is complete before the first entry is begun, because the stage weight
 * depends on the number of files. The output size after one file is handed on to the next, so the
 * files must be packed one after another. Once the list exists, every way out passes through the
 * archive's Close.
 */
#include "applications/core/files/folder_packer.h"

#include "applications/core/files/folder_search.h"
#include "applications/core/files/zip_writer.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/text/wide_text_buffer.h"
#include "platform/file_system.h"

#include <memory>
#include <new>
#include <vector>

namespace vm {

namespace {

struct PackedFile {
    std::u16string name;
    std::uint64_t size = 0;
};

// "out" becomes "out/", while "out/" and "out\" stay as they are. Empty text stays empty, so that
// names are still looked up in the current folder and not at the root.
std::u16string folderWithSeparator(const char16_t* folder)
{
    std::u16string text = folder ? folder : u"";
    if (!text.empty() && text.back() != u'/' && text.back() != u'\\')
        text += u'/';
    return text;
}

std::u16string baseName(const std::u16string& name)
{
    const std::size_t cut = name.find_last_of(u"\\/");
    return cut == std::u16string::npos ? name : name.substr(cut + 1);
}

// The folder's plain files in search order, without the ignored names.
HRESULT listPackedFiles(const char16_t* folder, const std::u16string& prefix, std::vector<PackedFile>& out)
{
    Holder<IFolderSearch> search;
    VM_RETURN_IF_FAILED(createFolderSearch(search.put(), folder, nullptr));
    // A folder without a list file is still packed, so the result of reading the list is dropped.
    WideTextBuffer ignored;
    (void)readIgnoreList(ignored, prefix.c_str());
    for (; !search->IsDone(); search->Next()) {
        const FolderSearchEntry* entry = search->Current();
        // This also drops "." and "..", which the search marks as folders.
        if (!entry || (entry->attributes & kFolderAttribute))
            continue;
        const std::u16string name = entry->name;
        if (isNameInList(ignored, name.c_str()) || !isPlainFile((prefix + name).c_str()))
            continue;
        // The size is the one seen while listing and serves only as the progress total; the copy
        // itself runs to the end of the stream.
        out.push_back({name, entry->size});
    }
    return S_OK;
}

// Progress in 32 bits: both figures shifted alike until the total fits.
HRESULT reportCopied(IProgressReportCallback* sink, std::uint64_t done, std::uint64_t total)
{
    // A total of 0x180000000 with 0x100000000 done takes one shift and is reported as 0x80000000
    // of 0xC0000000, the same two thirds.
    while (total > 0xFFFFFFFFull) {
        total >>= 1;
        done >>= 1;
    }
    if (done > total)
        done = total;
    return reportProgress(sink, std::uint32_t(done), std::uint32_t(total));
}

HRESULT copyIntoEntry(IStream* input, IStream* entry, std::uint64_t size, IProgressReportCallback* sink)
{
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kPackChunkBytes]);
    if (!buffer)
        return E_OUTOFMEMORY;
    std::uint64_t copied = 0;
    for (;;) {
        std::uint32_t got = 0;
        // The code is kept after the failure check because S_FALSE may come together with the last
        // bytes: these are written first and the loop ends afterwards.
        const HRESULT hr = input->Read(buffer.get(), kPackChunkBytes, &got);
        VM_RETURN_IF_FAILED(hr);
        if (got) {
            std::uint32_t written = 0;
            VM_RETURN_IF_FAILED(entry->Write(buffer.get(), got, &written));
            if (written != got)
                return E_FAIL;
            copied += got;
            // A file that grew after it was listed must not report more than its total: 5000 bytes
            // copied of a listed 4000 are reported as 5000 of 5000.
            VM_RETURN_IF_FAILED(reportCopied(sink, copied, size < copied ? copied : size));
        }
        if (got == 0 || hr == S_FALSE)
            return S_OK;
    }
}

std::uint64_t outputSize(IStream* output, HRESULT& hr)
{
    STATSTG record{};
    hr = output->Stat(&record, 1);
    return SUCCEEDED(hr) ? record.cbSize : 0;
}

// One file as one entry; `previous` is the output size after the file
// before.
HRESULT packOneFile(IFileContainer* zip, IStream* output, const std::u16string& prefix, const PackedFile& file,
                    float weight, IProgressReportCallback* sink, PackedSizeMap* sizes, std::uint64_t& previous)
{
    // Asked before anything is opened, so a cancelled file leaves neither an entry nor a stage
    // behind.
    if (isCancelled(sink))
        return E_ABORT;
    Holder<IStream> input;
    VM_RETURN_IF_FAILED(createFileStream(input.put(), (prefix + file.name).c_str(), 0));
    Holder<IStream> entry;
    VM_RETURN_IF_FAILED(zip->CreateFile(file.name.c_str(), 0, entry.put()));
    if (sink)
        sink->BeginStage(kPackFileStage, weight);
    // From here the result is collected instead of returned, so that a stage once begun is also
    // ended, with the failure if there was one.
    HRESULT hr = copyIntoEntry(input.get(), entry.get(), file.size, sink);
    if (SUCCEEDED(hr))
        hr = endZipEntryData(entry.get());
    if (sink)
        sink->EndStage(hr, nullptr);
    VM_RETURN_IF_FAILED(hr);
    // The order matters: the entry's data is ended above, the size is taken here, and Commit
    // follows. Measuring after Commit would move the bytes it writes from the next file's figure
    // to this one.
    const std::uint64_t size = outputSize(output, hr);
    VM_RETURN_IF_FAILED(hr);
    // With the output at 500 after the file before and at 1300 now, 800 is recorded.
    if (sizes)
        (*sizes)[baseName(file.name)] = size - previous;
    previous = size;
    hr = entry->Commit(0);
    return FAILED(hr) ? hr : S_OK;
}

} // namespace

HRESULT packFolderToZip(const char16_t* folder, IStream* output, IProgressReportCallback* sink, PackedSizeMap* sizes)
{
    Holder<IFileContainer> zip;
    VM_RETURN_IF_FAILED(createZipWriter(zip.put(), output, kZip64WhenNeeded));
    const std::u16string prefix = folderWithSeparator(folder);
    std::vector<PackedFile> files;
    VM_RETURN_IF_FAILED(listPackedFiles(folder, prefix, files));
    const float weight = files.empty() ? 0.0f : 1.0f / float(files.size());
    HRESULT result = S_OK;
    // If the output cannot tell its size, the failure stops the loop at its first file, and the
    // archive is still closed.
    std::uint64_t previous = outputSize(output, result);
    for (const PackedFile& file : files) {
        if (FAILED(result))
            break;
        result = packOneFile(zip.get(), output, prefix, file, weight, sink, sizes, previous);
    }
    // Close runs after a failure too, but its own result counts only when the packing succeeded.
    const HRESULT finished = zip->Close();
    return FAILED(result) ? result : finished;
}

} // namespace vm
