#ifndef FAULTSET_H
#define FAULTSET_H

#include <QList>
#include <QString>
#include <QStringList>

// What can go wrong on the meter's side.
enum class FaultKind {
    Silence,         // no answer to a command
    Late,            // the answer comes `value` ms late (beyond the host's time-out)
    Split,           // a reply unit goes out as two writes: `value` bytes, a pause, the rest
    Merge,           // a reply unit goes out in one write with the next one
    PropFFFF,        // the first properties packet begins FF FF
    ShortPacket,     // the first text packet is cut to `value` bytes, then silence
    EndlessText,     // a text reply whose last-packet marker never comes
    EmbeddedMarkers, // 0x07 and 0x08 bytes inside the text
    LongSettings,    // a settings text of more than three packets
    AdcOrder,        // ADC-setting items not numbered by their position
    FlagsZero,       // stream record with flags byte 0x00
    RecordFF,        // stream record of 0xFF bytes
    RangeChanged,    // the range is changed at the meter: record flag 0x02
    OverRange,       // readings beyond the range's over-range value
    ZeroPeaks,       // peak records whose values are all zero
    Decimals,        // channel decimal counts of `value` (4 to 7)
    NoStreamAck,     // START_STREAM without its 08
    DirCountFFFF,    // flash directory count FF FF
    DirBadEntry,     // one flash entry with byte 6 bit 7 set
    DirBadPage,      // one flash entry with page bit 15 set
    DirTruncated,    // the flash directory stops after `value` bytes
    SdStatus,        // SD directory status byte `value` (not 0)
    SdError,         // 07 and code `value` instead of the SD directory / file
    SdErrorMidFile,  // half the file, then 07 and code `value`
    SdShortFile,     // `value` bytes fewer than the directory says
    SdLongFile,      // `value` bytes more than the directory says
    SdHostileNames,  // the card also holds "../x.csv", "/abs.csv" and "a\\b.csv"
    SdNoCard,        // no card: 07 09
    DataSetCut,      // a flash data set stops after `value` records
    NakDelete,       // deletes are refused with 15 (nothing is deleted)
    NakClock,        // clock commands are refused with 15
    RefuseSettings,  // SET_SETTINGS refused with 15 (nothing taken)
    InFlight,        // after a STOP, `value` bytes of a record already on the line still arrive
    RecordJunk,      // `value` noise bytes (default 5) in the middle of a stream record
    Vanish,          // after a STOP or TERMINATE, `value` bytes (default 1) reach the host's port and are
                     // taken back before it reads them: it is woken for bytes it then cannot read
};

struct InjectedFault
{
    FaultKind kind = FaultKind::Silence;
    quint8 command = 0; // the command whose replies it touches; 0 = its usual ones
    int skip = 0;       // occurrences left alone first
    int count = -1;     // occurrences touched; -1 = all
    int value = -1;     // the kind's parameter; -1 = its default
    int every = 1;      // of the occurrences after `skip`, every n-th is touched
};

// The faults of one emulator, each counting the occurrences it has seen.
class FaultSet
{
public:
    // "kind[,cmd=NAME][,skip=N][,count=N][,every=N][,value=N]" (value also as ms=, at=,
    // code=, k=, bytes=, status=, len=, decimals=).
    static bool parse(const QString &text, InjectedFault *out, QString *error);
    static QStringList kindNames();
    static QString kindName(FaultKind kind);

    void add(const InjectedFault &injected);
    void clear();
    bool isEmpty() const { return m_faults.isEmpty(); }

    // Counts one occurrence of `kind` for `command` and tells whether this
    // occurrence is hit; the hit fault's value (or `defaultValue`) goes to
    // *value.
    bool hit(FaultKind kind, quint8 command = 0, int *value = nullptr, int defaultValue = 0);
    // Whether a fault of this kind is configured at all (no counting).
    bool has(FaultKind kind, int *value = nullptr, int defaultValue = 0) const;

private:
    struct Armed
    {
        InjectedFault injected;
        int seen = 0;
        int applied = 0;
    };
    QList<Armed> m_faults;
};

#endif // FAULTSET_H
