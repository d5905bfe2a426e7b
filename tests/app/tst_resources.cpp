/*
 * Checks that the icons compiled into the resource bundle load from ":/GUI/icons/" at their
 * expected pixel sizes, one data row per image, and that the mask image is white in its corner and
 * black in its centre. initTestCase registers the icons resource before any row runs, so each
 * lookup can find the compiled-in files.
 */
#include <QBitmap>
#include <QImage>
#include <QPixmap>
#include <QtTest>

// The images the program shows must all be compiled in, at their sizes.
class TestResources : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Q_INIT_RESOURCE(icons); }
    void imageLoads_data();
    void imageLoads();
    void maskIsOpaqueBlackOnWhite();
};

void TestResources::imageLoads_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    // Each row is named after its file, so a failure report names the image that failed.
    auto row = [](const char *name, int w, int h) { QTest::newRow(name) << QString::fromLatin1(name) << QSize(w, h); };
    row("VintrelBackgroundLogo.png", 1130, 976);
    row("close.png", 24, 24);
    row("float.png", 24, 24);
    row("comboarrow.png", 22, 22);
    row("disabledComboarrow.png", 22, 22);
    row("mask.png", 48, 48);
    row("blank.png", 48, 48);
    for (const char *n : {"VtrGraph", "VtrData", "VtrDownload", "VtrCombineData", "VtrDeleteIcon", "VtrTakeImage",
                          "VtrExportImage"}) {
        for (int face : {1, 2}) {
            // For example, "VtrGraph" with face 1 gives "VtrGraph1.png"; each of these icons has
            // two faces.
            const QByteArray name = QByteArray(n) + QByteArray::number(face) + ".png";
            QTest::newRow(name.constData()) << QString::fromLatin1(name) << QSize(48, 48);
        }
    }
    for (const char *n : {"VtrPause", "VtrStop", "VtrRecord", "VtrZero", "testplay", "VtrSave", "VtrRefresh"}) {
        for (int face : {1, 2}) {
            const QByteArray name = QByteArray(n) + QByteArray::number(face) + ".png";
            QTest::newRow(name.constData()) << QString::fromLatin1(name) << QSize(45, 45);
        }
    }
}

void TestResources::imageLoads()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage img(QStringLiteral(":/GUI/icons/") + name);
    // A null image means the path is absent from the bundle or the file failed to decode, and the
    // file name becomes the failure message.
    QVERIFY2(!img.isNull(), qPrintable(name));
    QCOMPARE(img.size(), size);
}

void TestResources::maskIsOpaqueBlackOnWhite()
{
    // Converting to ARGB32 lets qAlpha read a real alpha channel, whatever format the file stored.
    const QImage img = QImage(QStringLiteral(":/GUI/icons/mask.png")).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(img.pixel(0, 0)), 255);
    QCOMPARE(QColor(img.pixel(0, 0)), QColor(Qt::white));
    // (24, 24) is the centre of the 48 × 48 mask.
    QCOMPARE(QColor(img.pixel(24, 24)), QColor(Qt::black));
    const QBitmap bitmap = QBitmap::fromImage(img);
    QVERIFY(!bitmap.isNull());
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
