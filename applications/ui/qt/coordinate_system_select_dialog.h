// The coordinate-system picker as a modal dialog ("CsPickerDialog"): the
// search box "csFilter", the virtual list "csList" (a QTableView over the
// state's shown rows: Index, Name, Units), the database box "csDatabase"
// with "csImport", and "csSelect" / "csCancel". Enter acts by the control
// that has the focus: the search box hands the focus to the list, the list
// and Select choose, the database box hands it back to the search box,
// Cancel cancels. Never smaller than 450 x 400; the placement and column
// widths are kept in "DC-CoordinateSystemSelectDialog".
//
// What the dialog decides lives in the Qt-free
// CoordinateSystemSelectDialogState (applications/ui/panels/
// coordinate_system_picker.h); closing it never waits for the background.
// User-interface thread only.
#pragma once

#include "applications/ui/panels/coordinate_system_picker.h"
#include "applications/ui/qt/modal_dialog.h"
#include "applications/ui/settings/property_row.h"

#include <QAbstractTableModel>
#include <QJsonObject>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace vm {

class IFileDialogPresenter;
struct AppServices;

class CoordinateSystemListModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit CoordinateSystemListModel(const CoordinateSystemSelectDialogState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Takes up the state's current rows.
    void refresh();

private:
    const CoordinateSystemSelectDialogState& state_;
    int rows_ = 0;
    QString headers_[3];
};

class CoordinateSystemSelectDialog final : public VeldmarkModalDialog, private CoordinateSystemPickerView {
    Q_OBJECT

public:
    // An empty caption shows "Pick Coordinate System".
    CoordinateSystemSelectDialog(std::shared_ptr<CoordinateSystemPickerHost> host, const QString& caption,
                                 QWidget* parent = nullptr, ITimerHost* timers = nullptr);
    ~CoordinateSystemSelectDialog() override;

    CoordinateSystemSelectDialogState& state() { return state_; }
    // The entry committed by Select; -1 before.
    std::int64_t chosen() const { return chosen_; }

    QLineEdit* filterBox() const { return filter_; }
    QTableView* list() const { return list_; }
    QComboBox* databaseBox() const { return databases_; }
    QPushButton* selectButton() const { return select_; }
    QPushButton* cancelButton() const { return cancel_; }

    // The harness's view: rows [[id, name, units]], entries, recent,
    // database [names].
    Q_INVOKABLE QJsonObject dumpExtra() const;

    // Select: the first selected row's entry, else Cancel.
    void selectCurrent();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshList() override;
    void refillDatabases() override;
    void chooseDatabase(int row);
    void importDatabase();
    void restorePlacement();
    void savePlacement();

    std::shared_ptr<CoordinateSystemPickerHost> host_;
    CoordinateSystemSelectDialogState state_;
    CoordinateSystemListModel* model_ = nullptr;
    QLabel* prompt_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QTableView* list_ = nullptr;
    QComboBox* databases_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* select_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::vector<std::uint32_t> databaseSlots_;
    std::int64_t chosen_ = -1;
    bool placed_ = false;
    bool filling_ = false;
};

// Shows the picker modally over `parent` and writes the choice under `key`
// into `store` (the recent lists into the user settings). S_OK when a
// system was chosen and written; S_FALSE when cancelled; E_FAIL when the
// committed row names no entry; E_INVALIDARG for a key longer than 59
// characters; else the first failed write. `files` answers Import.
HRESULT pickCoordinateSystem(const AppServices& services, IFileDialogPresenter* files, const char16_t* key,
                             const char16_t* caption, IPropertySet* store, QWidget* parent);

// The picker the coordinate-system rows run.
class QtCoordinateSystemPicker final : public CoordinateSystemPicker {
public:
    QtCoordinateSystemPicker(const AppServices& services, IFileDialogPresenter* files, QWidget* parent);
    ~QtCoordinateSystemPicker();
    HRESULT pick(const std::u16string& caption, const char16_t* key, IPropertySet* store) override;

private:
    std::unique_ptr<AppServices> services_;
    IFileDialogPresenter* files_;
    QWidget* parent_;
};

} // namespace vm
