// A one-shot command that reaches into the screen: the breach the include check must report.
#include "types.h"
#include "view_model.h"
