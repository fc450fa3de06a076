/*
 * Lets the user enter three file paths, for the pattern, the addresses and the output, by typing
 * or through a file chooser. The constructor builds the boxes and FormCreate fills them from the
 * strings that fields_ points to; those strings belong to the caller and must outlive the dialog.
 * The browse buttons change only the text of a box, and BtnOKClick stores the paths together with
 * the book names derived from them. The two path functions at the top keep folders ending in a
 * separator and give a chosen output file an accepted extension.
 */
#include "dialogs/FOpenDlg.h"

#include "base/Formats.h"
#include "excel/Logclient.h"
#include "vcl/Controls.h"
#include "vcl/Fonts.h"
#include "vcl/Hints.h"
#include "vcl/ModalResult.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TFOpenDialog* FOpenDialog = nullptr;

// Makes a path absolute with native separators. A separator at the end of the input is still there
// in the result, and the current folder gets one too, so a file name can be appended directly:
// "./" in /work gives "/work/".
QString FullPathOf(const QString& path)
{
    const QString current = QDir::toNativeSeparators(QDir::currentPath());
    if (path == QLatin1String(".\\") || path == QLatin1String("./") || path == QLatin1String("."))
        return current.endsWith(QDir::separator()) ? current : current + QDir::separator();
    QString full = QDir::toNativeSeparators(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
    if ((path.endsWith(u'/') || path.endsWith(u'\\')) && !full.endsWith(QDir::separator()))
        full += QDir::separator();
    return full;
}

// Keeps the folder part of chosen, up to its last separator or drive colon, and puts the book name
// and an extension after it. For "D:out.txt" the cut is at 1, so "D:" is kept, and the extension
// becomes .xls unless OutputFormats lists txt. Without a separator the cut stays -1 and the folder
// part is empty.
QString OutputPathOf(const QString& chosen)
{
    const QString book = BookNameOf(chosen);
    if (book.isEmpty())
        return chosen + QStringLiteral(".xls");
    qsizetype cut = -1;
    for (qsizetype i = chosen.size() - 1; i >= 0; --i) {
        const QChar c = chosen.at(i);
        if (c == u'\\' || c == u':' || c == u'/') {
            cut = i;
            break;
        }
    }
    // Lower case lets ".XLS" match the list, whose entries are compared without the dot.
    const QString extension = chosen.mid(chosen.lastIndexOf(u'.')).toLower();
    return chosen.left(cut + 1) + book + (OutputFormats().contains(extension.mid(1)) ? extension : QStringLiteral(".xls"));
}

TFOpenDialog::TFOpenDialog(const TPathFields& fields, QWidget* parent)
    : TModalForm(parent, QStringLiteral("Открыть файлы"), QSize(274, 222), QPoint(321, 200)),
      fields_(fields),
      chooser_(MakeQtFileChooser())
{
    const QFont labelFont = SansFont(13, true);
    const QString findHint = QStringLiteral("Найти  файл");
    auto edit = [this](int left, int top) {
        auto* e = new QLineEdit(this);
        e->setGeometry(left, top, 256, 21);
        return e;
    };
    auto button = [this](const QString& text, int left, int top, int width) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(left, top, width, 25);
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    auto speed = [this, &findHint](const QString& picture, int left, int top) {
        auto* b = new TSpeedButton(this, QStringLiteral(":/pictures/%1.svg").arg(picture),
                                   QStringLiteral(":/pictures/%1-disabled.svg").arg(picture));
        b->setGeometry(left, top, 24, 22);
        SetHint(b, findHint);
        return b;
    };

    SbPattern = speed(QStringLiteral("folder"), 9, 7);
    Label1 = MakeLabel(this, QStringLiteral("Шаблон"), labelFont, clNavy, 40, 9);
    Label1->resize(58, 16);
    EditPattern = edit(9, 32);
    SbAddr = speed(QStringLiteral("folder"), 11, 63);
    Label11 = MakeLabel(this, QStringLiteral("Адреса"), labelFont, clNavy, 42, 65);
    Label11->resize(55, 16);
    EditAddr = edit(7, 88);
    SbOut = speed(QStringLiteral("diskette"), 12, 118);
    Label2 = MakeLabel(this, QStringLiteral("Выходной"), labelFont, clNavy, 43, 120);
    Label2->resize(73, 16);
    EditOut = edit(8, 143);
    BtnOK = button(QStringLiteral("Да"), 52, 184, 79);
    BtnCancel = button(QStringLiteral("Отмена"), 141, 184, 78);

    // Tab order: EditPattern, EditAddr, BtnOK, BtnCancel, EditOut.
    setTabOrder(EditPattern, EditAddr);
    setTabOrder(EditAddr, BtnOK);
    setTabOrder(BtnOK, BtnCancel);
    setTabOrder(BtnCancel, EditOut);

    connect(SbPattern, &QToolButton::clicked, this, &TFOpenDialog::SbPatternClick);
    connect(SbAddr, &QToolButton::clicked, this, &TFOpenDialog::SbAddrClick);
    connect(SbOut, &QToolButton::clicked, this, &TFOpenDialog::SbOutClick);
    connect(BtnOK, &QPushButton::clicked, this, &TFOpenDialog::BtnOKClick);
    connect(BtnCancel, &QPushButton::clicked, this, &TFOpenDialog::BtnCancelClick);

    // Must come after the boxes are created, since it sets their texts.
    FormCreate();
}

TFOpenDialog::~TFOpenDialog() = default;

// Takes ownership and destroys the previous chooser. The browse handlers use chooser_ without a
// check, so it must not be null.
void TFOpenDialog::SetFileChooser(std::unique_ptr<TFileChooser> chooser)
{
    chooser_ = std::move(chooser);
}

// A null PatternPath stands for having no fields at all: the boxes stay empty. When it is set, the
// other pointers must be valid too, as they are not tested.
void TFOpenDialog::FormCreate()
{
    const TPathFields& f = fields_;
    if (!f.PatternPath)
        return;
    if (!f.PatternPath->isEmpty()) {
        EditPattern->setText(*f.PatternPath);
    } else {
        // The default path goes only into the box, so PatternPath stays empty until OK, while the
        // book name is stored at once.
        EditPattern->setText(FullPathOf(QStringLiteral(".\\")) + DefaultPatternName);
        *f.PatternBook = BookNameOf(EditPattern->text());
    }
    EditAddr->setText(*f.AddrPath);
    EditOut->setText(*f.OutPath);
}

// Finds the folder a chooser starts in: that of the given box, else of the first other box whose
// folder exists, else the current one. With an empty output box and "C:\forms\a.xls" as the
// pattern, the result is "C:\forms\" if that folder exists. A bare file name resolves to the
// current folder.
QString TFOpenDialog::FolderFor(const QLineEdit* edit) const
{
    // The casts give all elements one type, which the deduced initializer list needs.
    for (const QLineEdit* box : {edit, static_cast<const QLineEdit*>(EditPattern), static_cast<const QLineEdit*>(EditAddr),
                                 static_cast<const QLineEdit*>(EditOut)}) {
        const QString path = box->text().trimmed();
        if (path.isEmpty())
            continue;
        const QString folder = QFileInfo(QDir::fromNativeSeparators(path)).absolutePath();
        if (QFileInfo(folder).isDir())
            return FullPathOf(folder + QDir::separator());
    }
    return FullPathOf(QStringLiteral(".\\"));
}

void TFOpenDialog::BrowseOpen(QLineEdit* edit, const QString& filter)
{
    // Its own box's file, never another box's.
    const auto chosen = chooser_->Open(this, {filter, FolderFor(edit), edit->text()});
    if (!chosen)
        return;
    edit->setText(*chosen);
}

void TFOpenDialog::SbPatternClick()
{
    BrowseOpen(EditPattern, PatternFilter);
}

void TFOpenDialog::SbAddrClick()
{
    BrowseOpen(EditAddr, AddrFilter);
}

void TFOpenDialog::SbOutClick()
{
    const QString dir = FolderFor(EditOut);
    // FolderFor returns dir with a separator at its end, so the proposed name can be appended as
    // it is. The name now in the box is not offered again, only its folder.
    const auto chosen = chooser_->Save(this, {OutFilter, dir, dir + ProposedOutName});
    if (!chosen)
        return;
    EditOut->setText(OutputPathOf(*chosen));
}

// Book names are derived from the paths just stored, so path and name agree. An output path typed
// by hand is taken as it stands, since OutputPathOf is applied only to one picked in the chooser.
void TFOpenDialog::BtnOKClick()
{
    const TPathFields& f = fields_;
    if (f.PatternPath) {
        *f.PatternPath = EditPattern->text();
        *f.PatternBook = BookNameOf(*f.PatternPath);
        *f.AddrPath = EditAddr->text();
        *f.AddrBook = BookNameOf(*f.AddrPath);
        *f.OutPath = EditOut->text();
        *f.OutBook = OutputBookNameOf(*f.OutPath);
    }
    done(mrOk);
}

void TFOpenDialog::BtnCancelClick()
{
    done(mrCancel);
}
