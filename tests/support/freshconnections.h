#pragma once
// Every test's connections start with what the program set up before the
// first test (the window's wait hook, the default limits): a test that
// gives this thread's new connections other limits or hooks cannot change
// the next one's.

namespace freshconnections {

// Keeps the calling thread's settings for new connections as they are now,
// and gives them back before each test.
void install();

}  // namespace freshconnections
