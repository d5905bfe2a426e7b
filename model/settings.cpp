/*
 * Each member of the settings starts with its in-class default.
 */
#include "model/settings.h"

Settings::Settings() = default;
