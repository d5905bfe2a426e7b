#ifndef PENDINGRECORDS_H
#define PENDINGRECORDS_H

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QVector>

// Records of the series that its buffer file has not taken yet, encoded as
// the file holds them and in order, with the samples given up on and why
// the last write failed. After a failure another try is due later and
// later, so the file catches up soon after there is room again.
class PendingRecords
{
public:
    // The first `held` samples of the write block join the records, encoded
    // big-endian. A block is up to 131072 records, and a device write per
    // value would cost more than everything else a sample costs.
    void hold(const QVector<QDateTime> &times, const QVector<float> *values, int channels, int held);

    const QByteArray &bytes() const { return m_bytes; }
    qint64 count() const { return m_count; }
    qint64 size() const { return m_bytes.size(); }
    qint64 lost() const { return m_lost; }
    void forgetLost() { m_lost = 0; }
    // Why the file took nothing at its last try; empty: it took all.
    QString writeError() const { return m_writeError; }
    void setWriteError(const QString &why) { m_writeError = why; }

    // The file took them all.
    void written() { drop(); }
    // The file took none: another try after a wait that grows from
    // `minimumMs`.
    void failed(const QString &why, int minimumMs);
    // They are not written, and counted as lost; how many.
    qint64 giveUp();
    // They go with no count (they were a transfer's, not the series').
    void drop();
    // A try after a failure is due now; the next one waits as long again.
    bool retryDue();
    bool retrying() const { return m_retryMs > 0; }

private:
    QByteArray m_bytes;
    qint64 m_count = 0;
    qint64 m_lost = 0;
    QString m_writeError;
    QElapsedTimer m_retryClock;
    int m_retryMs = 0;
};

#endif // PENDINGRECORDS_H
