#pragma once

// The envelope as the template lays it out: a block of rows per envelope
// holding eleven fields (Lab1 .. Lab11), each in a cell of the block, under
// one of the picture's captions, on the sender's or the recipient's part,
// on a line of its caption's lines. The run, the checks, the preview and the
// window all take the envelope from here.

#include <QString>
#include <array>
#include <vector>

// Rows of one envelope block, in the template and in the output.
constexpr int BlockRows = 13;

enum class TEnvelopePart { Sender, Recipient };

// The captions of the envelope picture.
enum class TCaption { From, FromWhere, FromPostcode, To, ToWhere, ToPostcode };

struct TEnvelopeField
{
    int Row, Column;   // its cell in the block, 1-based
    TEnvelopePart Part;
    TCaption Caption;
    int Line;          // its line under the caption, from 1 at the top
};

// Lab1 .. Lab11, the sender's first.
constexpr std::array<TEnvelopeField, 11> EnvelopeFields{{
    {1, 2, TEnvelopePart::Sender, TCaption::From, 1},
    {2, 2, TEnvelopePart::Sender, TCaption::FromWhere, 1},
    {3, 2, TEnvelopePart::Sender, TCaption::FromWhere, 2},
    {4, 3, TEnvelopePart::Sender, TCaption::FromPostcode, 1},
    {6, 6, TEnvelopePart::Recipient, TCaption::To, 1},
    {7, 6, TEnvelopePart::Recipient, TCaption::To, 2},
    {8, 6, TEnvelopePart::Recipient, TCaption::ToWhere, 1},
    {9, 6, TEnvelopePart::Recipient, TCaption::ToWhere, 2},
    {10, 6, TEnvelopePart::Recipient, TCaption::ToWhere, 3},
    {11, 6, TEnvelopePart::Recipient, TCaption::ToWhere, 4},
    {12, 5, TEnvelopePart::Recipient, TCaption::ToPostcode, 1},
}};

constexpr int FieldCount = int(EnvelopeFields.size());

// The fields of a part: they follow one another, the sender's first.
constexpr int PartFields(TEnvelopePart part)
{
    int count = 0;
    for (const TEnvelopeField& field : EnvelopeFields)
        count += field.Part == part;
    return count;
}
constexpr int SenderFields = PartFields(TEnvelopePart::Sender);
constexpr int RecipientFields = PartFields(TEnvelopePart::Recipient);

// The lines under a caption.
constexpr int CaptionLines(TCaption caption)
{
    int count = 0;
    for (const TEnvelopeField& field : EnvelopeFields)
        count += field.Caption == caption;
    return count;
}

// The number (1..11) of the field on line line of caption; 0 for none.
constexpr int FieldOf(TCaption caption, int line = 1)
{
    for (int i = 0; i < FieldCount; ++i)
        if (EnvelopeFields[size_t(i)].Caption == caption && EnvelopeFields[size_t(i)].Line == line)
            return i + 1;
    return 0;
}
// The recipient's postcode, the field a mailing may be put in order by.
constexpr int RecipientPostcode = FieldOf(TCaption::ToPostcode);

// The caption as the envelope picture shows it: "Кому".
QString CaptionText(TCaption caption);
// Field number field (1..11) as the checks name it: "«Кому», строка 1",
// "«Индекс места назначения»".
QString FieldCaption(int field);
// Field number field (1..11) as the job's messages name it: "Кому",
// "Кому, вторая строка".
QString FieldName(int field);

// The field numbers of each caption with more than one line, top to bottom:
// «Откуда» 2–3, «Кому» 5–6, «Куда» 7–10.
const std::vector<std::vector<int>>& CaptionLineFields();
