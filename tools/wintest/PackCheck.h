// A cursor pack written elsewhere (anitool's theme export on Linux), read by
// the system's cursor loader file by file against a manifest of what each
// file should play: its steps, each step's rate, hotspot and size.
#ifndef QVF_WINTEST_PACKCHECK_H
#define QVF_WINTEST_PACKCHECK_H

#include <string>

// The manifest has a line per file, fields split by tabs:
//   NAME  STEPS  JIFFIES  HOTSPOTS  SIZES
// NAME is the file's name in folder; JIFFIES each step's rate, split by
// commas (0 for a static cursor); HOTSPOTS each step's "x,y" and SIZES each
// step's "WxH", split by spaces. False when the manifest cannot be read or
// names no file; every case is counted in the report.
bool checkPack(const std::wstring& folder, const std::wstring& manifest);

// Files whose frames hold several sizes: a line per file and size, the
// pack's line after a leading SIDE field, the size LoadImageW is asked for;
// STEPS .. SIZES are what the cursor loaded at that size must play. Every
// step must also draw with some pixel showing.
bool checkSizedFiles(const std::wstring& folder, const std::wstring& manifest);

#endif
