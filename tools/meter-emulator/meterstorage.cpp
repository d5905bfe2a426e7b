/*
 * Creates and serves the meter's stored recordings, either flash data sets or SD card files
 * depending on the profile's storage kind. generate() rebuilds both lists from a seed through
 * SampleGenerator::mix, so the same seed and count always give the same sets, files and readings.
 * A flash set stores only its own seed, and each record's readings are produced again from that
 * seed when asked for. flashDirectory and sdDirectory turn the lists into directory replies,
 * dataSetRecord and dataSetReadings give one record and the values it carries, and removeSet or
 * removeFile delete one entry.
 */
#include "meterstorage.h"

#include "recordencoder.h"

#include <QTime>

#include <cmath>

MeterStorage::MeterStorage(const MeterProfile &profile, SampleGenerator::Pattern pattern)
    : m_profile(profile)
    , m_pattern(pattern)
{
}

void MeterStorage::generate(quint32 seed, int count)
{
    // Both lists are cleared first, so a second call replaces earlier content, including
    // addHostileFiles' entries; a profile with Storage::None ends with both lists empty.
    m_sets.clear();
    m_files.clear();
    // At least 1, so the i % ranges below never divides by zero for profiles without ranges.
    const int ranges = qMax(1, m_profile.ranges.size());
    if (m_profile.storage == MeterProfile::Storage::Flash) {
        int page = 1;
        for (int i = 0; i < count; ++i) {
            FlashDataSet set;
            set.setNumber = i + 1;
            // Sets 0, 1, 2 get types 0, 1, 0, so every third set, starting with the second, has
            // type 1.
            set.dataType = (i % 3 == 1) ? 1 : 0;
            set.adcIndex = m_profile.varAdcSett ? i % ranges : 0;
            set.startPage = page;
            // 20 to 199 records, fixed by the seed and the set's index.
            set.size = 20 + int(SampleGenerator::mix(seed, quint32(i)) % 180);
            const QList<quint16> freqs = m_profile.intervalsFor(set.adcIndex);
            // Walks the interval list in turn and clamps to at least 1, so a list of {0} or an
            // empty list gives interval 1.
            set.interval = freqs.isEmpty() ? 1 : qMax<quint16>(1, freqs.at(i % freqs.size()));
            set.seed = SampleGenerator::mix(seed, quint32(1000 + i));
            m_sets.append(set);
            // Sets lie back to back; the ceiling division gives a set whose bytes overrun a page
            // boundary by one byte a whole extra page.
            page += (set.size * recordBytes() + kPageBytes - 1) / kPageBytes;
        }
    } else if (m_profile.storage == MeterProfile::Storage::SdCard) {
        for (int i = 0; i < count; ++i) {
            SdCardFile file;
            // Zero-padded to three digits: i = 0 gives "DATA_001.CSV".
            file.name = QStringLiteral("DATA_%1.CSV").arg(i + 1, 3, 10, QLatin1Char('0')).toLatin1();
            const int rows = 30 + int(SampleGenerator::mix(seed, quint32(i)) % 170);
            file.content = fileContent(m_profile.varAdcSett ? i % ranges : 0, rows,
                                       SampleGenerator::mix(seed, quint32(2000 + i)));
            m_files.append(file);
        }
    }
}

void MeterStorage::addHostileFiles()
{
    // These three names hold a parent-directory step, a leading slash and a backslash; each file
    // gets five rows of range 0 from seeds 77, 78 and 79.
    const char *const names[] = {"../x.csv", "/abs.csv", "a\\b.csv"};
    quint32 seed = 77;
    for (const char *name : names) {
        SdCardFile f;
        f.name = name;
        f.content = fileContent(0, 5, seed++);
        m_files.append(f);
    }
}

QByteArray MeterStorage::fileContent(int rangeIndex, int rows, quint32 seed) const
{
    SampleGenerator gen(m_profile, m_pattern, seed);
    QByteArray out;
    QString timeHeader = QStringLiteral("Time");
    // Without a matching range (no ranges, or an index outside them) there is no scale line and
    // the time header is "Time".
    if (rangeIndex >= 0 && rangeIndex < m_profile.ranges.size()) {
        const MeterRange &r = m_profile.ranges.at(rangeIndex);
        if (!r.sdScale.isEmpty())
            out += "#" + r.sdScale.toLatin1() + "\n";
        if (!r.sdTimeHeader.isEmpty())
            timeHeader = r.sdTimeHeader;
    }
    out += "#" + (timeHeader + QLatin1Char(',') + m_profile.channelNames.join(QLatin1Char(',')))
                     .toLatin1()
           + "\n";
    // Floored at 100 ms, so a profile whose period comes out as 0 still gives rising times.
    const double periodMs = qMax(100.0, m_profile.periodMs(m_profile.initialFreq));
    for (int row = 0; row < rows; ++row) {
        // Times wrap every 24 hours; with a 1000 ms period, row 3 reads "00:00:03.000". Header
        // lines end in "\n" and data rows in "\r\n".
        const QTime t = QTime(0, 0).addMSecs(int(row * periodMs) % 86400000);
        QByteArray line = t.toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1();
        const QList<double> values = gen.values(row, rangeIndex);
        for (double v : values)
            line += ',' + QByteArray::number(v, 'f', gen.decimalsFor(v, rangeIndex));
        out += line + "\r\n";
    }
    return out;
}

QByteArray MeterStorage::flashEntry(const FlashDataSet &set)
{
    // Bytes 0–4 and 8 stay zero. The 13-bit set number is spread over bytes 5–7, the 16-bit page
    // over bytes 9–11 and the 20-bit size over bytes 11–13, and the interval is big-endian in
    // bytes 14–15. Set number 5, for example, gives byte 6 = 0x01 and puts 0x40 in byte 7.
    QByteArray e(16, '\0');
    const int s = set.setNumber & 0x1FFF;
    const int p = set.startPage & 0xFFFF;
    const int z = set.size & 0xFFFFF;
    e[5] = char((s >> 10) & 0x07);
    e[6] = char((s >> 2) & 0xFF);
    e[7] = char(((s & 0x03) << 6) | ((set.dataType & 3) << 4) | ((set.adcIndex & 7) << 1));
    e[9] = char((p >> 12) & 0x0F);
    e[10] = char((p >> 4) & 0xFF);
    e[11] = char(((p & 0x0F) << 4) | ((z >> 16) & 0x0F));
    e[12] = char((z >> 8) & 0xFF);
    e[13] = char(z & 0xFF);
    e[14] = char((set.interval >> 8) & 0xFF);
    e[15] = char(set.interval & 0xFF);
    return e;
}

QByteArray MeterStorage::flashDirectory(int badEntry, int badPage) const
{
    const int n = m_sets.size();
    QByteArray out;
    out.append(char((n >> 8) & 0xFF));
    out.append(char(n & 0xFF));
    for (int i = 0; i < n; ++i) {
        QByteArray e = flashEntry(m_sets.at(i));
        // Sets bit 7 of byte 6 in entry badEntry and bit 3 of byte 9 in entry badPage; a negative
        // index matches no entry.
        if (i == badEntry)
            e[6] = char(quint8(e.at(6)) | 0x80);
        if (i == badPage)
            e[9] = char(quint8(e.at(9)) | 0x08);
        out += e;
    }
    // The body is whole 512-byte blocks with at least one filler byte; filler
    // units have bit 7 of their first byte set.
    const int body = 512 * ((16 * n + 1 + 511) / 512);
    out.append(QByteArray(body - 16 * n, char(0xFF)));
    return out;
}

QByteArray MeterStorage::sdDirectory() const
{
    QByteArray out;
    const int n = m_files.size();
    // A zero byte, then the big-endian file count, then "name,size;" for each file, where size is
    // the content's length in bytes; no files give just three bytes.
    out.append('\0');
    out.append(char((n >> 8) & 0xFF));
    out.append(char(n & 0xFF));
    for (const SdCardFile &f : m_files)
        out += f.name + ',' + QByteArray::number(f.content.size()) + ';';
    return out;
}

QList<double> MeterStorage::rawReadings(const FlashDataSet &set, qint64 index, QList<int> *decimals) const
{
    SampleGenerator gen(m_profile, m_pattern, set.seed);
    QList<double> values = gen.values(index, set.adcIndex);
    // With a seed-determined own-range value of 199.99 and 19.999 for the next smaller range, 0
    // maps to about 21.0 and anything at or above 199.99 maps to about 180.0. The sign is kept,
    // and zero becomes positive.
    if (m_ownRangeReadings && set.adcIndex > 0) {
        // Between the next smaller range's full scale and 90 % of its own:
        // the pattern's shape is kept in the part above the smaller range.
        const double own = gen.limitFor(set.adcIndex);
        const double smaller = gen.limitFor(set.adcIndex - 1);
        for (double &v : values) {
            const double fraction = qMin(1.0, std::fabs(v) / own);
            const double magnitude = smaller * 1.05 + fraction * (own * 0.9 - smaller * 1.05);
            v = v < 0.0 ? -magnitude : magnitude;
        }
    }
    *decimals = gen.decimalsFor(values, set.adcIndex);
    return values;
}

QByteArray MeterStorage::dataSetRecord(const FlashDataSet &set, qint64 index) const
{
    QList<int> decimals;
    const QList<double> values = rawReadings(set, index, &decimals);
    // Seconds = index × interval × base period, where the base period is at least 0.1: index 5,
    // interval 10 and base 0.1 give 5 s.
    const double seconds = index * set.interval * qMax(0.1, m_profile.baseFreqValue);
    return RecordEncoder::record(RecordEncoder::flags(set.dataType), seconds, 1, values, decimals);
}

QList<double> MeterStorage::dataSetReadings(const FlashDataSet &set, qint64 index) const
{
    QList<int> decimals;
    const QList<double> values = rawReadings(set, index, &decimals);
    QList<double> sent;
    for (int i = 0; i < values.size(); ++i) {
        // What the value group carries: a whole count of the last decimal.
        const QByteArray group = RecordEncoder::group(0, values.at(i), decimals.value(i));
        // Bytes 2–5 of the group hold a big-endian count and bit 3 of byte 1 holds the sign, so a
        // count of 12345 with 2 decimals reads back as 123.45, after the same rounding the record
        // applies.
        const quint32 count = (quint32(quint8(group.at(2))) << 24) | (quint32(quint8(group.at(3))) << 16)
                              | (quint32(quint8(group.at(4))) << 8) | quint32(quint8(group.at(5)));
        const double v = double(count) / std::pow(10.0, decimals.value(i));
        sent << ((quint8(group.at(1)) & 0x08) ? -v : v);
    }
    return sent;
}

int MeterStorage::findSetAtPage(int page) const
{
    // A linear search that returns the first set starting at that page, or -1 if none does.
    for (int i = 0; i < m_sets.size(); ++i) {
        if (m_sets.at(i).startPage == page)
            return i;
    }
    return -1;
}

bool MeterStorage::removeSet(int page, int size)
{
    const int i = findSetAtPage(page);
    // Both the page and the size must match; otherwise the list is left unchanged.
    if (i < 0 || m_sets.at(i).size != size)
        return false;
    m_sets.removeAt(i);
    return true;
}

int MeterStorage::findFile(const QByteArray &name) const
{
    for (int i = 0; i < m_files.size(); ++i) {
        // Names are compared byte for byte, and the first match wins.
        if (m_files.at(i).name == name)
            return i;
    }
    return -1;
}

bool MeterStorage::removeFile(const QByteArray &name)
{
    const int i = findFile(name);
    if (i < 0)
        return false;
    m_files.removeAt(i);
    return true;
}
