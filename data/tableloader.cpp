/*
 * Formats record batches through the table and queues each batch's lines and status; takeLines
 * hands the queued answers back oldest first, and discardPosted drops them all.
 */
#include "data/tableloader.h"

TableLoader::~TableLoader() = default;

bool TableLoader::addLinesToTable(const QList<QList<QString>> &records, QString *buffer, QStringList *lines)
{
    for (const QList<QString> &fields : records) {
        addLineToTable(fields);
        if (buffer) {
            // The buffer is cleared after its text is taken, so each line holds only its own
            // record.
            lines->append(*buffer);
            buffer->clear();
        } else {
            // Without a buffer, an empty line still keeps one entry per record.
            lines->append(QString());
        }
        if (!checkStream())
            return false;
    }
    return true;
}

void TableLoader::postLines(const QList<QList<QString>> &records, QString *buffer)
{
    LinesAnswer answer;
    answer.good = addLinesToTable(records, buffer, &answer.lines);
    m_answers.push_back(std::move(answer));
}

TableLoader::Answer TableLoader::takeLines(QStringList *lines, bool *good, bool)
{
    // An empty queue, or an answer marked lost, gives Lost and leaves `lines` and `good`
    // unchanged.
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

void TableLoader::discardPosted()
{
    m_answers.clear();
}
