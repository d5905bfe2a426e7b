#include "data/samplestore.h"

#include <QMutexLocker>

SampleStore::SampleStore()
    : mutex(QMutex::Recursive)
{
    for (QVector<float> &values : viewValues)
        viewChannels.append(&values);
}

void SampleStore::setNewestSample()
{
    QMutexLocker lock(&mutex);
    newData.clear();
    newestSample.pending = true;
    viewChanged();
}

void SampleStore::viewChanged()
{
    if (!panelsIdle)
        return;
    panelsIdle = false;
    if (wakePanels)
        wakePanels();
}

const QList<QString> &SampleStore::newestTexts()
{
    QMutexLocker lock(&mutex);
    NewestSample &s = newestSample;
    if (s.pending) {
        s.pending = false;
        newData.clear();
        newData.reserve(s.count + 1);
        newData.append(m_text.timeText(s.time, s.absoluteTime, s.origin));
        if (s.readingTexts) {
            m_text.appendSampleTexts(&newData, s.values, s.count, s.setting);
        } else {
            for (int c = 0; c < s.count; ++c)
                newData.append(QString::number(s.values[c], 'g', 6));
        }
    }
    return newData;
}

QList<QString> SampleStore::takeNewestTexts()
{
    QMutexLocker lock(&mutex);
    newestTexts();
    QList<QString> texts;
    texts.swap(newData);
    return texts;
}

void SampleStore::clearTexts()
{
    QMutexLocker lock(&mutex);
    newestSample.pending = false;
    newData.clear();
    newPeaks.clear();
}
