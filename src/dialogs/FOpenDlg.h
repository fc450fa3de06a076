#pragma once

#include "dialogs/FileChooser.h"
#include "vcl/Dialog.h"

#include <QString>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class TSpeedButton;

// The full path of path against the current directory; ".\" (or "./") gives
// the current directory with a trailing separator.
QString FullPathOf(const QString& path);

// The output workbook path made of a chosen file name: its directory, its
// book name and its extension when that is an output format (".xls",
// ".xlsx", ".ods", ".pdf"), else ".xls"; the chosen name with ".xls"
// appended when its book name is empty.
QString OutputPathOf(const QString& chosen);

// The paths and book names that the files dialog shows at its creation and
// sets at "Да": the main window's fields.
struct TPathFields
{
    QString* PatternPath = nullptr;
    QString* PatternBook = nullptr;
    QString* AddrPath = nullptr;
    QString* AddrBook = nullptr;
    QString* OutPath = nullptr;
    QString* OutBook = nullptr;
};

// The files dialog: template, address and output workbook paths.
class TFOpenDialog : public TModalForm
{
    Q_OBJECT
public:
    // Reads the restored paths from fields, which outlive the dialog.
    explicit TFOpenDialog(const TPathFields& fields = {}, QWidget* parent = nullptr);
    ~TFOpenDialog() override;

    // Handlers.
    void FormCreate();
    void SbPatternClick();
    void SbAddrClick();
    void SbOutClick();
    void BtnOKClick();
    void BtnCancelClick();

    // Tests answer the file choosers through this seam.
    void SetFileChooser(std::unique_ptr<TFileChooser> chooser);

    // The file choosers' entries: first every file the box takes, then the
    // classic one and each kind alone.
    static inline const QString PatternFilter = QStringLiteral(
        "Все книги (*.xls *.xlsx *.ods);;Exel Files (*.xls);;Книги Excel 2007+ (*.xlsx);;"
        "Книги OpenDocument (*.ods);;Все файлы (*)");
    static inline const QString AddrFilter = QStringLiteral(
        "Все книги (*.xls *.xlsx *.ods *.csv);;Exel Files (*.xls);;Книги Excel 2007+ (*.xlsx);;"
        "Книги OpenDocument (*.ods);;Текст CSV (*.csv);;Все файлы (*)");
    static inline const QString OutFilter = QStringLiteral(
        "Все выходные файлы (*.xls *.xlsx *.ods *.pdf);;Exel Files (*.xls);;Книги Excel 2007+ (*.xlsx);;"
        "Книги OpenDocument (*.ods);;Документ PDF (*.pdf);;Все файлы (*)");
    static inline const QString DefaultPatternName = QStringLiteral("Шаблон конверта.xls");
    static inline const QString ProposedOutName = QStringLiteral("Выходные конверты.xls");

    TSpeedButton* SbPattern = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* EditPattern = nullptr;
    TSpeedButton* SbAddr = nullptr;
    QLabel* Label11 = nullptr;
    QLineEdit* EditAddr = nullptr;
    TSpeedButton* SbOut = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* EditOut = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;

private:
    void BrowseOpen(QLineEdit* edit, const QString& filter);
    // Where a chooser for edit opens: the folder of its own path, else of
    // the other boxes' paths, else the current directory.
    QString FolderFor(const QLineEdit* edit) const;

    TPathFields fields_;
    std::unique_ptr<TFileChooser> chooser_;
};

extern TFOpenDialog* FOpenDialog;
