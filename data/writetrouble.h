#ifndef WRITETROUBLE_H
#define WRITETROUBLE_H

#include <QString>

class MeterDataBuffer;

// Samples that wait for a record or buffer file that failed to take them,
// said in one text for the status bar and the exit; the store's
// writeTrouble signal carries it whenever it changes.
class WriteTrouble
{
public:
    explicit WriteTrouble(MeterDataBuffer &buffer) : m_buffer(buffer) {}

    qint64 unwrittenSampleCount() const;
    // How many wait, where and why; empty when none wait.
    QString unwrittenSummary() const;
    // Emits writeTrouble when the summary differs from the last one sent.
    void report();

private:
    MeterDataBuffer &m_buffer;
    QString m_reported;
};

#endif // WRITETROUBLE_H
