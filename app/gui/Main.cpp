#include "gui/OptimizerApp.h"

wxIMPLEMENT_APP(kelvane::OptimizerApp);
