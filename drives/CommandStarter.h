#pragma once

#include <windows.h>

#include <string>

// Starts a program by its full path, without the shell, with parameters, working directory and
// show command, and when asked waits for it to end. A start that fails is not reported.
class CommandStarter {
  public:
    CommandStarter(std::wstring command, std::wstring parameters, int showCommand, bool wait)
        : command_(std::move(command)), parameters_(std::move(parameters)), showCommand_(showCommand), wait_(wait) {}

    // The working directory, passed on unchanged; empty is the current directory, and a text that
    // names no existing folder starts nothing.
    void SetDefaultDir(std::wstring directory) { defaultDir_ = std::move(directory); }

    // Starts the command; with waiting on, returns only after the started process has ended.
    void Run() const;

    const std::wstring& Command() const { return command_; }
    const std::wstring& Parameters() const { return parameters_; }
    const std::wstring& DefaultDir() const { return defaultDir_; }

  private:
    std::wstring command_;
    std::wstring parameters_;
    int showCommand_;
    bool wait_;
    std::wstring defaultDir_;
};

// A program of the Windows system directory by its full path ("C:\Windows\system32\attrib.exe"),
// so that a file of the same name in the working directory is never run in its place. Empty
// when the system directory is unknown, which makes a start fail.
std::wstring SystemProgramPath(const std::wstring& fileName);
// fileName in folder, with one backslash between; empty when the folder is (a failed lookup).
std::wstring ProgramPathIn(const std::wstring& folder, const std::wstring& fileName);
