#pragma once
// Under the address sanitizer, runs the end-of-process leak check at once instead of at exit.
// Called at the end of main, once the program's own threads are joined: gRPC's threads are
// then idle. At exit they end while the check stops every thread, and the sanitizer's tracer
// can crash on a thread that disappears under it (a failed run that reports no leak). What
// the program's static objects still hold is reachable now, so nothing is reported falsely,
// and the check does not run again at exit. Does nothing in other builds.
void leakCheckNow();
