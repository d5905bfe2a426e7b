#ifndef TRANSFERTESTKIT_H
#define TRANSFERTESTKIT_H

// What the link's transfer tests share: a rig ready for transfers, the
// texts a meter's storage holds, and sums over the link's progress.

#include "serialtestkit.h"

#include "model/datasetheader.h"
#include "comm/legacyprotocol.h"
#include "meterprofile.h"
#include "meterstorage.h"
#include "samplegenerator.h"

#include <QElapsedTimer>

namespace TransferTestKit {

using namespace SerialTestKit;
using IntList = QList<int>;

inline EmulatorConfig configWith(const QString &profile, const QString &faults)
{
    EmulatorConfig config = emulatorConfig(profile);
    for (const QString &text : faults.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        InjectedFault injected;
        QString error;
        if (!FaultSet::parse(text, &injected, &error))
            qFatal("bad fault %s: %s", qPrintable(text), qPrintable(error));
        config.faults << injected;
    }
    return config;
}

// An emulated meter with a link to it and the link's sample store, ready
// for transfers.
class Rig : public MeterRig
{
public:
    explicit Rig(const EmulatorConfig &config, int channels = 4)
        : MeterRig(config, channels)
    {
        buffer.clearBuffers();
        link.setOverRanges({ 19999.0f, 19999.0f, 19999.0f, 19999.0f });
    }

    // Until the meter has sent `bytes` in all and the link has read nothing
    // more for a while.
    bool settle(quint64 bytes, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (emulator->bytesSent() < bytes && timer.elapsed() < timeoutMs)
            QTest::qWait(10);
        QSignalSpy reads(&link, &SerialInterface::restartTimeout);
        while (reads.wait(150))
            reads.clear();
        return emulator->bytesSent() >= bytes;
    }

    // The SD directory as the controller takes it: read, stopped, cut into
    // entries and parsed.
    QList<DataSetHeader> sdDirectory()
    {
        QSignalSpy complete(&link, &SerialInterface::directoryComplete);
        link.getSDDirectory();
        if (complete.isEmpty() && !complete.wait(10000))
            return {};
        const QByteArray text = link.getDirectoryData();
        link.terminateDownload();
        QList<DataSetHeader> list;
        for (const QByteArray &entry : text.split(';')) {
            DataSetHeader header;
            LegacyProtocol::parseSdFileEntry(&header, entry);
            list << header;
        }
        return list;
    }

    // Frames the meter received after the last one of `command`.
    QList<QByteArray> framesAfter(quint8 command) const
    {
        const QList<QByteArray> all = frames(*emulator);
        int last = -1;
        for (int i = 0; i < all.size(); ++i) {
            if (quint8(all.at(i).at(0)) == command)
                last = i;
        }
        return last < 0 ? QList<QByteArray>() : all.mid(last + 1);
    }
};

inline qint64 sum(const QSignalSpy &spy)
{
    qint64 total = 0;
    for (const QList<QVariant> &args : spy)
        total += args.at(0).toLongLong();
    return total;
}

inline IntList pieces(const QSignalSpy &spy)
{
    IntList list;
    for (const QList<QVariant> &args : spy)
        list << args.at(0).toInt();
    return list;
}

inline QByteArrayList cut(const QByteArray &bytes, int size)
{
    QByteArrayList reads;
    for (int at = 0; at < bytes.size(); at += size)
        reads << bytes.mid(at, size);
    return reads;
}

inline QByteArray flashDirectoryOf(int sets)
{
    MeterStorage storage(MeterProfile::byName(QStringLiteral("flash-gauss")), SampleGenerator::Pattern::Ramp);
    storage.generate(1, sets);
    return storage.flashDirectory();
}

inline QByteArray entriesOf(const QList<FlashDataSet> &sets)
{
    QByteArray entries;
    for (const FlashDataSet &set : sets)
        entries += MeterStorage::flashEntry(set);
    return entries;
}

// Text of `size` bytes in CSV lines, as an SD file holds it.
inline QByteArray csvText(int size)
{
    QByteArray text;
    for (int row = 0; text.size() < size; ++row)
        text += QByteArray::number(row) + ",12.5,-3.25\r\n";
    text.truncate(size);
    return text;
}

// The buffered copy of SD file `name` receives what the link hands over.
inline void bufferSdFile(MeterDataBuffer *buffer, const QString &name, qint64 size)
{
    buffer->setBuffFilename(name, int(size));
    buffer->startBuffering();
}

} // namespace TransferTestKit

#endif // TRANSFERTESTKIT_H
