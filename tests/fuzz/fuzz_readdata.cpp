// Feeds arbitrary bytes, cut into arbitrary reads, to the serial link's
// framing in every reply state, the way the port would hand them over. Each
// state is entered through the set-up its request runs (beginReply and
// beginTransfer share it), so a run starts where a real reply would.
//
// Input: [state][groups][options][record bytes x 24] then reads, each a
// length byte followed by that many bytes (the last read takes what is left).
//
// The record bytes are the front of one stream record (the rest zeros) that
// reaches the link before the state is entered, as a stream before the
// request would: with options bit 1 under a re-zero, so that its readings
// become the zero offsets, and its decimals the link's. Bit 2 leaves a
// re-zero pending, as the user's command between two records does.
//
// In the two transfer states the first three record bytes also give the
// size the request names (records of a data set, bytes of an SD file), and
// the top bits of the options the length of the over-range list the
// controller hands over. Whatever the meter sends, a transfer completes at
// most once, a directory is reported at most once, and no more SD-file
// bytes are handed on than the file holds.

#include "model/properties.h"
#include "comm/serialinterface.h"
#include "model/settings.h"
#include "data/meterdatabuffer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

constexpr int kStates = 17;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The link writes its milestones to the application log under the
    // user's Documents folder; keep those in a folder of our own.
    static QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 + 24)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const auto state = static_cast<SerialInterface::ReplyState>(quint8(input.at(0)) % kStates);
    const int groups = int(qint8(input.at(1))) % 10;
    const quint8 options = quint8(input.at(2));

    MeterDataBuffer buffer;
    Properties properties;
    Settings settings;
    settings.adcSetting.numChan = quint8(qBound(1, groups - 1, MeterDataBuffer::MaxChannels));
    buffer.setChannelSettings(&properties, &settings);
    QList<float> limits;
    for (int c = 0; c < MeterDataBuffer::MaxChannels; ++c)
        limits << 1.0e9f;
    buffer.setOverRanges(limits, limits);

    SerialInterface link;
    if (options & 0x01)
        link.init(QString(), &buffer);
    link.setNumChan(groups);
    if (link.numChan() > 0) {
        QByteArray earlier = input.mid(3, 24).leftJustified(link.numChan() * 6, '\0', true);
        // A valid record, whatever its type and values; never one the
        // stream answers by asking again, which waits.
        earlier[0] = char((quint8(earlier.at(0)) & 0x7F) | 0x08);
        link.beginReply(SerialInterface::ReplyState::Stream);
        if (options & 0x02)
            link.requestRezero();
        link.handleBytes(QByteArray(1, '\x08'));
        link.handleBytes(earlier + '\x08');
    }
    link.beginReply(state);
    if (options & 0x04)
        link.requestRezero();

    qint64 transferSize = 0;
    if (state == SerialInterface::ReplyState::DataSet || state == SerialInterface::ReplyState::SdDataSet) {
        transferSize = (qint64(quint8(input.at(3))) << 16) | (quint8(input.at(4)) << 8) | quint8(input.at(5));
        if (state == SerialInterface::ReplyState::DataSet)
            transferSize &= 0x3FF; // keep the records to wait for within reach
        link.beginTransfer(state, transferSize);
        QList<float> overRanges;
        for (int i = 0; i < (options >> 5); ++i)
            overRanges << float(i + 1);
        link.setOverRanges(overRanges);
    }
    int completions = 0;
    int directories = 0;
    qint64 fileBytes = 0;
    QObject::connect(&link, &SerialInterface::fileDownloadComplete, [&](qlonglong) { ++completions; });
    QObject::connect(&link, &SerialInterface::directoryComplete, [&](int) { ++directories; });
    QObject::connect(&link, &SerialInterface::recordsDownloaded, [&](uint n) {
        if (link.replyState() == SerialInterface::ReplyState::SdDataSet)
            fileBytes += n;
    });

    int at = 3 + 24;
    while (at < input.size()) {
        const int length = quint8(input.at(at++));
        link.handleBytes(input.mid(at, length));
        at += length;
    }
    if (completions > 1 || directories > 1
        || (state == SerialInterface::ReplyState::SdDataSet && fileBytes > transferSize)) {
        std::fprintf(stderr, "transfer reported %d completions, %d directories, %lld of %lld file bytes\n",
                     completions, directories, static_cast<long long>(fileBytes),
                     static_cast<long long>(transferSize));
        std::abort();
    }
    // What the controller reads back afterwards.
    (void)link.getDirectoryData();
    (void)link.decimalPositions();
    return 0;
}
