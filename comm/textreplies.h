#ifndef TEXTREPLIES_H
#define TEXTREPLIES_H

#include "comm/serialinterface.h"

#include <QByteArray>
#include <QStringList>

// The meter's texts: its properties, settings and ADC settings, sent in
// 21-byte packets that are each acknowledged until the last, and the name
// it answers a detection with. Holds the text gathered so far.
class TextReplies
{
public:
    using ReplyState = SerialInterface::ReplyState;

    // Size of one text packet: 20 payload bytes and the last-packet marker.
    static constexpr int TextPacketSize = 21;
    // A meter's texts are a few hundred bytes; one that never sends its
    // last-packet marker would otherwise be acknowledged for ever.
    static constexpr int MaxTextReplySize = 4096;

    explicit TextReplies(SerialInterface &link);

    // The three text requests.
    void getProperties();
    void getSettings();
    void getAdcSettings();
    // The reply set-up of a text request, shared with the link's beginReply
    // so that tests start from the state the request makes.
    void prepare(ReplyState state);
    void clear() { m_text.clear(); }

    void processDetectReply(const QByteArray &text);
    void processPropertiesPacket(const QByteArray &packet);
    void processAdcSettingsPacket(const QByteArray &packet);
    void processSettingsPacket(const QByteArray &packet);

private:
    // The common start of the three text requests; false when the port
    // could not be opened.
    bool beginRequest(ReplyState state);
    bool tooLong(const char *what);
    // Asks for the next text packet, or gives the reply up once it has grown
    // longer than any meter's text.
    void requestNextPacket(const char *what, const QString &malformed, const QString &nextPacket);
    void sendAck();
    static QStringList splitItems(const QByteArray &text, char separator, bool keepEmpty);

    SerialInterface &m_link;
    QByteArray m_text;
};

#endif // TEXTREPLIES_H
