/*
 * Shows the picker as a modal dialog over a state object that holds the rows, the filter and the
 * databases. User input goes from the widgets into state_, which reaches the widgets again through
 * refreshList and refillDatabases; the list model reads its cells from the state on demand. Select
 * stores an entry number in chosen_ and ends the dialog, and pickCoordinateSystem then has the
 * state write that entry to the property store. The order there is fixed: start the load, run the
 * dialog, commit, delete.
 */
#include "applications/ui/qt/coordinate_system_select_dialog.h"

#include "applications/app/context/app_services.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/panels/coordinate_system_picker_host.h"
#include "applications/ui/qt/qt_text.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>

namespace vm {

namespace {

constexpr int kMargin = 11;
constexpr int kSearchGap = 5;

QString localized(std::uint32_t id, const char16_t* fallback)
{
    StringHolder text;
    // The returned text may lie in the holder, so it is copied into a QString before the holder
    // goes. The fallback is applied again in case the loader returns null.
    const char16_t* loaded = loadLocalizedString(id, text, fallback);
    return toQString(loaded ? loaded : fallback);
}

bool isEnter(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    // Qt reports the main key as Key_Return and the keypad's as Key_Enter.
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

std::vector<ScreenRect> monitorRects()
{
    std::vector<ScreenRect> out;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->geometry();
        // The right and bottom edges are exclusive. QRect::right() would be one less: for a screen
        // 1920 wide at 0 it gives 1919, while this gives 1920.
        out.push_back({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    }
    return out;
}

} // namespace

// --- The list's model -----------------------------------------------------------

CoordinateSystemListModel::CoordinateSystemListModel(const CoordinateSystemSelectDialogState& state, QObject* parent)
    : QAbstractTableModel(parent), state_(state)
{
    headers_[0] = localized(10017, u"Index");
    headers_[1] = localized(10018, u"Name");
    headers_[2] = localized(10019, u"Units");
}

// Reports the count taken at the last refresh, not the state's present one, since Qt must be told
// of a change in rows through a model reset. A valid parent has no children because the table is
// flat.
int CoordinateSystemListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int CoordinateSystemListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant CoordinateSystemListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_)
        return {};
    CoordinateSystemListEntry entry;
    // The state may hold fewer rows than at the last refresh; such a cell stays empty until the
    // next one.
    if (!state_.row(static_cast<std::size_t>(index.row()), &entry))
        return {};
    switch (index.column()) {
    case 0:
        return toQString(entry.id);
    case 1:
        return toQString(entry.name);
    case 2:
        return toQString(entry.units);
    default:
        return {};
    }
}

QVariant CoordinateSystemListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2)
        return QAbstractTableModel::headerData(section, orientation, role);
    return headers_[section];
}

void CoordinateSystemListModel::refresh()
{
    // Qt counts rows in int, so a larger count is capped: 3,000,000,000 rows would show as
    // 2,147,483,647.
    const int rows = static_cast<int>(std::min<std::size_t>(state_.rowCount(), 0x7FFFFFFF));
    beginResetModel();
    rows_ = rows;
    endResetModel();
}

// --- The dialog ------------------------------------------------------------------

CoordinateSystemSelectDialog::CoordinateSystemSelectDialog(std::shared_ptr<CoordinateSystemPickerHost> host,
                                                           const QString& caption, QWidget* parent, ITimerHost* timers)
    : VeldmarkModalDialog(parent, timers), host_(host), state_(std::move(host))
{
    setObjectName(QStringLiteral("CsPickerDialog"));
    setWindowTitle(caption.isEmpty() ? localized(10011, u"Pick Coordinate System") : caption);
    setWindowIcon(QApplication::windowIcon());
    setMinimumSize(kCsDialogMinWidth, kCsDialogMinHeight);
    setSizeGripEnabled(true);

    // White behind everything, the labels in a soft grey.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);
    setAutoFillBackground(true);

    prompt_ = new QLabel(localized(10010, u"Please select the coordinate system. Enter key-words to filter."), this);
    auto* searchLabel = new QLabel(localized(10012, u"Search filter"), this);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("csFilter"));
    filter_->setMaxLength(static_cast<int>(kCsMaxFilterChars));
    filter_->setMinimumWidth(280);

    model_ = new CoordinateSystemListModel(state_, this);
    list_ = new QTableView(this);
    list_->setObjectName(QStringLiteral("csList"));
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->setShowGrid(false);
    // The user's column widths are saved and restored, and a stretched last column would replace
    // its width with whatever space is left.
    list_->horizontalHeader()->setStretchLastSection(false);

    auto* databaseLabel = new QLabel(localized(10013, u"System database"), this);
    databases_ = new QComboBox(this);
    databases_->setObjectName(QStringLiteral("csDatabase"));
    databases_->setMinimumWidth(160);
    import_ = new QPushButton(localized(10015, u"Import"), this);
    import_->setObjectName(QStringLiteral("csImport"));
    select_ = new QPushButton(localized(10016, u"Select"), this);
    select_->setObjectName(QStringLiteral("csSelect"));
    cancel_ = new QPushButton(localized(10014, u"Cancel"), this);
    cancel_->setObjectName(QStringLiteral("csCancel"));
    // Enter is the dialog's own: no button takes it as the default.
    for (QPushButton* button : {import_, select_, cancel_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->addWidget(prompt_);
    auto* search = new QHBoxLayout;
    // The stretches 1, 4 and 1 keep the search group in the middle and give the box most of the
    // spare width.
    search->addStretch(1);
    search->addWidget(searchLabel);
    search->addSpacing(kSearchGap);
    search->addWidget(filter_, 4);
    search->addStretch(1);
    layout->addLayout(search);
    layout->addWidget(list_, 1);
    auto* database = new QHBoxLayout;
    database->addStretch(1);
    database->addWidget(databaseLabel);
    database->addWidget(databases_);
    database->addWidget(import_);
    layout->addLayout(database);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(select_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    for (QLabel* label : {prompt_, searchLabel, databaseLabel}) {
        QPalette text = label->palette();
        text.setColor(QPalette::WindowText, QColor(83, 83, 83));
        label->setPalette(text);
    }

    for (QWidget* widget :
         {static_cast<QWidget*>(filter_), static_cast<QWidget*>(list_), static_cast<QWidget*>(databases_),
          static_cast<QWidget*>(select_), static_cast<QWidget*>(cancel_), static_cast<QWidget*>(import_)})
        widget->installEventFilter(this);

    // textEdited reports the user's typing only; text set by the program would not reach the
    // filter.
    connect(filter_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_.setFilterText(toU16String(text)); });
    connect(list_, &QTableView::doubleClicked, this, [this] { selectCurrent(); });
    connect(select_, &QPushButton::clicked, this, [this] { selectCurrent(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(import_, &QPushButton::clicked, this, [this] { importDatabase(); });
    connect(databases_, &QComboBox::activated, this, [this](int row) { chooseDatabase(row); });

    // Attached only now because the view's callbacks use the list, the model and the database box,
    // which must exist by then.
    state_.setView(this);
    refillDatabases();
    filter_->setFocus();
}

// done() closes the state too, but a dialog deleted without being run never gets there, as when
// startLoad() fails. The state can therefore be closed twice.
CoordinateSystemSelectDialog::~CoordinateSystemSelectDialog() { state_.close(); }

void CoordinateSystemSelectDialog::refreshList()
{
    model_->refresh();
    // The model reset dropped the selection. Choosing the first row again lets Enter or Select
    // take the top match at once; with no rows nothing is selected and selectCurrent() cancels.
    if (model_->rowCount() > 0) {
        const QModelIndex first = model_->index(0, 0);
        list_->selectionModel()->setCurrentIndex(first,
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    list_->viewport()->update();
}

void CoordinateSystemSelectDialog::refillDatabases()
{
    // While this is set chooseDatabase() ignores the box, so filling it can't count as a choice.
    filling_ = true;
    databases_->clear();
    databaseSlots_.clear();
    for (const auto& [name, slot] : state_.databaseNames()) {
        databases_->addItem(toQString(name));
        // Keeps databaseSlots_ parallel to the box's rows, since a row number need not equal the
        // state's slot. If the names come as slot 2, then slot 0, row 0 stands for slot 2.
        databaseSlots_.push_back(slot);
    }
    if (databases_->count() > 0)
        databases_->setCurrentIndex(0);
    filling_ = false;
}

void CoordinateSystemSelectDialog::chooseDatabase(int row)
{
    if (filling_ || row < 0 || static_cast<std::size_t>(row) >= databaseSlots_.size())
        return;
    (void)state_.selectDatabase(databaseSlots_[static_cast<std::size_t>(row)]);
    // The refill shows row 0 whatever row was picked, so the state's order of names decides which
    // database appears as current.
    refillDatabases();
    filter_->setFocus();
}

void CoordinateSystemSelectDialog::importDatabase()
{
    std::int32_t row = 0;
    // S_FALSE and failures alike leave the box and the focus as they are.
    if (state_.importDatabase(&row) != S_OK)
        return;
    refillDatabases();
    filter_->setFocus();
}

void CoordinateSystemSelectDialog::selectCurrent()
{
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    // The row is turned into an entry number here because rows shift with the filter, while
    // commit() takes an entry. No selection, or a row without an entry, gives a negative number
    // and counts as Cancel.
    const std::int64_t entry = rows.isEmpty() ? -1 : state_.entryOfRow(static_cast<std::size_t>(rows.front().row()));
    if (entry < 0) {
        reject();
        return;
    }
    chosen_ = entry;
    accept();
}

// Sees Enter before the watched control does. Returning true keeps the key from the control and
// from QDialog's own Enter handling. On Import it matches no branch, so Enter does nothing there;
// other keys go to the base class.
bool CoordinateSystemSelectDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (!isEnter(event))
        return VeldmarkModalDialog::eventFilter(watched, event);
    if (watched == filter_)
        list_->setFocus();
    else if (watched == list_ || watched == select_)
        selectCurrent();
    else if (watched == databases_)
        filter_->setFocus();
    else if (watched == cancel_)
        reject();
    return true;
}

void CoordinateSystemSelectDialog::showEvent(QShowEvent* event)
{
    VeldmarkModalDialog::showEvent(event);
    // Only the first show restores the placement; a later one would undo a move or resize made
    // since.
    if (!placed_) {
        placed_ = true;
        restorePlacement();
    }
}

void CoordinateSystemSelectDialog::restorePlacement()
{
    const std::optional<CsDialogPlacement> stored = readCsDialogPlacement();
    // Works with nothing stored as well, so the columns get widths on the first run.
    const std::array<std::int32_t, 3> widths = csColumnWidths(stored);
    for (int column = 0; column < 3; ++column)
        list_->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
    const QRect now = geometry();
    const ScreenRect current{now.left(), now.top(), now.left() + now.width(), now.top() + now.height()};
    const std::vector<ScreenRect> monitors = monitorRects();
    // With no result the window stays where Qt put it. The sizes are raised to the minimum: edges
    // 100, 50, 400, 250 give 300 x 200, which becomes 450 x 400 at the same corner.
    if (const std::optional<ScreenRect> placed = placeCsDialog(stored, current, monitors)) {
        const int width = std::max(placed->right - placed->left, kCsDialogMinWidth);
        const int height = std::max(placed->bottom - placed->top, kCsDialogMinHeight);
        setGeometry(placed->left, placed->top, width, height);
    }
}

void CoordinateSystemSelectDialog::savePlacement()
{
    // geometry() leaves out the window frame, and setGeometry() in restorePlacement() does too, so
    // the window doesn't creep by the frame's size from one run to the next.
    const QRect now = geometry();
    CsDialogPlacement placement;
    placement.window = {now.left(), now.top(), now.left() + now.width(), now.top() + now.height()};
    for (int column = 0; column < 3; ++column)
        placement.columns[static_cast<std::size_t>(column)] = list_->columnWidth(column);
    (void)writeCsDialogPlacement(placement);
}

// Both accept() and reject() end here, so a cancelled dialog keeps its placement too. The state is
// closed before the base class ends the dialog, which means pickCoordinateSystem() calls commit()
// on a state already closed.
void CoordinateSystemSelectDialog::done(int result)
{
    savePlacement();
    state_.close();
    VeldmarkModalDialog::done(result);
}

QJsonObject CoordinateSystemSelectDialog::dumpExtra() const
{
    QJsonArray rows;
    CoordinateSystemListEntry entry;
    // Reads the state rather than the model and stops at the first row it refuses, so the dump may
    // differ from the list until the next refresh.
    for (std::size_t i = 0; state_.row(i, &entry); ++i)
        rows.append(QJsonArray{toQString(entry.id), toQString(entry.name), toQString(entry.units)});
    QJsonArray names;
    for (int i = 0; i < databases_->count(); ++i)
        names.append(databases_->itemText(i));
    return QJsonObject{{QStringLiteral("CsPickerDialog"),
                        QJsonObject{{QStringLiteral("rows"), rows},
                                    {QStringLiteral("entries"), static_cast<qint64>(state_.entryCount())},
                                    {QStringLiteral("recent"), static_cast<qint64>(state_.recentCount())},
                                    {QStringLiteral("database"), names}}}};
}

// --- Running it ------------------------------------------------------------------

HRESULT pickCoordinateSystem(const AppServices& services, IFileDialogPresenter* files, const char16_t* key,
                             const char16_t* caption, IPropertySet* store, QWidget* parent)
{
    // The null test must come first, as the string_view reads the key to find its length. A key of
    // 59 characters passes and one of 60 doesn't.
    if (!key || !store || std::u16string_view(key).size() > kCsMaxKeyChars)
        return E_INVALIDARG;
    auto host = std::make_shared<ServicesCoordinateSystemPickerHost>(services, files);
    // The dialog can be destroyed while exec() runs its event loop, for example along with its
    // parent. The QPointer then turns null, which is reported as a cancel instead of touching a
    // dead object.
    QPointer<CoordinateSystemSelectDialog> dialog(
        new CoordinateSystemSelectDialog(host, caption ? toQString(caption) : QString(), parent));
    // A load that can't start skips the window, and its error is what the caller gets.
    HRESULT hr = dialog->state().startLoad();
    int result = QDialog::Rejected;
    if (SUCCEEDED(hr))
        result = dialog->exec();
    // The host is shared and may outlive this call, whereas the file dialog presenter is only
    // borrowed for it.
    host->forgetFileDialogs();
    if (!dialog)
        return S_FALSE;
    if (SUCCEEDED(hr))
        hr = result == QDialog::Accepted ? dialog->state().commit(dialog->chosen(), key, store) : S_FALSE;
    delete dialog.data();
    return hr;
}

// Keeps its own copy of the services, so the caller's struct may go; the presenter and the parent
// stay borrowed and must be alive at each pick().
QtCoordinateSystemPicker::QtCoordinateSystemPicker(const AppServices& services, IFileDialogPresenter* files,
                                                   QWidget* parent)
    : services_(std::make_unique<AppServices>(services)), files_(files), parent_(parent)
{
}

// Defined here because deleting services_ needs the complete AppServices, which the header only
// declares.
QtCoordinateSystemPicker::~QtCoordinateSystemPicker() = default;

HRESULT QtCoordinateSystemPicker::pick(const std::u16string& caption, const char16_t* key, IPropertySet* store)
{
    // An empty caption becomes null, then an empty QString, for which the dialog shows its default
    // title.
    return pickCoordinateSystem(*services_, files_, key, caption.empty() ? nullptr : caption.c_str(), store, parent_);
}

} // namespace vm
