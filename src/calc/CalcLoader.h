#pragma once

// The program's way to the Calc channel: the channel lives in a module
// (libmailwright-calc.so) loaded at the first connect, so the program starts
// and shows its window without LibreOffice installed.

#include "calc/CalcSettings.h"
#include "excel/Channel.h"

#include <QStringList>
#include <memory>

// A channel that loads the module at its first connect and hands everything
// to the channel the module makes. When the module cannot be loaded (no
// LibreOffice, a broken install), its connect fails with the reason.
std::unique_ptr<TChannel> LoadCalcChannel(const TCalcSettings& settings);

// The same with the module files to try, in order.
std::unique_ptr<TChannel> LoadCalcChannel(const TCalcSettings& settings, const QStringList& modules);

// Where the program looks for the module: next to the program (the build
// tree), then <prefix>/lib/mailwright.
QStringList CalcModuleCandidates();

// The module's entry points (extern "C").
#define MW_CALC_MODULE_ABI "MailwrightCalcAbi"
#define MW_CALC_MODULE_MAKE "MailwrightMakeCalcChannel"
using TCalcModuleAbi = int (*)();
using TCalcModuleMake = TChannel* (*)(const TCalcSettings* settings);
