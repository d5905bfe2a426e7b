/*
 * Gives the table interface its behaviour for a table in the caller's thread. Each posted batch is
 * formatted at once and its answer queued, so takeLines only pops the oldest answer and never has
 * to wait.
 */
#include "data/tableformatter.h"

TableFormatter::~TableFormatter() = default;

bool TableFormatter::addLinesToTable(const TableFields &records, QString *buffer, QStringList *lines)
{
    for (int i = 0; i < records.size(); ++i) {
        addLineToTable(records.record(i));
        if (buffer) {
            lines->append(*buffer);
            buffer->clear();
        } else {
            // Without a buffer, each record still adds an empty line, so `lines` keeps one entry
            // per formatted record.
            lines->append(QString());
        }
        if (!checkStream())
            return false;
    }
    return true;
}

void TableFormatter::postLines(const TableFields &records, QString *buffer)
{
    LinesAnswer answer;
    answer.good = addLinesToTable(records, buffer, &answer.lines);
    m_answers.push_back(std::move(answer));
}

TableFormatter::Answer TableFormatter::takeLines(QStringList *lines, bool *good, bool)
{
    // Nothing posted gives Lost rather than NotYet, because in this thread no answer can still
    // arrive.
    if (m_answers.empty())
        return Answer::Lost;
    LinesAnswer answer = std::move(m_answers.front());
    m_answers.pop_front();
    if (answer.lost)
        return Answer::Lost;
    *lines = std::move(answer.lines);
    *good = answer.good;
    return Answer::Ready;
}

void TableFormatter::discardPosted()
{
    m_answers.clear();
}
