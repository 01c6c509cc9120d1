// Running another program from a test, the same way on Linux and Windows.
#pragma once

#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace kelvane::test {

/// The exit code in a status from std::system or pclose; -1 when the program did not exit.
inline int ExitCodeOf(int status) {
#ifdef _WIN32
    return status;  // Windows hands over the exit code itself
#else
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

/// The command-line program, quoted for the shell (cmd.exe on Windows).
inline std::string CliCommand() {
#ifdef _WIN32
    std::string path = KELVANE_CLI_PATH;
    for (char& c : path)
        if (c == '/') c = '\\';
    return "\"" + path + "\"";
#else
    return std::string("'") + KELVANE_CLI_PATH + "'";
#endif
}

/// `command` run by the shell with `folder` as the working directory.
inline std::string InFolder(const std::string& folder, const std::string& command) {
#ifdef _WIN32
    return "cd /d \"" + folder + "\" && " + command;
#else
    return "cd '" + folder + "' && " + command;
#endif
}

}  // namespace kelvane::test
