/*
 * Wraps a repeating QTimer with an interval and a retry budget. start and restart store the
 * interval, and the budget where given, then go through startTimer, which scales it by a
 * process-wide factor. The factor is held in an atomic, so timers in every thread read the same
 * value. reset stops the timer and refills the retries left; the controller counts them down with
 * decrementRetries until outOfRetries.
 */
#include "comm/eventtimer.h"

#include "platform/diagnostics.h"

#include <QDebug>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>

namespace {
std::atomic<double> g_timeScale{1.0};
}

eventTimer::eventTimer(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    // A child, so that it follows the object when a controller made in one
    // thread is moved to the worker.
    // Repeating: while nobody stops it, the controller hears of every
    // interval that passes without an answer.
    m_timer->setSingleShot(false);
    m_timer->setInterval(scaled(m_interval));
}

eventTimer::~eventTimer() = default;

void eventTimer::setTimeScale(double factor)
{
    // A zero or negative factor falls back to 1.
    g_timeScale.store(factor > 0.0 ? factor : 1.0);
}

double eventTimer::timeScale()
{
    return g_timeScale.load();
}

int eventTimer::scaled(int msec)
{
    const double factor = g_timeScale.load();
    if (factor == 1.0)
        return msec;
    // Rounded and kept at least 1 ms: at factor 0.001, an interval of 200 gives lround(0.2) = 0,
    // raised to 1.
    return qMax(1, static_cast<int>(std::lround(msec * factor)));
}

void eventTimer::startTimer(int msec)
{
    m_timer->start(scaled(msec));
}

void eventTimer::stop()
{
    m_timer->stop();
}

void eventTimer::restart()
{
    qCDebug(lcSerial).noquote() << "restart timeout thread=" << QThread::currentThread();
    m_timer->stop();
    startTimer(m_interval);
}

void eventTimer::restart(int msec, int retries)
{
    qCDebug(lcSerial).noquote() << "restart timeout thread=" << QThread::currentThread();
    m_timer->stop();
    m_retries = static_cast<qint16>(retries);
    m_interval = msec;
    startTimer(msec);
}

void eventTimer::start(int msec)
{
    m_interval = msec;
    startTimer(msec);
}

void eventTimer::start(int msec, int retries)
{
    m_interval = msec;
    m_retries = static_cast<qint16>(retries);
    startTimer(msec);
}

void eventTimer::reset()
{
    m_timer->stop();
    m_retriesLeft = m_retries;
}

void eventTimer::decrementRetries()
{
    --m_retriesLeft;
}

bool eventTimer::outOfRetries() const
{
    return m_retriesLeft <= 0;
}

bool eventTimer::isActive() const
{
    return m_timer->isActive();
}
