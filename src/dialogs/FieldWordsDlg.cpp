#include "dialogs/FieldWordsDlg.h"

#include "vcl/Controls.h"
#include "vcl/Fonts.h"
#include "vcl/ModalResult.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr int RowHeight = 26;
constexpr int Top = 34;
constexpr int Width = 356;

QSize ClientSize(qsizetype parts)
{
    return QSize(Width, Top + int(parts) * RowHeight + 45);
}
} // namespace

TFieldWordsDialog::TFieldWordsDialog(QWidget* parent, const QStringList& parts, const QStringList& words)
    : TModalForm(parent, QStringLiteral("Слова перед частями"), ClientSize(parts.size()), QPoint(345, 219))
{
    // Over the main window, as the column dialog stands.
    if (parent)
        move(parent->geometry().center() - QPoint(width() / 2, height() / 2));

    QLabel* intro = MakeLabel(this, QStringLiteral("Печатаются перед частью, только если она не пуста:"),
                              SansFont(11), clNavy, 10, 10);
    intro->resize(Width - 20, 16);
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const int top = Top + int(k) * RowHeight;
        QLabel* name = MakeLabel(this, parts[k], SansFont(13), clNavy, 10, top + 3);
        name->resize(200, 16);
        Names << name;
        auto* edit = new QLineEdit(words.value(k), this);
        edit->setGeometry(215, top, 131, 21);
        Edits << edit;
    }

    auto button = [this](const QString& text, int left, int width) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(left, height() - 37, width, 25);
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    BtnOK = button(QStringLiteral("Да"), 91, 79);
    BtnCancel = button(QStringLiteral("Отмена"), 180, 78);
    connect(BtnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    if (!Edits.isEmpty())
        Edits.first()->setFocus();
}

QStringList TFieldWordsDialog::Words() const
{
    QStringList words;
    for (const QLineEdit* edit : Edits)
        words << edit->text();
    return words;
}
