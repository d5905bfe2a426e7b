#include "data/tableloader.h"

TableLoader::~TableLoader() = default;
