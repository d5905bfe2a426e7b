/*
 * Resets what each new controller must not inherit; other run values stay.
 */
#include "control/metersharedstate.h"

void MeterSharedState::startNewController()
{
    m_firstSampleSetsOrigin = true;
    m_pendingStreamPeriodIndex = -1;
}
