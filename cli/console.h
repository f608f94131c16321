// The console front end: the same command line as the window, results on the terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The exit codes: the work done, the work failed, the command line not understood.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Runs the command line (args[0] is the program) and returns the process exit code. With `colour`
// the result tables are coloured for a terminal.
int RunConsole(const std::vector<std::u16string>& args, bool colour);

// Writes "kestrel: " and the message to standard error, its control characters shown as escapes,
// and returns `code`.
int Fail(int code, std::u16string_view message);

// Provided by the front end's entry file for its host: text to standard output and error.
void WriteOut(std::u16string_view text);
void WriteErr(std::u16string_view text);
// Provided by the entry file: bytes to standard output as they are (no line-end translation),
// flushed. False when not all of them could be written (a closed pipe, a full disk); `problem` then
// says why; nothing of them stays buffered to fail again at exit.
bool WriteOutBytes(std::string_view bytes, std::u16string* problem);

// Provided by the entry file: the full path of a file named on the command line, as the host's
// shell users mean it (a path relative to the current folder is completed there). Empty for a
// relative path when the current folder cannot be told (it was deleted).
std::u16string CompletePath(const std::u16string& path);

// Provided by the entry file: whether a word beginning with "/" is a switch (on Windows) or a path
// (where paths begin with "/").
bool SlashStartsSwitch();
