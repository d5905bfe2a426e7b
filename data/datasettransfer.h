#ifndef DATASETTRANSFER_H
#define DATASETTRANSFER_H

#include "data/filecontrol.h"

#include <QString>

// One data set on its way from the meter into its buffered copy. What
// arrives goes to a part file beside the copy; the copy is replaced only by a
// whole set (exactly the byte count the meter's directory lists for an SD
// file, every record of a flash set), so a comparison transfer, a broken-off
// one or a retry never adds to it or leaves half of one behind.
//
// The part file itself is written by its owner (the sample store); this
// class knows where it lies, what counts as whole, and puts it in place or
// removes it.
class DataSetTransfer
{
public:
    // A transfer into `finalPath` (kind as the set's name gives it) of
    // `expected` bytes (an SD file) or records (a flash set).
    void begin(const QString &finalPath, FileType kind, qint64 expected);
    // A transfer of a set that may have no copy: what arrives goes nowhere.
    void beginRefused(qint64 expected);
    // Nothing further may be kept (a write failed, too much arrived);
    // `why` says so for the user.
    void fail(const QString &why = QString());

    bool active() const { return m_active; }
    bool refused() const { return m_refused; }
    bool failed() const { return m_failed; }
    // Active, and what arrives is to be kept.
    bool accepting() const { return m_active && !m_refused && !m_failed; }
    QString finalPath() const { return m_finalPath; }
    QString partPath() const { return m_partPath; }
    FileType kind() const { return m_kind; }
    qint64 expected() const { return m_expected; }

    enum class RawProgress { Waiting, Whole, TooMany };
    // Counts raw bytes of an SD file written to the part file.
    RawProgress addRawBytes(qint64 bytes);

    // The part file holds exactly the expected bytes: it becomes the copy.
    bool finishRaw();
    // The part file is a buffer file of `channels` channels holding exactly
    // the expected records: it becomes the copy.
    bool finishRecords(int channels);
    // The part file goes, the copy stays as it was; the transfer is over.
    void abandon();

    // Why the last transfer that ended kept no copy although it was meant
    // to (a write failed, bytes or records went missing, the copy could not
    // be put in place); empty when it kept one, or was only a comparison,
    // broken off or refused. A new transfer clears it.
    QString lastFailure() const { return m_lastFailure; }

private:
    bool promote();
    void reset();

    bool m_active = false;
    bool m_refused = false;
    bool m_failed = false;
    QString m_finalPath;
    QString m_partPath;
    FileType m_kind = FileType::NONE;
    qint64 m_expected = 0;
    qint64 m_rawBytes = 0;
    QString m_why;
    QString m_lastFailure;
};

#endif // DATASETTRANSFER_H
