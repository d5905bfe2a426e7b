// The data and peak tables as a user reads them in the window: on a laptop's
// screen with the docks where the program puts them, every line is seen
// whole without scrolling sideways, and each column's name stands over its
// values, for streamed lines and for a loaded file's, whatever its times.
// The program runs as main() starts it, against the emulator.
#include "app/fileprompt.h"
#include "panels/datatable.h"
#include "panels/datatextbox.h"
#include "windowlookkit.h"

#include <QDockWidget>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QToolButton>

#include <functional>

using namespace WindowLook;

namespace {

const QStringList Profiles{"flash-gauss", "sd-card", "quilma", "no-settings", "six-channel", "kelda2",
                           "pelvo3pro", "unknown"};

QToolButton *button(QWidget *owner, const char *name)
{
    return owner->findChild<QToolButton *>(QLatin1String(name));
}

void click(QToolButton *b)
{
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

DataTextBox *boxOf(DataTable *table)
{
    return table->findChild<DataTextBox *>(QStringLiteral("dataTextBox"));
}

DataTable *tableNamed(MainWindow *w, const QString &title)
{
    for (DataTable *t : w->findChildren<DataTable *>()) {
        if (t->windowTitle() == title)
            return t;
    }
    return nullptr;
}

// Brings a dock that shares its place with others to the front.
void bringToFront(DataTable *table)
{
    table->show();
    table->raise();
    QTRY_VERIFY(table->isVisible() && !table->visibleRegion().isEmpty());
}

// The window's layout, the header's bars among it, settles over a few passes
// of the event loop, more on a loaded machine: what `faultsOf` still finds
// once it has had the time to settle.
QStringList settledFaults(const std::function<QStringList()> &faultsOf)
{
    QStringList faults;
    QTest::qWaitFor([&] {
        faults = faultsOf();
        return faults.isEmpty();
    }, 5000);
    return faults;
}

// The lines of `table` that do not fit its box without scrolling sideways.
QStringList linesCut(DataTable *table, const QString &where)
{
    QStringList faults;
    DataTextBox *box = boxOf(table);
    const QFontMetrics fm(box->font());
    const int margin = box->textLeft() - box->viewport()->x();
    const int room = box->viewport()->width() - 2 * margin;
    int widest = 0;
    QString widestLine;
    for (const QString &line : box->lines()) {
        const int need = fm.horizontalAdvance(line);
        if (need > widest) {
            widest = need;
            widestLine = line;
        }
    }
    if (widest > room)
        faults << QStringLiteral("%1, %2: \"%3\" needs %4 px, the box shows %5")
                      .arg(where, table->windowTitle(), widestLine)
                      .arg(widest)
                      .arg(room);
    return faults;
}

// Each field of each line, drawn where the box draws it, lies under its
// column's header bar, and the header's name begins within that bar.
QStringList fieldsAstray(DataTable *table, const QString &where)
{
    QStringList faults;
    DataTextBox *box = boxOf(table);
    const QFontMetrics fm(box->font());
    const int columns = table->shownColumns();
    const int textX = box->mapTo(table->separator(0)->parentWidget(), QPoint(box->textLeft(), 0)).x();
    for (const QString &line : box->lines()) {
        const QStringList fields = line.split(QLatin1Char(','));
        int at = 0;
        for (int c = 0; c < fields.size() && c < columns; ++c) {
            const QString &field = fields.at(c);
            int start = at;
            while (start < at + field.size() && line.at(start).isSpace())
                ++start;
            const int end = at + field.size();
            const int left = textX + fm.horizontalAdvance(line.left(start));
            const int right = textX + fm.horizontalAdvance(line.left(end));
            const QFrame *bar = table->separator(c);
            const QLabel *name = table->headerLabel(c);
            const int barLeft = bar->x();
            const int barRight = bar->x() + bar->width();
            if (left < barLeft || right > barRight || name->x() < barLeft || name->x() >= barRight)
                faults << QStringLiteral("%1, %2: \"%3\" drawn at %4-%5 under the bar of \"%6\" at %7-%8 "
                                         "(its name at %9)")
                              .arg(where, table->windowTitle(), field.trimmed())
                              .arg(left)
                              .arg(right)
                              .arg(name->text())
                              .arg(barLeft)
                              .arg(barRight)
                              .arg(name->x());
            at = end + 1;
        }
        if (!faults.isEmpty())
            break; // one line tells it
    }
    return faults;
}

// Answers the file question with one name.
class NamedFile : public FilePrompt
{
public:
    explicit NamedFile(QString path) : m_path(std::move(path)) {}
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override { return m_path; }
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }

private:
    QString m_path;
};

} // namespace

class TestWindowTables : public QObject
{
    Q_OBJECT
private slots:
    void tablesFitALaptop_data();
    void tablesFitALaptop();
    void loadedColumnsUnderTheirNames_data();
    void loadedColumnsUnderTheirNames();
};

void TestWindowTables::tablesFitALaptop_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("lines");
    for (const QString &profile : Profiles)
        QTest::newRow(qPrintable(profile)) << profile << 1;
    // Long enough for the autoranging channels' decimals to change under
    // the lines already shown.
    QTest::newRow("six-channel, 60 lines") << QStringLiteral("six-channel") << 60;
}

// A stream's lines in both tables, each table in front in its turn.
void TestWindowTables::tablesFitALaptop()
{
    QFETCH(QString, profile);
    QFETCH(int, lines);
    LaptopRun run;
    QVERIFY(run.start(meterConfig(profile)));
    MainWindow *w = run.window();
    QTRY_VERIFY_WITH_TIMEOUT(run.downloadRunOver(), 30000);
    auto *panel = w->findChild<ControlWidget *>();
    DataTable *data = tableNamed(w, QStringLiteral("Data Table"));
    DataTable *peaks = tableNamed(w, QStringLiteral("Peak Hold Table"));
    QVERIFY(data && peaks);
    click(button(panel, "showTable"));
    click(button(panel, "meterPlay"));
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Streaming Data"), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(boxOf(data)->lineCount() >= lines, 20000 + 1000 * lines);
    click(button(panel, "stopButton"));
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Ready"), 15000);
    w->setGeometry(0, 0, LaptopRun::Width, LaptopRun::Height);

    QStringList faults;
    for (DataTable *table : {data, peaks}) {
        if (boxOf(table)->lineCount() == 0)
            continue; // no peak came
        bringToFront(table);
        faults << settledFaults([&] { return linesCut(table, profile) + fieldsAstray(table, profile); });
        QVERIFY2(boxOf(table)->horizontalScrollBar()->maximum() == 0 || !faults.isEmpty(),
                 qPrintable(table->windowTitle()));
    }
    QVERIFY2(noFaults(faults), qPrintable(QStringLiteral("%1 faults, the first: ").arg(faults.size()) + faults.value(0)));
}

void TestWindowTables::loadedColumnsUnderTheirNames_data()
{
    QTest::addColumn<QByteArray>("firstTime");
    QTest::addColumn<QByteArray>("secondTime");
    QTest::newRow("absolute times") << QByteArray("14 Nov 2023 22:13:20.005") << QByteArray("14 Nov 2023 22:13:20.105");
    QTest::newRow("elapsed times") << QByteArray("00:00:00.000") << QByteArray("00:00:00.100");
}

// A file loaded while the meter is connected: its lines take the width of
// their time, and the header moves with them.
void TestWindowTables::loadedColumnsUnderTheirNames()
{
    QFETCH(QByteArray, firstTime);
    QFETCH(QByteArray, secondTime);
    LaptopRun run;
    QVERIFY(run.start(meterConfig(QStringLiteral("flash-gauss"))));
    MainWindow *w = run.window();
    QTRY_VERIFY_WITH_TIMEOUT(run.downloadRunOver(), 30000);
    DataTable *data = tableNamed(w, QStringLiteral("Data Table"));
    QVERIFY(data);

    const QString path = QDir(run.folder()).filePath(QStringLiteral("loaded.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#Time,Bx (gauss),By (gauss),Bz (gauss),Magnitude (gauss)\n");
    file.write(firstTime + ", 12.34, -5.67,  8.90, 16.24\r\n");
    file.write(secondTime + ",-12.34,  5.67, -8.90, 16.24\r\n");
    file.close();
    NamedFile prompt(path);
    w->setFilePrompt(&prompt);
    QAction *load = w->findChild<QAction *>(QStringLiteral("actionLoad_Data_File"));
    QVERIFY(load);
    load->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Data Set Loaded"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(boxOf(data)->lineCount(), 2, 10000);
    bringToFront(data);
    QVERIFY2(boxOf(data)->line(0).contains(QLatin1String(firstTime.mid(firstTime.indexOf(' ') + 1).constData()))
                 || boxOf(data)->line(0).contains(QLatin1String("0:00:00.000")),
             qPrintable(boxOf(data)->line(0)));
    const QStringList faults =
        settledFaults([&] { return fieldsAstray(data, QString::fromLatin1(QTest::currentDataTag())); });
    w->setFilePrompt(nullptr);
    QVERIFY2(noFaults(faults), qPrintable(QStringLiteral("%1 faults, the first: ").arg(faults.size()) + faults.value(0)));
}

QTEST_MAIN(TestWindowTables)
#include "tst_windowtables.moc"
