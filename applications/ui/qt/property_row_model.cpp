/*
 * Shows the grid's row tree to Qt views without keeping a copy: an index carries a raw pointer to
 * its PropertyRow, and positions, counts and texts are read from the grid on each call. Going
 * down, index() picks a row out of its owner's children; going up, parent() searches the siblings
 * for the owner's position. Since indexes hold bare pointers, those made before a rebuild of the
 * rows must not be used after it, which is why reset() has to follow a rebuild.
 */
#include "applications/ui/qt/property_row_model.h"

#include "applications/ui/qt/qt_text.h"
#include "applications/ui/settings/property_grid.h"
#include "applications/ui/settings/property_row.h"

#include <QColor>

namespace vm {
namespace {

// The position of `row` among its siblings; -1 when it is not among them.
int positionOf(const PropertyRow* row, const std::vector<std::unique_ptr<PropertyRow>>& siblings)
{
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == row)
            return static_cast<int>(i);
    return -1;
}

bool hasEditor(RowEditor editor) { return editor != RowEditor::None && editor != RowEditor::Group; }

// A grid colour (a device word, -1 for the view's own) as a brush.
QVariant colourOf(std::int64_t colour)
{
    if (colour < 0)
        return {};
    return QColor::fromRgb(deviceColourToRgb(static_cast<std::uint32_t>(colour)));
}

} // namespace

PropertyRowModel::PropertyRowModel(PropertyGrid& grid, QObject* parent) : QAbstractItemModel(parent), grid_(grid) {}

void PropertyRowModel::reset()
{
    // Nothing stands between the two calls because the rows have already been replaced; the pair
    // only makes attached views drop their indexes and read the tree again.
    beginResetModel();
    endResetModel();
}

void PropertyRowModel::rowChanged(PropertyRow* row)
{
    // A row that is not in the grid yields an invalid index, and then no signal goes out.
    const QModelIndex name = indexOf(row, NameColumn);
    if (!name.isValid())
        return;
    Q_EMIT dataChanged(name, index(name.row(), ValueColumn, name.parent()));
}

PropertyRow* PropertyRowModel::rowOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<PropertyRow*>(index.internalPointer()) : nullptr;
}

QModelIndex PropertyRowModel::indexOf(const PropertyRow* row, int column) const
{
    if (!row || column < 0 || column >= ColumnCount)
        return {};
    // A top-level row has no parent row, so its siblings are the grid's own list.
    const PropertyRow* parent = row->parent();
    const int at = positionOf(row, parent ? parent->children() : grid_.topLevelRows());
    if (at < 0)
        return {};
    return createIndex(at, column, const_cast<PropertyRow*>(row));
}

QModelIndex PropertyRowModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only name cells have children, so a parent index in the value column is refused here and
    // counts zero rows in rowCount(); the two must agree.
    if (row < 0 || column < 0 || column >= ColumnCount || (parent.isValid() && parent.column() != NameColumn))
        return {};
    const PropertyRow* owner = rowOf(parent);
    const auto& rows = owner ? owner->children() : grid_.topLevelRows();
    if (static_cast<std::size_t>(row) >= rows.size())
        return {};
    return createIndex(row, column, rows[static_cast<std::size_t>(row)].get());
}

QModelIndex PropertyRowModel::parent(const QModelIndex& child) const
{
    const PropertyRow* row = rowOf(child);
    // For a top-level row the parent is null, and indexOf() turns that into the invalid index that
    // Qt takes as the root.
    return row ? indexOf(row->parent(), NameColumn) : QModelIndex();
}

int PropertyRowModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != NameColumn)
        return 0;
    const PropertyRow* owner = rowOf(parent);
    return static_cast<int>(owner ? owner->childCount() : grid_.topLevelRows().size());
}

int PropertyRowModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QVariant PropertyRowModel::data(const QModelIndex& index, int role) const
{
    const PropertyRow* row = rowOf(index);
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return toQString(index.column() == NameColumn ? row->name() : row->formatValue());
    case Qt::EditRole:
        return toQString(index.column() == NameColumn ? row->name() : row->editText());
    case Qt::ToolTipRole:
        return row->description().empty() ? QVariant() : QVariant(toQString(row->description()));
    case Qt::BackgroundRole:
        return row->editor() == RowEditor::Group ? colourOf(grid_.colours().groupBackground) : QVariant();
    case Qt::ForegroundRole:
        return colourOf(row->editor() == RowEditor::Group ? grid_.colours().groupText : grid_.colours().text);
    default:
        // An invalid variant leaves the role to the view's defaults.
        return {};
    }
}

Qt::ItemFlags PropertyRowModel::flags(const QModelIndex& index) const
{
    const PropertyRow* row = rowOf(index);
    if (!row)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable;
    if (row->isEnabled())
        flags |= Qt::ItemIsEnabled;
    if (row->childCount() == 0)
        flags |= Qt::ItemNeverHasChildren;
    // Editing needs all four conditions: the value column, an enabled row, an editable row and an
    // editor kind other than None or Group.
    if (index.column() == ValueColumn && row->isEnabled() && row->isEditable() && hasEditor(row->editor()))
        flags |= Qt::ItemIsEditable;
    return flags;
}

} // namespace vm
