// The module's entry: the program loads it at connect (CalcLoader.cpp).
#include "calc/CalcChannel.h"
#include "calc/CalcLoader.h"

extern "C" __attribute__((visibility("default"))) int MailwrightCalcAbi()
{
    return CalcModuleAbi;
}

extern "C" __attribute__((visibility("default"))) TChannel* MailwrightMakeCalcChannel(const TCalcSettings* settings)
{
    try {
        return new TCalcChannel(*settings);
    } catch (...) {
        return nullptr;
    }
}
