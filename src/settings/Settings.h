#pragma once

// The settings kept from one start to the next: one table of keys onto the
// job that the window's restore and save and the batch run all go through,
// in its order.

#include "job/EnvelopeJob.h"
#include "mapping/FieldChoice.h"

#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

class TRegistry;

struct TSetting
{
    enum class Type {
        Path,        // a workbook's full path; its book name goes with it
        Row,         // a row number as typed
        FieldList,   // a field column list ("A,C")
        Choice,      // one aspect of a field's choice; kept only while it is not the plain rule
        Option,      // a choice of the whole mailing; kept only while it is chosen
    };
    // Option: which one.
    enum class Mailing { Rows, Sort, LinesWrap, LinesCloseUp };
    // Choice: the join, the words before part Part (1-based), or the template's text.
    enum class Aspect { Join, Before, Text };
    QString Key;       // the value's name in the store
    Type Kind;
    QString Default;   // the window's text before anything is restored
    // Path: the book name of a path.
    QString (*BookOf)(const QString& path) = nullptr;
    int Label = 0;   // FieldList and Choice: the field's number
    Aspect Of = Aspect::Join;
    int Part = 0;
    Mailing Option = Mailing::Rows;
    // Where the job takes it: a path and book name of its files, a row.
    QString TJobFiles::*JobPath = nullptr;
    QString TJobFiles::*JobBook = nullptr;
    int TJobParams::*JobRow = nullptr;
};

// Every setting, in the order of reading and writing.
const std::vector<TSetting>& Settings();

// The store's key.
inline const QString SettingsKey = QStringLiteral("Software\\Brindlecom\\Mailwright");

// Reads each setting from an open store in the table's order and hands it
// to use; an error of the store ends the reading at that value.
void ReadSettings(TRegistry& registry, const std::function<void(const TSetting&, const QString&)>& use);
// Writes each setting in the table's order, its text from text; a choice
// whose text is empty (the plain rule) is removed instead.
void WriteSettings(TRegistry& registry, const std::function<QString(const TSetting&)>& text);

// A choice setting ("Lab<n>Join" = "space", "Lab<n>Before<k>" = the words,
// "Lab<n>Text" = "template"): its value put into the field's choice, raising
// for a value that is none of these words, and its value taken from it
// (empty for the plain rule).
void SetChoiceValue(const TSetting& setting, const QString& value, TFieldChoice& choice);
QString ChoiceValue(const TSetting& setting, const TFieldChoice& choice);

// A mailing's option setting ("Rows" = a list of rows, "Sort" = "postcode",
// "LinesWrap" and "LinesCloseUp" = "1"), the same way: an empty value is
// the option not chosen; a value it cannot take raises, naming the key.
void SetOptionValue(const TSetting& setting, const QString& value, TJobOptions& options);
QString OptionValue(const TSetting& setting, const TJobOptions& options);

// A setting that the parameters hold as stored (a path with its book name, a
// field's choice, a mailing option): its value put into the parameters, true; a
// row or a field list (the window keeps their texts in its boxes and labels,
// the batch run checks them first) is left to the caller, false. Raises as
// SetChoiceValue and SetOptionValue do.
bool SetParamValue(const TSetting& setting, const QString& value, TJobParams& parameters);
// The stored text of a setting the parameters hold as stored; none for a row or
// a field list.
std::optional<QString> ParamValue(const TSetting& setting, const TJobParams& parameters);
