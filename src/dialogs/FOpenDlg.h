#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// The full path of path against the current directory; ".\" (or "./") gives
// the current directory with a trailing separator.
QString FullPathOf(const QString& path);

// The files dialog: template, address and output workbook paths.
class TFOpenDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TFOpenDialog(QWidget* parent = nullptr);

    QLineEdit* EditPattern = nullptr;
    QLineEdit* EditAddr = nullptr;
    QLineEdit* EditOut = nullptr;
    // (the helper building the dialog adds the rest)
};

extern TFOpenDialog* FOpenDialog;
