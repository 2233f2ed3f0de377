// The rows of a property grid as a Qt item model: two columns (name and
// value), a group's rows as its child indexes. Display texts are the rows'
// own (formatValue), an editor starts with editText, the tooltip is the
// description. The model never owns or changes a row; edits go through the
// delegate, which commits through the row. The grid is borrowed and
// outlives the model; after the grid rebuilt its rows the owner calls
// reset(), after a row's value changed rowChanged(). User-interface thread
// only.
#pragma once

#include <QAbstractItemModel>

namespace vm {

class PropertyGrid;
class PropertyRow;

class PropertyRowModel final : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Column { NameColumn = 0, ValueColumn = 1, ColumnCount = 2 };

    explicit PropertyRowModel(PropertyGrid& grid, QObject* parent = nullptr);

    PropertyGrid& grid() const { return grid_; }

    // Forgets every index: the grid's rows were rebuilt.
    void reset();
    // The row's texts changed (a refresh, a commit, a mixed state).
    void rowChanged(PropertyRow* row);

    // The row behind an index (null for an invalid one), and the index of a
    // row's column (invalid for a row not in the grid).
    static PropertyRow* rowOf(const QModelIndex& index);
    QModelIndex indexOf(const PropertyRow* row, int column = NameColumn) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    PropertyGrid& grid_;
};

} // namespace vm
