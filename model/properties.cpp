/*
 * Defines the default constructor of Properties; every member keeps its in-class default.
 */
#include "model/properties.h"

Properties::Properties() = default;
