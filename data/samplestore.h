#ifndef SAMPLESTORE_H
#define SAMPLESTORE_H

#include "model/adcsettingrecord.h"
#include "model/channellimit.h"
#include "data/sampletext.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <functional>

// What a meter's panels draw, shared between the meter's MeterDataBuffer
// (worker thread) and its panels (GUI thread). The buffer creates it and
// hands out raw pointers to its members; whoever also needs it to outlive the
// buffer keeps a QSharedPointer, so the store goes only when its last holder
// does.
//
// Every read or change of the members below, on either thread, holds `mutex`
// (recursive: the meter controller locks it again from a locked section).
// Times are UTC; convert with toLocalTime() for display.
class SampleStore
{
public:
    SampleStore();

    SampleStore(const SampleStore &) = delete;
    SampleStore &operator=(const SampleStore &) = delete;

    QMutex mutex;
    QVector<QDateTime> viewTimes;                  // the view's times
    QVector<float> viewValues[MaxChannels];        // the view's values, one vector per channel
    QList<QVector<float> *> viewChannels;          // points at viewValues, in channel order
    // Bumped whenever the view changes other than by appending at its end
    // (cleared, thinned, rebuilt for a zoom): a reader that copied the view
    // before may then copy only what was appended while this stays the same.
    quint64 viewGeneration = 0;
    double streamFreq = 0.0;                       // measured sample rate
    QList<QString> newData;                        // texts of the newest sample
    QList<QString> newPeaks;                       // texts of the newest peak values

    // The newest sample as the meter stored it, with what its texts are
    // made from. Its texts are made only when somebody reads them (the
    // panels, a few times a second), not for every sample of a fast stream.
    struct NewestSample
    {
        bool pending = false; // newData does not hold its texts yet
        QDateTime time;
        double values[MaxChannels] = {};
        int count = 0;
        bool absoluteTime = false;
        QDateTime origin;      // of relative times
        bool readingTexts = true; // a serial meter's reading texts, else plain numbers
        AdcSettingRecord setting;
    };
    NewestSample newestSample;

    // Replaces newData by the texts of the sample in newestSample, made when
    // they are read.
    void setNewestSample();
    // newData, with the newest sample's texts made if they are still due.
    const QList<QString> &newestTexts();
    // The same, taken: newData is empty afterwards.
    QList<QString> takeNewestTexts();
    // No pending texts of either kind.
    void clearTexts();

    // Set while a wake-up of panels that take the texts at their refresh
    // tick is on its way or not yet served; such panels set
    // panelsTakeByTick. The meter then signals a new sample only when no
    // wake-up is pending: one per tick, however fast the samples come.
    bool panelsTakeByTick = false;
    bool panelsWakePending = false;

    // Panels whose refresh stopped with nothing left to draw set panelsIdle
    // and wakePanels (a queued call into their own thread): the next change
    // to the view or to the newest sample calls it once and clears the flag.
    bool panelsIdle = false;
    std::function<void()> wakePanels;
    // Every change to what the panels draw calls this, under `mutex`.
    void viewChanged();

private:
    SampleText m_text;
};

Q_DECLARE_METATYPE(QSharedPointer<SampleStore>)

#endif // SAMPLESTORE_H
