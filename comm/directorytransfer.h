#ifndef DIRECTORYTRANSFER_H
#define DIRECTORYTRANSFER_H

#include <QByteArray>
#include <QList>
#include <QString>

class SerialInterface;

// The meter's two directories: the flash directory of 16-byte entries after
// a two-byte count, and the SD card's text of "name,size;" entries after a
// three-byte count. Requests each, takes its reads, and keeps the names of
// the last complete SD directory as the meter sent them.
class DirectoryTransfer
{
public:
    // The longest SD directory entry a meter can list: a long file name of
    // 255 characters (up to three UTF-8 bytes each), ',', a 64-bit size in
    // decimal and its ';'.
    static constexpr int MaxSdEntrySize = 255 * 3 + 1 + 20 + 1;

    explicit DirectoryTransfer(SerialInterface &link);

    void getDirectory();
    void getSDDirectory();
    // The reply set-up of each request, shared with the link's beginReply.
    void prepare();
    void prepareSd();

    void processDirectory(const QByteArray &bytes);
    void processSDDirectory(const QByteArray &bytes);

    // The name as the meter listed it in its last SD directory, byte for
    // byte; the name's own UTF-8 when that directory did not list it once.
    QByteArray meterFileName(const QString &fileName) const;
    QByteArray sdFileFrame(quint8 command, const QString &fileName) const;

private:
    // The stop sequence of the directory requests, read limit lifted.
    void stopForDirectory();
    void complete(int entries);

    SerialInterface &m_link;

    // Flash directory: bytes taken so far (the count's included), the
    // transfer's whole length in 512-byte blocks, the entries' length, the
    // entries taken and the progress not yet reported.
    int m_bytesReceived = 0;
    qint64 m_transferLength = 0;
    int m_entryBytes = 0;
    QByteArray m_entries;
    int m_entryCount = 0;
    int m_progressStep = 0;
    int m_progressAccumulated = 0;

    // SD directory: the announced count, ';' in the entry text so far, and
    // the last 0x07 in it.
    int m_sdEntryCount = 0;
    int m_sdSeparators = 0;
    int m_sdLastBell = -1;
    // File names of the last complete SD directory, as the meter sent them.
    QList<QByteArray> m_sdNames;
};

#endif // DIRECTORYTRANSFER_H
