#ifndef EVENTTIMER_H
#define EVENTTIMER_H

#include <QObject>

class QTimer;

// Bounds the operation a meter controller has pending: a repeating timer
// with an interval, a retry budget and a count of the retries left. A new
// budget is only copied into the retries left by the next reset(), so the
// request that is running keeps the retries it started with.
class eventTimer : public QObject
{
    Q_OBJECT

public:
    explicit eventTimer(QObject *parent = nullptr);
    ~eventTimer() override;

    void start(int msec);
    void start(int msec, int retries);
    void restart(int msec, int retries);
    void reset();
    void decrementRetries();
    bool outOfRetries() const;

    bool isActive() const;
    int interval() const { return m_interval; }
    qint16 retryBudget() const { return m_retries; }
    qint16 retriesLeft() const { return m_retriesLeft; }
    QTimer *timer() const { return m_timer; }

    // Every interval handed to the timer is multiplied by this factor; it is
    // 1 in the program. The tests shorten the waits with it so that a
    // silent meter is given up in a fraction of the real time, through the
    // same code.
    static void setTimeScale(double factor);
    static double timeScale();
    // A duration in milliseconds as the timer would wait it.
    static int scaled(int msec);

public slots:
    void stop();
    void restart();

private:
    void startTimer(int msec);

    QTimer *m_timer;
    int m_interval = 1000;
    qint16 m_retries = 5;
    qint16 m_retriesLeft = 1;
};

#endif // EVENTTIMER_H
