#include <wx/app.h>

#include <iostream>

#include "gui/CommandLine.h"
#include "gui/OptimizerApp.h"

wxIMPLEMENT_APP_NO_MAIN(kelvane::OptimizerApp);

int main(int argc, char** argv) {
    if (const auto status = kelvane::AnswerInfoOptions(argc, argv, std::cout)) return *status;
    const int status = wxEntry(argc, argv);
    return kelvane::OptimizerApp::exitStatus ? kelvane::OptimizerApp::exitStatus : status;
}
