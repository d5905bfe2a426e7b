// A store file that reaches up to the controller's manager: the fence must
// refuse it, as the compiler does not (the source root is on every path).
#include "control/metermanager.h"
