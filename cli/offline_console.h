// The console front end's command line on Linux: the disks to scan (a described machine with
// --machine, disk images with --image, block devices with --disk or --all-disks), then the switches
// of RunConsole.
#pragma once

#include <string>
#include <vector>

// Runs the command line (argv[0] is the program) and returns the process exit code. With `colour`
// the result tables are coloured for a terminal. The standard streams are the entry file's
// (WriteOut, WriteErr and the C library's stdout and stderr).
int RunOfflineConsole(const std::vector<std::string>& argv, bool colour);
