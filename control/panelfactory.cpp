/*
 * Defines the panel factory interface's virtual destructor once, out of line.
 */
#include "control/panelfactory.h"

PanelFactory::~PanelFactory() = default;
