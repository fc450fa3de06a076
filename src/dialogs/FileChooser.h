#pragma once

#include <QString>
#include <memory>
#include <optional>

class QWidget;

// What a file chooser is asked for.
struct TFileChoice
{
    QString Filter;        // entries joined by ";;", e.g. "Exel Files (*.xls);;Все файлы (*)"
    QString InitialDir;
    QString FileName;      // proposed file name (may be a full path)
};

// The common open and save file dialogs, behind a seam that tests replace.
// Each answers the chosen full path, or nothing when the user cancels.
class TFileChooser
{
public:
    virtual ~TFileChooser() = default;
    virtual std::optional<QString> Open(QWidget* parent, const TFileChoice& choice) = 0;
    virtual std::optional<QString> Save(QWidget* parent, const TFileChoice& choice) = 0;
};

// Qt's own file dialog: a typed file name need not exist, an existing file
// chosen for saving is not questioned; a name typed without extension in the
// save dialog gets the one of the chosen filter entry.
std::unique_ptr<TFileChooser> MakeQtFileChooser();
