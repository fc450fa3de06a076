#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTableWidget>
#include <vector>

// A string grid with one fixed heading row (row 0) and per-column alignment,
// font and text colour. Rows count from the heading row, as Cells, Row and
// RowCount see them: data row r is table row r - 1. Cells are not editable;
// whole rows are selected.
class TStringAlignGrid : public QTableWidget
{
    Q_OBJECT
public:
    TStringAlignGrid(QWidget* parent, int colCount);

    int RowCount() const;         // the heading row included
    void SetRowCount(int count);  // at least 1
    int Row() const;              // the current row (1 or more when there is a data row)
    void SetRow(int row);
    QString Cells(int col, int row) const;
    void SetCells(int col, int row, const QString& text);
    // Inserts an empty row at index (1 or more) and moves the rows from index
    // on down by one. The current row keeps its index.
    void InsertRow(int index);

    void SetColWidth(int col, int width);
    void SetRowHeight(int height);
    void SetColAlignment(int col, Qt::Alignment alignment);
    void SetColFont(int col, const QFont& font);
    void SetColColour(int col, const QColor& colour);

private:
    QTableWidgetItem* MakeItem(int col, const QString& text) const;

    struct Column
    {
        Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
        QFont Font;
        QColor Colour = Qt::black;
    };
    std::vector<Column> columns_;
};
