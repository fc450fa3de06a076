#include "dialogs/FileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>

namespace {
// The extension of a filter entry naming one kind of file ("Книги OpenDocument
// (*.ods)" gives "ods"); empty for entries of several kinds or of any file.
QString SuffixOf(const QString& entry)
{
    static const QRegularExpression single(QStringLiteral("\\(\\*\\.(\\w+)\\)$"));
    const QRegularExpressionMatch match = single.match(entry);
    return match.hasMatch() ? match.captured(1) : QString();
}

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
        if (mode == QFileDialog::AcceptSave) {
            const auto takeSuffix = [&dialog](const QString& entry) { dialog.setDefaultSuffix(SuffixOf(entry)); };
            QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, takeSuffix);
            takeSuffix(dialog.selectedNameFilter());
        }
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
