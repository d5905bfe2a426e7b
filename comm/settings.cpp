/*
 * Gives Settings its default constructor, defined out of line here.
 */
#include "comm/settings.h"

Settings::Settings() = default;
