#ifndef DATATABLE_H
#define DATATABLE_H

#include "model/channellimit.h"
#include "data/tableformatter.h"

#include <QDockWidget>
#include <QList>
#include <QString>
#include <QStringList>

class QFrame;
class QLabel;
class QTimer;
class QTextStream;

namespace Ui {
class DataTable;
}

// A dock that shows readings as text: one fixed-width line per sample under a
// row of column headers on blue bars. The column widths come from the meter's
// current ADC setting. The sample store's loaders use it, through blocking
// calls from their thread, to format the lines of a loaded file.
//
// The text box keeps the newest MaxLines lines: a day's stream at 10 Hz would
// otherwise hold hundreds of megabytes in the GUI thread; the record and
// buffer files keep every sample. It holds them as lines rather than as a
// text document, so that a table at its bound keeps its size however long
// the stream runs.
//
// Lines handed to addLine and addLines wait for the next flush, at most
// FlushIntervalMs later (a load's last ones only until it ends), and go into
// the text box together in one edit: a loaded set hands over thousands of
// lines a tick, and a layout and repaint per line would cost the GUI thread
// far more than the load itself. Each edit also moves the scroll range,
// which lays both bars out again: a tenth of a second is as often as anyone
// reads a table's lines, and a paced load pays half as often as at 50 ms.
//
// The lines line up under their headers only in a fixed-pitch font, which
// the box is also quicker to measure in: where the form's "Lucida Console"
// would resolve to a proportional face, the table asks for a fixed-pitch one.
class DataTable : public QDockWidget, public TableFormatter
{
    Q_OBJECT
public:
    static constexpr int MaxLines = 100000;
    static constexpr int ColumnCount = MaxChannels + 1; // the time and each channel
    // No column is wider than this, whatever widths a meter reports.
    static constexpr quint32 MaxFieldWidth = 1024;
    static constexpr int FlushIntervalMs = 100;
    // The most lines one edit takes, so that a big load never holds the GUI
    // thread in one go. The rest follow as soon as the events waiting
    // meanwhile have run; lines the bound would push out before they are
    // shown are dropped unshown.
    static constexpr int FlushSliceLines = 4000;
    // Pixels a header name keeps free to its column's right.
    static constexpr int HeaderPadding = 5;

    explicit DataTable(QWidget *parent = nullptr);
    ~DataTable() override;

    // The table line of `fields`: each field (with a comma after all but the
    // last) right-aligned in its column's width; a field past the last width
    // takes that width. Longer texts are not cut.
    static QString tableLine(const QList<QString> &fields, const QList<quint32> &widths);

    void setTextBuffer(QString *buffer) override;
    void setTimeFieldWidth(quint32 width) override;
    void addLineToTable(QList<QString> fields) override;
    // As addLineToTable a record at a time, each line built straight into
    // the list rather than through the stream and the buffer.
    bool addLinesToTable(const TableFields &records, QString *buffer, QStringList *lines) override;
    // The lines still held back go into the text box at once.
    void linesEnded() override;
    bool checkStream() override;
    void flushStream() override;

    int shownColumns() const { return m_shownColumns; }
    bool labelsSet() const { return m_labelsSet; }
    QLabel *headerLabel(int column) const { return m_labels.value(column); }
    QFrame *separator(int column) const { return m_separators.value(column); }
    Ui::DataTable *form() const { return ui; }
    int pendingLines() const { return m_pending.size(); }

    // Puts the lines handed so far into the text box (up to
    // FlushSliceLines of them), in one edit.
    void flushLines();

public slots:
    QString get_table_line(QList<QString> printSamples);
    void addLabels(QList<QString> newLabels, QList<quint32> intPos, QList<quint32> decPos);
    void clear_data_set();
    void addLine(QString new_line);
    // A loader's batch of lines, in order, as addLine takes them one by one.
    void addLines(QStringList new_lines);
    void onLevelChanged();
    QList<quint32> getTextLens();

private:
    void addColumn();
    void queuePending();
    // Stops the paced refresh; false when nothing waits. Lines the bound
    // would push out at once are dropped unshown.
    bool takeFlush();
    void placeColumns();
    void stretchLastColumn();

    QList<quint32> m_fieldWidths;
    bool m_labelsSet = false;
    QList<QLabel *> m_labels;
    Ui::DataTable *ui;
    QList<QFrame *> m_separators;
    QString m_idleBuffer; // what the stream writes to before a loader gives one
    QTextStream *m_stream;
    int m_shownColumns = 0;
    // The time width a loader set for the lines now shown; 0 once cleared.
    quint32 m_loadedTimeWidth = 0;
    QStringList m_pending; // handed to addLine, not yet in the text box
    QTimer *m_flushTimer;
};

#endif // DATATABLE_H
