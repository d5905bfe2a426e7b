/*
 * Defines the directory entry's default constructor; members keep their in-class defaults.
 */
#include "model/datasetheader.h"

DataSetHeader::DataSetHeader() = default;
