#include "dialogs/FileChooser.h"

#include <QDir>
#include <QFileDialog>

namespace {
class TQtFileChooser : public TFileChooser
{
public:
    std::optional<QString> Open(QWidget* parent, const TFileChoice& choice) override
    {
        return Run(parent, choice, QFileDialog::AcceptOpen);
    }
    std::optional<QString> Save(QWidget* parent, const TFileChoice& choice) override
    {
        return Run(parent, choice, QFileDialog::AcceptSave);
    }

private:
    static std::optional<QString> Run(QWidget* parent, const TFileChoice& choice, QFileDialog::AcceptMode mode)
    {
        QFileDialog dialog(parent);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setAcceptMode(mode);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(choice.Filter);
        dialog.setDirectory(choice.InitialDir);
        if (!choice.FileName.isEmpty())
            dialog.selectFile(choice.FileName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    }
};
} // namespace

std::unique_ptr<TFileChooser> MakeQtFileChooser()
{
    return std::make_unique<TQtFileChooser>();
}
