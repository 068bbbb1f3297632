// Pictures in the formats the tool trades with the module: PNG (through
// libpng) and the netpbm family (PBM, PGM, PPM, PAM).
#pragma once

#include <string>

#include "tools/picture.h"

namespace tool {

enum class FileKind { Unknown, Ilbm, Png, Pnm };

// By the file's first bytes; Unknown when it cannot be read or is none of these.
FileKind sniffFile(const std::string &path);
// By the name's extension in any case, for outputs: Ilbm (.iff, .ilbm, .lbm, .ham), Png, Pnm (.ppm, .pnm,
// .pam) or Unknown.
FileKind kindFromName(const std::string &path);
// Whether an output of the netpbm family is to be a PAM (.pam in any case).
bool isPamName(const std::string &path);

// Both throw ToolError with a sentence naming the file.
Picture readPng(const std::string &path);
Picture readPnm(const std::string &path);

// Write to `path` (the caller renames into place). A palette picture stays a
// palette PNG; a .pam gets an RGB PAM, anything else of the family a PPM.
void writePng(const std::string &path, const Picture &picture);
void writePnm(const std::string &path, const Picture &picture, bool pam);

// The fewest planes that hold every palette entry and every index used.
int planesNeeded(const Picture &picture);

}  // namespace tool
