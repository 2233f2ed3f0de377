/*
 * Sets up the application-wide GL format, then brings up a renderer on Qt's global share context
 * with an offscreen surface in place of a window. createRenderer checks the context, its version,
 * the surface and the entry points in that order, and its own GL failures leave a text in reason_.
 * The surface it makes stays in the object, so makeCurrent and createLabelGlyphs can succeed only
 * after it has run.
 */
#include "applications/frame/scene_device.h"

#include "applications/app/jobs/model/image_atlas_task.h"

#include "applications/render/gl/glyph_atlas.h"
#include "applications/render/gl/renderer.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

namespace vm {

namespace {

constexpr int kMajor = 3;
constexpr int kMinor = 3;

// The major number decides first, so 4.0 passes although its minor is below 3, while 3.2 fails. A
// 4.6 compatibility context fails on the profile.
bool coreAtLeast33(const QSurfaceFormat& format)
{
    const bool version = format.majorVersion() > kMajor ||
                         (format.majorVersion() == kMajor && format.minorVersion() >= kMinor);
    return version && format.profile() == QSurfaceFormat::CoreProfile;
}

} // namespace

void prepareSharedGl()
{
    // Qt reads this while constructing the application object; set later, globalShareContext()
    // would stay null and createRenderer would return E_NOTIMPL.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setVersion(kMajor, kMinor);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
}

SceneDevice::SceneDevice() = default;

// Defined here because unique_ptr needs the complete QOffscreenSurface, which the header only
// declares.
SceneDevice::~SceneDevice() = default;

bool SceneDevice::makeCurrent()
{
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    return shared && surface_ && shared->makeCurrent(surface_.get());
}

HRESULT SceneDevice::createRenderer(IRenderScene* scene, IRenderer** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    if (!shared || !shared->isValid()) {
        reason_ = "no shared GL context";
        return E_NOTIMPL;
    }
    // The default format is only a request, so the version the driver really gave is tested.
    if (!coreAtLeast33(shared->format())) {
        reason_ = "the GL context is older than 3.3 core";
        return E_NOTIMPL;
    }
    // A later call reuses the surface. It takes the context's own format because makeCurrent needs
    // the two to be compatible.
    if (!surface_) {
        surface_ = std::make_unique<QOffscreenSurface>();
        surface_->setFormat(shared->format());
        surface_->create();
    }
    if (!surface_->isValid() || !shared->makeCurrent(surface_.get())) {
        reason_ = "the shared GL context cannot be made current";
        return E_NOTIMPL;
    }
    // Entry points are looked up only now because some platforms resolve them only while a context
    // is current.
    std::string missing;
    const HRESULT loaded = gl::loadFunctions(
        [shared](const char* name) { return reinterpret_cast<void*>(shared->getProcAddress(name)); }, &functions_,
        &missing);
    if (FAILED(loaded)) {
        reason_ = "missing GL entry point " + missing;
        return loaded;
    }
    return render_gl::createRenderer(scene, &functions_, out, &reason_);
}

std::uint64_t SceneDevice::adapterMemoryBytes()
{
    // A successful query that reports zero dedicated memory falls back just like a failed one.
    gl::AdapterMemory memory{};
    if (FAILED(gl::queryAdapterMemory(&memory)) || memory.dedicatedVideo == 0)
        return gl::kFallbackGpuBudget;
    return memory.dedicatedVideo;
}

std::uint64_t SceneDevice::atlasBudget()
{
    gl::AdapterMemory memory{};
    const HRESULT queried = gl::queryAdapterMemory(&memory);
    return atlasMemoryBudget(queried, memory.dedicatedVideo + memory.dedicatedSystem + memory.sharedSystem);
}

HRESULT SceneDevice::createLabelGlyphs(IRenderer* renderer, IGlyphSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!renderer)
        return E_INVALIDARG;
    // The atlas needs the shared context current while it is created.
    if (!makeCurrent())
        return E_NOTIMPL;
    Holder<IUnknown> font;
    VM_RETURN_IF_FAILED(render_gl::createSheetFontSource(font.put()));
    Holder<IUnknown> atlas;
    VM_RETURN_IF_FAILED(renderer->createGlyphAtlas(font.get(), atlas.put()));
    Holder<IGlyphSource> glyphs;
    VM_RETURN_IF_FAILED(atlas.queryTo(glyphs));
    *out = glyphs.detach();
    return S_OK;
}

} // namespace vm
