// Running another program from a test, the same way on Linux and Windows.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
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

/// `command` as the shell must be handed it: cmd.exe drops the first and the last quote of
/// a command that starts with one, so on Windows the whole is quoted once more.
inline std::string ForShell(const std::string& command) {
#ifdef _WIN32
    return "\"" + command + "\"";
#else
    return command;
#endif
}

/// Whether a run of the shell should be tried again: Wine's cmd.exe now and then fails to
/// start a program that is there ("Can't recognize ... as an internal or external command",
/// status 9009).
inline bool ShellMissedTheProgram(int status, int attempt) {
#ifdef _WIN32
    return status == 9009 && attempt < 3;
#else
    (void)status, (void)attempt;
    return false;
#endif
}

/// std::system and popen over ForShell.
inline int RunShell(const std::string& command) {
    for (int attempt = 0;; ++attempt) {
        const int status = ExitCodeOf(std::system(ForShell(command).c_str()));
        if (!ShellMissedTheProgram(status, attempt)) return status;
    }
}
inline FILE* OpenShellPipe(const std::string& command) { return popen(ForShell(command).c_str(), "r"); }
/// Runs `command` and keeps what it prints on its standard output in `out`; the exit code.
inline int RunShellCapture(const std::string& command, std::string& out) {
    for (int attempt = 0;; ++attempt) {
        out.clear();
        FILE* p = OpenShellPipe(command);
        if (!p) return -1;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        const int status = ExitCodeOf(pclose(p));
        if (!ShellMissedTheProgram(status, attempt)) return status;
    }
}

/// The command-line program, quoted for the shell (cmd.exe on Windows).
inline std::string CliCommand() {
#ifdef _WIN32
    // The program beside this one, named with its drive: the build's own path has none
    // and would be read against whichever drive the working directory is on.
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto cli =
        std::filesystem::path(std::wstring(self, n)).parent_path() / std::filesystem::path(KELVANE_CLI_PATH).filename();
    return std::string("\"").append(cli.string()).append("\"");
#else
    return std::string("'") + KELVANE_CLI_PATH + "'";
#endif
}

/// `path` quoted as one word for the shell (cmd.exe on Windows).
inline std::string Quote(const std::string& path) {
#ifdef _WIN32
    return "\"" + path + "\"";
#else
    return "'" + path + "'";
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
