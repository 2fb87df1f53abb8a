#pragma once

namespace folian::cli {

// Blocks SIGINT and SIGTERM in the calling thread. Called on the main thread
// before any other thread starts, so that every thread inherits the mask and
// the signals are only ever taken by waitForSignal.
void blockShutdownSignals();

// Waits for SIGINT or SIGTERM and announces it on standard output. From then on
// a second one prints "강제 종료" and exits with status 1 at once, whatever
// the caller's shutdown is doing.
void waitForSignal();

// Go's name of a signal ("interrupt", "terminated").
const char* signalName(int sig);

}  // namespace folian::cli
