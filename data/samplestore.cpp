#include "data/samplestore.h"

SampleStore::SampleStore()
    : mutex(QMutex::Recursive)
{
    for (QVector<float> &values : viewValues)
        viewChannels.append(&values);
}
