// What the in-memory result store offers beyond the list seam: for the console front end and tests.
#pragma once

#include <string>
#include <vector>

// The warnings shown since the last call, oldest first.
std::vector<std::u16string> TakeWarnings();
bool ScanButtonsEnabled();
// Empty lists and combo boxes, as when the window opens.
void ResetResultStore();
