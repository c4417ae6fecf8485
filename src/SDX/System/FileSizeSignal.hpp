#pragma once

namespace qel {

// Makes a write beyond the process's file-size limit (RLIMIT_FSIZE) fail
// with EFBIG like any full disk, instead of ending the program with
// SIGXFSZ: a save then reports its error, keeps the previous file and
// removes its half-written copy, and the unsaved work stays open.
//
// To be called once at program start, before any thread is started (the
// signal disposition is process-wide): by the application shell's start-up,
// and by the test main so that tests run as the program does. Throws
// qel::Error when the system refuses the change.
void IgnoreFileSizeSignal();

} // namespace qel
