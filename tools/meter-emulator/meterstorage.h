#ifndef METERSTORAGE_H
#define METERSTORAGE_H

#include "meterprofile.h"
#include "samplegenerator.h"

#include <QByteArray>
#include <QList>

// One data set in the meter's flash memory.
struct FlashDataSet
{
    int setNumber = 1;   // 13 bits; below 512 so the entry is not taken as bad
    int dataType = 0;    // 0 DC, 1 AC, 2 PH, 3 none
    int adcIndex = 0;    // range it was recorded in (3 bits)
    int startPage = 1;   // first flash page (15 bits)
    int size = 0;        // sample records (20 bits)
    quint16 interval = 1; // recording interval, kept in the entry's trailer word
    quint32 seed = 1;    // its readings
};

// One file on the meter's SD card.
struct SdCardFile
{
    QByteArray name;
    QByteArray content;
};

// What the meter has stored, and its encoding of the two directories.
class MeterStorage
{
public:
    static constexpr int kPageBytes = 256;

    MeterStorage(const MeterProfile &profile, SampleGenerator::Pattern pattern);

    // `count` data sets (flash meters) or files (SD meters) made from `seed`.
    void generate(quint32 seed, int count);
    void addHostileFiles();
    void setFlashSets(const QList<FlashDataSet> &sets) { m_sets = sets; }
    void setSdFiles(const QList<SdCardFile> &files) { m_files = files; }
    // See EmulatorConfig::ownRangeReadings.
    void setOwnRangeReadings(bool on) { m_ownRangeReadings = on; }

    const QList<FlashDataSet> &flashSets() const { return m_sets; }
    const QList<SdCardFile> &sdFiles() const { return m_files; }

    static QByteArray flashEntry(const FlashDataSet &set);
    // Count, entries, filler; an entry index >= 0 is spoiled on the way.
    QByteArray flashDirectory(int badEntry = -1, int badPage = -1) const;
    // Status 0, count, "NAME,SIZE;" per file.
    QByteArray sdDirectory() const;

    // Record `index` of a set (time group first, no acknowledgement byte).
    QByteArray dataSetRecord(const FlashDataSet &set, qint64 index) const;
    int recordBytes() const { return (m_profile.channelCount() + 1) * 6; }
    // The readings of record `index` as the meter sends them: each value
    // rounded to the decimals its value group carries.
    QList<double> dataSetReadings(const FlashDataSet &set, qint64 index) const;

    int findSetAtPage(int page) const;
    bool removeSet(int page, int size);
    void removeAllSets() { m_sets.clear(); }
    int findFile(const QByteArray &name) const;
    bool removeFile(const QByteArray &name);
    void removeAllFiles() { m_files.clear(); }

    QByteArray fileContent(int rangeIndex, int rows, quint32 seed) const;

private:
    // The readings of record `index` before their rounding, with their decimals.
    QList<double> rawReadings(const FlashDataSet &set, qint64 index, QList<int> *decimals) const;

    MeterProfile m_profile;
    SampleGenerator::Pattern m_pattern;
    QList<FlashDataSet> m_sets;
    QList<SdCardFile> m_files;
    bool m_ownRangeReadings = false;
};

#endif // METERSTORAGE_H
