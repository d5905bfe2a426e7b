#ifndef SAMPLESTORE_H
#define SAMPLESTORE_H

#include "model/adcsettingrecord.h"
#include "model/channellimit.h"
#include "data/sampletext.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <functional>

// What a meter's panels draw, shared between the meter's MeterDataBuffer
// (worker thread) and its panels (GUI thread). Whoever needs it to outlive
// the buffer keeps a QSharedPointer, so the store goes only when its last
// holder does.
//
// Its contents are reached only through a Locked, which holds the store's
// mutex for as long as it lives (or until unlock()): no caller can read or
// change the vectors without the lock. The mutex is recursive, because the
// worker locks it again from a locked section. The GUI thread takes only
// short copies under it. Times are UTC; convert with toLocalTime() for
// display.
class SampleStore
{
public:
    // The newest sample as the meter stored it, with what its texts are
    // made from. Its texts are made only when somebody reads them (the
    // panels, a few times a second), not for every sample of a fast stream.
    struct NewestSample
    {
        bool pending = false; // the texts do not hold its texts yet
        QDateTime time;
        double values[MaxChannels] = {};
        int count = 0;
        bool absoluteTime = false;
        QDateTime origin;         // of relative times
        bool readingTexts = true; // a serial meter's reading texts, else plain numbers
        AdcSettingRecord setting;
    };

    // The store's contents while its mutex is held.
    class Locked
    {
    public:
        explicit Locked(SampleStore &store) : m_store(store), m_lock(&store.m_mutex) {}
        Locked(const Locked &) = delete;
        Locked &operator=(const Locked &) = delete;

        // Ends the hold early; nothing of the store may be read after it.
        void unlock()
        {
            m_lock.unlock();
            m_held = false;
        }

        // The view: its times, and one vector of values per channel.
        QVector<QDateTime> &times() { return held().m_viewTimes; }
        const QVector<QDateTime> &times() const { return held().m_viewTimes; }
        QVector<float> &values(int channel) { return held().m_viewValues[channel]; }
        const QVector<float> &values(int channel) const { return held().m_viewValues[channel]; }
        // Bumped whenever the view changes other than by appending at its
        // end (cleared, thinned, rebuilt for a zoom): a reader that copied
        // the view before may then copy only what was appended while this
        // stays the same.
        quint64 generation() const { return held().m_viewGeneration; }
        void viewReplaced() { ++held().m_viewGeneration; }
        // Every change to what the panels draw calls this.
        void viewChanged() { held().viewChanged(); }

        // The measured sample rate.
        double streamFreq() const { return held().m_streamFreq; }
        void setStreamFreq(double perSecond) { held().m_streamFreq = perSecond; }

        // Texts of the newest sample and of the newest peak values.
        QList<QString> &texts() { return held().m_newData; }
        QList<QString> &peaks() { return held().m_newPeaks; }
        // Texts of either kind wait for the panels.
        bool textsWaiting() const
        {
            const SampleStore &s = held();
            return s.m_newest.pending || !s.m_newData.isEmpty() || !s.m_newPeaks.isEmpty();
        }
        // The newest sample; setNewestSample() after filling it in.
        NewestSample &newest() { return held().m_newest; }
        void setNewestSample() { held().setNewestSampleLocked(); }
        // The texts, with the newest sample's texts made if they are still
        // due; taken: the texts are empty afterwards.
        const QList<QString> &newestTexts() { return held().makeNewestTexts(); }
        QList<QString> takeNewestTexts()
        {
            QList<QString> texts;
            texts.swap(held().makeNewestTexts());
            return texts;
        }

        // Panels that take the texts at their refresh tick say so; a wake-up
        // of them is then pending from the meter's signal until their tick
        // served it. The meter signals a new sample only when no wake-up is
        // pending: one per tick, however fast the samples come.
        bool panelsTakeByTick() const { return held().m_panelsTakeByTick; }
        void setPanelsTakeByTick(bool byTick) { held().m_panelsTakeByTick = byTick; }
        bool wakePending() const { return held().m_panelsWakePending; }
        void setWakePending(bool pending) { held().m_panelsWakePending = pending; }
        // Panels whose refresh stopped with nothing left to draw set idle
        // and a wake call (a queued call into their own thread): the next
        // change to the view or to the newest sample calls it once and
        // clears idle.
        void setPanelsIdle(bool idle) { held().m_panelsIdle = idle; }
        void setWakePanels(std::function<void()> wake) { held().m_wakePanels = std::move(wake); }

    private:
        SampleStore &held() const
        {
            Q_ASSERT(m_held);
            return m_store;
        }

        SampleStore &m_store;
        QMutexLocker m_lock;
        bool m_held = true;
    };

    SampleStore();

    SampleStore(const SampleStore &) = delete;
    SampleStore &operator=(const SampleStore &) = delete;

    Locked lock() { return Locked(*this); }
    // For whoever guards something of its own with the same lock (the
    // store's write block) or hands it to a reader.
    QMutex *mutex() { return &m_mutex; }

    // Each of these takes the lock for itself.
    void setNewestSample();
    // A copy of the texts, with the newest sample's texts made if due.
    QList<QString> newestTexts();
    QList<QString> takeNewestTexts();
    // No pending texts of either kind.
    void clearTexts();

private:
    void setNewestSampleLocked();
    QList<QString> &makeNewestTexts();
    void viewChanged();

    QMutex m_mutex;
    QVector<QDateTime> m_viewTimes;
    QVector<float> m_viewValues[MaxChannels];
    quint64 m_viewGeneration = 0;
    double m_streamFreq = 0.0;
    QList<QString> m_newData;
    QList<QString> m_newPeaks;
    NewestSample m_newest;
    bool m_panelsTakeByTick = false;
    bool m_panelsWakePending = false;
    bool m_panelsIdle = false;
    std::function<void()> m_wakePanels;
    SampleText m_text;
};

Q_DECLARE_METATYPE(QSharedPointer<SampleStore>)

#endif // SAMPLESTORE_H
