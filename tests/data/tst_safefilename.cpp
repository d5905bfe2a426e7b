/*
 * Checks safeFileNameComponent on names meters report, which must pass unchanged. It also checks
 * names that would climb folders, be absolute, start with a dot, hold characters Windows refuses
 * or control characters, be empty or name a device; each must come out as one file name component.
 */
#include "data/safefilename.h"

#include <QtTest>

class TestSafeFileName : public QObject
{
    Q_OBJECT
private slots:
    void component_data();
    void component();
};

void TestSafeFileName::component_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    // Names the meters really report come out unchanged.
    QTest::newRow("model") << "ORVEL" << "ORVEL";
    QTest::newRow("blank inside") << "BRONVIK II" << "BRONVIK II";
    QTest::newRow("default name") << "Corvane Meter" << "Corvane Meter";
    QTest::newRow("flash set") << "KELDA2_3" << "KELDA2_3";
    QTest::newRow("sd file") << "LOG001.CSV" << "LOG001.CSV";
    QTest::newRow("dot inside") << "a.b.c" << "a.b.c";
    // Everything else becomes one harmless component.
    QTest::newRow("parent") << ".." << "__";
    QTest::newRow("current") << "." << "_";
    QTest::newRow("hidden") << ".profile" << "_profile";
    QTest::newRow("climb") << "../../etc/x" << "___.._etc_x";
    QTest::newRow("absolute") << "/etc/passwd" << "_etc_passwd";
    QTest::newRow("backslash") << "..\\..\\x" << "___.._x";
    QTest::newRow("drive") << "C:x" << "C_x";
    QTest::newRow("windows refuses") << "a*b?c\"d<e>f|g" << "a_b_c_d_e_f_g";
    QTest::newRow("control") << QString::fromLatin1("a\tb\nc\x7f") << "a_b_c_";
    QTest::newRow("empty") << "" << "unnamed";
    // Device names get an underscore in front, in any case and with or without an extension. After
    // COM or LPT, superscript one to three count as device digits and superscript four does not.
    QTest::newRow("device") << "CON" << "_CON";
    QTest::newRow("device lower case, extension") << "nul.csv" << "_nul.csv";
    QTest::newRow("com port") << "COM3" << "_COM3";
    QTest::newRow("com port, superscript digit") << QString::fromUtf8("COM\u00b9") << QString::fromUtf8("_COM\u00b9");
    QTest::newRow("printer, superscript digit, extension") << QString::fromUtf8("lpt\u00b3.txt")
                                                           << QString::fromUtf8("_lpt\u00b3.txt");
    QTest::newRow("not a device") << "COMPASS" << "COMPASS";
    QTest::newRow("not a device, other superscript") << QString::fromUtf8("COM\u2074")
                                                     << QString::fromUtf8("COM\u2074");
}

void TestSafeFileName::component()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(safeFileNameComponent(name), safe);
}

QTEST_GUILESS_MAIN(TestSafeFileName)
#include "tst_safefilename.moc"
