// Binary transfer, the umbrella header of its modules: putting the package
// files of the medium into the install directory and keeping the bookkeeping
// that updates, repairs, checks and removals rely on.
//
// BinaryCopy decides per binary entry, from the instance's transaction ledger,
// whether the file must be copied; copies or decompresses it; unpacks archives
// and records their members in a tar information file ("<archive>.nltarinfo":
// the directory unpacked into, the archive's checksum, then the member names
// in archive order); runs the follow-up actions (templates, library links);
// and records the new transaction id and checksum.
//
// Archives never reach outside their target directory: every member name and
// hard-link target is checked before anything is written (relative, no "..",
// no member below a symbolic link of the same archive), extraction refuses to
// write through links, and a bad member fails the step naming the archive and
// the member. Member lists read back from tar information files pass the same
// check before anything is removed.
//
// Every file operation records what it created, changed or removed in the
// run's change list. Nothing here changes the working directory; every
// function and one BinaryCopy may be used from several threads at once.
//
// The modules: transfersettings.h (the settings of a transfer), archives.h
// (names, member checks, unpacking), tarinfo.h (tar information files),
// gzipfile.h, instancefiles.h (templates, environment, branding and script
// files, staged registry transfer), liblinks.h, fileremoval.h, ospackages.h
// (packages carried by archives) and binarycopy.h (the binary copier).
#pragma once

#include "media/archives.h"
#include "media/binarycopy.h"
#include "media/fileremoval.h"
#include "media/gzipfile.h"
#include "media/instancefiles.h"
#include "media/liblinks.h"
#include "media/ospackages.h"
#include "media/tarinfo.h"
#include "media/transfersettings.h"
