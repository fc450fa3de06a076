#pragma once

// The settings kept from one start to the next: one table that the window's
// restore and save and the batch run all go through, in its order.

#include "job/EnvelopeJob.h"
#include "mapping/FieldChoice.h"

#include <QString>
#include <array>
#include <functional>
#include <vector>

class QLineEdit;
class TMainForm;
class TRegistry;

struct TSetting
{
    enum class Type {
        Path,        // a workbook's full path; its book name goes with it
        Row,         // a row number as typed
        FieldList,   // a field column list ("A,C")
    };
    QString Key;       // the value's name in the store
    Type Kind;
    QString Default;   // the window's text before anything is restored
    // Path: the book name of a path.
    QString (*BookOf)(const QString& path) = nullptr;
    // Where the window holds it: a path field and its book name, an edit
    // box, or the field label Lab<Label>.
    QString TMainForm::*Path = nullptr;
    QString TMainForm::*Book = nullptr;
    QLineEdit* TMainForm::*Edit = nullptr;
    int Label = 0;
    // Where the job takes it: a path and book name of its files, a row.
    QString TJobFiles::*JobPath = nullptr;
    QString TJobFiles::*JobBook = nullptr;
    int TEnvelopeJob::*JobRow = nullptr;
};

// Every setting, in the order of reading and writing.
const std::vector<TSetting>& Settings();

// The store's key.
inline const QString SettingsKey = QStringLiteral("Software\\Brindlecom\\Mailwright");

// Reads each setting from an open store in the table's order and hands it
// to use; an error of the store ends the reading at that value.
void ReadSettings(TRegistry& registry, const std::function<void(const TSetting&, const QString&)>& use);
// Writes each setting in the table's order, its text from text.
void WriteSettings(TRegistry& registry, const std::function<QString(const TSetting&)>& text);

// Each field's choice beside its column list, kept as values "Lab<n>Join",
// "Lab<n>Before<k>" and "Lab<n>Text" only while it differs from the plain
// rule. Read into choices field by field (an error ends the reading there);
// written, or removed where the plain rule holds.
void ReadFieldChoices(TRegistry& registry, std::array<TFieldChoice, 11>& choices);
void WriteFieldChoices(TRegistry& registry, const std::array<TFieldChoice, 11>& choices);
