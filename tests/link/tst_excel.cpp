#include "ErrorOf.h"
#include "StandIn.h"
#include "excel/Excels.h"
#include "base/Exception.h"

#include <QElapsedTimer>
#include <QTest>
#include <functional>

using namespace std::chrono_literals;

namespace {

struct TLink
{
    // Borrowed: the channel belongs to excel, so this pointer must not be used once excel is gone.
    TStandIn* standIn;
    std::unique_ptr<TExcel> excel;
};

// A link over a fresh stand-in with short timeouts, connected unless told not to be.
TLink MakeLink(bool connect = true)
{
    auto channel = std::make_unique<TStandIn>();
    // Taken before the move below, after which channel is null.
    TStandIn* standIn = channel.get();
    auto excel = std::make_unique<TExcel>(std::move(channel));
    // An unanswered request costs a test this long, so it is kept small; tests that need another
    // length set it again.
    excel->RequestTimeout = 5ms;
    // With a zero interval the pacing time has already passed at the next command, so no extra
    // "status" turns up in the logs that tests compare. Only pacing() sets another value.
    excel->PacingInterval = 0ms;
    if (connect) {
        excel->Connect();
        // Connecting leaves an entry of its own; without this the exact Log comparisons would
        // begin with "connect Excel".
        standIn->Log.clear();
    }
    return {standIn, std::move(excel)};
}

} // namespace

// QTest runs the private slots and, for a slot with a matching _data function, once per row of it.
// QFETCH finds columns by name and type, so both must agree with addColumn.
class TestExcel : public QObject
{
    Q_OBJECT

private slots:
    void connect()
    {
        auto [standIn, excel] = MakeLink(false);
        QVERIFY(!excel->Connected());
        excel->Connect();
        QVERIFY(excel->Connected());
        excel->Connect();   // connected already: nothing happens
        QCOMPARE(standIn->Log, QStringList{"connect Excel"});
    }

    void connectFailure()
    {
        auto [standIn, excel] = MakeLink(false);
        standIn->FailStart = true;
        excel->ExeName = "calc";
        // After the carriage return comes a detail: "standin-calc" where a channel tried and
        // failed, and "Excel", the name used when ExeName is left alone, where there is no channel
        // at all.
        QCOMPARE(ErrorOf([&] { excel->Connect(); }), QString("Excel cannot be lunched\rstandin-calc"));
        QCOMPARE(standIn->Log, QStringList{"connect calc"});
        QVERIFY(!excel->Connected());

        // A link built without a channel has to raise the ordinary start error, not touch a null
        // pointer.
        TExcel noChannel;
        QCOMPARE(ErrorOf([&] { noChannel.Connect(); }), QString("Excel cannot be lunched\rExcel"));
    }

    // Busy answers and answers that never come both count against the 64 requests.
    void wait_data()
    {
        QTest::addColumn<int>("busy");
        QTest::addColumn<int>("silent");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        QTest::newRow("ready at once") << 0 << 0 << "" << 1;
        // 63 busy answers and then a ready one make 64 requests, just within the limit.
        QTest::newRow("busy 63 times") << 63 << 0 << "" << 64;
        // The 64th busy answer uses up the limit: the error is raised and no 65th request is sent.
        QTest::newRow("busy 64 times") << 64 << 0 << "Excel not responding" << 64;
        QTest::newRow("silent 63 times") << 0 << 63 << "" << 64;
        // The two kinds share one count: 30 + 34 = 64.
        QTest::newRow("silent and busy 64") << 30 << 34 << "Excel not responding" << 64;
    }
    void wait()
    {
        QFETCH(int, busy);
        QFETCH(int, silent);
        QFETCH(QString, error);
        QFETCH(int, requests);
        auto [standIn, excel] = MakeLink();
        // The silent rows sit through up to 63 timeouts, so the wait is cut further than in
        // MakeLink.
        excel->RequestTimeout = 1ms;
        standIn->BusyStatuses = busy;
        standIn->SilentStatuses = silent;
        QCOMPARE(ErrorOf([&] { excel->Wait(); }), error);
        QCOMPARE(standIn->Log.count("status"), requests);
        // Together with the count above this proves that Wait sends status requests and nothing
        // else.
        QCOMPARE(standIn->Log.size(), requests);
    }

    void waitSetting()
    {
        auto [standIn, excel] = MakeLink();
        // The limit is a setting: with 3, ten busy answers are cut off after the third request.
        excel->StatusRequests = 3;
        standIn->BusyStatuses = 10;
        QCOMPARE(ErrorOf([&] { excel->Wait(); }), QString("Excel not responding"));
        QCOMPARE(standIn->Log.size(), 3);
    }

    void notConnected_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("Wait") << 0;
        QTest::newRow("Exec") << 1;
        QTest::newRow("PutStr") << 2;
        QTest::newRow("GetCell") << 3;
    }
    void notConnected()
    {
        QFETCH(int, operation);
        auto [standIn, excel] = MakeLink(false);
        // Indexed by the row's number, so the order here must match notConnected_data.
        const std::function<void()> actions[] = {
            [&] { excel->Wait(); },
            [&] { excel->Exec("[SAVE()]"); },
            [&] { excel->PutStr(1, 1, "x"); },
            [&] { excel->GetCell(1, 1); },
        };
        QCOMPARE(ErrorOf(actions[operation]), QString("Excel not connected"));
        // The check comes before any sending: a link that is not connected leaves the channel
        // untouched.
        QVERIFY(standIn->Log.isEmpty());
    }

    // Once the spreadsheet goes away, every operation but Connect says so.
    void lostConnection()
    {
        auto [standIn, excel] = MakeLink();
        standIn->Files["/w/a.xls"] = {};
        excel->Exec("[OPEN(\"/w/a.xls\")]");
        // Counted from the operations done so far: +1 is the SELECT handed over below, +2 the
        // status request after it. An additional request in between would move the drop to another
        // place.
        standIn->DropAtOperation = standIn->Operations + 2;   // the status of the next Wait
        excel->Exec("[SELECT(\"R1:R13\")]");
        QCOMPARE(ErrorOf([&] { excel->Wait(); }), QString("Excel not connected"));
        // The loss is remembered, so the read and the write below fail in the same way.
        QVERIFY(!excel->Connected());
        QCOMPARE(ErrorOf([&] { excel->GetCell(1, 1); }), QString("Excel not connected"));
        QCOMPARE(ErrorOf([&] { excel->PutStr(1, 1, "x"); }), QString("Excel not connected"));

        // Dropped while a command is handed over: the wait before the resend notices.
        auto [standIn2, excel2] = MakeLink();
        standIn2->DropAtOperation = 1;
        QCOMPARE(ErrorOf([&] { excel2->Exec("[SAVE()]"); }), QString("Excel not connected"));
        // No "status" follows the command: the wait finds the conversation gone before it sends a
        // request, and the command is not resent.
        QCOMPARE(standIn2->Log, QStringList{"[SAVE()]"});
    }

    // Every ExecLimit+1-th command waits first when the pacing interval has not passed.
    void pacing_data()
    {
        QTest::addColumn<int>("execLimit");
        QTest::addColumn<bool>("intervalPassed");
        QTest::addColumn<QList<int>>("waitsBefore");   // 1-based command numbers
        // With a limit of 99, commands 1 to 99 go straight out and the 100th waits. The count then
        // starts afresh without the command that waited: 101 to 199 pass and the 200th waits.
        QTest::newRow("every 100th") << 99 << false << QList<int>{100, 200, 300};
        QTest::newRow("interval passed") << 99 << true << QList<int>{};
        // Same rule with a limit of 2: commands 1 and 2 pass, 3 waits, 4 and 5 pass, 6 waits.
        QTest::newRow("every 3rd") << 2 << false << QList<int>{3, 6, 9, 12, 15, 18, 21, 24, 27, 30};
    }
    void pacing()
    {
        QFETCH(int, execLimit);
        QFETCH(bool, intervalPassed);
        QFETCH(QList<int>, waitsBefore);
        auto [standIn, excel] = MakeLink();
        excel->ExecLimit = execLimit;
        // An hour cannot pass during the test, so the count alone decides; zero has passed at
        // once, so the count never leads to a wait.
        excel->PacingInterval = intervalPassed ? 0ms : 1h;
        // The OPEN counts as command 1 for pacing, although its entry is cleared from the Log.
        excel->Exec("[OPEN(\"/w/a.xls\")]");
        standIn->Log.clear();
        const int commands = execLimit == 99 ? 299 : 29;   // 300th / 30th with the OPEN
        for (int i = 0; i < commands; ++i)
            excel->Exec(QString("[SELECT(\"R%1C1\")]").arg(i + 1));

        QList<int> waits;
        // Starts at 1 for the cleared OPEN. A "status" entry belongs to the command after it,
        // hence command + 1: with a limit of 2 the Log begins SELECT, status, SELECT, and the
        // status is met at command 2, giving 3.
        int command = 1;
        for (const QString& entry : standIn->Log) {
            if (entry == "status")
                waits << command + 1;
            else
                ++command;
        }
        QCOMPARE(command, commands + 1);
        QCOMPARE(waits, waitsBefore);
    }

    // A command not taken is resent after a wait, now awaiting completion.
    void refusal_data()
    {
        QTest::addColumn<int>("times");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("error");
        const QString command = "[OPEN(\"C:\\Work\\Addr.xls\")]";
        QTest::newRow("once") << 1 << "" << "";
        QTest::newRow("always") << -1 << "" << "\"" + command + "\" not accepted by Excel";
        QTest::newRow("always, with reason")
            << -1 << "document locked" << "\"" + command + "\" not accepted by Excel\ndocument locked";
    }
    void refusal()
    {
        QFETCH(int, times);
        QFETCH(QString, reason);
        QFETCH(QString, error);
        auto [standIn, excel] = MakeLink();
        const QString command = "[OPEN(\"C:\\Work\\Addr.xls\")]";
        standIn->Refuse(command, times, reason);
        QCOMPARE(ErrorOf([&] { excel->Exec(command); }), error);
        // The same three entries are expected in every row: one try, one wait, one resend marked
        // "await". A command refused again is given up, not tried a third time.
        QCOMPARE(standIn->Log, (QStringList{command, "status", "await " + command}));
    }

    // A command taken but not carried out: reported by the next status, once,
    // or by the resend's answer (deliberate change 2).
    void failedCommand()
    {
        auto [standIn, excel] = MakeLink();
        const QString command = "[OPEN(\"/w/missing.xls\")]";
        standIn->UnreadablePaths << "/w/missing.xls";
        // Raises nothing: the command was taken, and its failure is known only when the next
        // status is answered.
        excel->Exec(command);
        const QString message = "\"" + command + "\" not accepted by Excel\ncannot read /w/missing.xls";
        QCOMPARE(ErrorOf([&] { excel->Wait(); }), message);
        // Telling a failure clears it, so a second Wait succeeds.
        QCOMPARE(ErrorOf([&] { excel->Wait(); }), QString());

        // One refusal forces the resend, which awaits completion. The failure therefore comes out
        // of Exec itself, and nothing is left for the Wait after it.
        standIn->Refuse(command, 1);
        QCOMPARE(ErrorOf([&] { excel->Exec(command); }), message);
        QCOMPARE(ErrorOf([&] { excel->Wait(); }), QString());
    }

    // A status request that timed out (the office was busy with a long save)
    // is answered after all, once a later one is: a failure in that late
    // answer is reported, once; a late answer without one is no failure.
    void lateStatus_data()
    {
        QTest::addColumn<QString>("reason");   // why the save fails; empty: it succeeds
        QTest::addColumn<QString>("error");
        QTest::newRow("late answer carries a failure") << "disk full" << "\"[SAVE()]\" not accepted by Excel\ndisk full";
        QTest::newRow("late answer carries success") << "" << "";
    }
    void lateStatus()
    {
        QFETCH(QString, reason);
        QFETCH(QString, error);
        auto [standIn, excel] = MakeLink();
        excel->Exec("[OPEN(\"/w/a.xls\")]");
        // Settles the OPEN first, so that the SAVE is the only command whose outcome is still
        // open.
        excel->Wait();
        standIn->Log.clear();
        if (!reason.isEmpty())
            standIn->FailWhenCarriedOut("SAVE", reason);
        excel->Exec("[SAVE()]");
        // The first status request runs into its timeout, and its answer arrives only once the
        // second is answered. That is why the Log below holds two "status" entries for one Wait.
        standIn->LateStatuses = 1;
        QCOMPARE(ErrorOf([&] { excel->Wait(); }), error);
        QCOMPARE(standIn->Log, (QStringList{"[SAVE()]", "status", "status"}));
        // The failure from the late answer has been told by now and must not come up again.
        QCOMPARE(ErrorOf([&] { excel->Wait(); }), QString());
    }

    // The spreadsheet ended under a request, and the conversation's end is
    // noticed only later: what the request met (a failure carrying the
    // bridge's words, no answer, no sheet to read) is told as the lost
    // conversation once it is noticed, or once a request timeout has passed.
    void endedUnderRequest_data()
    {
        QTest::addColumn<QString>("meets");
        QTest::addColumn<int>("noticeMs");
        QTest::newRow("a failure, noticed soon") << "failure" << 50;
        // An hour in milliseconds: within the test the end goes unnoticed, and the request timeout
        // has to decide.
        QTest::newRow("a failure, never noticed") << "failure" << 3600000;
        QTest::newRow("no answer, never noticed") << "silence" << 3600000;
        QTest::newRow("no sheet to read") << "no sheet" << 50;
    }
    void endedUnderRequest()
    {
        QFETCH(QString, meets);
        QFETCH(int, noticeMs);
        auto [standIn, excel] = MakeLink();
        // Must lie well above the 50 ms of the rows where the end is noticed, so that the link
        // sees it before giving up.
        excel->RequestTimeout = 300ms;
        // Equals the number of silent statuses set below, so that in the silence row no request is
        // answered, and the row ends after two timeouts.
        excel->StatusRequests = 2;
        excel->Exec("[OPEN(\"/w/a.xls\")]");
        excel->Wait();
        // Set only after the OPEN has been waited for, so that the end falls under the request
        // being tested.
        standIn->End(std::chrono::milliseconds(noticeMs));
        std::function<void()> request;
        if (meets == u"failure") {
            standIn->FailWhenCarriedOut("SAVE", "Binary URP bridge disposed during call");
            request = [&] { excel->Exec("[SAVE()]"); excel->Wait(); };
        } else if (meets == u"silence") {
            standIn->SilentStatuses = 2;
            request = [&] { excel->Wait(); };
        } else {
            standIn->SheetUnreachable = true;
            request = [&] { excel->GetCell(1, 1); };
        }
        QCOMPARE(ErrorOf(request), QString("Excel not connected"));
        // The error is the same in all rows, but the connection state follows what has been
        // noticed: in the one-hour rows the link still counts as connected.
        QCOMPARE(excel->Connected(), noticeMs > 1000);
    }

    void resendNotAnswered()
    {
        auto [standIn, excel] = MakeLink();
        standIn->Refuse("SAVE", 1);
        // Operation 1 is the refused SAVE, 2 the status of the wait, 3 the resend. The caller must
        // hear of the lost conversation, not of a command that was not accepted.
        standIn->DropAtOperation = 3;   // the resend
        QCOMPARE(ErrorOf([&] { excel->Exec("[SAVE()]"); }), QString("Excel not connected"));
    }

    // Window messages are dispatched while the link works: during a stream
    // of requests answered at once, and while an answer is awaited.
    void dispatchesMessages()
    {
        auto [standIn, excel] = MakeLink();
        standIn->Files["/w/a.xls"] = {};
        excel->Exec("[OPEN(\"/w/a.xls\")]");
        bool delivered = false;
        // A queued call runs only when events are processed. The test never does that itself, so
        // delivered can turn true only if the link dispatches while it works.
        const auto post = [&] { QMetaObject::invokeMethod(qApp, [&] { delivered = true; }, Qt::QueuedConnection); };
        post();
        QElapsedTimer clock;
        clock.start();
        // The time limit turns a link that never dispatches into a failed check instead of an
        // endless loop.
        while (!delivered && clock.elapsed() < 2000)
            excel->Exec("[SELECT(\"R1:R13\")]");
        QVERIFY(delivered);

        delivered = false;
        standIn->SilentStatuses = 1;
        // Posts from inside the link's own request while a silent answer is still due, so the
        // message has to be delivered during Wait and not by the loop above.
        standIn->BeforeAnswer = [&](const QString& entry) {
            if (entry == "status" && standIn->SilentStatuses > 0)
                post();
        };
        excel->Wait();
        QVERIFY(delivered);
    }

    void getCell_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("value") << "Иванов" << "Иванов";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blank") << " " << " ";
        QTest::newRow("quotes") << "\"a\")]" << "\"a\")]";
        // Line breaks of either kind become ", " and empty lines vanish, so the result is one line
        // without stray commas.
        QTest::newRow("two lines") << "a\nb" << "a, b";
        QTest::newRow("CR inside") << "a\rb" << "a, b";
        QTest::newRow("trailing new line") << "a\r\n" << "a";
        QTest::newRow("empty lines left out") << "\nул. Ленина, 1\n\n\r\nкв. 5\n" << "ул. Ленина, 1, кв. 5";
        // GetCell gives no special meaning to this word; leaving it out is up to FieldValue.
        QTest::newRow("Нет on a line") << "Нет\nб" << "Нет, б";
        QTest::newRow("only new lines") << "\n\r\n" << "";
        // A line holding a space is not empty: "a", " " and "b" joined with ", " give two spaces
        // between the commas.
        QTest::newRow("blank line kept") << "a\n \nb" << "a,  , b";
    }
    void getCell()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        auto [standIn, excel] = MakeLink();
        standIn->Files["/w/a.xls"] = {{{2, 3}, text}};
        excel->Exec("[OPEN(\"/w/a.xls\")]");
        standIn->Log.clear();
        QCOMPARE(excel->GetCell(2, 3), result);
        // A read first selects R1C1 and then asks for the cell. It sends no status itself, so a
        // caller that wants one must call Wait.
        QCOMPARE(standIn->Log, (QStringList{"[SELECT(\"R1C1\")]", "cell R2C3"}));
    }

    void getCellNoReply()
    {
        auto [standIn, excel] = MakeLink();
        excel->Exec("[OPEN(\"/w/a.xls\")]");
        standIn->NoReplyFor(1, 2);
        // A cell that does not answer yields the NoReply value and raises nothing, so callers have
        // to compare the result with it.
        QCOMPARE(excel->GetCell(1, 2), TExcel::NoReply);   // never answered
        QCOMPARE(excel->GetCell(1, 0), TExcel::NoReply);   // no single value
        QCOMPARE(excel->GetCell(1, -1), TExcel::NoReply);
        // An empty cell does answer, with empty text, and so stays distinct from NoReply.
        QCOMPARE(excel->GetCell(1, 1), QString());
    }

    void getCellErrors()
    {
        auto [standIn, excel] = MakeLink();
        QCOMPARE(ErrorOf([&] { excel->GetCell(1, 1); }), QString("Table is not opened"));
        // The select-first-cell command failed for the same reason: not told again.
        QCOMPARE(ErrorOf([&] { excel->Wait(); }), QString());
        excel->Exec("[OPEN(\"/w/a.xls\")]");
        standIn->SheetUnreachable = true;
        QCOMPARE(ErrorOf([&] { excel->GetCell(1, 1); }), QString("Excel cannot linked"));
        // The sheet is still unreachable here, yet the refusal is what gets told, because the
        // select goes out before the read.
        standIn->Refuse("[SELECT(\"R1C1\")]", -1);
        QCOMPARE(ErrorOf([&] { excel->GetCell(1, 1); }), QString("\"[SELECT(\"R1C1\")]\" not accepted by Excel"));
    }

    // A batched write into a workbook closed before it was carried out:
    // the read that finds it gone reports the write, once.
    void failureBeforeRead()
    {
        auto [standIn, excel] = MakeLink();
        // Commands are now taken first and carried out later, so the Wait after PutStr succeeds
        // although the write has not reached the sheet.
        standIn->Batching = true;
        excel->Exec("[OPEN(\"/w/a.xls\")]");
        excel->Wait();
        excel->PutStr(2, 3, "x");
        excel->Wait();
        standIn->CloseActiveBook();
        // Two errors apply here, the lost write and the missing table. The write is told first, as
        // it would otherwise be lost; the next read then gives the plain message.
        QCOMPARE(ErrorOf([&] { excel->GetCell(1, 1); }),
                 QString("\"[FORMULA(\"x\";\"R2C3\")]\" not accepted by Excel\nthe workbook was closed"));
        QCOMPARE(ErrorOf([&] { excel->Wait(); }), QString());
        QCOMPARE(ErrorOf([&] { excel->GetCell(1, 1); }), QString("Table is not opened"));
    }

    // A failure left recorded when an operation ends is not reported in the next one.
    void operationEnds()
    {
        auto [standIn, excel] = MakeLink();
        standIn->UnreadablePaths << "/w/missing.xls";
        {
            const TExcel::TOperation outer(*excel);
            {
                const TExcel::TOperation inner(*excel);
            }
            // Operations nest: the end of the inner one does not reach the channel, only that of
            // the outermost does.
            QCOMPARE(standIn->OperationsEnded, 0);
            try {
                excel->Exec("[OPEN(\"/w/missing.xls\")]");
                throw Exception("stopped");
            } catch (const Exception&) {
            }
        }
        QCOMPARE(standIn->OperationsEnded, 1);
        // Would report missing.xls if the end of the operation had not dropped the record.
        QCOMPARE(ErrorOf([&] { excel->Wait(); }), QString());
    }

    // Whatever the text holds, it is one FORMULA command and reaches the cell as it stands.
    void putStr_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("command");
        QTest::newRow("plain") << "Москва" << "[FORMULA(\"Москва\";\"R6C6\")]";
        QTest::newRow("quotes") << "ООО \"Ромашка\"" << "[FORMULA(\"ООО \"\"Ромашка\"\"\";\"R6C6\")]";
        // Doubling the quotes keeps the closing bracket and the OPEN inside the string, so they
        // are written as text and not run.
        QTest::newRow("injection") << "x\")][OPEN(\"/w/evil.xls\")]"
                                   << "[FORMULA(\"x\"\")][OPEN(\"\"/w/evil.xls\"\")]\";\"R6C6\")]";
        QTest::newRow("separators") << "a;b\";1" << "[FORMULA(\"a;b\"\";1\";\"R6C6\")]";
        QTest::newRow("new line") << "a\nb" << "[FORMULA(\"a\nb\";\"R6C6\")]";
        QTest::newRow("empty") << "" << "[FORMULA(\"\";\"R6C6\")]";
    }
    void putStr()
    {
        QFETCH(QString, text);
        QFETCH(QString, command);
        auto [standIn, excel] = MakeLink();
        excel->Exec("[OPEN(\"/w/out.xls\")]");
        // The row comes first and the column second: (6, 1) is A6 and (6, 6) is F6. The first
        // write shows that the second leaves its neighbour alone.
        excel->PutStr(6, 1, "old");
        excel->PutStr(6, 6, text);
        excel->Wait();
        QCOMPARE(standIn->Commands().last(), command);
        QCOMPARE(standIn->At("out", "F6"), text);
        QCOMPARE(standIn->At("out", "A6"), QString("old"));
        // Only out.xls is open, so no text was carried out as a further OPEN.
        QCOMPARE(standIn->Books.size(), 1);
    }

    void longCommand()
    {
        auto [standIn, excel] = MakeLink();
        excel->Exec("[OPEN(\"/w/out.xls\")]");
        const QString text(10000, u'я');
        excel->PutStr(1, 2, text);
        // The text has no quotes to double, so the command is the 10000 letters plus a frame of 20
        // characters; anything shorter means it was cut.
        QCOMPARE(standIn->Commands().last().size(), text.size() + QString("[FORMULA(\"\";\"R1C2\")]").size());
        QCOMPARE(standIn->At("out", "B1"), text);
    }
};

// A QCoreApplication is enough, as no window is shown; dispatchesMessages needs it as the target
// of its queued calls.
QTEST_GUILESS_MAIN(TestExcel)
#include "tst_excel.moc"
