/*
 * Shows read-only text in a QTableWidget whose horizontal header serves as row 0, so a caller's
 * row r becomes table row r - 1. Alignment, font and colour are kept per column in columns_,
 * because the table itself holds them cell by cell. The column setters store a value and put it on
 * the existing cells; MakeItem gives the same values to cells made later, so new rows match the
 * old ones.
 */
#include "vcl/Aligrid.h"

#include <QHeaderView>

TStringAlignGrid::TStringAlignGrid(QWidget* parent, int colCount)
    : QTableWidget(1, colCount, parent), columns_(colCount)
{
    for (auto& column : columns_)
        column.Font = font();
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setShowGrid(true);
    setWordWrap(false);
    setTabKeyNavigation(false);
    for (int col = 0; col < colCount; ++col) {
        setHorizontalHeaderItem(col, new QTableWidgetItem);
        setItem(0, col, MakeItem(col, {}));
    }
    setCurrentCell(0, 0);
}

int TStringAlignGrid::RowCount() const
{
    return rowCount() + 1;
}

void TStringAlignGrid::SetRowCount(int count)
{
    // The count includes the heading: going from 3 to 5 takes the table from 2 rows to 4, and rows
    // 2 and 3 get items. When the grid shrinks the loop does not run.
    const int old = rowCount();
    setRowCount(qMax(0, count - 1));
    for (int row = old; row < rowCount(); ++row)
        for (int col = 0; col < columnCount(); ++col)
            setItem(row, col, MakeItem(col, {}));
}

int TStringAlignGrid::Row() const
{
    // With no current cell currentRow() is -1, which also gives 1, so a result of 1 does not prove
    // that a data row exists.
    return qMax(0, currentRow()) + 1;
}

void TStringAlignGrid::SetRow(int row)
{
    setCurrentCell(row - 1, qMax(0, currentColumn()));
}

QString TStringAlignGrid::Cells(int col, int row) const
{
    const QTableWidgetItem* cell = row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
    return cell ? cell->text() : QString();
}

void TStringAlignGrid::SetCells(int col, int row, const QString& text)
{
    if (row == 0) {
        // The constructor made a heading item for each column, so there is one to write to.
        horizontalHeaderItem(col)->setText(text);
        return;
    }
    if (QTableWidgetItem* cell = item(row - 1, col))
        cell->setText(text);
    else
        setItem(row - 1, col, MakeItem(col, text));
}

void TStringAlignGrid::InsertRow(int index)
{
    // An index equal to RowCount() appends. With RowCount() at 4, index 9 becomes 4 and the new
    // row is table row 3, after rows 0 to 2.
    index = qBound(1, index, RowCount());
    const int current = currentRow();
    insertRow(index - 1);
    for (int col = 0; col < columnCount(); ++col)
        setItem(index - 1, col, MakeItem(col, {}));
    // The table moves its current cell down with its row when the new row goes in at or above it;
    // the number saved before the insertion puts it back.
    if (current >= 0)
        setCurrentCell(current, qMax(0, currentColumn()));
}

void TStringAlignGrid::SetColWidth(int col, int width)
{
    setColumnWidth(col, width);
}

void TStringAlignGrid::SetRowHeight(int height)
{
    // The style's minimum may be above the wanted height, so it is lowered first.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(height);
    horizontalHeader()->setFixedHeight(height);
}

void TStringAlignGrid::SetColAlignment(int col, Qt::Alignment alignment)
{
    columns_[col].Alignment = alignment;
    for (int row = 0; row < rowCount(); ++row)
        if (QTableWidgetItem* cell = item(row, col))
            cell->setTextAlignment(alignment);
}

void TStringAlignGrid::SetColFont(int col, const QFont& font)
{
    columns_[col].Font = font;
    for (int row = 0; row < rowCount(); ++row)
        if (QTableWidgetItem* cell = item(row, col))
            cell->setFont(font);
}

void TStringAlignGrid::SetColColour(int col, const QColor& colour)
{
    columns_[col].Colour = colour;
    for (int row = 0; row < rowCount(); ++row)
        if (QTableWidgetItem* cell = item(row, col))
            cell->setForeground(colour);
}

QTableWidgetItem* TStringAlignGrid::MakeItem(int col, const QString& text) const
{
    // The item belongs to nobody until the caller hands it to setItem, which makes the table its
    // owner.
    auto* cell = new QTableWidgetItem(text);
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    cell->setTextAlignment(columns_[col].Alignment);
    cell->setFont(columns_[col].Font);
    cell->setForeground(columns_[col].Colour);
    return cell;
}
