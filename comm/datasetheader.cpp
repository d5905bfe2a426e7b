#include "comm/datasetheader.h"

// The defaulted constructor is defined out of line, in this source file.
DataSetHeader::DataSetHeader() = default;
