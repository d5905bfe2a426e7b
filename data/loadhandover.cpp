/*
 * Posts each filled batch to the table, queues it, and hands it to the deliver callback once the
 * table's answer for it is taken, oldest first; stop empties everything and makes every later call
 * return false.
 */
#include "data/loadhandover.h"

#include "data/tableformatter.h"

LoadHandOver::LoadHandOver(TableFormatter *table, QString *buffer, Deliver deliver)
    : m_table(table), m_buffer(buffer), m_deliver(std::move(deliver))
{
}

LoadHandOver::~LoadHandOver()
{
    // Lines posted for batches still queued would never be taken, so the table discards them.
    if (m_table && !m_sent.empty())
        m_table->discardPosted();
}

bool LoadHandOver::send(bool now)
{
    if (m_stopped)
        return false;
    if (!m_filling.isEmpty() && (now || m_filling.due())) {
        // Without a table the batch is delivered whole at once and nothing is queued.
        if (!m_table) {
            m_deliver(m_filling, m_filling.size(), QStringList());
            m_filling.clear();
            return true;
        }
        m_table->postLines(m_filling.takeFields(), m_buffer);
        m_sent.push_back(std::move(m_filling));
        m_filling = LoadBatch();
    }
    if (!poll())
        return false;
    // With MaxBatchesOut 8, a ninth batch out makes send wait for the oldest answer.
    while (int(m_sent.size()) > MaxBatchesOut) {
        if (!take(true))
            return false;
    }
    return true;
}

bool LoadHandOver::poll()
{
    if (m_stopped)
        return false;
    while (!m_sent.empty()) {
        const std::size_t before = m_sent.size();
        if (!take(false))
            return false;
        // take returns true without popping while the answer is not in, so an unchanged size ends
        // the loop.
        if (m_sent.size() == before)
            break; // not in yet
    }
    return true;
}

bool LoadHandOver::finish()
{
    if (!send(true))
        return false;
    while (!m_sent.empty()) {
        if (!take(true))
            return false;
    }
    // Behind the last lines, which are sent on as each answer is delivered.
    if (m_table)
        m_table->linesEnded();
    return true;
}

// Delivers the oldest batch out once its answer is in; true also when it is
// not in yet (without `wait`).
bool LoadHandOver::take(bool wait)
{
    QStringList lines;
    bool good = false;
    switch (m_table->takeLines(&lines, &good, wait)) {
    case TableFormatter::Answer::NotYet:
        return true;
    case TableFormatter::Answer::Lost:
        stop();
        return false;
    case TableFormatter::Answer::Ready:
        break;
    }
    const LoadBatch &batch = m_sent.front();
    m_deliver(batch, qMin(batch.size(), lines.size()), lines);
    m_sent.pop_front();
    // A batch with a bad answer is still delivered, up to the lines taken, before the load stops.
    if (!good) {
        stop();
        return false;
    }
    return true;
}

void LoadHandOver::stop()
{
    m_stopped = true;
    if (!m_sent.empty())
        m_table->discardPosted();
    m_sent.clear();
    m_filling.clear();
}
