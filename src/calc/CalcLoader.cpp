/*
 * Supplies a channel that can exist before the library with the real one is loaded. Connect tries
 * the candidate modules in order and keeps the channel made by the first usable one; from then on
 * every call is passed to it. Until then calls get fixed answers, and a failed load leaves its
 * reason for Connect to return. The free functions provide the candidate paths, the default
 * settings and the cache folder.
 */
#include "calc/CalcLoader.h"

#include "calc/CalcReasons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStandardPaths>

namespace {

const QString ModuleFile = QStringLiteral("libmailwright-calc.so");

class TCalcModuleChannel : public TChannel
{
public:
    // Loads nothing yet; a missing module only shows at Connect.
    TCalcModuleChannel(const TCalcSettings& settings, const QStringList& modules)
        : settings_(settings), modules_(modules)
    {
    }

    bool Connected() const override { return inner_ && inner_->Connected(); }
    bool OfficeEnded() const override { return inner_ && inner_->OfficeEnded(); }

    TAnswer<TLaunch> Connect(const QString& exeName) override
    {
        // Tried again at each Connect while there is no inner channel, so a module put in place
        // after a failure can still be picked up.
        if (!inner_)
            Load();
        if (!inner_)
            return Answered(TLaunch{false, settings_.Program, failure_});
        return inner_->Connect(exeName);
    }

    TAnswer<TTake> Execute(const QString& command, bool awaitCompletion) override
    {
        // A command is refused with a reason here, whereas the queries below return Unanswered.
        if (!inner_)
            return Answered(TTake{false, calc::NotConnectedReason()});
        return inner_->Execute(command, awaitCompletion);
    }

    TAnswer<TStatus> Status() override { return inner_ ? inner_->Status() : Unanswered<TStatus>(); }
    TAnswer<TStatus> CarryOut() override { return inner_ ? inner_->CarryOut() : Unanswered<TStatus>(); }
    TAnswer<TStatus> CarryOn() override { return inner_ ? inner_->CarryOn() : Unanswered<TStatus>(); }
    void CancelStores(bool cancel) override
    {
        if (inner_)
            inner_->CancelStores(cancel);
    }
    quint64 StoresLanded() const override { return inner_ ? inner_->StoresLanded() : 0; }
    bool Working() override { return inner_ && inner_->Working(); }

    TAnswer<TCellAnswer> Cell(int row, int column) override
    {
        return inner_ ? inner_->Cell(row, column) : Unanswered<TCellAnswer>();
    }

    void EndOperation() override
    {
        if (inner_)
            inner_->EndOperation();
    }

    TAnswer<TFileHold> ReleaseFile(const QString& path) override
    {
        return inner_ ? inner_->ReleaseFile(path) : Unanswered<TFileHold>();
    }

    TAnswer<TEnvelopeView> ViewEnvelope(const QString& patternPath, const std::vector<TEnvelopeText>& texts,
                                        bool picture) override
    {
        return inner_ ? inner_->ViewEnvelope(patternPath, texts, picture) : Unanswered<TEnvelopeView>();
    }

    TAnswer<TFits> MeasureTexts(const QString& patternPath, const std::vector<TEnvelopeText>& texts) override
    {
        return inner_ ? inner_->MeasureTexts(patternPath, texts) : Unanswered<TFits>();
    }

    // Without a loaded module the answer follows the settings alone: false when headless,
    // otherwise true.
    bool UserCanQuit() const override { return inner_ ? inner_->UserCanQuit() : !settings_.Headless; }

    void Disconnect() override
    {
        if (inner_)
            inner_->Disconnect();
    }

private:
    void Load()
    {
        // Remembers that some module file existed even if it proved unusable, so that the reason
        // chosen at the end can tell a missing module from a broken one.
        QString found;
        for (const QString& path : modules_) {
            if (!QFileInfo(path).isFile())
                continue;
            found = path;
            // Never unloaded: the channel's code must outlive every object it made.
            QLibrary library(path);
            // All symbols are resolved at once, so an unmet dependency makes load() fail here,
            // where the next candidate can be tried, and not in the middle of a later call.
            library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
            if (!library.load()) {
                calc::TraceReason(QStringLiteral("cannot load %1: %2").arg(path, library.errorString()));
                continue;
            }
            const auto abi = reinterpret_cast<TCalcModuleAbi>(library.resolve(MW_CALC_MODULE_ABI));
            const auto make = reinterpret_cast<TCalcModuleMake>(library.resolve(MW_CALC_MODULE_MAKE));
            // The version is compared before make is called, since make takes a pointer to the
            // settings and returns a C++ object, and both sides must agree on the layout of each.
            if (!abi || !make || abi() != CalcModuleAbi) {
                calc::TraceReason(QStringLiteral("%1 is not this build's channel module").arg(path));
                continue;
            }
            // The channel made is owned here from now on. A null result moves on to the next
            // candidate.
            inner_.reset(make(&settings_));
            if (inner_)
                return;
        }
        // From the most basic cause to the least: no module file at all, then no executable office
        // program, and only then an office or module that is there but does not work.
        if (found.isEmpty())
            failure_ = calc::ModuleMissingReason(ModuleFile);
        else if (!QFileInfo(settings_.Program).isExecutable())
            failure_ = calc::OfficeMissingReason();
        else
            failure_ = calc::OfficeBrokenReason();
    }

    // Declared ahead of inner_ and so destroyed after it: the settings whose address went to make
    // outlive the channel.
    TCalcSettings settings_;
    QStringList modules_;
    std::unique_ptr<TChannel> inner_;
    QString failure_;
};

} // namespace

QStringList CalcModuleCandidates()
{
    const QString here = QCoreApplication::applicationDirPath();
    QStringList candidates{
        QDir(here).filePath(ModuleFile),
        QDir::cleanPath(here + QStringLiteral("/../" MW_CALC_MODULE_SUBDIR "/") + ModuleFile),
        QStringLiteral(MW_CALC_MODULE_FULLDIR "/") + ModuleFile,
    };
    // The relative path was cleaned of its ".." above, so it can equal the fixed one and is then
    // not tried twice.
    candidates.removeDuplicates();
    return candidates;
}

// Takes the module list from the caller; the overload below fills in the usual places.
std::unique_ptr<TChannel> LoadCalcChannel(const TCalcSettings& settings, const QStringList& modules)
{
    return std::make_unique<TCalcModuleChannel>(settings, modules);
}

std::unique_ptr<TChannel> LoadCalcChannel(const TCalcSettings& settings)
{
    return LoadCalcChannel(settings, CalcModuleCandidates());
}

TCalcSettings DefaultCalcSettings()
{
    TCalcSettings settings;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Compared by prefix because the platform value may carry options after a colon. Otherwise
    // both display variables must be empty: with only WAYLAND_DISPLAY set, the office is not
    // headless.
    settings.Headless = platform.startsWith("offscreen") || platform.startsWith("minimal")
        || (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    return settings;
}

QString CalcProfileRoot()
{
    // The generic location leaves out the application's name, so programs of the same user get the
    // same folder whatever they are called.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Mailwright");
}
