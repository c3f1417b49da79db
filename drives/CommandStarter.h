#pragma once

#include <windows.h>

#include <optional>
#include <string>

// Starts a program by its full path, without the shell, with parameters, working directory and
// show command, and when asked waits for it to end, at most a given time.
class CommandStarter {
  public:
    enum class Outcome {
        NotStarted,  // the folder or the program is missing; nothing is reported
        Redirected,  // Image File Execution Options names a debugger for it: nothing was started
        Started,     // started, not waited for
        Ended,
        StillRunning,  // the wait's limit passed; the process is left running
    };

    CommandStarter(std::wstring command, std::wstring parameters, int showCommand, bool wait)
        : command_(std::move(command)), parameters_(std::move(parameters)), showCommand_(showCommand), wait_(wait) {}

    // The working directory, passed on unchanged; empty is the current directory, and a text that
    // names no existing folder starts nothing.
    void SetDefaultDir(std::wstring directory) { defaultDir_ = std::move(directory); }
    // How long a waited run may take; without a limit it waits until the process ends.
    void SetWaitLimit(DWORD milliseconds) { waitLimitMs_ = milliseconds; }

    // Starts the command; with waiting on, returns once the started process has ended or the
    // limit has passed.
    Outcome Run() const;

    const std::wstring& Command() const { return command_; }
    const std::wstring& Parameters() const { return parameters_; }
    const std::wstring& DefaultDir() const { return defaultDir_; }

  private:
    std::wstring command_;
    std::wstring parameters_;
    int showCommand_;
    bool wait_;
    DWORD waitLimitMs_ = INFINITE;
    std::wstring defaultDir_;
};

// A program of the Windows system directory by its full path ("C:\Windows\system32\attrib.exe"),
// so that a file of the same name in the working directory is never run in its place. Empty
// when the system directory is unknown, which makes a start fail.
std::wstring SystemProgramPath(const std::wstring& fileName);
// fileName in folder, with one backslash between; empty when the folder is (a failed lookup).
std::wstring ProgramPathIn(const std::wstring& folder, const std::wstring& fileName);

// The key of Image File Execution Options for a program's file name, under HKEY_LOCAL_MACHINE.
std::wstring ExecutionOptionsKey(const std::wstring& fileName);
// The Debugger that Image File Execution Options gives a program's file name ("attrib.exe"),
// read in the 64-bit view: Windows starts it in the program's place, elevated when the caller
// is. Nothing when there is none.
std::optional<std::wstring> ImageDebugger(const std::wstring& fileName);
// The warning shown instead of starting attrib when it is redirected.
std::wstring AttribRedirectedText(const std::wstring& debugger);
