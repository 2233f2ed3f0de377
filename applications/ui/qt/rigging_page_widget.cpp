/*
 * Builds the rig wizard page's Qt widgets, places them, and swaps the right side of the report
 * between settings panels and an image. createRiggingWizardPage wraps a RiggingPageWindow; its
 * createChild makes the RiggingPageWidget, and createParts then connects the rig tree, the busy
 * bar and the page logic. The logic calls back through the RigDetailSide overrides, which rebuild
 * the splitter's panes or fill the detail stack. Teardown takes the page's listener off before any
 * widget goes.
 */
#include "applications/ui/qt/rigging_page_widget.h"

#include "applications/ui/client_window.h"
#include "applications/ui/qt/dots_progress_bar.h"
#include "applications/ui/qt/multi_splitter_widget.h"
#include "applications/ui/qt/panel_stack_view.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/tree_control_widget.h"
#include "platform/ui/selection_drag.h"

#include <QLabel>
#include <QMetaObject>
#include <QResizeEvent>

#include <array>
#include <vector>

namespace vm {

namespace {

QRect toQRect(const PaintRect& rect) { return {rect.left, rect.top, rect.width(), rect.height()}; }

} // namespace

// The rig tree's rows are never dragged out.
class RiggingPageWidget::NoDrags final : public ISelectionDragSource {
public:
    HRESULT beginSelectionDrag(IUnknown*) override { return S_FALSE; }
};

// The rig tree's busy indicator: the dots bar over the tree, started only
// when the busy period outlasts the clients' busy delay.
class RiggingPageWidget::TreeBusy final {
public:
    TreeBusy(ITimerHost& timers, QWidget* tree) : timers_(timers), bar_(timers, tree) {}
    ~TreeBusy()
    {
        // The timer's callback captures this, so a pending one must not outlive the object.
        if (timer_)
            timers_.stopTimer(timer_);
    }
    TreeBusy(const TreeBusy&) = delete;
    TreeBusy& operator=(const TreeBusy&) = delete;

    void start()
    {
        // Repeated starts neither restart the delay nor set a second timer, and starts are not
        // counted: one stop() ends them all.
        if (timer_ || bar_.running())
            return;
        timer_ = timers_.startTimer(ClientWindow::kBusyDelayMs, false, [this] {
            // Cleared before the bar starts; otherwise stop() would take the delay branch and
            // leave the bar running.
            timer_ = 0;
            bar_.start();
        });
    }
    void stop()
    {
        if (timer_) {
            // Still within the delay: the bar never shows.
            timers_.stopTimer(timer_);
            timer_ = 0;
            return;
        }
        bar_.stopRunning();
    }
    DotsProgressBar& bar() { return bar_; }

private:
    ITimerHost& timers_;
    DotsProgressBar bar_;
    ITimerHost::TimerId timer_ = 0;
};

// Only stores what it is given. The child widgets are null until createParts.
RiggingPageWidget::RiggingPageWidget(const AppServices& services, const RiggingPageDeps& deps, QWidget* parent)
    : QWidget(parent), services_(services), deps_(deps), drags_(std::make_unique<NoDrags>()), page_(services)
{
}

RiggingPageWidget::~RiggingPageWidget()
{
    // No event may reach the parts while they go.
    page_.destroy();
}

bool RiggingPageWidget::createParts(const RigWizardHooks& hooks)
{
    // options_ doubles as the mark that creation has begun. It stays set when a later step fails,
    // so a failed widget cannot be retried and has to be deleted, as createChild does.
    if (!deps_.timers || !deps_.input || options_)
        return false;
    background_ = new QWidget(this);
    background_->setObjectName(QStringLiteral("RiggingBackground"));
    options_ = new PanelStackView(*deps_.timers, this);
    options_->setObjectName(QStringLiteral("Rigging Panel"));
    caption_ = new QLabel(QStringLiteral("Preview of detected rigs"), this);
    caption_->setObjectName(QStringLiteral("RiggingCaption"));
    report_ = new widgets::MultiSplitter(*deps_.timers, this);
    report_->setObjectName(QStringLiteral("Rigging View"));
    tree_ = new TreeControlWidget(*deps_.timers, *deps_.input, *drags_, report_);
    tree_->setObjectName(QStringLiteral("Rig Report"));
    detail_ = new PanelStackView(*deps_.timers, report_);
    detail_->setObjectName(QStringLiteral("Settings Panel"));

    Holder<IAppEvents> events = services_.events;
    busy_ = std::make_unique<TreeBusy>(*deps_.timers, tree_);
    RigTreeWindow window;
    // The repaint callback checks a QPointer because the tree is a child widget with its own
    // lifetime. The busy callbacks below hold a plain pointer and rely on busy_ being destroyed
    // after treeView_.
    QPointer<TreeControlWidget> tree(tree_);
    window.invalidate = [tree] {
        if (tree)
            tree->viewport()->update();
    };
    TreeBusy* busy = busy_.get();
    window.startBusyIndicator = [busy] { busy->start(); };
    window.stopBusyIndicator = [busy] { busy->stop(); };
    treeView_ = std::make_unique<RigTreeView>(
        tree_->tree(),
        [events](std::uint32_t code, void* data) {
            if (events)
                events->broadcastAppEvent(code, data);
        },
        std::move(window));

    // One row and two columns of equal weight. The grid has to exist before placeRightSide puts
    // panes into its cells.
    const std::array<SplitterLineSpec, 1> rows{SplitterLineSpec{-1.0F, 0}};
    const std::array<SplitterLineSpec, 2> columns{SplitterLineSpec{kRiggingColumnWeight, 0},
                                                  SplitterLineSpec{kRiggingColumnWeight, 0}};
    if (FAILED(report_->splitter().setSplitterGrid(1, 2, rows, columns)))
        return false;
    report_->splitter().removeOuterBorder();
    if (FAILED(placeRightSide(detail_)) || FAILED(treeView_->onCreate()))
        return false;
    // Last of the creation steps: the page is handed the tree view and this widget as its detail
    // side, so both must be ready to take its calls.
    if (FAILED(page_.create(options_->stack(), *treeView_, *this, hooks)))
        return false;
    relayout();
    return true;
}

DotsProgressBar* RiggingPageWidget::treeBusyBar() const { return busy_ ? &busy_->bar() : nullptr; }

void RiggingPageWidget::relayout()
{
    // Resize and show events can come before createParts has made the parts.
    if (!options_)
        return;
    const RiggingPageLayout layout = layoutRiggingPage({0, 0, width(), height()}, caption_->sizeHint().height());
    background_->setGeometry(toQRect(layout.background));
    options_->setGeometry(toQRect(layout.options));
    caption_->setGeometry(toQRect(layout.caption));
    report_->setGeometry(toQRect(layout.report));
    update();
}

void RiggingPageWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void RiggingPageWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The caption's size hint enters the layout, so a font changed while the page was hidden takes
    // effect here even without a resize.
    relayout();
}

// Drops both panes and adds them again, the tree at row 0, column 0 and `right` at row 0, column
// 1. When an add fails, it returns before the lines and panes are laid out.
HRESULT RiggingPageWidget::placeRightSide(QWidget* right)
{
    vm::MultiSplitter& splitter = report_->splitter();
    splitter.resetSplitterPanes();
    VM_RETURN_IF_FAILED(splitter.addSplitterPane(report_->cellFor(tree_), 0, 0, 1, 1));
    VM_RETURN_IF_FAILED(splitter.addSplitterPane(report_->cellFor(right), 0, 1, 1, 1));
    splitter.layoutSplitterLines();
    splitter.positionSplitterPanes();
    return S_OK;
}

HRESULT RiggingPageWidget::showEmptyPanels()
{
    if (!detail_)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(placeRightSide(detail_));
    if (image_) {
        // Hidden at once but deleted from the event loop; clearing image_ makes imageView() answer
        // null in the meantime.
        image_->hide();
        image_->deleteLater();
        image_ = nullptr;
    }
    // A panel may be taken off from inside its own row's click: it stays
    // alive until the click has returned.
    PanelStack& stack = detail_->stack();
    // Takes a holder on each panel before the stack lets go of them. The queued call carries the
    // vector and releases it; if this widget is destroyed first, Qt discards the call and the
    // panels are released with it.
    auto retired = std::make_shared<std::vector<Holder<IStackPanel>>>();
    for (std::int32_t i = 0; i < stack.panelCount(); ++i)
        retired->emplace_back(stack.getPanelAt(i));
    stack.clearPanelStack();
    if (!retired->empty())
        QMetaObject::invokeMethod(
            this, [retired] { retired->clear(); }, Qt::QueuedConnection);
    detail_->viewport()->update();
    return S_OK;
}

// Adds to what the stack already holds; showEmptyPanels is what clears it. The stack is laid out
// after each successful add, so the caller needs no closing call.
HRESULT RiggingPageWidget::addDetailPanel(std::uint32_t titleId, const char16_t* title, const SettingsRowTable* table,
                                          IPropertySet* store, IPanelListener* listener)
{
    if (!detail_)
        return E_UNEXPECTED;
    PanelStack& stack = detail_->stack();
    VM_RETURN_IF_FAILED(
        stack.createAndAddSettingsPanel(services_, title, titleId, 0, table, store, listener, GUID{}, false, nullptr));
    stack.layoutPanelStack();
    return S_OK;
}

HRESULT RiggingPageWidget::showDetailImage(const char16_t* path)
{
    if (!deps_.makeImageView)
        return E_NOTIMPL;
    // Made before anything is changed, so on failure the right side keeps what it shows.
    QWidget* view = deps_.makeImageView(report_, path);
    if (!view)
        return E_FAIL;
    view->setObjectName(QStringLiteral("Image View"));
    // The stack is only hidden: its panels stay until showEmptyPanels and still receive
    // detailEvent.
    detail_->hide();
    if (image_)
        image_->deleteLater();
    // Set before the placing, so that even if that fails the next showEmptyPanels removes the
    // view.
    image_ = view;
    return placeRightSide(view);
}

void RiggingPageWidget::detailEvent(std::uint32_t code, void* data)
{
    if (detail_)
        detail_->stack().onAppEvent(code, data);
}

RiggingPageWindow::RiggingPageWindow(const AppServices& services, RiggingPageDeps deps, RigWizardHooks hooks)
    : services_(services), deps_(std::move(deps)), hooks_(std::move(hooks))
{
}

RiggingPageWindow::~RiggingPageWindow() { hideAndDestroy(); }

bool RiggingPageWindow::createChild(void* parent, const ScreenRect& rect, const char16_t* name, std::uint32_t id)
{
    // `parent` must have been passed as a QWidget*, since a cast from void* adjusts and checks
    // nothing.
    auto* owner = static_cast<QWidget*>(parent);
    if (!owner || widget_)
        return false;
    auto* widget = new RiggingPageWidget(services_, deps_, owner);
    widget->setObjectName(toQString(name));
    widget->setProperty("controlId", static_cast<unsigned>(id));
    // The size is the difference of the edges: left 10 and right 410 give a width of 400.
    widget->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    if (!widget->createParts(hooks_)) {
        delete widget;
        return false;
    }
    // Set only after full creation, so hasWindow() stays false after a failure.
    widget_ = widget;
    widget->show();
    return true;
}

void RiggingPageWindow::hideAndDestroy()
{
    // The QPointer is null after the delete below, or when the parent widget has already deleted
    // the child, so repeated calls, including the destructor's, do nothing.
    if (!widget_)
        return;
    // The widget's destructor calls page_.destroy() again, so that call has to tolerate
    // repetition.
    widget_->destroyPage();
    widget_->hide();
    delete widget_.data();
}

HRESULT RiggingPageWindow::finish() { return widget_ ? widget_->finish() : E_UNEXPECTED; }

// Creates no widget yet; that waits for createChild. `out` is nulled before the other checks, so
// the early failures leave it null.
HRESULT createRiggingWizardPage(IWizardPage** out, const AppServices& services, const RiggingPageDeps& deps,
                                RigWizardHooks hooks)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!deps.timers || !deps.input)
        return E_INVALIDARG;
    std::unique_ptr<RigWizardPageWindow> window;
    try {
        window = std::make_unique<RiggingPageWindow>(services, deps, std::move(hooks));
    } catch (const std::bad_alloc&) {
        // Keeps the exception from crossing an interface that reports by HRESULT.
        return E_OUTOFMEMORY;
    }
    return createRigWizardPage(out, std::move(window));
}

} // namespace vm
