#include "OfficeTools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QXmlStreamWriter>

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whatever a test program starts (offices, the program under test, their
// offices) inherits this variable. However the test program ends (killed,
// timed out), a watcher of its own then ends every process still carrying
// it, so no office of a test outlives it, also none with windows, which the
// program lets outlive itself.
constexpr char OwnerVariable[] = "MW_TEST_OWNER";

// In the watcher, a copy of the program without its threads.
bool Carries(const char* pid, const char* entry, size_t length)
{
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/environ", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    static char environment[1 << 20];
    size_t size = 0;
    for (ssize_t r; size < sizeof environment && (r = read(fd, environment + size, sizeof environment - size)) > 0;)
        size += size_t(r);
    close(fd);
    for (size_t at = 0; at < size; at += std::strlen(environment + at) + 1)
        if (size - at > length && std::memcmp(environment + at, entry, length + 1) == 0)
            return true;
    return false;
}

int EndCarriers(const char* entry)
{
    int ended = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    while (const dirent* e = readdir(proc)) {
        const pid_t pid = pid_t(std::atol(e->d_name));
        if (pid > 1 && pid != getpid() && Carries(e->d_name, entry, std::strlen(entry)) && kill(pid, SIGKILL) == 0)
            ++ended;
    }
    closedir(proc);
    return ended;
}

// Run before main; glibc hands the arguments to it.
__attribute__((constructor)) void EndWithTest(int argc, char** argv, char**)
{
    unsigned long long random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random)
        random = static_cast<unsigned long long>(time(nullptr)) ^ static_cast<unsigned long long>(getpid()) << 32;
    static char entry[96];
    std::snprintf(entry, sizeof entry, "%s=%d-%llx", OwnerVariable, int(getpid()), random);
    setenv(OwnerVariable, std::strchr(entry, '=') + 1, 1);
    // The write end stays open in this process alone (not in what it
    // executes): the watcher reads end of file when it has ended.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t first = fork();
    if (first == 0) {
        // The watcher is the second child: out of the test program's
        // tree and session, so what ends the program leaves it.
        if (fork() != 0)
            _exit(0);
        setsid();
        // Its command line is the test program's: blank out the
        // arguments, so it is not taken for a process of the test's.
        for (int i = 1; i < argc; ++i)
            std::memset(argv[i], 0, std::strlen(argv[i]));
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        dup2(ends[0], 3);
        close_range(4, ~0U, 0);
        char byte;
        ssize_t r;
        do
            r = read(3, &byte, 1);
        while (r > 0 || (r < 0 && errno == EINTR));
        for (int pass = 0; pass < 3 && EndCarriers(entry) > 0; ++pass)
            usleep(100000);
        _exit(0);
    }
    close(ends[0]);
    if (first > 0)
        waitpid(first, nullptr, 0);
}

const QString OfficeProgram = QStringLiteral(MW_LO_PROGRAM "/soffice.bin");

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

bool LooksLikeNumber(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,14}$"));
    return digits.match(text).hasMatch();
}

qint64 StatusField(qint64 pid, QByteArrayView field)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field) && line.size() > field.size() && line[field.size()] == ':')
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

bool WriteFods(const QString& path, const QList<QStringList>& rows, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        SetError(error, file.errorString());
        return false;
    }
    const QString office = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
    const QString table = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
    const QString text = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
    QXmlStreamWriter xml(&file);
    xml.writeStartDocument();
    xml.writeNamespace(office, QStringLiteral("office"));
    xml.writeNamespace(table, QStringLiteral("table"));
    xml.writeNamespace(text, QStringLiteral("text"));
    xml.writeStartElement(office, QStringLiteral("document"));
    xml.writeAttribute(office, QStringLiteral("version"), QStringLiteral("1.3"));
    xml.writeAttribute(office, QStringLiteral("mimetype"), QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"));
    xml.writeStartElement(office, QStringLiteral("body"));
    xml.writeStartElement(office, QStringLiteral("spreadsheet"));
    xml.writeStartElement(table, QStringLiteral("table"));
    xml.writeAttribute(table, QStringLiteral("name"), QStringLiteral("Лист1"));
    for (const QStringList& row : rows) {
        xml.writeStartElement(table, QStringLiteral("table-row"));
        for (const QString& value : row) {
            xml.writeStartElement(table, QStringLiteral("table-cell"));
            if (!value.isEmpty()) {
                if (LooksLikeNumber(value)) {
                    xml.writeAttribute(office, QStringLiteral("value-type"), QStringLiteral("float"));
                    xml.writeAttribute(office, QStringLiteral("value"), value);
                } else {
                    xml.writeAttribute(office, QStringLiteral("value-type"), QStringLiteral("string"));
                }
                xml.writeTextElement(text, QStringLiteral("p"), value);
            }
            xml.writeEndElement();
        }
        if (row.isEmpty())
            xml.writeEmptyElement(table, QStringLiteral("table-cell"));
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    file.close();
    if (xml.hasError() || file.error() != QFile::NoError) {
        SetError(error, QStringLiteral("cannot write %1").arg(path));
        return false;
    }
    return true;
}

bool ConvertWorkbook(const QStringList& sources, const QString& format, const QString& outDir,
                     const QString& profileDir, QString* error, std::chrono::seconds timeout)
{
    const QStringList arguments{
        QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
        QStringLiteral("--nolockcheck"),
        QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profileDir).toString(QUrl::FullyEncoded),
        QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), outDir};
    // A new profile makes the first start end with 81 (restart wanted).
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess office;
        // Its temporary files go into the profile folder, which the caller removes.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString temp = QDir(profileDir).filePath(QStringLiteral("tmp"));
        QDir().mkpath(temp);
        environment.insert(QStringLiteral("TMPDIR"), temp);
        office.setProcessEnvironment(environment);
        office.setProgram(OfficeProgram);
        office.setArguments(arguments + sources);
        office.setProcessChannelMode(QProcess::MergedChannels);
        office.start();
        if (!office.waitForStarted()) {
            SetError(error, QStringLiteral("%1 does not start: %2").arg(OfficeProgram, office.errorString()));
            return false;
        }
        if (!office.waitForFinished(int(std::chrono::milliseconds(timeout).count()))) {
            office.kill();
            office.waitForFinished();
            SetError(error, QStringLiteral("LibreOffice did not finish converting within %1 s").arg(timeout.count()));
            return false;
        }
        if (office.exitStatus() == QProcess::NormalExit && office.exitCode() == 81)
            continue;
        const QString output = QString::fromLocal8Bit(office.readAll());
        if (office.exitStatus() != QProcess::NormalExit || office.exitCode() != 0) {
            SetError(error, QStringLiteral("LibreOffice ended with %1: %2").arg(office.exitCode()).arg(output));
            return false;
        }
        for (const QString& source : sources) {
            const QString made = QDir(outDir).filePath(QFileInfo(source).completeBaseName() + u'.' + format);
            if (!QFileInfo::exists(made)) {
                SetError(error, QStringLiteral("LibreOffice made no %1: %2").arg(made, output));
                return false;
            }
        }
        return true;
    }
    SetError(error, QStringLiteral("LibreOffice kept asking for a restart"));
    return false;
}

void RemoveOfficePipes(const QString& pipeName, const QString& profileDir)
{
    const QString prefix = QStringLiteral("/tmp/OSL_PIPE_%1_").arg(::getuid());
    if (!pipeName.isEmpty())
        QFile::remove(prefix + pipeName);
    if (profileDir.isEmpty())
        return;
    // The office names its profile's pipe after the MD5 of the profile URL
    // (UTF-16), each byte in hex without leading zeros.
    const QString url = QUrl::fromLocalFile(profileDir).toString(QUrl::FullyEncoded);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(url.utf16()), url.size() * 2), QCryptographicHash::Md5);
    QString hash;
    for (const char byte : digest)
        hash += QString::number(quint8(byte), 16);
    QFile::remove(prefix + QStringLiteral("SingleOfficeIPC_") + hash);
}

QList<qint64> ProcessesWith(const QString& text)
{
    QList<qint64> found;
    const QByteArray wanted = text.toUtf8();
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || entry == self)
            continue;
        // The program's offices carry their profile and pipe in their environment.
        for (const QString& list : {QStringLiteral("cmdline"), QStringLiteral("environ")}) {
            QFile file(QStringLiteral("/proc/%1/%2").arg(entry, list));
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(wanted)) {
                found.append(pid);
                break;
            }
        }
    }
    return found;
}

bool SignalProcess(qint64 pid, int signal)
{
    return pid > 0 && ::kill(pid_t(pid), signal) == 0;
}

bool EndProcess(qint64 pid, std::chrono::milliseconds timeout)
{
    if (pid <= 0)
        return false;
    ::kill(pid_t(pid), SIGCONT);   // a stopped process takes SIGKILL too, but its state reads clearer
    ::kill(pid_t(pid), SIGKILL);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout.count()) {
        // Gone, or a zombie waiting for its parent (the link reaps it).
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close > 0 && line.size() > close + 2 && line[close + 2] == 'Z')
            return true;
        QThread::msleep(10);
    }
    return false;
}

qint64 PeakMemoryKiB(qint64 pid)
{
    return StatusField(pid, "VmHWM");
}

qint64 ResidentMemoryKiB(qint64 pid)
{
    return StatusField(pid, "VmRSS");
}
