/*
 * Finds files that lie beside the exported cameras' images, turns a stored choice among them into
 * a file name suffix, and compares the pixel formats of the images with the format they are
 * written in. Both halves start from cameraInputPath, which leads from a camera number to its
 * image path. initImageLayerOptions has to run before the two functions for the selected layer,
 * since they index the list it fills. The report is a chain: collectPixelFormatConversions opens
 * the images and counts the format pairs, and the list and text functions word them, with S_FALSE
 * passed up when there is nothing to tell.
 */
#include "applications/app/exports/image_layer_options.h"

#include "applications/app/exports/camera_image_writer.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/files/folder_search.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/templates/message_template.h"
#include "applications/imaging/image/imaging_helper.h"

namespace vm {

namespace {

// Message ids for formatMessageById. The arguments given at each call go with the id: none for the
// title, pixelFormatsList for the text, count and srcPixelFormatName for an unchanged line, and
// dstPixelFormatName as well for a converted one.
constexpr std::uint32_t kPixelReportTitle = 6181;
constexpr std::uint32_t kPixelReportText = 6182;
constexpr std::uint32_t kPixelUnchangedLine = 6183;
constexpr std::uint32_t kPixelConvertedLine = 6184;

// Goes from the camera's record to its input and from there to the path. E_UNEXPECTED means that
// the calls succeeded but gave no input or no path.
HRESULT cameraInputPath(IComponent* component, ISfmPipeline* inputs, std::uint32_t camera, std::u16string& out)
{
    CameraRecord record{};
    VM_RETURN_IF_FAILED(component->getCamera(camera, &record));
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(inputs->getInput(record.inputIndex, input.put()));
    if (!input || !input->getPath())
        return E_UNEXPECTED;
    // The path is copied because the holder gives up its reference to the input when this function
    // returns.
    return answerOutOfMemory([&] {
        out = input->getPath();
        return S_OK;
    });
}

} // namespace

HRESULT splitImagePathForLayers(const char16_t* path, LayerSearchPath& out)
{
    if (!path)
        return E_INVALIDARG;
    // For "shots/IMG_1.jpg" the folder is "shots/", the pattern "IMG_1*.*", the extension ".jpg"
    // and the length 5.
    return answerOutOfMemory([&] {
        const std::u16string_view whole(path);
        const std::size_t cut = whole.find_last_of(u"\\/");
        out.folder = cut == std::u16string_view::npos ? std::u16string() : std::u16string(whole.substr(0, cut + 1));
        const std::u16string_view name = cut == std::u16string_view::npos ? whole : whole.substr(cut + 1);
        // The dot is looked for in the name alone, so a folder such as "set.2/" never supplies the
        // extension of a name without one.
        const std::size_t dot = name.rfind(u'.');
        const std::u16string_view base = dot == std::u16string_view::npos ? name : name.substr(0, dot);
        out.extension = dot == std::u16string_view::npos ? std::u16string() : std::u16string(name.substr(dot));
        out.pattern = std::u16string(base) + u"*.*";
        out.nameLength = static_cast<std::uint32_t>(base.size());
        return S_OK;
    });
}

// Adds to whatever the list already holds and does not clear it; initImageLayerOptions empties it
// first. For each camera the folder is searched once, and every suffix found either raises the
// count of its entry or starts a new entry at 1.
HRESULT scanImageLayers(IComponent* component, ISfmPipeline* inputs, std::uint32_t count, const std::uint32_t* cameras,
                        std::vector<ImageLayer>& layers)
{
    if (!component || !inputs || (count && !cameras))
        return E_INVALIDARG;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string path;
        VM_RETURN_IF_FAILED(cameraInputPath(component, inputs, cameras[i], path));
        LayerSearchPath split;
        VM_RETURN_IF_FAILED(splitImagePathForLayers(path.c_str(), split));
        Holder<IFolderSearch> search;
        if (FAILED(createFolderSearch(search.put(), split.folder.empty() ? nullptr : split.folder.c_str(),
                                      split.pattern.c_str())) ||
            !search)
            continue;
        for (; !search->IsDone(); search->Next()) {
            const FolderSearchEntry* entry = search->Current();
            if (!entry || (entry->attributes & kFolderAttribute))
                continue;
            const std::u16string_view name(entry->name);
            // A wildcard search on Windows can also match a file by its short name, so the name
            // may be shorter than the base. substr would throw for a start beyond the end.
            if (name.size() < split.nameLength)
                continue;
            const std::u16string_view suffix = name.substr(split.nameLength);
            if (suffix == split.extension)
                continue;
            // Tells a failed allocation apart from success, since the result of the call is
            // dropped. It is false only while the new entry is being added, so it stays false when
            // that step does not complete.
            bool stored = true;
            (void)answerOutOfMemory([&] {
                for (ImageLayer& layer : layers)
                    if (layer.suffix == suffix) {
                        ++layer.count;
                        return S_OK;
                    }
                stored = false;
                layers.push_back({std::u16string(suffix), 1});
                stored = true;
                return S_OK;
            });
            // Leaves the search of this camera's folder only. The outer loop goes on with the next
            // camera and the scan still returns S_OK.
            if (!stored)
                break;
        }
    }
    return S_OK;
}

// The store is kept before the scan, so a failing scan returns with the store set but neither
// property written. Null component or inputs are refused by scanImageLayers, not here.
HRESULT initImageLayerOptions(ImageLayerOptions& options, IPropertySet* store, IComponent* component,
                              ISfmPipeline* inputs, std::uint32_t count, const std::uint32_t* cameras)
{
    if (!store)
        return E_INVALIDARG;
    options.store.retain(store);
    options.layers.clear();
    VM_RETURN_IF_FAILED(scanImageLayers(component, inputs, count, cameras, options.layers));
    VM_RETURN_IF_FAILED(store->SetString(u"calexImageLayerSuffix", u""));
    VM_RETURN_IF_FAILED(store->SetInt32(u"calexInputHasLayers", options.layers.empty() ? 0 : 1));
    StringHolder name;
    const char16_t* text = loadLocalizedString(kInputImagesLayerName, name, u"Input images");
    return answerOutOfMemory([&] {
        options.firstEntryName = text ? text : u"";
        return S_OK;
    });
}

// The stored number counts from 1 because 0 stands for the images themselves: with two layers, 2
// gives layers[1], while 0, 3 or a negative number gives the empty suffix.
std::u16string selectedLayerSuffix(const ImageLayerOptions& options)
{
    // Options that were never initialised have no store and count as choice 0.
    const std::int32_t k = options.store ? options.store->GetInt32(u"calexImageLayerOptions", 0) : 0;
    // The test for at least 1 has to stay: 0 would pass the comparison with the size and then
    // index far outside the list.
    if (k >= 1 && static_cast<std::size_t>(k) <= options.layers.size())
        return options.layers[static_cast<std::size_t>(k) - 1].suffix;
    return std::u16string();
}

// Uses the same range test as selectedLayerSuffix; the two must change together, or the name shown
// would not belong to the suffix in use.
std::u16string selectedLayerName(const ImageLayerOptions& options)
{
    const std::int32_t k = options.store ? options.store->GetInt32(u"calexImageLayerOptions", 0) : 0;
    if (k >= 1 && static_cast<std::size_t>(k) <= options.layers.size())
        return options.layers[static_cast<std::size_t>(k) - 1].suffix;
    return options.firstEntryName;
}

// Opens the image of every listed camera, so the cost grows with the number of images. The output
// format is the same for the whole call, so entries differ by source format alone: two 24-bit
// images and one 48-bit image give two entries with the counts 2 and 1.
HRESULT collectPixelFormatConversions(ISfmPipeline* inputs, IComponent* component, const CameraImageNaming& naming,
                                      std::uint32_t count, const std::uint32_t* cameras,
                                      std::vector<PixelFormatConversion>& out)
{
    if (!inputs || !component || (count && !cameras))
        return E_INVALIDARG;
    out.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string path;
        VM_RETURN_IF_FAILED(cameraInputPath(component, inputs, cameras[i], path));
        // The format must be read from the file that the export will read, so the layer's path
        // replaces the image's before anything is opened.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            path = layerImagePath(path, naming.layerSuffix);
            return S_OK;
        }));
        GUID source{};
        {
            // The inner block releases the frame and then the helper before the counting step, so
            // they do not pile up over many cameras. Only the format's GUID is carried out of it.
            ImagingHelper helper;
            Holder<IWICBitmapSource> frame;
            VM_RETURN_IF_FAILED(helper.openImageFrame(path.c_str(), frame.put()));
            VM_RETURN_IF_FAILED(frame->GetPixelFormat(&source));
        }
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            for (PixelFormatConversion& c : out)
                if (c.source == source && c.output == naming.pixelFormat) {
                    ++c.count;
                    return S_OK;
                }
            out.push_back({source, naming.pixelFormat, 1});
            return S_OK;
        }));
    }
    return S_OK;
}

// A format that undistortionFormatForPixelFormat refuses gets class 0, so two unknown formats
// compare as equal in bitDepthChanged.
std::uint32_t pixelFormatSizeClass(const GUID& format)
{
    // The preset code serves 24bppBGR, which skips the lookup below; for other formats the lookup
    // supplies the code.
    std::uint32_t code = kPixelBgra8;
    if (format != GUID_WICPixelFormat24bppBGR) {
        GUID chosen{};
        if (FAILED(undistortionFormatForPixelFormat(format, &chosen, &code)))
            return 0;
    }
    switch (code) {
    case 0:
    case 1:
    case 4:
        return 4;
    case 2:
        return 16;
    case 3:
        return 1;
    case 5:
    case 6:
    case 9:
        return 8;
    case 8:
        return 12;
    case 10:
        return 6;
    default:
        return 0;
    }
}

// Compares size classes, not formats: a change between two formats of class 4 does not count,
// while one from class 4 to class 8 does. An empty list gives false.
bool bitDepthChanged(const std::vector<PixelFormatConversion>& conversions)
{
    for (const PixelFormatConversion& c : conversions)
        if (pixelFormatSizeClass(c.source) != pixelFormatSizeClass(c.output))
            return true;
    return false;
}

// One pair that changes the class is enough to list all pairs, including those that stay as they
// are. S_FALSE is a success code, so a caller has to compare with S_OK to notice that there is no
// list.
HRESULT pixelFormatReportList(const std::vector<PixelFormatConversion>& conversions, std::u16string& out)
{
    out.clear();
    if (!bitDepthChanged(conversions))
        return S_FALSE;
    constexpr auto kWide = static_cast<std::uint32_t>(TemplateValueType::WideText);
    constexpr auto kUnsigned = static_cast<std::uint32_t>(TemplateValueType::UInt32);
    // The lines are gathered in a local string, so a failure halfway leaves the caller's text
    // empty rather than cut short.
    std::u16string list;
    for (const PixelFormatConversion& c : conversions) {
        StringHolder source, output, line;
        VM_RETURN_IF_FAILED(pixelFormatDisplayName(c.source, source));
        VM_RETURN_IF_FAILED(pixelFormatDisplayName(c.output, output));
        // Here the formats themselves are compared, so a pair of different formats within one size
        // class still gets the converted line with both names.
        if (c.source == c.output)
            VM_RETURN_IF_FAILED(formatMessageById(line, kPixelUnchangedLine, 2, "count", kUnsigned, &c.count,
                                                  "srcPixelFormatName", kWide, stringText(source)));
        else
            VM_RETURN_IF_FAILED(formatMessageById(line, kPixelConvertedLine, 3, "count", kUnsigned, &c.count,
                                                  "srcPixelFormatName", kWide, stringText(source), "dstPixelFormatName",
                                                  kWide, stringText(output)));
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            list += stringText(line);
            return S_OK;
        }));
    }
    return answerOutOfMemory([&] {
        out = std::move(list);
        return S_OK;
    });
}

HRESULT pixelFormatReportText(const std::vector<PixelFormatConversion>& conversions, std::u16string& out)
{
    out.clear();
    std::u16string list;
    const HRESULT listed = pixelFormatReportList(conversions, list);
    // Passes on both failures and S_FALSE; a test with FAILED would let the S_FALSE case go on and
    // build a report around an empty list.
    if (listed != S_OK)
        return listed;
    constexpr auto kWide = static_cast<std::uint32_t>(TemplateValueType::WideText);
    StringHolder title, text;
    VM_RETURN_IF_FAILED(formatMessageById(title, kPixelReportTitle, 0));
    VM_RETURN_IF_FAILED(formatMessageById(text, kPixelReportText, 1, "pixelFormatsList", kWide, list.c_str()));
    return answerOutOfMemory([&] {
        out = std::u16string(stringText(title)) + u": " + stringText(text);
        return S_OK;
    });
}

// Returns S_FALSE when no pair changes the bit depth, S_OK once the report is built.
HRESULT reportPixelFormatConversions(ISfmPipeline* inputs, IComponent* component, const CameraImageNaming& naming,
                                     std::uint32_t count, const std::uint32_t* cameras,
                                     IProgressReportCallback* progress)
{
    std::vector<PixelFormatConversion> conversions;
    VM_RETURN_IF_FAILED(collectPixelFormatConversions(inputs, component, naming, count, cameras, conversions));
    std::u16string text;
    const HRESULT hr = pixelFormatReportText(conversions, text);
    if (hr != S_OK)
        return hr;
    // A null progress drops only the log entry; the images have been opened and failures returned
    // by then.
    if (progress) {
        // The text is logged as it stands: a "%" in it is no format.
        std::u16string escaped;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // Doubles each percent sign, so "50%" is handed over as "50%%".
            for (const char16_t c : text) {
                escaped += c;
                if (c == u'%')
                    escaped += u'%';
            }
            return S_OK;
        }));
        (void)progress->Log(textArgument(escaped.c_str()));
    }
    return S_OK;
}

} // namespace vm
