/*
 * Turns fault specifications from the command line into InjectedFault values and keeps one
 * emulator's armed faults with their counters. The kKinds table is the single mapping between
 * FaultKind values and their names: parse, kindNames and kindName all read it, so a kind left out
 * of it can be neither named nor parsed. After add, the emulator calls hit at each occurrence,
 * which advances per-fault counters, or has, which only looks at what is configured.
 */
#include "faultset.h"

#include "metercommands.h"

namespace {

struct KindName
{
    FaultKind kind;
    const char *name;
};

// The order here is the order kindNames returns, and so the order shown in the --fault help and in
// the unknown-fault error.
const KindName kKinds[] = {
    {FaultKind::Silence, "silence"},
    {FaultKind::Late, "late"},
    {FaultKind::Split, "split"},
    {FaultKind::Merge, "merge"},
    {FaultKind::PropFFFF, "prop-ffff"},
    {FaultKind::ShortPacket, "short-packet"},
    {FaultKind::EndlessText, "endless-text"},
    {FaultKind::EmbeddedMarkers, "embedded-markers"},
    {FaultKind::LongSettings, "long-settings"},
    {FaultKind::AdcOrder, "adc-order"},
    {FaultKind::FlagsZero, "flags-zero"},
    {FaultKind::RecordFF, "record-ff"},
    {FaultKind::RangeChanged, "range-changed"},
    {FaultKind::OverRange, "over-range"},
    {FaultKind::ZeroPeaks, "zero-peaks"},
    {FaultKind::Decimals, "decimals"},
    {FaultKind::NoStreamAck, "no-stream-ack"},
    {FaultKind::DirCountFFFF, "dir-count-ffff"},
    {FaultKind::DirBadEntry, "dir-bad-entry"},
    {FaultKind::DirBadPage, "dir-bad-page"},
    {FaultKind::DirTruncated, "dir-truncated"},
    {FaultKind::SdStatus, "sd-status"},
    {FaultKind::SdError, "sd-error"},
    {FaultKind::SdErrorMidFile, "sd-error-midfile"},
    {FaultKind::SdShortFile, "sd-short-file"},
    {FaultKind::SdLongFile, "sd-long-file"},
    {FaultKind::SdHostileNames, "sd-hostile-names"},
    {FaultKind::SdNoCard, "sd-no-card"},
    {FaultKind::DataSetCut, "dataset-cut"},
    {FaultKind::NakDelete, "nak-delete"},
    {FaultKind::NakClock, "nak-clock"},
    {FaultKind::RefuseSettings, "refuse-settings"},
    {FaultKind::InFlight, "in-flight"},
    {FaultKind::RecordJunk, "record-junk"},
    {FaultKind::Vanish, "vanish"},
};

} // namespace

QStringList FaultSet::kindNames()
{
    QStringList names;
    for (const KindName &k : kKinds)
        names << QString::fromLatin1(k.name);
    return names;
}

QString FaultSet::kindName(FaultKind kind)
{
    for (const KindName &k : kKinds) {
        if (k.kind == kind)
            return QString::fromLatin1(k.name);
    }
    return QString();
}

bool FaultSet::parse(const QString &text, InjectedFault *out, QString *error)
{
    // Empty pieces are dropped, so "late,,ms=500" and a trailing comma parse like "late,ms=500";
    // the first piece names the kind and each later piece is a key=value pair.
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        *error = QStringLiteral("empty fault");
        return false;
    }
    InjectedFault injected;
    bool known = false;
    for (const KindName &k : kKinds) {
        if (parts.first().trimmed() == QLatin1String(k.name)) {
            injected.kind = k.kind;
            known = true;
        }
    }
    if (!known) {
        *error = QStringLiteral("unknown fault \"%1\" (known: %2)")
                     .arg(parts.first(), kindNames().join(QStringLiteral(", ")));
        return false;
    }
    static const QStringList valueKeys = {"value", "ms", "at", "code", "k", "bytes",
                                          "status", "len", "decimals"};
    for (int i = 1; i < parts.size(); ++i) {
        const QString part = parts.at(i).trimmed();
        const int eq = part.indexOf(QLatin1Char('='));
        // An index of 0 means a piece such as "=5" with no key, and -1 means no '=' at all.
        if (eq <= 0) {
            *error = QStringLiteral("expected key=value, got \"%1\"").arg(part);
            return false;
        }
        const QString key = part.left(eq);
        const QString val = part.mid(eq + 1);
        if (key == QLatin1String("cmd")) {
            injected.command = MeterCommand::commandFromName(val);
            if (injected.command == 0) {
                *error = QStringLiteral("unknown command \"%1\"").arg(val);
                return false;
            }
            continue;
        }
        bool ok = false;
        // Base 0 accepts decimal, 0x-prefixed hex or 0-prefixed octal, so "value=0x10" sets 16.
        const int number = val.toInt(&ok, 0);
        if (!ok) {
            *error = QStringLiteral("\"%1\" is not a number").arg(val);
            return false;
        }
        // A negative skip or an every below 1 matches no branch and ends in the unknown-key error.
        // Any count is taken. Every alias in valueKeys writes the same value field, so the last
        // one given wins.
        if (key == QLatin1String("skip") && number >= 0)
            injected.skip = number;
        else if (key == QLatin1String("count"))
            injected.count = number;
        else if (key == QLatin1String("every") && number >= 1)
            injected.every = number;
        else if (valueKeys.contains(key))
            injected.value = number;
        else {
            *error = QStringLiteral("unknown key \"%1\"").arg(key);
            return false;
        }
    }
    *out = injected;
    return true;
}

void FaultSet::add(const InjectedFault &injected)
{
    Armed a;
    a.injected = injected;
    m_faults.append(a);
}

void FaultSet::clear()
{
    m_faults.clear();
}

bool FaultSet::hit(FaultKind kind, quint8 command, int *value, int defaultValue)
{
    bool result = false;
    for (Armed &a : m_faults) {
        if (a.injected.kind != kind)
            continue;
        // A command of 0 on either side matches any command.
        if (a.injected.command != 0 && command != 0 && a.injected.command != command)
            continue;
        // Every fault of the kind counts the occurrence, even after an earlier one has hit, so
        // each schedule stays in step with the real occurrences; only the first eligible fault is
        // applied and supplies *value.
        ++a.seen;
        if (result || a.seen <= a.injected.skip)
            continue;
        // With skip=2, every=3 and count=1: occurrences 1 and 2 are skipped, 3 and 4 leave
        // remainders 1 and 2, occurrence 5 leaves 0 and hits, and after that applied equals count,
        // so nothing hits again.
        if ((a.seen - a.injected.skip) % qMax(1, a.injected.every) != 0)
            continue;
        if (a.injected.count >= 0 && a.applied >= a.injected.count)
            continue;
        ++a.applied;
        result = true;
        if (value)
            *value = a.injected.value >= 0 ? a.injected.value : defaultValue;
    }
    return result;
}

bool FaultSet::has(FaultKind kind, int *value, int defaultValue) const
{
    // The first fault of the kind in add order decides *value; command, skip and count are
    // ignored.
    for (const Armed &a : m_faults) {
        if (a.injected.kind == kind) {
            if (value)
                *value = a.injected.value >= 0 ? a.injected.value : defaultValue;
            return true;
        }
    }
    return false;
}
