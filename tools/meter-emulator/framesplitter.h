#ifndef FRAMESPLITTER_H
#define FRAMESPLITTER_H

#include <QByteArray>
#include <QList>

// One command as the meter received it.
struct ReceivedFrame
{
    QByteArray bytes;     // the six frame bytes
    QByteArray name;      // file name of GET_SD_FILE / DELETE_SD_FILE, without its NUL
    bool wellFormed = true; // constant commands repeat their byte six times
};

// Cuts the bytes from the host into six-byte command frames, however they are
// split or merged on the way (the host writes STOP, TERMINATE, STOP back to
// back). After an SD file command the name that follows is read up to its NUL.
// A byte that cannot begin a command is skipped so that one stray byte does
// not shift every later frame.
class FrameSplitter
{
public:
    static constexpr int kMaxNameLength = 255;

    QList<ReceivedFrame> feed(const QByteArray &bytes);
    void reset();

    int skippedBytes() const { return m_skipped; }

    static bool isCommandByte(quint8 b);
    static bool isConstantCommand(quint8 b);
    static bool takesName(quint8 b);

private:
    QByteArray m_pending;
    ReceivedFrame m_nameFrame;
    bool m_readingName = false;
    int m_skipped = 0;
};

#endif // FRAMESPLITTER_H
