/*
 * Checks the channel palette: one colour per channel up to MaxChannels, red first, cyan fifth,
 * orange (255, 165, 0) sixth, and no colour given to two channels.
 */
#include "model/channellimit.h"
#include "panels/channelcolors.h"

#include <QtTest>

class TestChannelColors : public QObject
{
    Q_OBJECT
private slots:
    void oneColourPerChannel();
};

void TestChannelColors::oneColourPerChannel()
{
    const QList<QColor> c = channelColors();
    QCOMPARE(c.size(), MaxChannels);
    QCOMPARE(c.at(0), QColor(Qt::red));
    QCOMPARE(c.at(4), QColor(Qt::cyan));
    QCOMPARE(c.at(5), QColor(255, 165, 0));
    for (int i = 0; i < c.size(); ++i)
        QCOMPARE(c.count(c.at(i)), 1);
}

QTEST_GUILESS_MAIN(TestChannelColors)
#include "tst_channelcolors.moc"
