#ifndef MESSAGECOUNT_H
#define MESSAGECOUNT_H

// Every message that reaches the message handler while this lives, with its
// type and category, under the logging rules in force (nothing is turned on
// here). The link, the emulator and the worker write from their own threads.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QVector>
#include <QtGlobal>

class MessageCount
{
public:
    struct Message
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    MessageCount()
    {
        QMutexLocker lock(&mutex());
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageCount::handler);
    }
    ~MessageCount()
    {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    MessageCount(const MessageCount &) = delete;
    MessageCount &operator=(const MessageCount &) = delete;

    QVector<Message> messages() const
    {
        QMutexLocker lock(&mutex());
        return m_messages;
    }
    // Of `type`; of every type when `type` is -1, and of any category when
    // `category` is empty.
    QVector<Message> of(int type, const QString &category = QString(), const QString &text = QString()) const
    {
        QVector<Message> found;
        for (const Message &m : messages()) {
            if ((type < 0 || m.type == type) && (category.isEmpty() || m.category == category)
                && (text.isEmpty() || m.text.contains(text)))
                found << m;
        }
        return found;
    }
    void clear()
    {
        QMutexLocker lock(&mutex());
        m_messages.clear();
    }

private:
    static QMutex &mutex()
    {
        static QMutex m(QMutex::Recursive);
        return m;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QMutexLocker lock(&mutex());
        if (s_current)
            s_current->m_messages.append(
                Message{type, QString::fromLatin1(context.category ? context.category : ""), text});
    }
    static inline MessageCount *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QVector<Message> m_messages;
};

#endif // MESSAGECOUNT_H
