/*
 * Defines the defaulted constructor of Properties outside its header.
 */
#include "comm/properties.h"

Properties::Properties() = default;
