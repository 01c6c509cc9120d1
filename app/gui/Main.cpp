#include <wx/app.h>

#include <iostream>
#include <string>
#include <vector>

#include "core/Platform.h"

#include "gui/CommandLine.h"
#include "gui/OptimizerApp.h"

wxIMPLEMENT_APP_NO_MAIN(kelvane::OptimizerApp);

int main(int argc, char** argv) {
    if (const auto status = kelvane::AnswerInfoOptions(argc, argv, std::cout)) return *status;
#ifdef _WIN32
    // The arguments as the wide command line has them, as the command line program reads
    // them: a folder named outside the ANSI code page (one dropped on the program) arrives
    // whole.
    std::vector<std::wstring> wide;
    for (const std::string& arg : kelvane::Utf8Arguments(argc, argv))
        wide.push_back(wxString::FromUTF8(arg).ToStdWstring());
    std::vector<wchar_t*> wideArgv;
    for (std::wstring& arg : wide) wideArgv.push_back(arg.data());
    wideArgv.push_back(nullptr);
    int wideArgc = static_cast<int>(wide.size());
    const int status = wxEntry(wideArgc, wideArgv.data());
#else
    const int status = wxEntry(argc, argv);
#endif
    return kelvane::OptimizerApp::exitStatus ? kelvane::OptimizerApp::exitStatus : status;
}
