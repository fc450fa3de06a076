#pragma once

// Readers of workbook files as they lie on disk, independent of LibreOffice:
// what the tests use to check the files that a job leaves behind.
//   TXlsReader:  .xls through FreeXL (cell values only; FreeXL exposes no formatting)
//   TOdsRows:    .ods rows' hidden flags and outline levels from content.xml
//   TXlsxReader: .xlsx by reading the first sheet's XML (values, row heights,
//                hidden rows, outline levels, merged ranges, each cell's style and font, page set-up)

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <tuple>

// What a reader gives for one sheet. Rows and columns are 1-based.
class TSheetReader
{
public:
    virtual ~TSheetReader() = default;
    // Empty when the file was read; otherwise why not.
    QString Error() const { return error_; }
    bool Ok() const { return error_.isEmpty(); }

    // The cell's value as text: "" when empty, integers without a decimal
    // point (101000), other numbers in the shortest exact form.
    virtual QString Text(int row, int column) const = 0;
    // Rows and columns as far as the file records cells (styled empty ones included).
    virtual int RowCount() const = 0;
    virtual int ColumnCount() const = 0;

protected:
    QString error_;
};

class TXlsReader : public TSheetReader
{
public:
    // Reads the active sheet (sheet: 0-based index, or the first when empty).
    explicit TXlsReader(const QString& path, std::optional<int> sheet = {});
    ~TXlsReader() override;
    TXlsReader(const TXlsReader&) = delete;
    TXlsReader& operator=(const TXlsReader&) = delete;

    QString Text(int row, int column) const override;
    int RowCount() const override { return rows_; }
    int ColumnCount() const override { return columns_; }
    int SheetCount() const { return sheets_; }

private:
    const void* handle_ = nullptr;
    int rows_ = 0;
    int columns_ = 0;
    int sheets_ = 0;
};

struct TXlsxFont
{
    QString Name;
    double Size = 0;   // points
    bool Bold = false;
    bool Italic = false;
    bool operator==(const TXlsxFont&) const = default;
};

struct TXlsxRange
{
    int FirstRow = 0, FirstColumn = 0, LastRow = 0, LastColumn = 0;
    bool operator==(const TXlsxRange&) const = default;
    bool operator<(const TXlsxRange& o) const
    {
        return std::tie(FirstRow, FirstColumn, LastRow, LastColumn)
             < std::tie(o.FirstRow, o.FirstColumn, o.LastRow, o.LastColumn);
    }
};

class TXlsxReader : public TSheetReader
{
public:
    explicit TXlsxReader(const QString& path);

    QString Text(int row, int column) const override;
    int RowCount() const override { return rows_; }
    int ColumnCount() const override { return columns_; }

    // Row height in points; 0 when the row carries none of its own.
    double RowHeight(int row) const { return heights_.value(row); }
    // Yes when the row is hidden.
    bool RowHidden(int row) const { return hidden_.contains(row); }
    // How deep the row lies in grouped rows (0: in no group).
    int RowOutlineLevel(int row) const { return outlineLevels_.value(row); }
    // Yes when the row is marked as the one after a closed group.
    bool RowCollapsed(int row) const { return collapsed_.contains(row); }
    // Merged ranges of the sheet, in the order of the file.
    QList<TXlsxRange> Merges() const { return merges_; }
    // Yes when the cell holds a formula (its text is then the cached result).
    bool HasFormula(int row, int column) const { return cells_.value(Key(row, column)).Formula; }
    // The cell's style index (0 for the default style or no cell).
    int StyleIndex(int row, int column) const;
    // The font of a style index.
    TXlsxFont FontOfStyle(int style) const;
    TXlsxFont Font(int row, int column) const { return FontOfStyle(StyleIndex(row, column)); }
    // Page set-up of the sheet: "landscape"/"portrait", paper size code (27: DL, 28: C5).
    QString Orientation() const { return orientation_; }
    int PaperSize() const { return paperSize_; }

    // The bytes of one member of a zip archive (empty when it is not there).
    static QByteArray ZipMember(const QString& archive, const QString& member, QString* error = nullptr);

private:
    struct TCell
    {
        QString Text;
        int Style = 0;
        bool Formula = false;
    };
    static quint64 Key(int row, int column) { return (quint64(quint32(row)) << 32) | quint32(column); }
    void ReadSharedStrings(const QByteArray& xml, QStringList& strings);
    void ReadStyles(const QByteArray& xml);
    void ReadSheet(const QByteArray& xml, const QStringList& strings);

    QHash<quint64, TCell> cells_;
    QHash<int, double> heights_;
    QSet<int> hidden_;
    QHash<int, int> outlineLevels_;
    QSet<int> collapsed_;
    QList<TXlsxRange> merges_;
    QList<int> styleFonts_;        // cellXfs index → font index
    QList<TXlsxFont> fonts_;
    QString orientation_;
    int paperSize_ = 0;
    int rows_ = 0;
    int columns_ = 0;
};

// The rows of an OpenDocument spreadsheet's first sheet as content.xml
// records them: hidden (or filtered) rows and how deep each lies in row groups.
class TOdsRows
{
public:
    explicit TOdsRows(const QString& path);
    QString Error() const { return error_; }
    bool Ok() const { return error_.isEmpty(); }

    bool RowHidden(int row) const { return Run(row).Hidden; }
    int RowOutlineLevel(int row) const { return Run(row).Level; }
    // Yes when a closed group holds the row.
    bool RowInClosedGroup(int row) const { return Run(row).Closed; }
    // Rows as far as the file records them.
    int RowCount() const { return runs_.isEmpty() ? 0 : runs_.last().First + runs_.last().Count - 1; }

private:
    struct TRun
    {
        int First = 0, Count = 0, Level = 0;
        bool Hidden = false;
        bool Closed = false;
    };
    TRun Run(int row) const;

    QList<TRun> runs_;   // in row order
    QString error_;
};

// The reader for path by its extension (.xls or .xlsx).
std::unique_ptr<TSheetReader> ReadSheet(const QString& path);

// "B12" → (12, 2); (0, 0) when the text is no cell reference.
std::pair<int, int> CellOfReference(const QString& reference);
