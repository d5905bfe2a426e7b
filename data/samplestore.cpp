/*
 * Makes the newest sample's texts only when someone reads them, and wakes idle panels once per
 * change; setNewestSample and the text readers take the lock, then call the same private helpers
 * that Locked calls.
 */
#include "data/samplestore.h"

SampleStore::SampleStore()
    : m_mutex(QMutex::Recursive)
{
}

void SampleStore::setNewestSample()
{
    QMutexLocker lock(&m_mutex);
    setNewestSampleLocked();
}

void SampleStore::setNewestSampleLocked()
{
    m_newData.clear();
    m_newest.pending = true;
    viewChanged();
}

void SampleStore::viewChanged()
{
    // Only the first change after the panels went idle wakes them; later changes return here until
    // the panels set idle again.
    if (!m_panelsIdle)
        return;
    m_panelsIdle = false;
    if (m_wakePanels)
        m_wakePanels();
}

QList<QString> &SampleStore::makeNewestTexts()
{
    NewestSample &s = m_newest;
    if (s.pending) {
        s.pending = false;
        m_newData.clear();
        // One text for the time, then one per channel.
        m_newData.reserve(s.count + 1);
        m_newData.append(m_text.timeText(s.time, s.absoluteTime, s.origin));
        if (s.readingTexts) {
            m_text.appendSampleTexts(&m_newData, s.values, s.count, s.setting);
        } else {
            for (int c = 0; c < s.count; ++c)
                m_newData.append(QString::number(s.values[c], 'g', 6));
        }
    }
    return m_newData;
}

QList<QString> SampleStore::newestTexts()
{
    QMutexLocker lock(&m_mutex);
    return makeNewestTexts();
}

QList<QString> SampleStore::takeNewestTexts()
{
    QMutexLocker lock(&m_mutex);
    QList<QString> texts;
    texts.swap(makeNewestTexts());
    return texts;
}

void SampleStore::clearTexts()
{
    QMutexLocker lock(&m_mutex);
    m_newest.pending = false;
    m_newData.clear();
    m_newPeaks.clear();
}
