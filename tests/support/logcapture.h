#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

// The debug lines a test provokes, for the tests of any folder.

#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Collects the lines the program's categories (and the "default" one) write
// while it lives, with their debug lines turned on. The link and the
// emulator write from their own threads, so the lines are kept under a lock.
class LogCapture
{
public:
    LogCapture()
    {
        QMutexLocker lock(&mutex());
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
        s_previousFilter = QLoggingCategory::installFilter(&LogCapture::filter);
    }
    ~LogCapture()
    {
        QMutexLocker lock(&mutex());
        QLoggingCategory::installFilter(s_previousFilter);
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&mutex());
        return m_lines;
    }
    bool contains(const QString &text) const { return count(text) > 0; }
    // How many lines hold `text`.
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    void clear()
    {
        QMutexLocker lock(&mutex());
        m_lines.clear();
    }

private:
    static QMutex &mutex()
    {
        static QMutex m(QMutex::Recursive);
        return m;
    }
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        QMutexLocker lock(&mutex());
        if (s_current && context.category
            && (qstrcmp(context.category, "default") == 0 || qstrncmp(context.category, "vintrel.", 8) == 0))
            s_current->m_lines.append(message);
    }
    static void filter(QLoggingCategory *category)
    {
        if (s_previousFilter)
            s_previousFilter(category);
        if (qstrncmp(category->categoryName(), "vintrel.", 8) == 0)
            category->setEnabled(QtDebugMsg, true);
    }
    static inline LogCapture *s_current = nullptr;
    static inline QLoggingCategory::CategoryFilter s_previousFilter = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

#endif // LOGCAPTURE_H
